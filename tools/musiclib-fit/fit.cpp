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
//    free a note gives way. The melody is the highest note sounding at
//    the end of a timer tick; a note that is the melody then or at any
//    later tick of its life is never left out nor ended early while
//    another note can give way. In turn: a note ending in that very tick;
//    else the oldest note that is neither the melody (now or later) nor
//    the lowest sounding (the bass) ends early; else the lowest such note
//    struck in the same tick, when the new note is the melody, the bass or
//    higher; else, for a new melody note, the oldest note that is not the
//    melody (the bass too); else the new note is left out. A CMF file's
//    drum instrument struck twice in one tick is struck once. A file
//    longer than 65535 bytes is thinned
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

// The clock of a CMF file made from a MIDI song: 441 ticks a second, also
// as its tempo fields read it (147 ticks a quarter at 180 bpm). The library
// plays any rate alike; a peer player that renders 44100 samples a second
// in runs of four keeps time at a rate whose tick is a whole number of such
// runs (100 samples here), and loses time at others after each short delay
// (up to 1.8 s over a shared test song at 500 ticks a second; 0.2 s at 96):
// scripts/fit-measure --cmf --adplay.
constexpr uint16_t cmf_clock = 441;
constexpr uint16_t cmf_bpm = 180;
constexpr uint16_t cmf_division = cmf_clock * 60 / cmf_bpm;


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

// A note-on or note-off as the library delivered it to an FM driver.
struct NoteItem {
  OutEvent* event;  // null for a note-off that thinning inserted earlier (never removed)
  uint32_t step;
  uint8_t ch, note;
  bool on;
  uint8_t voices;          // of a note-on: the melodic voices the driver lets it take
  bool gone = false;       // left out, or its note-off taken away
  long end = -1;           // of a note-on: the next item of its key (its end, or its striking again)
  uint32_t top_until = 0;  // of a note-on: the last step it is the highest sounding note (0: never)
};

// The plan through the library on `driver`: its melodic note-ons and the
// note-offs, in the order and timer tick the driver receives them. The
// fewest voices the driver lets a note take go to `fewest`.
std::vector<NoteItem> delivered_notes(Plan& p, Driver driver, unsigned& fewest) {
  Bytes image = serialise(p);
  std::map<uint32_t, OutEvent*> at_offset;
  for (OutTrack& t : p.tracks)
    for (OutEvent& e : t)
      if (!e.removed && e.status < 0xF0 && e.status >= 0x80) at_offset[e.data_offset] = &e;
  std::vector<NoteItem> items;
  for (const Delivery& d : run_library(image, driver).events) {
    if (d.is_note_on() && d.voices == 0) continue;  // a rhythm instrument's, or of a channel not played
    if (!d.is_note_on() && !d.is_note_off()) continue;
    auto it = at_offset.find(d.offset);
    if (d.is_note_on() && it == at_offset.end()) continue;
    if (d.is_note_on() && (fewest == 0 || d.voices < fewest)) fewest = d.voices;
    items.push_back({it == at_offset.end() ? nullptr : it->second, d.step, static_cast<uint8_t>(d.status & 0x0F), d.d1,
                     d.is_note_on(), d.voices});
  }
  return items;
}

int key_of(const NoteItem& it) { return it.ch << 8 | it.note; }

// Each note-on's end, and the last step at which it is the melody: the
// highest note sounding once the step's events are in (of notes of one
// key, the one that was already the melody, else the one struck first).
void mark_ends_and_melody(std::vector<NoteItem>& items) {
  constexpr size_t none = SIZE_MAX;
  std::map<int, size_t> sounding;  // key: its note-on
  size_t melody = none;
  for (size_t i = 0; i < items.size(); ++i) {
    auto it = sounding.find(key_of(items[i]));
    if (it != sounding.end()) {
      items[it->second].end = static_cast<long>(i);
      sounding.erase(it);
    }
    if (items[i].on) sounding[key_of(items[i])] = i;
    if (i + 1 < items.size() && items[i + 1].step == items[i].step) continue;
    size_t top = none;
    for (auto [key, on] : sounding) {
      const uint8_t note = items[on].note;
      if (top == none || note > items[top].note || (note == items[top].note && top != melody && on < top)) top = on;
      if (on == melody && note == items[top].note) top = on;
    }
    melody = top;
    if (top != none) items[top].top_until = items[i].step;
  }
}

