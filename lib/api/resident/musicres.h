/*
 * musicres.h: musiclib through MUSICRES, the resident program, for a DOS
 * host built with g++ -m16 (C or C++), in place of musiclib.h.
 *
 * The same music_* entry points with the same meaning, as static inline
 * functions that call the resident's software interrupt: a host changes
 * its include and nothing else, links no library flavour (only the DOS
 * platform's start-up and services, libmusiclib_dos.a) and carries none
 * of the library's code. MUSICRES must be loaded first; musicres_find()
 * tells whether it is. While it is not, the entry points do nothing, the
 * driver switches and music_load_file return -1 and the rest 0.
 *
 * Each call is one INT to the vector the installation check names
 * (musicres_functions.h has the register interface), made as a far call
 * through the interrupt vector table, so the vector need not be known
 * when the host is compiled.
 *
 * Built for the virtual PC (without MUSICLIB_DOS), the header is
 * musiclib.h itself: the same host then calls the library linked into it,
 * and musicres_find() answers 1.
 */
#ifndef MUSICLIB_MUSICRES_H
#define MUSICLIB_MUSICRES_H

#include <stdint.h>

#include "musicres_functions.h"

#if !defined(MUSICLIB_DOS)

#include "musiclib.h"

static inline uint16_t musicres_find(void) { return 1; }

#else

#include "platform/far_address.h"

#if defined(__cplusplus)
typedef FarPointer music_buffer;
typedef FarBytes music_bytes;
#else
typedef musiclib_far_address music_buffer;
typedef musiclib_far_address music_bytes;
#endif

/* The interrupt found by musicres_find, 0 until then. */
static uint16_t musicres_vector;

static inline musiclib_far_address musicres_far(uint16_t segment, uint16_t offset) {
#if defined(__cplusplus)
  return FarPointer::from_segment(segment, offset);
#else
  musiclib_far_address address;
  address.linear = ((uint32_t)segment << 4) + offset;
  return address;
#endif
}

static inline uint32_t musicres_linear(music_bytes address) {
#if defined(__cplusplus)
  return address.linear();
#else
  return address.linear;
#endif
}

/* The interrupt of the register interface (60h to 66h), found through the
 * installation check of INT 2Fh (ids C0h to FFh, the answer's signature
 * "MUSICRES"); 0 when MUSICRES is not loaded. */
static inline uint16_t musicres_find(void) {
  uint16_t id;
  if (musicres_vector != 0) return musicres_vector;
  for (id = MUSICRES_FIRST_ID; id <= 0xFF; ++id) {
    uint16_t ax = (uint16_t)(id << 8), bx = 0, es = 0, di = 0, i;
    __asm__ volatile("pushw %%es\n\tint $0x2F\n\tmovw %%es, %w[es]\n\tpopw %%es"
                     : "+a"(ax), "=b"(bx), [es] "=r"(es), "=D"(di)
                     :
                     : "cx", "dx", "cc", "memory");
    if ((ax & 0xFF) != 0xFF) continue;
    for (i = 0; i < 8; ++i)
      if (far_read_byte(musicres_far(es, di), i) != (uint8_t)MUSICRES_SIGNATURE[i]) break;
    if (i == 8) return musicres_vector = bx;
  }
  return 0;
}

/* The registers of one call: AH the function, arguments in BX, CX, DX
 * and ES:DI (DS is the host's own: a near pointer's segment); the result
 * in AX (and, for some functions, in other registers). */
typedef struct musicres_registers {
  uint16_t ax, bx, cx, dx, es, di;
} musicres_registers;

/* One call of the register interface; answers the carry flag. Without
 * MUSICRES: the registers unchanged and the carry set. */
static inline uint8_t musicres_call(musicres_registers* r) {
  uint16_t entry[2];
  uint8_t carry;
  uint16_t vector = musicres_find(), i;
  musiclib_far_address table;
  if (vector == 0) return 1;
  /* What INT does: flags pushed, then a far call to the vector's handler,
   * which returns with IRET. */
  table = musicres_far(0, (uint16_t)(vector * 4));
  for (i = 0; i < 2; ++i)
    entry[i] = (uint16_t)(far_read_byte(table, (uint16_t)(2 * i)) | far_read_byte(table, (uint16_t)(2 * i + 1)) << 8);
  __asm__ volatile(
      "pushw %%es\n\t"
      "movw %w[es], %%es\n\t"
      "pushfw\n\t"
      "lcallw *%[entry]\n\t"
      "setc %[carry]\n\t"
      "movw %%es, %w[es]\n\t"
      "popw %%es"
      : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+D"(r->di), [es] "+S"(r->es), [carry] "=m"(carry)
      : [entry] "m"(entry)
      : "cc", "memory");
  return carry;
}

/* A call with BX, CX, DX and ES:DI as given. */
static inline uint8_t musicres_function3(musicres_registers* r, uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx,
                                         music_bytes address) {
  uint32_t linear = musicres_linear(address);
  r->ax = (uint16_t)(function << 8);
  r->bx = bx;
  r->cx = cx;
  r->dx = dx;
  r->es = (uint16_t)(linear >> 4);
  r->di = (uint16_t)(linear & 15);
  return musicres_call(r);
}

