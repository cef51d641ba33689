/*
 * Keeps a single line up to date by sending an erase sequence and new text without a newline, so
 * the cursor stays there for the next erase, while shown_ records whether clear has anything to
 * wipe.
 */
#include "hostpc/run/status_line.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hostpc/device.h"

namespace hostpc {

namespace {

constexpr int64_t redraw_ns = 250000000;
constexpr const char* erase = "\r\033[K";  // to the line's start, then clear it

int64_t wall_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

// last_ns_ copies start_ns_, which must stay declared before it; the first draw comes no sooner
// than 250 ms in.
StatusLine::StatusLine(int fd) : fd_(fd), on_(isatty(fd) == 1), start_ns_(wall_ns()), last_ns_(start_ns_) {}

std::string StatusLine::text(double virtual_seconds, double wall_seconds, bool show_speed) {
  char line[128];
  int n = std::snprintf(line, sizeof line, "hostpc: %.1f s of virtual time", virtual_seconds);
  // snprintf returns the untruncated length, so n could exceed the buffer. 30 virtual seconds in
  // 10 wall seconds append ", 3.0x real time".
  if (show_speed && wall_seconds > 0 && n > 0 && size_t(n) < sizeof line) {
    std::snprintf(line + n, sizeof line - size_t(n), ", %.1fx real time", virtual_seconds / wall_seconds);
  }
  return line;
}

void StatusLine::update(uint64_t ticks, bool show_speed) {
  if (!on_) return;
  const int64_t now = wall_ns();
  if (now - last_ns_ < redraw_ns) return;
  last_ns_ = now;
  put(erase + text(double(ticks) / double(pit_hz), double(now - start_ns_) / 1e9, show_speed));
  shown_ = true;
}

void StatusLine::clear() {
  if (!on_ || !shown_) return;
  put(erase);
  shown_ = false;
}

void StatusLine::print(const std::string& line) {
  if (!on_) return;
  clear();
  put(line + "\n");
}

void StatusLine::put(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the remaining bytes, since retrying could loop for ever.
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace hostpc
