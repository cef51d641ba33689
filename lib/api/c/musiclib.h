/*
 * musiclib: background music for a host program.
 *
 * The host loads a Standard MIDI File or a CMF file into a buffer of its
 * own, hands it to music_play and goes on with its work; the library plays
 * the song from the system timer interrupt on the current output driver
 * (OPL2 FM chip, or the PC speaker when no FM chip answers; the OPL3 and
 * the MPU-401 on request).
 *
 * Integers are 16 bits wide; a result of -1 is the 16-bit value 0xFFFF.
 * Addresses: an address of host memory is a far address (segment and
 * offset). On the host a far address is an ordinary native pointer, and
 * the entry points take plain pointers; in the real-mode DOS build
 * (MUSICLIB_DOS) they take a 32-bit far address: in C++ the types of
 * platform/far_memory.h, to which a near pointer converts, in C the
 * musiclib_far_address of platform/far_address.h. A host written for both
 * passes far_from_near(buffer) for a buffer of its own and
 * far_address(segment, 0) for a DOS memory block (platform/host.h).
 *
 * Calling order: music_init first (music_load_file may come before it),
 * music_stop and music_close last. A host must not end without
 * music_close: until then the timer interrupt keeps calling library code.
 *
 * Calls from an interrupt handler of the host's own (one installed in
 * interrupt 08h before music_init, to which the library passes every 32nd
 * tick, or any other): only music_get_seconds, music_get_volume,
 * music_get_tempo, music_get_position, music_get_division,
 * music_set_volume, music_set_transpose, music_set_tempo,
 * music_get_transpose, music_get_loops, music_end_loop, music_fade and
 * music_get_fade. These keep the song's step as it was; when both the
 * handler and the foreground call music_set_tempo, the host keeps the two
 * calls apart itself. Every other entry point (music_send, music_play,
 * music_stop, the driver switches, music_init, music_close,
 * music_load_file, music_set_loop, music_get_marker, music_pause,
 * music_resume and the channel locks) is for the foreground only: from an
 * interrupt it can break into a message that the foreground or the song
 * is sending.
 *
 * Ownership: the host keeps the song buffer given to music_play in place
 * and unchanged until the song is stopped or has played out; file names
 * and MessageStrings are read during the call only.
 *
 * Time on the virtual PC: the machine's clock moves only at platform
 * operations (port accesses, DOS and BIOS services, platform/host.h), each
 * by its own cost, and a due timer interrupt, the one that plays the song,
 * comes in at such a boundary. Every entry point below is one too: its far
 * call and return cost about 13 microseconds of virtual time, so a host
 * that only polls the library, as in
 *     while (music_get_position() != 0) {}
 * still lets the song play to its end. Code of the host's own that calls
 * neither the library nor the machine takes no virtual time: the song
 * stands still meanwhile, and such a loop ends only by a signal or the
 * machine's time limit (counted in wall time while the clock stands
 * still). A host waiting for a key (bios_key_waiting) lets the clock jump
 * to the next tick.
 *
 * Usable from C and C++.
 */
#ifndef MUSICLIB_H
#define MUSICLIB_H

#include <stdint.h>

#if defined(MUSICLIB_DOS) && defined(__cplusplus)
#include "platform/far_memory.h"
typedef FarPointer music_buffer;
typedef FarBytes music_bytes;
#elif defined(MUSICLIB_DOS)
/* C on DOS: the far address of platform/far_address.h, laid out and
 * passed as C++'s FarPointer and FarBytes are. */
#include "platform/far_address.h"
typedef musiclib_far_address music_buffer;
typedef musiclib_far_address music_bytes;
#else
typedef void* music_buffer;
typedef const void* music_bytes;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The first time: probes for an OPL2 chip, makes the OPL2 driver (or the
 * speaker driver) current and installs the timer service. Every time: sends
 * the reset request to the current driver. */
void music_init(void);

/* Reads the file named by the zero-terminated `name` into `buffer`, at
 * most 65535 bytes. The buffer must hold 65535 bytes, or at least as many
 * as the file has. 0 when the file was read; -1 when opening, reading or
 * closing it failed, and for a name of 70 bytes or more (the library keeps
 * at most 69 characters and the terminator), which is refused untouched. */
int16_t music_load_file(const char* name, music_buffer buffer);