/* A call with BX, DX and ES:DI as given. */
static inline uint8_t musicres_function(musicres_registers* r, uint8_t function, uint16_t bx, uint16_t dx,
                                        music_bytes address) {
  return musicres_function3(r, function, bx, 0, dx, address);
}

/* A function with a value as its result (0 without MUSICRES). */
static inline uint16_t musicres_value(uint8_t function, uint16_t bx, music_bytes address) {
  musicres_registers r;
  musicres_function(&r, function, bx, 0, address);
  return musicres_vector != 0 ? r.ax : 0;
}

/* A function whose result is 0, or -1 with the carry set. */
static inline int16_t musicres_status(uint8_t function, uint16_t dx, music_bytes address) {
  musicres_registers r;
  return musicres_function(&r, function, 0, dx, address) ? -1 : 0;
}

static inline musiclib_far_address musicres_none(void) { return musicres_far(0, 0); }

static inline void music_init(void) { musicres_value(MUSICRES_INIT, 0, musicres_none()); }
static inline int16_t music_load_file(const char* name, music_buffer buffer) {
  return musicres_status(MUSICRES_LOAD_FILE, (uint16_t)(uintptr_t)name, buffer);
}
static inline void music_play(uint16_t count, music_bytes song) { musicres_value(MUSICRES_PLAY, count, song); }
static inline void music_stop(void) { musicres_value(MUSICRES_STOP, 0, musicres_none()); }
static inline void music_close(void) { musicres_value(MUSICRES_CLOSE, 0, musicres_none()); }
static inline uint16_t music_get_seconds(void) { return musicres_value(MUSICRES_GET_SECONDS, 0, musicres_none()); }
static inline uint16_t music_get_volume(void) { return musicres_value(MUSICRES_GET_VOLUME, 0, musicres_none()); }
static inline uint16_t music_set_volume(uint16_t volume) {
  return musicres_value(MUSICRES_SET_VOLUME, volume, musicres_none());
}
static inline uint16_t music_get_tempo(void) { return musicres_value(MUSICRES_GET_TEMPO, 0, musicres_none()); }
static inline uint16_t music_set_tempo(uint16_t bpm) {
  return musicres_value(MUSICRES_SET_TEMPO, bpm, musicres_none());
}
static inline uint16_t music_get_position(void) { return musicres_value(MUSICRES_GET_POSITION, 0, musicres_none()); }
static inline uint16_t music_get_division(void) { return musicres_value(MUSICRES_GET_DIVISION, 0, musicres_none()); }
static inline void music_send(music_bytes message) { musicres_value(MUSICRES_SEND, 0, message); }
static inline int16_t music_use_mpu401(void) { return musicres_status(MUSICRES_USE_MPU401, 0, musicres_none()); }
static inline int16_t music_use_default(void) { return musicres_status(MUSICRES_USE_DEFAULT, 0, musicres_none()); }
static inline int16_t music_set_transpose(int16_t semitones) {
  return (int16_t)musicres_value(MUSICRES_SET_TRANSPOSE, (uint16_t)semitones, musicres_none());
}
static inline int16_t music_use_opl3(void) { return musicres_status(MUSICRES_USE_OPL3, 0, musicres_none()); }
static inline int16_t music_release_opl3(void) { return musicres_status(MUSICRES_RELEASE_OPL3, 0, musicres_none()); }
static inline int16_t music_set_loop(uint16_t start, uint16_t end, uint16_t passes) {
  musicres_registers r;
  return musicres_function3(&r, MUSICRES_SET_LOOP, start, end, passes, musicres_none()) ? -1 : 0;
}
static inline void music_end_loop(void) { musicres_value(MUSICRES_END_LOOP, 0, musicres_none()); }
static inline uint16_t music_get_loops(void) { return musicres_value(MUSICRES_GET_LOOPS, 0, musicres_none()); }
static inline uint16_t music_get_marker(music_buffer text, uint16_t size) {
  return musicres_value(MUSICRES_GET_MARKER, size, text);
}
static inline int16_t music_get_transpose(void) {
  return (int16_t)musicres_value(MUSICRES_GET_TRANSPOSE, 0, musicres_none());
}
/* A function of BX whose result is 0, or -1 with the carry set. */
static inline int16_t musicres_status_of(uint8_t function, uint16_t bx) {
  musicres_registers r;
  return musicres_function(&r, function, bx, 0, musicres_none()) ? -1 : 0;
}
static inline int16_t music_pause(void) { return musicres_status_of(MUSICRES_PAUSE, 0); }
static inline int16_t music_resume(void) { return musicres_status_of(MUSICRES_RESUME, 0); }
static inline int16_t music_fade(uint16_t level, uint16_t ms, uint16_t stop) {
  musicres_registers r;
  return musicres_function3(&r, MUSICRES_FADE, level, ms, stop, musicres_none()) ? -1 : 0;
}
static inline uint16_t music_get_fade(void) { return musicres_value(MUSICRES_GET_FADE, 0, musicres_none()); }
static inline int16_t music_lock_channel(uint16_t channel) {
  return musicres_status_of(MUSICRES_LOCK_CHANNEL, channel);
}
static inline int16_t music_unlock_channel(uint16_t channel) {
  return musicres_status_of(MUSICRES_UNLOCK_CHANNEL, channel);
}

#endif /* MUSICLIB_DOS */

#endif /* MUSICLIB_MUSICRES_H */
