// Fitting a song to a driver.
//
//  - Every track of the file is read, past the library's 32 tracks and
//    65535 bytes; more than 32 tracks are merged into one (format 0).
//  - Events the library does not use are left out: system exclusive, meta
//    events other than tempo and the copyright notice; on the FM drivers
//    pitch bend, pressure and every controller but volume (7) and, on the
//    OPL3, pan (10). The sustain pedal is left out too (on the OPL2 its
//    release would end notes still held); all-notes-off controllers become
//    note-offs of the notes they end; notes whose velocity and channel
//    volume scale to 0, which the FM drivers do not sound. A data byte
//    above 127 is never copied: a key, program or controller number above
//    127 leaves its message out, a value above 127 becomes 127.
//  - FM drivers: channels 11-16 (12-16 in a CMF file, whose 12-16 are the
//    rhythm instruments) move to the free channels among 1-9 (1-11); when
//    there are not enough, a channel is shared: the source channel that
//    last struck a note on it passes its changes at once, another's are
//    sent before its next note. Those channels without notes are left out.
//    Every channel starts with its program (0 where the song has none yet)
//    and the volume and pan in force. Drum notes go to the nearest
//    instrument of the FM rhythm kit.
//  - Within a tick of a merged track, note-offs go before note-ons, except
//    one that ends a note struck earlier in that tick.
//  - Every track ends at the song's end (its latest end of track).
//  - Polyphony (FM drivers: the voices the driver says each note may
//    take, six beside the rhythm section for MIDI, more for a CMF song's
//    own instruments): the file is played through the
//    library's own sequencer to know in which timer tick and order every
//    event reaches the driver, and at each note that would find no voice
//    free a note gives way: one ending in that very tick; else the oldest
//    note that is neither the highest (the melody) nor the lowest (the
//    bass) sounding ends early; else the lowest inner note struck in the
//    same tick, when the new note is the melody, the bass or higher; else
//    the new note is left out. A file longer than 65535 bytes is thinned
//    again as long as that brings more of it within the bytes the library
//    reads.
//  - PC speaker: one line, the highest note sounding at each onset (the
//    melody), on channel 1, moved by octaves into 24-107.
//  - Last of all, a file still longer than 65535 bytes is cut at the
//    latest time that fits, every sounding note ended there.
#include "fit.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "fm/fm_tables.h"
#include "fm/opl2_bank.h"
#include "fm/opl3_bank.h"
#include "midi/midi_bytes.h"

