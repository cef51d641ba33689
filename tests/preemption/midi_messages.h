// A MIDI-out byte stream taken apart into whole messages, strictly: every
// message must come with its status byte (the MPU-401 driver sends each
// status) and be complete before the next status byte. Anything else is
// a sign that two contexts' messages were mixed on the line.
#pragma once

#include <cstdint>
#include <vector>

namespace preemption {

using MidiMessage = std::vector<uint8_t>;

struct MidiParse {
  std::vector<MidiMessage> messages;  // the whole ones, in order
  unsigned stray_data = 0;            // data bytes with no message to belong to
  unsigned cut_messages = 0;          // messages broken off by a status byte or the end
};

MidiParse parse_midi(const std::vector<uint8_t>& bytes);

}  // namespace preemption
