// The timer service: interrupt 08h at 582.6 Hz, stepping the sequencer,
// passing every 32nd tick on, repeating songs.
#pragma once

#include <cstdint>

void timer_hook();
void timer_unhook();
// Entered by the hardware on every channel 0 interrupt.
void timer_interrupt();

// Foreground sections. Every foreground call that reaches a driver handler
// or starts/stops a song runs inside one: while it lasts the timer
// interrupt neither steps nor restarts a song (it only counts and
// acknowledges), and the ticks it held off are caught up afterwards.
void foreground_enter();
void foreground_leave();

// The places in the library that hold a foreground section, each by name.
enum class Guard : uint8_t {
  init,            // start_engine
  select,          // a driver made current and reset
  select_default,  // the default driver made current again (release_opl3)
  play,
  stop,
  close,  // the reset request of music_close
  set_tempo,
  send,
  switch_driver,   // the song stopped, then the driver switched
  set_loop,        // the loop's points, limit and state set together
  marker,          // the marker passed read, its number with its text
  lock_channel,    // a channel's song notes silenced, then held for the host
  unlock_channel,  // a channel given the song's state back
  resume,          // a paused song's channels restored as its clock goes on
};

// The probe build of the library (MUSICLIB_GUARD_PROBES, for the
// preemption tests and scripts/check-guards) can take one guard away, and
// has preemption points between the plain stores inside the sections,
// where a test lets a timer tick in. In the library itself both are
// nothing.
#ifdef MUSICLIB_GUARD_PROBES
bool guard_kept(Guard guard);
void preemption_point();
#else
constexpr bool guard_kept(Guard) { return true; }
inline void preemption_point() {}
#endif

struct ForegroundSection {
  explicit ForegroundSection(Guard guard) : kept_(guard_kept(guard)) {
    if (kept_) foreground_enter();
  }
  // A section of no named place (tests, the fuzz targets' own set-up).
  ForegroundSection() : kept_(true) { foreground_enter(); }
  ~ForegroundSection() {
    if (kept_) foreground_leave();
  }
  ForegroundSection(const ForegroundSection&) = delete;
  ForegroundSection& operator=(const ForegroundSection&) = delete;

 private:
  bool kept_;
};