namespace fit {
namespace {

// The two-operator instruments of a CMF file made from a MIDI song, one a
// program, each chosen for playing at the written pitch and, for a
// sustained sound, sustaining (cmf_bank.py, which measures them).
constexpr FmPatch cmf_instruments[128] = {
#include "cmf_bank.inc"
};

}  // namespace

const FmPatch& cmf_instrument(uint8_t program) { return cmf_instruments[program & 0x7F]; }

int kit_note_for(int note) {
  if (note >= 0 && note < 128 && note >= 35 && note <= 54 && rhythm_instrument_of(static_cast<uint8_t>(note)) >= 0)
    return note;
  constexpr int bass = 36, snare = 38, tom_low = 41, tom_mid = 45, tom_high = 48, cymbal = 49, ride = 51, hihat = 44,
                open_hihat = 46;
  // clang-format off
  switch (note) {
    case 27: case 28: case 29: case 30: return snare;      // high Q, slap, scratches
    case 31: case 32: case 33: case 34: return hihat;      // sticks, clicks, metronome
    case 37: case 39: case 40: return snare;               // side stick, hand clap
    case 42: return hihat;                                 // closed hi-hat
    case 52: case 55: case 57: return cymbal;              // chinese, splash, crash 2
    case 53: case 59: return ride;                         // ride bell, ride 2
    case 54: case 69: case 70: case 73: case 74: return open_hihat;  // tambourine, cabasa, maracas, guiro
    case 56: case 67: case 68: case 75: case 76: case 77: return tom_high;  // cowbell, agogo, claves, blocks
    case 58: return snare;                                 // vibraslap
    case 60: case 62: case 65: case 78: return tom_high;   // bongo, conga, timbale, cuica
    case 61: case 63: case 66: case 79: return tom_mid;
    case 64: return tom_low;                               // low conga
    case 71: case 72: return -1;                           // whistles: nothing like them
    case 80: case 81: case 84: return ride;                // triangles, bell tree
    case 82: case 83: return open_hihat;                   // shaker, jingle bell
    case 85: return snare;                                 // castanets
    case 86: case 87: return tom_low;                      // surdo
    default: break;
      // clang-format on
  }
  if (note < 35) return note >= 27 ? snare : -1;
  if (note > 87) return -1;
  return bass;
}

namespace {

constexpr size_t image_limit = 65535;


struct OutEvent {
  uint32_t tick = 0;
  uint8_t status = 0;
  uint8_t meta_type = 0;
  Bytes data;
  bool removed = false;
  // Note-offs (channel, note) inserted just before this event, kept when
  // the event itself is removed.
  std::vector<std::pair<uint8_t, uint8_t>> offs_before;
  uint32_t data_offset = 0;  // in the last serialised image
  bool is_note_on() const { return (status & 0xF0) == 0x90 && data.size() == 2 && data[1] > 0; }
  bool is_note_off() const {
    return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data.size() == 2 && data[1] == 0);
  }
};
using OutTrack = std::vector<OutEvent>;

struct Plan {
  std::vector<OutTrack> tracks;
  uint16_t division = 96;
  uint32_t end_tick = 0;  // every track ends here, or at its last event when later
  bool cmf = false;
  // CMF
  std::vector<std::array<uint8_t, 16>> instruments;
  std::vector<std::array<uint8_t, 32>> four_op;
  uint16_t cmf_ticks_per_second = 0, cmf_bpm = 120;
};

void put_vlq(Bytes& out, uint32_t v) {
  const auto number = variable_length(v);
  out.insert(out.end(), number.begin(), number.end());
}

// One track's events (delta times, running status, a note-off as a note-on
// of velocity 0) with its end-of-track event; records data offsets from
// `base`.
Bytes track_body(OutTrack& t, size_t base, uint32_t end_tick) {
  Bytes out;
  uint32_t tick = 0;
  uint8_t running = 0;
  auto channel = [&](uint32_t at, uint8_t status, const Bytes& data, OutEvent* e) {
    put_vlq(out, at - tick);
    tick = at;
    if (status != running) out.push_back(status);
    running = status;
    if (e) e->data_offset = static_cast<uint32_t>(base + out.size());
    out.insert(out.end(), data.begin(), data.end());
  };
  for (OutEvent& e : t) {
    for (auto [ch, note] : e.offs_before) channel(e.tick, static_cast<uint8_t>(0x90 | ch), Bytes{note, 0}, nullptr);
    if (e.removed) continue;
    if (e.status >= 0xF0) {
      put_vlq(out, e.tick - tick);
      tick = e.tick;
      out.push_back(e.status);
      if (e.status == 0xFF) out.push_back(e.meta_type);
      put_vlq(out, static_cast<uint32_t>(e.data.size()));
      out.insert(out.end(), e.data.begin(), e.data.end());
      running = 0;
      continue;
    }
    uint8_t status = e.status;
    Bytes data = e.data;
    if ((status & 0xF0) == 0x80) {
      status = static_cast<uint8_t>(0x90 | (status & 0x0F));
      data[1] = 0;
    }
    channel(e.tick, status, data, &e);
  }
  uint32_t end = std::max(end_tick, t.empty() ? 0 : t.back().tick);
  put_vlq(out, end >= tick ? end - tick : 0);
  out.insert(out.end(), {0xFF, 0x2F, 0x00});
  return out;
}

void put16be(Bytes& b, unsigned v) { b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
void put32be(Bytes& b, uint32_t v) {
  b.insert(b.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v)});
}
void put16le(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

Bytes serialise(Plan& p) {
  Bytes out;
  if (!p.cmf) {
    out.insert(out.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6});
    put16be(out, p.tracks.size() == 1 ? 0 : 1);
    put16be(out, static_cast<unsigned>(p.tracks.size()));
    put16be(out, p.division);
    for (OutTrack& t : p.tracks) {
      out.insert(out.end(), {'M', 'T', 'r', 'k'});
      Bytes body = track_body(t, out.size() + 4, p.end_tick);
      put32be(out, static_cast<uint32_t>(body.size()));
      out.insert(out.end(), body.begin(), body.end());
    }
    return out;
  }
  // CMF: header, 16-byte records, 32-byte four-operator records, music.
  out.assign(40, 0);
  // clang-format off
  out[0] = 'C'; out[1] = 'T'; out[2] = 'M'; out[3] = 'F';
  out[4] = 0x01; out[5] = 0x01;  // version 1.1
  // clang-format on
  const size_t n = p.instruments.size();
  const size_t music = 40 + 16 * n + 32 * p.four_op.size();
  put16le(out, 6, 40);
  put16le(out, 8, static_cast<unsigned>(music));
  put16le(out, 10, p.division);
  put16le(out, 12, p.cmf_ticks_per_second);
  std::set<uint8_t> used;
  for (const OutEvent& e : p.tracks[0])
    if (!e.removed && e.status >= 0x80 && e.status < 0xF0) used.insert(e.status & 0x0F);
  for (uint8_t ch : used) out[20 + ch] = 1;
  put16le(out, 36, static_cast<unsigned>(n));
  put16le(out, 38, p.cmf_bpm);
  for (auto& r : p.instruments) out.insert(out.end(), r.begin(), r.end());
  for (auto& r : p.four_op) out.insert(out.end(), r.begin(), r.end());
  Bytes body = track_body(p.tracks[0], out.size(), p.end_tick);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The plan cut at tick `at`: later events left out, every note sounding
// then ended there.
Plan cut_at(const Plan& p, uint32_t at) {
  Plan c = p;
  c.end_tick = at;
  for (OutTrack& t : c.tracks) {
    std::set<std::pair<uint8_t, uint8_t>> sounding;
    OutTrack kept;
    for (const OutEvent& e : t) {
      if (e.tick >= at) break;
      kept.push_back(e);
      for (auto off : e.offs_before) sounding.erase(off);
      if (e.removed) continue;
      if (e.is_note_on()) sounding.insert({static_cast<uint8_t>(e.status & 0x0F), e.data[0]});
      if (e.is_note_off()) sounding.erase({static_cast<uint8_t>(e.status & 0x0F), e.data[0]});
    }
    for (auto [ch, note] : sounding) {
      OutEvent off;
      off.tick = at;
      off.status = static_cast<uint8_t>(0x80 | ch);
      off.data = {note, 0};
      kept.push_back(off);
    }
    t = std::move(kept);
  }
  return c;
}

// The latest tick at which the plan, cut there, fits the image.
uint32_t fitting_cut(const Plan& p) {
  std::vector<uint32_t> ticks;
  for (const OutTrack& t : p.tracks)
    for (const OutEvent& e : t) ticks.push_back(e.tick);
  std::sort(ticks.begin(), ticks.end());
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  size_t lo = 0, hi = ticks.size();  // answer in ticks[lo], cutting before ticks[mid]
  while (lo + 1 < hi) {
    size_t mid = (lo + hi) / 2;
    Plan c = cut_at(p, ticks[mid]);
    if (serialise(c).size() <= image_limit)
      lo = mid;
    else
      hi = mid;
  }
  return ticks.empty() ? 0 : ticks[lo];
}

unsigned count_plan_notes(const Plan& p) {
  unsigned n = 0;
  for (const OutTrack& t : p.tracks)
    for (const OutEvent& e : t) n += !e.removed && e.is_note_on();
  return n;
}

// --- Thinning ----------------------------------------------------------------

struct Where {
  size_t track, index;
};

// Plays the plan through the library on `driver` and makes every melodic
// note find a voice, by the rule at the top of this file; the driver says
// how many voices each note may take. Returns the notes it changed; the
// fewest voices a note had go to `fewest`.
unsigned thin(Plan& p, Driver driver, FitResult& result, unsigned& fewest) {
  Bytes image = serialise(p);
  std::map<uint32_t, Where> at_offset;
  for (size_t t = 0; t < p.tracks.size(); ++t)
    for (size_t i = 0; i < p.tracks[t].size(); ++i) {
      const OutEvent& e = p.tracks[t][i];
      if (!e.removed && e.status < 0xF0 && e.status >= 0x80) at_offset[e.data_offset] = {t, i};
    }
  Run run = run_library(image, driver);
  struct Item {
    Where w;
    uint32_t step;
    uint8_t ch, note;
    bool on, off;
    uint8_t voices;
  };
  std::vector<Item> items;
  const unsigned changed_before = result.thinned + result.shortened;
  for (const Delivery& d : run.events) {
    auto it = at_offset.find(d.offset);
    if (it == at_offset.end()) continue;
    uint8_t ch = d.status & 0x0F;
    if (d.is_note_on() && d.voices == 0) continue;  // a rhythm instrument's, or of a channel not played
    if (!d.is_note_on() && !d.is_note_off()) continue;
    if (d.is_note_on() && (fewest == 0 || d.voices < fewest)) fewest = d.voices;
    items.push_back({it->second, d.step, ch, d.d1, d.is_note_on(), d.is_note_off(), d.voices});
  }
  // Each note-on's end: the next item of the same key.
  std::vector<long> end(items.size(), -1);
  std::map<int, size_t> last_on;
  for (size_t i = 0; i < items.size(); ++i) {
    int key = items[i].ch << 8 | items[i].note;
    auto it = last_on.find(key);
    if (it != last_on.end()) {
      end[it->second] = static_cast<long>(i);
      last_on.erase(it);
    }
    if (items[i].on) last_on[key] = i;
  }
  auto event = [&](size_t i) -> OutEvent& { return p.tracks[items[i].w.track][items[i].w.index]; };
  std::vector<bool> removed(items.size(), false);
  struct Held {
    size_t item;
    uint32_t step;
    uint8_t note;
    bool restruck = false;  // struck again while sounding: its note-on also ends the one before
  };
  std::map<int, Held> held;
  auto end_now = [&](int key, size_t before) {  // ends a held note just before item `before`
    size_t h = held[key].item;
    event(before).offs_before.push_back({static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key & 0xFF)});
    if (end[h] >= 0 && items[static_cast<size_t>(end[h])].off) {
      removed[static_cast<size_t>(end[h])] = true;
      event(static_cast<size_t>(end[h])).removed = true;
    }
    held.erase(key);
    return true;
  };
  auto remove_note = [&](size_t i) {
    removed[i] = true;
    event(i).removed = true;
    if (end[i] >= 0 && items[static_cast<size_t>(end[i])].off) {
      removed[static_cast<size_t>(end[i])] = true;
      event(static_cast<size_t>(end[i])).removed = true;
    }
  };
  for (size_t i = 0; i < items.size(); ++i) {
    if (removed[i]) continue;
    const Item& it = items[i];
    int key = it.ch << 8 | it.note;
    if (it.off) {
      held.erase(key);
      continue;
    }
    if (held.count(key)) {
      held[key] = {i, it.step, it.note, true};
      continue;
    }
    if (held.size() < it.voices) {
      held[key] = {i, it.step, it.note};
      continue;
    }
    // No voice is free: who gives way.
    int ending = -1;
    for (auto& [k, h] : held)
      if (end[h.item] >= 0 && items[static_cast<size_t>(end[h.item])].step == it.step &&
          items[static_cast<size_t>(end[h.item])].off)
        ending = k;
    if (ending >= 0 && end_now(ending, i)) {
      held[key] = {i, it.step, it.note};
      continue;
    }
    uint8_t top = it.note, bottom = it.note;
    for (auto& [k, h] : held) {
      top = std::max(top, h.note);
      bottom = std::min(bottom, h.note);
    }
    auto inner = [&](uint8_t note) { return note != top && note != bottom; };
    int oldest = -1;
    uint32_t oldest_step = UINT32_MAX;
    for (auto& [k, h] : held)
      if (inner(h.note) && h.step < it.step && h.step < oldest_step) {
        oldest = k;
        oldest_step = h.step;
      }
    if (oldest >= 0 && end_now(oldest, i)) {
      ++result.shortened;
      held[key] = {i, it.step, it.note};
      continue;
    }
    // The lowest inner note struck in this tick gives way to the melody,
    // the bass, or a higher inner note: a chord keeps its highest notes,
    // which carry the melody on when its top note ends.
    int same_tick = -1;
    for (auto& [k, h] : held)
      if (inner(h.note) && h.step == it.step && (same_tick < 0 || h.note < held[same_tick].note)) same_tick = k;
    if (same_tick < 0 || (inner(it.note) && it.note < held[same_tick].note)) {
      remove_note(i);
      ++result.thinned;
      continue;
    }
    const Held victim = held[same_tick];
    remove_note(victim.item);
    if (victim.restruck)  // the note it struck again still ends there
      event(victim.item).offs_before.push_back({static_cast<uint8_t>(same_tick >> 8), victim.note});
    held.erase(same_tick);
    ++result.thinned;
    held[key] = {i, it.step, it.note};
  }
  return result.thinned + result.shortened - changed_before;
}


