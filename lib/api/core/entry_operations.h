// The operation behind each of the eighteen entry points, shared by both
// flavours. A flavour's entry layer only takes its arguments in and hands
// its results back in its own convention; everything the entry points do
// is here, in the order of the entry points.
//
// Every operation that reaches a driver handler or starts or stops a song
// runs in a foreground section (engine/timer_service.h), so the timer
// interrupt steps no song in the middle of it. The queries and the three
// setters are single 8-bit or 16-bit loads and stores and need none.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

namespace api {

void init();
// The name is already in file_name_buffer (file_loader.h).
int16_t load_file(FarPointer buffer);
void play(uint16_t count, FarBytes song);
void stop();
void close();
uint16_t get_seconds();
// Before the first music_init there is no current driver: the volume reads
// 0 and the setters store nothing (they still return what they would store).
uint16_t get_volume();
uint16_t set_volume(uint16_t volume);
uint16_t get_tempo();
uint16_t set_tempo(uint16_t bpm);
uint16_t get_position();
uint16_t get_division();
// A MessageString read no further than `end`.
void send(FarBytes message, FarBytes end);
int16_t use_mpu401();
int16_t use_default();
int16_t set_transpose(int16_t semitones);
int16_t use_opl3();
int16_t release_opl3();

}  // namespace api