// The voices the driver gives each note, shared by the notes as the rule at
// the top of this file says, the plan's events changed to match.
class Thinning {
 public:
  Thinning(std::vector<NoteItem>& items, FitResult& result) : items_(items), result_(result) {}
  void run();

 private:
  struct Held {
    size_t item;
    bool restruck = false;  // struck again while sounding: its note-on also ends the one before
  };
  const NoteItem& item(size_t i) const { return items_[i]; }
  // The melody now or later: it must keep its voice.
  bool melody(size_t i, uint32_t now) const { return items_[i].top_until >= now; }
  bool ends_in(size_t i, uint32_t step) const {
    const long e = items_[i].end;
    return e >= 0 && !items_[static_cast<size_t>(e)].on && items_[static_cast<size_t>(e)].step == step;
  }
  void remove_end(size_t i);
  void end_early(int key, size_t before);
  void leave_out(size_t i);
  int giving_way(size_t i) const;
  void make_room(size_t i);

  std::vector<NoteItem>& items_;
  FitResult& result_;
  std::map<int, Held> held_;
};

void Thinning::remove_end(size_t i) {
  const long e = items_[i].end;
  if (e < 0 || items_[static_cast<size_t>(e)].on) return;
  NoteItem& off = items_[static_cast<size_t>(e)];
  off.gone = true;
  if (off.event) off.event->removed = true;
}

// Ends a held note just before item `before`.
void Thinning::end_early(int key, size_t before) {
  items_[before].event->offs_before.push_back({static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key & 0xFF)});
  remove_end(held_[key].item);
  held_.erase(key);
}

void Thinning::leave_out(size_t i) {
  items_[i].gone = true;
  items_[i].event->removed = true;
  remove_end(i);
  ++result_.thinned;
}

// The held note that gives way to note-on `i`, or -1 for none: one ending
// in this very tick; else the oldest that is neither the melody (now or
// later) nor the bass; else the lowest such note struck in this tick, when
// `i` is the melody, the bass or higher; else, for a melody note, the
// oldest note that is not the melody, the bass too.
int Thinning::giving_way(size_t i) const {
  const NoteItem& it = item(i);
  for (auto& [k, h] : held_)
    if (ends_in(h.item, it.step)) return k;
  uint8_t bottom = it.note;
  for (auto& [k, h] : held_) bottom = std::min(bottom, item(h.item).note);
  auto free_to_go = [&](size_t h) { return !melody(h, it.step) && item(h).note != bottom; };
  int oldest = -1, same_tick = -1, oldest_but_melody = -1;
  for (auto& [k, h] : held_) {
    const NoteItem& n = item(h.item);
    if (!melody(h.item, it.step) && (oldest_but_melody < 0 || h.item < held_.at(oldest_but_melody).item))
      oldest_but_melody = k;
    if (!free_to_go(h.item)) continue;
    if (n.step < it.step && (oldest < 0 || h.item < held_.at(oldest).item)) oldest = k;
    if (n.step == it.step && (same_tick < 0 || n.note < item(held_.at(same_tick).item).note)) same_tick = k;
  }
  if (oldest >= 0) return oldest;
  const bool is_melody = melody(i, it.step);
  if (same_tick >= 0 && (is_melody || it.note == bottom || it.note > item(held_.at(same_tick).item).note))
    return same_tick;
  return is_melody ? oldest_but_melody : -1;
}

// Note-on `i` finds every voice busy: a held note gives way, or it is left out.
void Thinning::make_room(size_t i) {
  const NoteItem& it = item(i);
  const int k = giving_way(i);
  if (k < 0) {
    leave_out(i);
    return;
  }
  const Held victim = held_[k];
  if (item(victim.item).step < it.step || ends_in(victim.item, it.step)) {
    result_.shortened += !ends_in(victim.item, it.step);
    end_early(k, i);
  } else {  // struck in this tick: left out
    leave_out(victim.item);
    if (victim.restruck)  // the note it struck again still ends there
      items_[victim.item].event->offs_before.push_back({static_cast<uint8_t>(k >> 8), item(victim.item).note});
    held_.erase(k);
  }
  held_[key_of(it)] = {i};
}

void Thinning::run() {
  for (size_t i = 0; i < items_.size(); ++i) {
    const NoteItem& it = items_[i];
    if (it.gone) continue;
    const int key = key_of(it);
    if (!it.on) {
      held_.erase(key);
    } else if (held_.count(key)) {
      held_[key] = {i, true};
    } else if (held_.size() < it.voices) {
      held_[key] = {i};
    } else {
      make_room(i);
    }
  }
}