/* Plays the song image `song` `count` times (1 once; -1, i.e. 0xFFFF,
 * 65535 times; 0 65536 times). A song already playing is stopped first.
 * The image is a Standard MIDI File ("MThd"), one in a RIFF "RMID" file,
 * or a CMF file ("CTMF"). An image that is not started (none of these, a
 * time code other than 24, 25, 29.97 or 30 frames a second, a chunk
 * header without a chunk type) plays nothing, and music_get_position then
 * returns 1 until music_stop. */
void music_play(uint16_t count, music_bytes song);

/* Stops the song: all notes off on the 16 channels. */
void music_stop(void);

/* Sends the reset request to the current driver and removes the timer
 * service. Does not stop the song: call music_stop first. */
void music_close(void);

/* Whole seconds since the current play began. */
uint16_t music_get_seconds(void);

/* The current driver's master volume, 0 to 255. */
uint16_t music_get_volume(void);

/* The low 8 bits of `volume` become the current driver's master volume;
 * returns the byte stored. */
uint16_t music_set_volume(uint16_t volume);

/* The song's tempo in beats per minute, of music_get_division ticks a
 * beat (a CMF file: 60 x its ticks a second / its ticks a quarter note; a
 * time-code song: 60, of a second a beat). */
uint16_t music_get_tempo(void);

/* Sets the tempo to `bpm` beats per minute; returns the new number of
 * microseconds per tick. */
uint16_t music_set_tempo(uint16_t bpm);

/* 0 once nothing plays any more (stopped, or the last play ended);
 * otherwise the position in the current play plus one, in units of 1/12
 * of a quarter note: never 0 while a song plays (after 65535 it goes on
 * from 1). */
uint16_t music_get_position(void);

/* Ticks per quarter note of the song (a time-code song: ticks a second). */
uint16_t music_get_division(void);

/* Sends a MessageString (MIDI messages ended by a zero byte where the next
 * message would begin) to the current driver. At most 65535 bytes are read. */
void music_send(music_bytes message);

/* The driver switches. Each stops the song first, then returns 0 when the
 * switch was made, -1 when it was not (before music_init, after
 * music_close, no device answering); on -1 the current driver stays. */
int16_t music_use_mpu401(void);
int16_t music_use_default(void);

/* The low 8 bits of `semitones`, read as a signed number, become the
 * current driver's transposition; returns `semitones` unchanged. */
int16_t music_set_transpose(int16_t semitones);

/* The OPL3 driver. music_use_opl3 makes it current: -1 when no OPL3
 * answers at 0x388 (an OPL2 there, or two of them, is told apart by its
 * status byte and refused).
 * music_release_opl3 makes the default driver current, clears both OPL3
 * register arrays and sends the default driver the reset request. Both stop
 * the song first, and return -1 before music_init and after music_close. */
int16_t music_use_opl3(void);
int16_t music_release_opl3(void);

/* Music in a game: loops, where the music is, the transposition.
 * (musiclib_game.cpp.) */

/* Loops. A song loops between a start and an end point: from its own
 * marks, found when music_play starts it (a marker meta event "loopStart",
 * in any case, or where there is none the first controller 111 of any
 * channel, as the start; the first "loopEnd" marker after it as the end,
 * or else the song's end), or as set here. At the end the song goes on
 * from the start with every channel's program, controllers (bank, volume,
 * pan, expression, modulation, pedals, sound controllers, effects depths,
 * the registered parameter and its data entry), channel pressure and
 * pitch bend, and the tempo, as they stood at the start; the notes that
 * sound get their note-offs. A loop adds no time: the start's events come
 * at the end point's time. A song's marked loop goes back until
 * music_end_loop or music_stop.
 *
 * Repeats: with a count above 1, each play of music_play begins where the
 * one before ends by its own time (the later of its last event and its
 * end-of-track delta), within the same timer step: repeats add no time. */

/* Sets the loop of the song playing: `start` and `end` in position units
 * from the play's start (music_get_position - 1: 1/12 of a quarter note),
 * `end` 0 for the song's end (an end past it is taken as it); `passes`:
 * how often the song goes back in each play (0: until music_end_loop).
 * Replaces the song's marked loop. 0 when set; -1 when no song plays, the
 * end is not after the start, the start is at or past the song's end, or
 * the play has already passed a new start (the state there was not kept:
 * set a loop before the song reaches its start, e.g. right after
 * music_play). The loop's own start may be given again while it plays,
 * with a new end or count. */