// --- Building the plan ---------------------------------------------------------

// A tick of the song as a tick of the fitted file: a time-code division's
// ticks become ticks of a quarter at 120 bpm.
uint32_t timeline_tick(const Song& song, uint32_t tick) {
  if (!song.time_code) return tick;
  return static_cast<uint32_t>(std::llround(tick * 2.0 * song.division / song.time_code_ticks_per_second));
}

// A channel message's data bytes made MIDI data bytes (below 0x80): a
// key, program or controller number above 127 names nothing (the banks and
// key tables have 128 entries) and the message is left out; a value above
// 127 (velocity, controller value, pressure, bend) becomes 127.
bool clean_data(Event& e) {
  if (e.status >= 0xF0) return true;
  const uint8_t kind = e.kind();
  const bool names = kind == 0x80 || kind == 0x90 || kind == 0xA0 || kind == 0xB0 || kind == 0xC0;
  for (size_t i = 0; i < e.data.size(); ++i) {
    if (e.data[i] < 0x80) continue;
    if (i == 0 && names) return false;
    e.data[i] = 0x7F;
  }
  return true;
}

// The song's events in one time order (tick, then track, then file order),
// in ticks of the fitted file; messages with data bytes that name nothing
// left out (counted in `unclean`).
std::vector<Event> timeline(const Song& song, unsigned& unclean) {
  std::vector<Event> all;
  for (const Track& t : song.tracks)
    for (Event e : t.events) {
      if (!clean_data(e)) {
        ++unclean;
        continue;
      }
      e.tick = timeline_tick(song, e.tick);
      all.push_back(std::move(e));
    }
  std::stable_sort(all.begin(), all.end(), [](const Event& a, const Event& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return a.track < b.track;
  });
  return all;
}