// Plays the plan through the library on `driver` and makes every melodic
// note find a voice, by the rule at the top of this file; the driver says
// how many voices each note may take. Returns the notes it changed; the
// fewest voices a note had go to `fewest`.
unsigned thin(Plan& p, Driver driver, FitResult& result, unsigned& fewest) {
  std::vector<NoteItem> items = delivered_notes(p, driver, fewest);
  mark_ends_and_melody(items);
  const unsigned changed_before = result.thinned + result.shortened;
  Thinning(items, result).run();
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

// Where each source channel goes on an FM driver: channels 11-16 (12-16
// into CMF) with notes to the free channels among the melodic ones, else
// shared with the one with the fewest notes; those without notes unplayed.
struct ChannelPlan {
  uint8_t dest[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  bool shared[16] = {};
  bool unplayed[16] = {};  // above the melodic channels and without notes: its events are left out
};

ChannelPlan plan_channels(const std::vector<Event>& all, bool to_cmf, std::string& notes_said) {
  ChannelPlan plan;
  std::map<uint8_t, unsigned> load;  // note-ons of each channel
  for (const Event& e : all)
    if (e.is_note_on()) ++load[e.channel()];
  // The channels beside channel 10 (and 12-16 in CMF rhythm mode).
  const int melodic_channels = to_cmf ? first_cmf_rhythm_channel : 9;
  const int first_moved = to_cmf ? first_cmf_rhythm_channel : 10;
  std::vector<uint8_t> free_channels;
  for (int c = 0; c < melodic_channels; ++c)
    if (c != 9 && !load.count(static_cast<uint8_t>(c))) free_channels.push_back(static_cast<uint8_t>(c));
  std::ostringstream moved;
  for (int c = first_moved; c < 16; ++c) {
    if (!load.count(static_cast<uint8_t>(c))) {
      plan.unplayed[c] = true;
      continue;
    }
    uint8_t to = 0;
    if (!free_channels.empty()) {
      to = free_channels.front();
      free_channels.erase(free_channels.begin());
    } else {  // shared with the melodic channel that has the fewest notes
      unsigned fewest = UINT32_MAX;
      for (int m = 0; m < melodic_channels; ++m)
        if (m != 9 && load[static_cast<uint8_t>(m)] < fewest) {
          fewest = load[static_cast<uint8_t>(m)];
          to = static_cast<uint8_t>(m);
        }
      plan.shared[to] = plan.shared[c] = true;
    }
    load[to] += load[static_cast<uint8_t>(c)];
    plan.dest[c] = to;
    moved << (moved.tellp() ? ", " : "") << c + 1 << " to " << to + 1 << (plan.shared[c] ? " (shared)" : "");
  }
  if (moved.tellp()) notes_said += "channels moved: " + moved.str() + "\n";
  return plan;
}

// The events of the song for `driver`, one at a time: channel moves, drum
// notes, events left out (the rules at the top of this file).
class EventFilter {
 public:
  EventFilter(const Song& song, Driver driver, bool to_cmf, const ChannelPlan& plan)
      : song_(song), driver_(driver), to_cmf_(to_cmf), plan_(plan) {
    std::fill(std::begin(owner_), std::end(owner_), -1);
  }
  void take(const Event& e);
  std::vector<Event> out;
  unsigned left_out = 0, drums_mapped = 0, drums_dropped = 0, silent = 0;

 private:
  void emit(const Event& like, uint8_t status, Bytes data) {
    Event e = like;
    e.status = status;
    e.data = std::move(data);
    out.push_back(std::move(e));
  }
  void bring_state(const Event& like, uint8_t src, uint8_t d);
  void meta(const Event& e);
  void drum(const Event& e);
  void controller(const Event& e, uint8_t ch, bool holds);
  void note(const Event& e, uint8_t ch);

  const Song& song_;
  const Driver driver_;
  const bool to_cmf_;
  const ChannelPlan& plan_;
  ChannelState source_[16], sent_[16];
  int owner_[16];                                         // the source channel that holds each destination
  std::map<std::pair<uint8_t, uint8_t>, int> key_owner_;  // destination key: source channel
  std::set<std::pair<uint8_t, uint8_t>> sounding_[16];    // per source channel: (dest, note)
  int drum_volume_ = -1;
  bool cmf_rhythm_ = false;  // a CMF song's channels 12-16 are its rhythm instruments
};

// The destination channel made to play as the source channel would. Its
// program too before its first note (0 where the song has none yet), so
// that a player that starts channels elsewhere starts it right.
void EventFilter::bring_state(const Event& like, uint8_t src, uint8_t d) {
  const ChannelState& s = source_[src];
  ChannelState& t = sent_[d];
  const bool rhythm_channel = cmf_rhythm_ && d >= first_cmf_rhythm_channel;
  const int program = s.program >= 0 || rhythm_channel ? s.program : 0;
  if (program >= 0 && program != t.program) emit(like, static_cast<uint8_t>(0xC0 | d), {static_cast<uint8_t>(program)});
  if (s.volume >= 0 && s.volume != t.volume)
    emit(like, static_cast<uint8_t>(0xB0 | d), {7, static_cast<uint8_t>(s.volume)});
  if (plays_pan(driver_) && s.pan >= 0 && s.pan != t.pan)
    emit(like, static_cast<uint8_t>(0xB0 | d), {10, static_cast<uint8_t>(s.pan)});
  t = s;
  t.program = program;
  owner_[d] = src;
}

void EventFilter::meta(const Event& e) {
  if (e.is_tempo() && !song_.time_code && !to_cmf_)
    out.push_back(e);
  else if (e.meta_type == 0x02 && !to_cmf_)
    out.push_back(e);  // copyright notice
  else if (e.meta_type != 0x2F)
    ++left_out;
}

// Channel 10 of a MIDI song on an FM driver: its notes to the nearest
// instrument of the kit, its volume kept.
void EventFilter::drum(const Event& e) {
  const uint8_t kind = e.kind();
  if (kind == 0x80 || kind == 0x90) {
    if (e.is_note_on() && silent_note(drum_volume_, e.data[1])) {
      ++silent;
      return;
    }
    int note = kit_note_for(e.data[0]);
    if (note < 0) {
      drums_dropped += e.is_note_on();
      return;
    }
    drums_mapped += e.is_note_on() && note != e.data[0];
    emit(e, e.status, {static_cast<uint8_t>(note), e.data[1]});
  } else if (kind == 0xB0 && e.data[0] == 7) {
    drum_volume_ = e.data[1];
    out.push_back(e);
  } else {
    ++left_out;
  }
}

void EventFilter::controller(const Event& e, uint8_t ch, bool holds) {
  const uint8_t c = e.data[0];
  if (c == 7) {
    source_[ch].volume = e.data[1];
  } else if (c == 10 && plays_pan(driver_)) {
    source_[ch].pan = e.data[1];
  } else if (c == 103 && song_.kind == Kind::cmf) {
    if (e.data[1] != 127) cmf_rhythm_ = (e.data[1] & 1) != 0;
    emit(e, e.status, e.data);
    return;
  } else if (c >= 123 || c == 120) {
    for (auto [dd, note] : sounding_[ch]) {
      emit(e, static_cast<uint8_t>(0x80 | dd), {note, 0});
      key_owner_.erase({dd, note});
    }
    sounding_[ch].clear();
    return;
  } else {
    ++left_out;
    return;
  }
  if (holds) bring_state(e, ch, plan_.dest[ch]);
}

void EventFilter::note(const Event& e, uint8_t ch) {
  const uint8_t d = plan_.dest[ch];
  const uint8_t note = e.data[0];
  if (e.is_note_on() && silent_note(source_[ch].volume, e.data[1])) {
    ++silent;  // velocity and volume scale to 0: the FM drivers do not sound it
    return;
  }
  if (e.is_note_on()) {
    if (owner_[d] != ch) bring_state(e, ch, d);
    key_owner_[{d, note}] = ch;
    sounding_[ch].insert({d, note});
    emit(e, static_cast<uint8_t>(0x90 | d), {note, e.data[1]});
    return;
  }
  auto it = key_owner_.find({d, note});
  if (it == key_owner_.end() || it->second != ch) return;  // the key went to another channel's note
  key_owner_.erase(it);
  sounding_[ch].erase({d, note});
  emit(e, static_cast<uint8_t>(0x80 | d), {note, 0});
}

void EventFilter::take(const Event& e) {
  const uint8_t ch = e.channel(), kind = e.kind();
  if (e.status == 0xFF) return meta(e);
  if (e.status >= 0xF0) {
    ++left_out;
  } else if (driver_ == Driver::mpu401) {
    out.push_back(e);
  } else if (driver_ == Driver::speaker) {  // the melody line is made later, from the notes
    if ((e.is_note_on() || e.is_note_off()) && ch != 9)
      out.push_back(e);
    else
      ++left_out;
  } else if (song_.kind != Kind::cmf && ch == 9) {
    drum(e);
  } else if (plan_.unplayed[ch]) {
    ++left_out;
  } else if (kind == 0xC0 || kind == 0xB0) {
    // A shared channel takes a source channel's changes while that channel
    // holds it; the others' come before their next note.
    const bool holds = !plan_.shared[ch] || owner_[plan_.dest[ch]] == ch;
    if (kind == 0xB0) return controller(e, ch, holds);
    source_[ch].program = e.data[0];
    if (holds) bring_state(e, ch, plan_.dest[ch]);
  } else if (kind == 0x90 || kind == 0x80) {
    note(e, ch);
  } else {
    ++left_out;  // pitch bend, pressure
  }
}

// The events for `driver`, each still with its source track; what was
// changed goes to `notes_said`, what is lost to `warned`.
std::vector<Event> map_events(const Song& song, Driver driver, bool to_cmf, std::string& notes_said,
                              std::string& warned) {
  unsigned unclean = 0;
  const std::vector<Event> all = timeline(song, unclean);
  const ChannelPlan plan = is_fm(driver) && song.kind != Kind::cmf ? plan_channels(all, to_cmf, notes_said)
                                                                   : ChannelPlan{};
  EventFilter filter(song, driver, to_cmf, plan);
  for (const Event& e : all) filter.take(e);
  std::ostringstream o;
  if (filter.drums_mapped) o << filter.drums_mapped << " drum notes moved to the nearest instrument of the FM kit\n";
  if (filter.drums_dropped)
    warned += std::to_string(filter.drums_dropped) + " drum notes with nothing like them in the FM kit left out\n";
  if (filter.silent) o << filter.silent << " notes whose velocity and channel volume scale to 0 (silent) left out\n";
  if (filter.left_out + unclean) o << filter.left_out + unclean << " events the library does not use left out\n";
  notes_said += o.str();
  return std::move(filter.out);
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

struct LineNote {
  uint32_t start, end;
  uint8_t pitch, velocity;
};

// The notes of a song's events, each to its note-off or next note-on of
// its key (UINT32_MAX: never ended).
std::vector<LineNote> line_notes(const std::vector<Event>& notes) {
  std::vector<LineNote> all;
  std::map<int, size_t> open;
  for (const Event& e : notes) {
    int key = e.channel() << 8 | e.data[0];
    auto it = open.find(key);
    if (it != open.end() && (e.is_note_on() || e.is_note_off())) {
      all[it->second].end = e.tick;
      open.erase(it);
    }
    if (!e.is_note_on()) continue;
    open[key] = all.size();
    all.push_back({e.tick, UINT32_MAX, e.data[0], e.data[1]});
  }
  return all;
}

// The speaker's line: a note sounds when it is the highest at its onset,
// until its end or the next such note.
std::vector<Event> melody_line(const std::vector<Event>& notes, unsigned& left) {
  const std::vector<LineNote> all = line_notes(notes);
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
  std::vector<Event> out;
  for (size_t k = 0; k < chosen.size(); ++k) {
    const LineNote& n = all[chosen[k]];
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

namespace {

// The instruments of a CMF file made from a MIDI song: program 0 first
// (every channel's program until its first change), then each program in
// use, then the rhythm kit when there are drums. The record of each
// program goes to `record_of`; returns the number of programs.
size_t cmf_records(const std::vector<Event>& mapped, bool drums, Plan& p, std::map<int, uint8_t>& record_of) {
  record_of[0] = 0;
  for (const Event& e : mapped)
    if (e.kind() == 0xC0 && !record_of.count(e.data[0])) record_of[e.data[0]] = static_cast<uint8_t>(record_of.size());
  std::vector<int> programs(record_of.size());
  for (auto [prog, i] : record_of) programs[i] = prog;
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
  if (drums)
    for (unsigned i = 0; i < rhythm_instruments; ++i) add(rhythm_kit[i], Opl3Patch{{rhythm_kit[i], rhythm_kit[i]}});
  return programs.size();
}

// The CMF rhythm channels of a MIDI song's drums: rhythm mode on, each
// channel with its kit record.
void start_rhythm_channels(uint8_t first_kit, std::vector<Event>& events) {
  Event e;
  e.status = 0xB0;
  e.data = {103, 1};  // CMF rhythm mode: channels 12-16 the five rhythm instruments
  events.push_back(e);
  for (uint8_t i = 0; i < rhythm_instruments; ++i) {
    e.status = static_cast<uint8_t>(0xC0 | (first_cmf_rhythm_channel + i));
    e.data = {static_cast<uint8_t>(first_kit + i)};
    events.push_back(e);
  }
}

// A drum note of a MIDI song (channel 10) on its CMF rhythm channel, at the
// pitch the instrument has in the built-in kit; false when it has none, or
// when it strikes (or ends) an instrument already struck (or ended) in that
// tick, which some players take for silence.
bool on_rhythm_channel(Event& e, std::map<std::pair<uint8_t, bool>, uint32_t>& last, unsigned& struck_again) {
  constexpr uint8_t kit_pitch[rhythm_instruments] = {36, 24, 36, 36, 24};
  const int instrument = rhythm_instrument_of(e.data[0]);
  if (instrument < 0) return false;
  e.status = static_cast<uint8_t>(e.kind() | (first_cmf_rhythm_channel + instrument));
  e.data[0] = kit_pitch[instrument];
  auto [at, first] = last.insert({{e.status & 0x0F, e.is_note_on()}, e.tick});
  if (!first && at->second == e.tick) {
    struck_again += e.is_note_on();
    return false;
  }
  at->second = e.tick;
  return true;
}

// A MIDI song's events as a CMF file's, timed by cmf_clock.
void midi_into_cmf(const Song& song, Driver driver, Plan& p, std::vector<Event>& events, std::string& said,
                   std::string& warned) {
  p.division = cmf_division;
  p.cmf_ticks_per_second = cmf_clock;
  p.cmf_bpm = cmf_bpm;
  const TempoMap times(song);
  std::vector<Event> mapped = map_events(song, is_fm(driver) ? driver : Driver::opl2, true, said, warned);
  bool drums = false;
  for (const Event& e : mapped) drums |= e.channel() == 9 && e.is_note_on();
  std::map<int, uint8_t> record_of;
  const size_t programs = cmf_records(mapped, drums, p, record_of);
  auto to_cmf_tick = [&](uint32_t tick) {
    return static_cast<uint32_t>(std::llround(times.seconds(tick) * cmf_clock));
  };
  p.end_tick = to_cmf_tick(last_tick(song));
  if (drums) start_rhythm_channels(static_cast<uint8_t>(programs), events);
  std::map<std::pair<uint8_t, bool>, uint32_t> last_drum;
  unsigned struck_again = 0;
  for (Event e : mapped) {
    e.tick = to_cmf_tick(e.tick);
    if (e.kind() == 0xC0) e.data[0] = record_of[e.data[0]];
    const bool note = e.kind() == 0x80 || e.kind() == 0x90;
    if (e.channel() == 9 && !(note && on_rhythm_channel(e, last_drum, struck_again))) continue;
    events.push_back(e);
  }
  said += "instruments chosen for their pitch and sustain (" + std::to_string(programs) + " programs" +
          (drums ? " and the rhythm kit" : "") + "), four-operator versions from the OPL3 bank\n";
  if (struck_again)
    said += std::to_string(struck_again) +
            " drum notes that strike an instrument already struck in their tick left out\n";
}

// The clock of a CMF file made from a MIDI song, as a tempo map.
TempoMap cmf_clock_times() {
  Song clock;
  clock.kind = Kind::cmf;
  clock.division = cmf_division;
  clock.cmf_ticks_per_second = cmf_clock;
  clock.cmf_bpm = cmf_bpm;
  return TempoMap(clock);
}

}  // namespace

FitResult fit_to_cmf(const Song& song, Driver driver) {
  FitResult r;
  r.notes_in = count_note_ons(song);
  std::string said;
  Plan p;
  p.cmf = true;
  std::vector<Event> events;
  if (song.kind == Kind::cmf) {
    // Its own instruments and timing, its events made to fit.
    events = map_events(song, driver, true, said, r.warnings);
    p.division = song.division;
    p.cmf_ticks_per_second = song.cmf_ticks_per_second;
    p.cmf_bpm = song.cmf_bpm;
    p.instruments = song.cmf_instruments;
    p.end_tick = last_tick(song);
  } else {
    midi_into_cmf(song, driver, p, events, said, r.warnings);
  }
  for (Event& e : events) e.track = 0;
  p.tracks = into_tracks(events, 1, true);
  finish(p, driver, r, song.kind == Kind::cmf ? TempoMap(song) : cmf_clock_times());
  r.summary = said;
  return r;
}

}  // namespace fit
