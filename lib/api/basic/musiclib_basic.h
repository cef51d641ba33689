/*
 * musiclib for compiled BASIC programs: the same entry points as
 * musiclib.h, in the calling convention of a compiled BASIC program.
 *
 * Why the arguments look as they do
 * ---------------------------------
 * A compiled BASIC program keeps its variables, its string descriptors and
 * its array descriptors in one data segment of at most 64 KB (DGROUP), and
 * it runs with the processor's data segment register holding DGROUP's
 * segment. When it calls an external routine it passes every argument by
 * reference, as a 16-bit near address: an offset inside DGROUP. A routine
 * therefore needs two things to find an argument: the offset it was given
 * and DGROUP's segment, which on the PC it simply finds in its own data
 * segment register.
 *
 * On the virtual PC the program's memory is the machine's conventional
 * memory (platform.h, far_address), and DGROUP is a block of it. There is
 * no data segment register to look at, so its part is played by one
 * variable, basic_data_segment: the BASIC program's run-time sets it to
 * DGROUP's segment once at start-up, before the first call, as the real
 * run-time loads DS. Every near address is then the memory at
 * basic_data_segment:offset.
 *
 * What each kind of argument is:
 *   integer   the offset of a 16-bit variable (little-endian), read as
 *             input or written as output;
 *   string    the offset of its descriptor: 16-bit length, then the 16-bit
 *             offset of its characters (no terminator is needed);
 *   address   the offset of four bytes holding a far address, offset first,
 *             then segment: normally the first four bytes of an array's
 *             descriptor, which point at the array's first element. Song
 *             buffers, songs and MessageStrings are passed this way, so
 *             their storage may lie outside DGROUP (a 64 KB array does).
 *
 * The routine removes its arguments itself (the BASIC convention); the
 * four driver switches give a 16-bit function result, 0 or -1.
 */
#ifndef MUSICLIB_BASIC_H
#define MUSICLIB_BASIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The segment of the BASIC program's data segment (DGROUP); set by the
 * program's run-time before the first call. */
extern uint16_t basic_data_segment;

/* Offsets into basic_data_segment. */
typedef uint16_t basic_near;

void music_init(void);
/* name: string; buffer: address. Reports nothing. A name of more than 69
 * characters is not taken (nothing is opened or read). */
void music_load_file(basic_near name, basic_near buffer);
/* count: integer; song: address. */
void music_play(basic_near count, basic_near song);
void music_stop(void);
void music_close(void);
/* Each music_get_ writes its value to the integer variable; each
 * music_set_ reads its value from the integer variable. */
void music_get_seconds(basic_near seconds);
void music_get_volume(basic_near volume);
void music_set_volume(basic_near volume);
void music_get_tempo(basic_near bpm);
void music_set_tempo(basic_near bpm);
void music_get_position(basic_near position);
void music_get_division(basic_near division);
/* message: address. Read no further than the end of conventional memory,
 * and at most 65535 bytes. */
void music_send(basic_near message);
int16_t music_use_mpu401(void);
int16_t music_use_default(void);
void music_set_transpose(basic_near semitones);
int16_t music_use_opl3(void);
int16_t music_release_opl3(void);

/* Music in a game (musiclib.h tells what each does; musiclib_basic_game.cpp).
 * start, end, passes: integers; 0 or -1 as the function result. */
int16_t music_set_loop(basic_near start, basic_near end, basic_near passes);
void music_end_loop(void);
/* loops: integer, written. */
void music_get_loops(basic_near loops);
/* number: integer, written; text: string, whose characters get the
 * marker's text, as much as fits, and spaces after it (a fixed-length
 * string). */
void music_get_marker(basic_near number, basic_near text);
/* semitones: integer, written (-128 to 127). */
void music_get_transpose(basic_near semitones);
/* Beyond the eighteen: pause, fades and channels for effects, as in
 * musiclib.h, with every argument an integer by reference and the 0 or -1
 * as a function result (the value music_get_fade writes to its variable).
 * level: 0 to 127; ms: milliseconds, read as unsigned; stop: not 0 stops
 * the song at the fade's end; channel: MIDI channel 1 to 16. */
int16_t music_pause(void);
int16_t music_resume(void);
int16_t music_fade(basic_near level, basic_near ms, basic_near stop);
void music_get_fade(basic_near level);
int16_t music_lock_channel(basic_near channel);
int16_t music_unlock_channel(basic_near channel);

#ifdef __cplusplus
}
#endif

#endif /* MUSICLIB_BASIC_H */