// The FM drivers' level of a note: the velocity scaled by the master and
// the channel volume (127 until a controller 7); 0 does not sound.
bool silent_note(int volume, uint8_t velocity) {
  return scale_by_volume(static_cast<uint8_t>(volume < 0 ? 127 : volume), scale_by_volume(127, velocity)) == 0;
}

// The OPL3 pans; a file for both FM chips keeps the pan for it.
bool plays_pan(Driver d) { return d == Driver::opl3 || d == Driver::fm; }

struct ChannelState {
  int program = -1, volume = -1, pan = -1;
};

// Channel moves, drum notes, events left out: the events for `driver`,
// each still with its source track.
std::vector<Event> map_events(const Song& song, Driver driver, bool to_cmf, std::string& notes_said,
                              std::string& warned) {
  unsigned left_out = 0;
  std::vector<Event> all = timeline(song, left_out);
  std::vector<Event> out;
  const bool fm = is_fm(driver);
  const bool cmf_song = song.kind == Kind::cmf;
  // Which channels have notes.
  std::set<uint8_t> with_notes;
  for (const Event& e : all)
    if (e.is_note_on()) with_notes.insert(e.channel());
  // Melodic destination of each source channel.
  uint8_t dest[16];
  for (int c = 0; c < 16; ++c) dest[c] = static_cast<uint8_t>(c);
  bool shared[16] = {};
  bool unplayed[16] = {};  // above the melodic channels and without notes: its events are left out
  const int melodic_channels = to_cmf ? 11 : 9;  // the channels beside channel 10 (and 12-16 in CMF rhythm mode)
  const int first_moved = to_cmf ? 11 : 10;
  std::ostringstream moved;
  if (fm && !cmf_song) {
    std::vector<uint8_t> free_channels;
    for (int c = 0; c < melodic_channels; ++c)
      if (c != 9 && !with_notes.count(static_cast<uint8_t>(c))) free_channels.push_back(static_cast<uint8_t>(c));
    std::map<uint8_t, unsigned> load;
    for (const Event& e : all)
      if (e.is_note_on()) ++load[e.channel()];
    for (int c = first_moved; c < 16; ++c) {
      if (!with_notes.count(static_cast<uint8_t>(c))) {
        unplayed[c] = true;
        continue;
      }
      uint8_t to;
      if (!free_channels.empty()) {
        to = free_channels.front();
        free_channels.erase(free_channels.begin());
      } else {
        to = 0;  // shared with the melodic channel that has the fewest notes
        unsigned fewest = UINT32_MAX;
        for (int m = 0; m < melodic_channels; ++m)
          if (m != 9 && load[static_cast<uint8_t>(m)] < fewest) {
            fewest = load[static_cast<uint8_t>(m)];
            to = static_cast<uint8_t>(m);
          }
        shared[to] = true;
        shared[c] = true;
      }
      load[to] += load[static_cast<uint8_t>(c)];
      dest[c] = to;
      moved << (moved.tellp() ? ", " : "") << c + 1 << " to " << to + 1 << (shared[c] ? " (shared)" : "");
    }
  }
  if (moved.tellp()) notes_said += "channels moved: " + moved.str() + "\n";

  ChannelState source[16], sent[16];
  int owner[16];
  std::fill(std::begin(owner), std::end(owner), -1);
  std::map<std::pair<uint8_t, uint8_t>, int> key_owner;  // destination key: source channel
  std::set<std::pair<uint8_t, uint8_t>> sounding[16];    // per source channel: (dest, note)
  unsigned drums_mapped = 0, drums_dropped = 0, silent = 0;
  int drum_volume = -1;
  bool cmf_rhythm = false;  // a CMF song's channels 12-16 are its rhythm instruments
  auto emit = [&](const Event& like, uint8_t status, Bytes data) {
    Event e = like;
    e.status = status;
    e.data = std::move(data);
    out.push_back(std::move(e));
  };
  auto bring_state = [&](const Event& like, uint8_t src, uint8_t d) {
    // The destination channel made to play as the source channel would.
    // Its program too before its first note (0 where the song has none
    // yet), so that a player that starts channels elsewhere starts it right.
    const ChannelState& s = source[src];
    ChannelState& t = sent[d];
    const bool rhythm_channel = cmf_rhythm && d >= first_cmf_rhythm_channel;
    const int program = s.program >= 0 || rhythm_channel ? s.program : 0;
    if (program >= 0 && program != t.program)
      emit(like, static_cast<uint8_t>(0xC0 | d), {static_cast<uint8_t>(program)});
    if (s.volume >= 0 && s.volume != t.volume)
      emit(like, static_cast<uint8_t>(0xB0 | d), {7, static_cast<uint8_t>(s.volume)});
    if (plays_pan(driver) && s.pan >= 0 && s.pan != t.pan)
      emit(like, static_cast<uint8_t>(0xB0 | d), {10, static_cast<uint8_t>(s.pan)});
    t = s;
    t.program = program;
    owner[d] = src;
  };
  for (const Event& e : all) {
    if (e.status == 0xFF) {
      if (e.is_tempo() && !song.time_code && !to_cmf)
        out.push_back(e);
      else if (e.meta_type == 0x02 && !to_cmf)
        out.push_back(e);  // copyright notice
      else if (e.meta_type != 0x2F)
        ++left_out;
      continue;
    }
    if (e.status >= 0xF0) {
      ++left_out;
      continue;
    }
    const uint8_t ch = e.channel();
    const uint8_t kind = e.kind();
    if (driver == Driver::mpu401) {
      out.push_back(e);
      continue;
    }
    if (driver == Driver::speaker) {  // the melody line is made later, from the notes
      if ((e.is_note_on() || e.is_note_off()) && ch != 9)
        out.push_back(e);
      else
        ++left_out;
      continue;
    }
    const bool drums = !cmf_song && ch == 9;
    if (drums) {
      if (kind == 0x80 || kind == 0x90) {
        if (e.is_note_on() && silent_note(drum_volume, e.data[1])) {
          ++silent;
          continue;
        }
        int note = kit_note_for(e.data[0]);
        if (note < 0) {
          drums_dropped += e.is_note_on();
          continue;
        }
        drums_mapped += e.is_note_on() && note != e.data[0];
        emit(e, e.status, {static_cast<uint8_t>(note), e.data[1]});
      } else if (kind == 0xB0 && e.data[0] == 7) {
        drum_volume = e.data[1];
        out.push_back(e);
      } else {
        ++left_out;
      }
      continue;
    }
    const uint8_t d = dest[ch];
    if (unplayed[ch]) {
      ++left_out;
      continue;
    }
    // A shared channel takes a source channel's changes while that channel
    // holds it; the others' come before their next note.
    const bool holds = !shared[ch] || owner[d] == ch;
    if (kind == 0xC0) {
      source[ch].program = e.data[0];
      if (holds) bring_state(e, ch, d);
      continue;
    }
    if (kind == 0xB0) {
      const uint8_t c = e.data[0];
      if (c == 7)
        source[ch].volume = e.data[1];
      else if (c == 10 && plays_pan(driver))
        source[ch].pan = e.data[1];
      else if (c == 103 && cmf_song) {
        if (e.data[1] != 127) cmf_rhythm = (e.data[1] & 1) != 0;
        emit(e, e.status, e.data);
        continue;
      } else if (c >= 123 || c == 120) {
        for (auto [dd, note] : sounding[ch]) {
          emit(e, static_cast<uint8_t>(0x80 | dd), {note, 0});
          key_owner.erase({dd, note});
        }
        sounding[ch].clear();
        continue;
      } else {
        ++left_out;
        continue;
      }
      if (holds) bring_state(e, ch, d);
      continue;
    }
    if (kind == 0x90 || kind == 0x80) {
      const uint8_t note = e.data[0];
      if (e.is_note_on() && silent_note(source[ch].volume, e.data[1])) {
        ++silent;  // velocity and volume scale to 0: the FM drivers do not sound it
        continue;
      }
      if (e.is_note_on()) {
        if (owner[d] != ch) bring_state(e, ch, d);
        key_owner[{d, note}] = ch;
        sounding[ch].insert({d, note});
        emit(e, static_cast<uint8_t>(0x90 | d), {note, e.data[1]});
      } else {
        auto it = key_owner.find({d, note});
        if (it == key_owner.end() || it->second != ch) continue;  // the key went to another channel's note
        key_owner.erase(it);
        sounding[ch].erase({d, note});
        emit(e, static_cast<uint8_t>(0x80 | d), {note, 0});
      }
      continue;
    }
    ++left_out;  // pitch bend, pressure
  }
  std::ostringstream o;
  if (drums_mapped) o << drums_mapped << " drum notes moved to the nearest instrument of the FM kit\n";
  if (drums_dropped)
    warned += std::to_string(drums_dropped) + " drum notes with nothing like them in the FM kit left out\n";
  if (silent) o << silent << " notes whose velocity and channel volume scale to 0 (silent) left out\n";
  if (left_out) o << left_out << " events the library does not use left out\n";
  notes_said += o.str();
  return out;
}

