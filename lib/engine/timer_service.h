// The timer service: interrupt 08h at 582.6 Hz, stepping the sequencer,
// passing every 32nd tick on, repeating songs.
#pragma once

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

struct ForegroundSection {
  ForegroundSection() { foreground_enter(); }
  ~ForegroundSection() { foreground_leave(); }
  ForegroundSection(const ForegroundSection&) = delete;
  ForegroundSection& operator=(const ForegroundSection&) = delete;
};
