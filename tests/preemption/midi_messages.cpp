/*
 * Splits the stream in one pass: a status byte opens a message, data_length says how many data
 * bytes it needs, and the message is stored once complete. Bytes that break this are counted, not
 * repaired.
 */
#include "midi_messages.h"

namespace preemption {

namespace {

// Data bytes after a status byte; -1: system exclusive, up to 0xF7.
int data_length(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0xF0: break;
    default: return 2;
  }
  switch (status) {
    case 0xF0: return -1;
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
  }
}

}  // namespace

MidiParse parse_midi(const std::vector<uint8_t>& bytes) {
  MidiParse p;
  MidiMessage current;
  int missing = 0;  // data bytes the current message still needs
  bool exclusive = false;
  for (uint8_t b : bytes) {
    if (b >= 0x80) {
      if (exclusive && b == 0xF7) {
        current.push_back(b);
        p.messages.push_back(current);
        current.clear();
        exclusive = false;
        continue;
      }
      // The unfinished message is dropped, so 90 3C 80 counts one cut and starts again at 80; even
      // a lone 0xF8 cuts.
      if (missing > 0 || exclusive) ++p.cut_messages;
      current = {b};
      const int n = data_length(b);
      exclusive = n < 0;
      missing = n < 0 ? 0 : n;
      if (n == 0) {
        p.messages.push_back(current);
        current.clear();
      }
    } else if (exclusive) {
      current.push_back(b);
    } else if (missing > 0) {
      current.push_back(b);
      if (--missing == 0) {
        p.messages.push_back(current);
        current.clear();
      }
    } else {
      // No running status: after 90 3C 40, a further 3E 40 adds two here.
      ++p.stray_data;
    }
  }
  if (missing > 0 || exclusive) ++p.cut_messages;
  return p;
}

}  // namespace preemption