// Within each tick, the note-offs go first, so that a voice is free for
// the next note; but a note-off never goes before a note-on of its own
// key struck earlier in that tick, which it ends. Events in tick order.
template <class E>
void note_offs_first(std::vector<E>& events) {
  std::vector<E> out;
  out.reserve(events.size());
  for (size_t from = 0; from < events.size();) {
    size_t to = from;
    while (to < events.size() && events[to].tick == events[from].tick) ++to;
    std::set<int> struck;
    std::vector<bool> early(to - from, false);
    for (size_t i = from; i < to; ++i) {
      const E& e = events[i];
      int key = (e.status & 0x0F) << 8 | (e.data.empty() ? 0 : e.data[0]);
      if (e.is_note_on()) struck.insert(key);
      if (e.is_note_off() && !struck.count(key)) early[i - from] = true;
    }
    for (size_t i = from; i < to; ++i)
      if (early[i - from]) out.push_back(std::move(events[i]));
    for (size_t i = from; i < to; ++i)
      if (!early[i - from]) out.push_back(std::move(events[i]));
    from = to;
  }
  events = std::move(out);
}

// The speaker's line: a note sounds when it is the highest at its onset,
// until its end or the next such note.
std::vector<Event> melody_line(const std::vector<Event>& notes, unsigned& left) {
  struct Note {
    uint32_t start, end;
    uint8_t pitch, velocity;
    uint16_t track;
  };
  std::vector<Note> all;
  std::map<int, size_t> open;
  for (const Event& e : notes) {
    int key = e.channel() << 8 | e.data[0];
    if (e.is_note_on()) {
      auto it = open.find(key);
      if (it != open.end()) all[it->second].end = e.tick;
      open[key] = all.size();
      all.push_back({e.tick, UINT32_MAX, e.data[0], e.data[1], e.track});
    } else if (e.is_note_off()) {
      auto it = open.find(key);
      if (it != open.end()) {
        all[it->second].end = e.tick;
        open.erase(it);
      }
    }
  }
  std::vector<Event> out;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < all.size(); ++i) {
    bool top = true;
    for (size_t j = 0; j < all.size() && top; ++j) {
      if (j == i) continue;
      bool sounding = all[j].start <= all[i].start && all[j].end > all[i].start;
      if (sounding && (all[j].pitch > all[i].pitch || (all[j].pitch == all[i].pitch && j < i))) top = false;
      if (all[j].start > all[i].start) break;
    }
    if (top)
      chosen.push_back(i);
    else
      ++left;
  }
  for (size_t k = 0; k < chosen.size(); ++k) {
    const Note& n = all[chosen[k]];
    uint32_t end = n.end;
    if (k + 1 < chosen.size()) end = std::min(end, all[chosen[k + 1]].start);
    if (end == UINT32_MAX) end = n.start;
    int pitch = n.pitch;
    while (pitch < 24) pitch += 12;
    while (pitch > 107) pitch -= 12;
    Event on;
    on.tick = n.start;
    on.status = 0x90;
    on.data = {static_cast<uint8_t>(pitch), n.velocity};
    out.push_back(on);
    Event off = on;
    off.tick = end;
    off.data = {static_cast<uint8_t>(pitch), 0};
    out.push_back(off);
  }
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
  note_offs_first(out);
  return out;
}