int16_t music_set_loop(uint16_t start, uint16_t end, uint16_t passes);

/* The song no longer loops: it plays on from where it is to its end. A
 * loop set again with the same start (music_set_loop) goes on looping. */
void music_end_loop(void);

/* How often the song has gone back to its loop's start in this play. */
uint16_t music_get_loops(void);

/* The last marker or cue-point meta event the song has passed: its number
 * in the play (1 for the first, counted in the order they are passed; a
 * loop going back puts the number back to that at its start, so a marker
 * keeps its number in every pass), 0 when none has been passed or no song
 * plays any more (stopped, or its last play ended). Its text
 * goes to `text`, at most `size` - 1 bytes and a zero byte (nothing when
 * `size` is 0; an empty text when the number is 0). */
uint16_t music_get_marker(music_buffer text, uint16_t size);

/* The current driver's transposition, as music_set_transpose set it
 * (-128 to 127; 0 before music_init). */
int16_t music_get_transpose(void);

/* --- Pause, fades and channels for effects ---------------------------
 * Beyond the eighteen above; the same conventions (16-bit results, 0 for
 * done and -1 for refused).
 *
 * music_pause silences the song's sounding notes (a note-off for each, and
 * the sustain pedal lifted where the song holds it) and stops its clock:
 * music_get_position and music_get_seconds stand still, nothing of the
 * song is sent, a fade stands still. -1 when no song is in playback;
 * pausing a paused song does nothing and returns 0. music_resume sends
 * every channel the song uses what the song has set on it (bank, program,
 * controllers 1, 7, 10, 11, 64, 91, 93, pitch bend), then the song goes on
 * from the same step at the same tempo: everything after comes exactly the
 * pause later. Notes that were sounding are not struck again. -1 when the
 * song is not paused. music_play and music_stop end a pause. The host's
 * own notes (music_send) are the host's to silence.
 *
 * music_fade ramps the fade level, 0 (silent) to 127 (the song as it
 * is), from where it stands to `level` over `ms` milliseconds, run by the
 * timer interrupt in the song's steps; with `stop` not 0 the song is
 * stopped (as by music_stop) when the ramp ends. A new fade replaces the
 * one in progress; 0 ms reaches the level at the next step. When no song
 * is in playback the level is set at once. The level scales each channel's
 * expression (controller 11: the song's own times level / 127), heard at
 * once by notes that sound: on the FM drivers their voices are written
 * anew, the MPU-401's device applies it. At level 0 the song's notes are
 * released and its note-ons not sent, so the speaker sounds while the
 * level is above 0, and a note struck at level 0 stays unheard. The level
 * stands until changed, across songs: after a fade-out, fade the next song
 * in (or music_fade(127, 0, 0)).
 * music_play ends a ramp in progress where it stands. -1 for a level above
 * 127, and nothing changes. music_get_fade returns the level now (0 to
 * 127); it moves during a ramp and stands once it is reached. It is
 * independent of music_set_volume.
 *
 * music_lock_channel holds MIDI channel `channel` (1 to 16) for the host's
 * effects: the song's notes sounding on it are silenced, and the song's
 * messages on it are no longer sent (what they set is still followed);
 * the host's music_send messages on it play. On the FM drivers an effect's
 * notes take voices as the song's channels do (in MIDI mode channels 1 to
 * 9 are melodic and 10 is rhythm). music_unlock_channel gives the channel
 * back: it gets the song's current bank, program, controllers and pitch
 * bend (as music_resume sends them), then the song's messages on it again.
 * End the effect's notes before. Both return -1 for a channel outside 1 to
 * 16, music_unlock_channel also for a channel not locked; locking a locked
 * channel returns 0. Locks last until unlocked, across songs and driver
 * switches.
 *
 * From an interrupt handler of the host's: music_fade and music_get_fade,
 * as the queries and setters listed at the top. music_pause, music_resume
 * and the locks send messages: foreground only. */
int16_t music_pause(void);
int16_t music_resume(void);
int16_t music_fade(uint16_t level, uint16_t ms, uint16_t stop);
uint16_t music_get_fade(void);
int16_t music_lock_channel(uint16_t channel);
int16_t music_unlock_channel(uint16_t channel);

#ifdef __cplusplus
}
#endif

#endif /* MUSICLIB_H */
