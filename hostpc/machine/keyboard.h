// The keyboard of the virtual PC: the BIOS type-ahead buffer, filled from
// the terminal (in raw mode, given back on every way out) or from a script
// of key presses at given virtual times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostpc/ring_buffer.h"

namespace hostpc {

// One scripted key press: at `tick` (virtual time), the BIOS key word
// (scan code in the high byte, character in the low byte).
struct ScriptedKey {
  uint64_t tick;
  uint16_t key;
};

// Parses a key script such as "2.5:a,10:q": virtual seconds, a colon and a
// key, the presses separated by commas. A key is one character or one of
// the names space, enter, esc, tab, backspace, comma. The presses come out
// in time order. On failure `error` says why.
bool parse_key_script(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);

// The BIOS key word for a character as a US keyboard sends it.
uint16_t bios_key_for(uint8_t character);

class Keyboard {
 public:
  static constexpr uint64_t no_key = ~uint64_t{0};

  Keyboard() = default;
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void use_script(std::vector<ScriptedKey> keys);
  // Puts the terminal on standard input into raw mode (no line editing,
  // no echo; Ctrl-C still interrupts). False when standard input is no
  // terminal.
  bool use_terminal();
  // Gives the terminal its own mode back. Safe in a signal handler.
  static void restore_terminal();

  // Brings into the buffer every key pressed up to virtual time `now`;
  // `wait`: for a program that waits for the key (a BIOS or DOS read),
  // not one that only looks whether one is there.
  void collect(uint64_t now, bool wait = false);
  bool waiting() const { return !buffer_.empty(); }
  uint16_t take();
  // When the next scripted key is pressed; no_key when none is left.
  uint64_t next_scripted() const;
  // Whether a key may yet be had: one is in the buffer, the terminal is
  // the keyboard, or the script has presses left.
  bool key_can_come() const;
  // How often the program has looked at the keyboard, and how often of
  // those it waited for a key: the run sees from them whether the program
  // waits for a key.
  uint64_t asked() const { return asked_; }
  uint64_t waited() const { return waited_; }

 private:
  void press(uint16_t key);

  std::vector<ScriptedKey> script_;
  size_t next_ = 0;
  bool terminal_ = false;
  RingBuffer<uint16_t, 15> buffer_;  // 15 keys, as the BIOS holds
  uint64_t asked_ = 0;
  uint64_t waited_ = 0;
};

}  // namespace hostpc