OutEvent out_event(const Event& e) {
  OutEvent o;
  o.tick = e.tick;
  o.status = e.status;
  o.meta_type = e.meta_type;
  o.data = e.data;
  return o;
}

// Events into tracks: their own (up to 32 tracks), or one. Tracks left
// with nothing are dropped.
std::vector<OutTrack> into_tracks(const std::vector<Event>& events, size_t source_tracks, bool one) {
  std::vector<OutTrack> tracks(one ? 1 : std::max<size_t>(source_tracks, 1));
  for (const Event& e : events) tracks[one ? 0 : e.track].push_back(out_event(e));
  if (one) {
    std::stable_sort(tracks[0].begin(), tracks[0].end(),
                     [](const OutEvent& a, const OutEvent& b) { return a.tick < b.tick; });
    note_offs_first(tracks[0]);
  }
  std::vector<OutTrack> kept;
  for (OutTrack& t : tracks)
    if (!t.empty()) kept.push_back(std::move(t));
  if (kept.empty()) kept.emplace_back();
  return kept;
}

// Thinning (FM drivers), then the cut. The library reads only the first
// 65535 bytes, so a longer plan is thinned again as long as thinning
// brings more of it within them; what still does not fit is cut.
void finish(Plan& p, Driver driver, FitResult& r, const TempoMap& times) {
  unsigned voices = 0;
  // A file for both FM chips is thinned for each in turn until neither
  // leaves a note out.
  std::vector<Driver> chips;
  if (driver == Driver::fm)
    chips = {Driver::opl2, Driver::opl3};
  else if (is_fm(driver))
    chips = {driver};
  for (int pass = 0; pass < 64 && !chips.empty(); ++pass) {
    const bool seen_whole = serialise(p).size() <= image_limit;  // the library's run reaches every note
    unsigned changed = 0;
    for (Driver chip : chips) changed += thin(p, chip, r, voices);
    if (changed == 0 || (seen_whole && chips.size() == 1)) break;
  }
  Bytes image = serialise(p);
  if (image.size() > image_limit) {
    uint32_t at = fitting_cut(p);
    p = cut_at(p, at);
    image = serialise(p);
    r.cut = true;
    r.cut_seconds = times.seconds(at);
  }
  std::ostringstream w;
  if (r.shortened || r.thinned)
    w << "polyphony thinned to " << voices
      << " voices, keeping the highest (melody) and lowest (bass) notes: " << r.thinned << " notes left out, "
      << r.shortened << " ended early\n";
  r.bytes = image;
  r.notes_out = count_plan_notes(p);
  if (r.cut) w << "cut at " << format_time(r.cut_seconds) << " to fit 65535 bytes\n";
  r.warnings += w.str();
}

