/*
 * Turns characters into 16-bit key words (scan code high, character low) and queues them for the
 * program from a timed script, the terminal, or both. The script text is parsed and sorted by tick
 * first, then handed to use_script(). From there collect() moves what is due or typed into the
 * buffer, and take() sees only what collect() has put there. The terminal's saved mode and its
 * changed flag are shared by the whole process, not held per keyboard.
 */
#include "hostpc/machine/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hostpc/device.h"

namespace hostpc {

namespace {

// Set 1 scan codes of the US layout, by character.
struct ScanRow {
  const char* characters;
  uint8_t first_scan;
};
// clang-format off
constexpr ScanRow scan_rows[] = {
    {"1234567890-=", 0x02},
    {"qwertyuiop[]", 0x10},
    {"asdfghjkl;'`", 0x1E},
    {"\\zxcvbnm,./", 0x2B},
    {"!@#$%^&*()_+", 0x02},
    {"QWERTYUIOP{}", 0x10},
    {"ASDFGHJKL:\"~", 0x1E},
    {"|ZXCVBNM<>?", 0x2B},
};
// clang-format on

struct NamedKey {
  const char* name;
  uint8_t character;
};
constexpr NamedKey named_keys[] = {
    {"space", ' '}, {"enter", '\r'}, {"esc", 0x1B}, {"tab", '\t'}, {"backspace", 0x08}, {"comma", ','},
};

termios saved_mode;
volatile bool terminal_changed = false;

}  // namespace

// The scan code is the key's place in its row added to the row's first code: 'e' is third in a row
// from 0x10, so 0x12 and the result 0x1265. A character in no row keeps scan code 0.
uint16_t bios_key_for(uint8_t c) {
  uint8_t scan = 0;
  switch (c) {
    // clang-format off
    case 0x1B: scan = 0x01; break;
    case 0x08: case 0x7F: scan = 0x0E; break;
    case '\t': scan = 0x0F; break;
    case '\r': case '\n': scan = 0x1C; break;
    case ' ': scan = 0x39; break;
    // clang-format on
    default:
      // Takes the letter's scan code and keeps the control code as character: 1 gives 0x1E01.
      // Codes 8, 9, 10 and 13 never get here, as the cases above claim them.
      if (c >= 1 && c <= 26) return uint16_t((bios_key_for(uint8_t('a' + c - 1)) & 0xFF00) | c);  // Ctrl + letter
      for (const ScanRow& row : scan_rows) {
        for (const char* p = row.characters; *p; ++p) {
          if (uint8_t(*p) == c) scan = uint8_t(row.first_scan + (p - row.characters));
        }
      }
      break;
  }
  return uint16_t(scan << 8 | c);
}

bool parse_key_script(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error) {
  keys.clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    at = end + 1;
    size_t colon = item.find(':');
    if (colon == std::string::npos) {
      error = "key press \"" + item + "\" is not seconds:key";
      return false;
    }
    std::string seconds = item.substr(0, colon);
    std::string key = item.substr(colon + 1);
    char* stop = nullptr;
    double t = std::strtod(seconds.c_str(), &stop);
    // The negated comparison also turns away NaN, and the upper bound keeps the tick count well
    // inside what llround can return.
    if (seconds.empty() || *stop != '\0' || !(t >= 0) || t > 1e9) {
      error = "key press \"" + item + "\" has no valid time";
      return false;
    }
    int character = -1;
    if (key.size() == 1) {
      character = uint8_t(key[0]);
    } else {
      for (const NamedKey& k : named_keys) {
        if (key == k.name) character = k.character;
      }
    }
    if (character < 0) {
      error = "key press \"" + item + "\" names no key";
      return false;
    }
    keys.push_back({uint64_t(std::llround(t * double(pit_hz))), bios_key_for(uint8_t(character))});
    if (end == text.size()) break;
  }
  // Collecting stops at the first key not yet due, so ticks must ascend; keys with equal ticks
  // stay in the order written.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.tick < b.tick; });
  return true;
}

Keyboard::~Keyboard() {
  if (terminal_) restore_terminal();
}

void Keyboard::use_script(std::vector<ScriptedKey> keys) {
  script_ = std::move(keys);
  next_ = 0;
}

bool Keyboard::use_terminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) != 0) return false;
  termios raw = saved_mode;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  // Without ICRNL Enter arrives as '\r', and without IXON Ctrl+S and Ctrl+Q arrive as keys.
  raw.c_iflag &= ~tcflag_t(ICRNL | IXON);
  // With both at zero a read returns at once, even with nothing typed.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  terminal_changed = true;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    terminal_changed = false;
    return false;
  }
  terminal_ = true;
  return true;
}

void Keyboard::restore_terminal() {
  if (terminal_changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    terminal_changed = false;
  }
}

void Keyboard::press(uint16_t key) {
  buffer_.push(key);  // dropped when full, as the BIOS does (with a beep)
}

void Keyboard::collect(uint64_t now, bool wait) {
  ++asked_;
  if (wait) ++waited_;
  while (next_ < script_.size() && script_[next_].tick <= now) press(script_[next_++].key);
  if (terminal_) {
    uint8_t bytes[16];
    // Takes at most 16 bytes a call; an empty or failed read adds no key.
    ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) press(bios_key_for(bytes[i]));
  }
}

uint16_t Keyboard::take() {
  if (!waiting()) return 0;
  return buffer_.pop();
}

bool Keyboard::key_can_come() const { return terminal_ || waiting() || next_ < script_.size(); }

uint64_t Keyboard::next_scripted() const { return next_ < script_.size() ? script_[next_].tick : no_key; }

}  // namespace hostpc
