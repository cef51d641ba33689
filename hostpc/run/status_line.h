// The status line on a terminal: while a program runs, one line on
// standard error with the virtual time (and, for a file render, the speed
// against the wall clock), redrawn in place a few times a second and
// cleared before anything else is printed and at the end. Nothing at all
// when standard error is not a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace hostpc {

class StatusLine {
 public:
  // On when `fd` is a terminal.
  explicit StatusLine(int fd);

  bool on() const { return on_; }
  // Redraws the line for virtual time `ticks`, at most every 250 ms of
  // wall time.
  void update(uint64_t ticks, bool show_speed);
  // Takes the line off the screen (when it is on it).
  void clear();
  // Prints one line of its own (the end-of-run summary), when on.
  void print(const std::string& line);

  static std::string text(double virtual_seconds, double wall_seconds, bool show_speed);

 private:
  void put(const std::string& bytes);

  int fd_;
  bool on_;
  bool shown_ = false;
  int64_t start_ns_;
  int64_t last_ns_;
};

}  // namespace hostpc