TempoMap plan_times(const Song& song) { return TempoMap(song); }

}  // namespace

FitResult fit_to_smf(const Song& song, Driver driver) {
  FitResult r;
  r.notes_in = count_note_ons(song);
  std::string said;
  std::vector<Event> events = map_events(song, driver, false, said, r.warnings);
  if (song.kind == Kind::cmf) {
    Event tempo;
    tempo.status = 0xFF;
    tempo.meta_type = 0x51;
    uint32_t us = 60000000u / song.cmf_bpm;
    tempo.data = {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
    events.insert(events.begin(), tempo);
    said += "the CMF file's own instruments cannot go into a MIDI file: the programs play the default bank\n";
  }
  if (driver == Driver::speaker) {
    std::vector<Event> tempo, notes;
    for (Event& e : events) (e.status == 0xFF ? tempo : notes).push_back(e);
    unsigned left = 0;
    std::vector<Event> line = melody_line(notes, left);
    events = tempo;
    events.insert(events.end(), line.begin(), line.end());
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    for (Event& e : events) e.track = 0;
    said += "one line for the speaker, the highest note at each onset (the melody), on channel 1\n";
    if (left) r.warnings += std::to_string(left) + " notes of other lines left out for the speaker's one line\n";
  }
  Plan p;
  p.division = song.division;
  p.end_tick = timeline_tick(song, last_tick(song));
  const bool merge = song.tracks.size() > 32 || driver == Driver::speaker;
  p.tracks = into_tracks(events, song.tracks.size(), merge);
  if (song.tracks.size() > 32) said += std::to_string(song.tracks.size()) + " tracks merged into one (format 0)\n";
  finish(p, driver, r, plan_times(song));
  r.summary = said;
  return r;
}

FitResult fit_to_cmf(const Song& song, Driver driver) {
  FitResult r;
  r.notes_in = count_note_ons(song);
  std::string said;
  Plan p;
  p.cmf = true;
  TempoMap times(song);
  std::vector<Event> events;
  bool drums = false;
  if (song.kind == Kind::cmf) {
    // Its own instruments and timing, its events made to fit.
    events = map_events(song, driver, true, said, r.warnings);
    p.division = song.division;
    p.cmf_ticks_per_second = song.cmf_ticks_per_second;
    p.cmf_bpm = song.cmf_bpm;
    p.instruments = song.cmf_instruments;
    p.end_tick = last_tick(song);
    for (const Event& e : events) drums |= e.kind() == 0xB0 && e.data[0] == 103 && (e.data[1] & 1);
  } else {
    // Timed by a fixed clock: 500 ticks a second (250 a quarter at 120 bpm).
    p.division = 250;
    p.cmf_ticks_per_second = 500;
    p.cmf_bpm = 120;
    std::vector<Event> mapped = map_events(song, is_fm(driver) ? driver : Driver::opl2, true, said, r.warnings);
    // Instruments: program 0 first (every channel's program until its first
    // change), then each program in use, then the rhythm kit.
    std::map<int, uint8_t> instrument_of;
    instrument_of[0] = 0;
    for (const Event& e : mapped)
      if (e.kind() == 0xC0 && !instrument_of.count(e.data[0]))
        instrument_of[e.data[0]] = static_cast<uint8_t>(instrument_of.size());
    std::vector<int> programs(instrument_of.size());
    for (auto [prog, i] : instrument_of) programs[i] = prog;
    for (const Event& e : mapped) drums |= e.channel() == 9 && e.is_note_on();
    auto add = [&](const FmPatch& two, const Opl3Patch& four) {
      std::array<uint8_t, 16> rec{};
      std::copy(two.bytes, two.bytes + 11, rec.begin());
      p.instruments.push_back(rec);
      std::array<uint8_t, 32> rec4{};
      std::copy(four.half[0].bytes, four.half[0].bytes + 11, rec4.begin());
      std::copy(four.half[1].bytes, four.half[1].bytes + 11, rec4.begin() + 11);
      p.four_op.push_back(rec4);
    };
    for (int prog : programs) add(cmf_instrument(static_cast<uint8_t>(prog)), opl3_default_bank[prog]);
    const uint8_t first_kit = static_cast<uint8_t>(p.instruments.size());
    if (drums)
      for (unsigned i = 0; i < rhythm_instruments; ++i) add(rhythm_kit[i], Opl3Patch{{rhythm_kit[i], rhythm_kit[i]}});
    auto to_cmf_tick = [&](uint32_t tick) { return static_cast<uint32_t>(std::llround(times.seconds(tick) * 500)); };
    p.end_tick = to_cmf_tick(last_tick(song));
    if (drums) {
      Event e;
      e.status = 0xB0;
      e.data = {103, 1};  // CMF rhythm mode: channels 12-16 the five rhythm instruments
      events.push_back(e);
      for (uint8_t i = 0; i < rhythm_instruments; ++i) {
        e.status = static_cast<uint8_t>(0xC0 | (11 + i));
        e.data = {static_cast<uint8_t>(first_kit + i)};
        events.push_back(e);
      }
    }
    // The pitch each rhythm instrument has in the built-in kit.
    constexpr uint8_t kit_pitch[rhythm_instruments] = {36, 24, 36, 36, 24};
    for (Event e : mapped) {
      e.tick = to_cmf_tick(e.tick);
      if (e.kind() == 0xC0) e.data[0] = instrument_of[e.data[0]];
      if (e.channel() == 9 && (e.kind() == 0x80 || e.kind() == 0x90)) {
        int instrument = rhythm_instrument_of(e.data[0]);
        if (instrument < 0) continue;
        e.status = static_cast<uint8_t>(e.kind() | (11 + instrument));
        e.data[0] = kit_pitch[instrument];
      } else if (e.channel() == 9) {
        continue;
      }
      events.push_back(e);
    }
    said += "instruments chosen for their pitch and sustain (" + std::to_string(programs.size()) + " programs" +
            (drums ? " and the rhythm kit" : "") + "), four-operator versions from the OPL3 bank\n";
  }
  for (Event& e : events) e.track = 0;
  p.tracks = into_tracks(events, 1, true);
  TempoMap cmf_times = song.kind == Kind::cmf ? times : [&] {
    Song clock;
    clock.kind = Kind::cmf;
    clock.division = 250;
    clock.cmf_bpm = 120;
    return TempoMap(clock);
  }();
  finish(p, driver, r, cmf_times);
  r.summary = said;
  return r;
}

}  // namespace fit
