/*
 * The register interface of MUSICRES, the resident program: the function
 * numbers (in AH) of its software interrupt and of its installation check.
 * Shared by the resident itself and by the C binding (musicres.h);
 * musicres.inc has the same numbers for NASM.
 *
 * Functions 00h to 11h are the C flavour's entry points, in the order of
 * musiclib.h; an entry point added later takes the next number, so a
 * number once given never changes. 80h and up are the resident's own.
 */
#ifndef MUSICLIB_MUSICRES_FUNCTIONS_H
#define MUSICLIB_MUSICRES_FUNCTIONS_H

#define MUSICRES_INIT 0x00
#define MUSICRES_LOAD_FILE 0x01 /* DS:DX name, ES:DI buffer */
#define MUSICRES_PLAY 0x02      /* BX count, ES:DI song */
#define MUSICRES_STOP 0x03
#define MUSICRES_CLOSE 0x04
#define MUSICRES_GET_SECONDS 0x05
#define MUSICRES_GET_VOLUME 0x06
#define MUSICRES_SET_VOLUME 0x07 /* BX volume */
#define MUSICRES_GET_TEMPO 0x08
#define MUSICRES_SET_TEMPO 0x09 /* BX bpm */
#define MUSICRES_GET_POSITION 0x0A
#define MUSICRES_GET_DIVISION 0x0B
#define MUSICRES_SEND 0x0C /* ES:DI MessageString */
#define MUSICRES_USE_MPU401 0x0D
#define MUSICRES_USE_DEFAULT 0x0E
#define MUSICRES_SET_TRANSPOSE 0x0F /* BX semitones */
#define MUSICRES_USE_OPL3 0x10
#define MUSICRES_RELEASE_OPL3 0x11
#define MUSICRES_SET_LOOP 0x12 /* BX start, CX end, DX passes */
#define MUSICRES_END_LOOP 0x13
#define MUSICRES_GET_LOOPS 0x14
#define MUSICRES_GET_MARKER 0x15 /* ES:DI text, BX size */
#define MUSICRES_GET_TRANSPOSE 0x16
#define MUSICRES_PAUSE 0x17
#define MUSICRES_RESUME 0x18
#define MUSICRES_FADE 0x19 /* BX level, CX ms, DX stop */
#define MUSICRES_GET_FADE 0x1A
#define MUSICRES_LOCK_CHANNEL 0x1B   /* BX channel */
#define MUSICRES_UNLOCK_CHANNEL 0x1C /* BX channel */
/* How many entry points the resident serves from 00h up (DX of the
 * installation check). */
#define MUSICRES_ENTRY_POINTS 0x1D

/* The resident's own. */
#define MUSICRES_PLAY_IN_BACKGROUND 0x80 /* DS:DX name, BX count: the song from a block of its own */
#define MUSICRES_UNLOAD 0x81             /* BX its segment to free, or carry and BX the vector not its own */

/* The installation check: INT 2Fh with AH = the resident's id (C0h to
 * FFh) and AL = 00h answers AL = FFh, BX = the interrupt of the register
 * interface (60h to 66h), CX = the version (CH major, CL minor), DX =
 * MUSICRES_ENTRY_POINTS, ES:DI = the eight bytes "MUSICRES". */
#define MUSICRES_FIRST_ID 0xC0
#define MUSICRES_FIRST_VECTOR 0x60
#define MUSICRES_LAST_VECTOR 0x66
#define MUSICRES_VERSION 0x0100
#define MUSICRES_SIGNATURE "MUSICRES"

#endif /* MUSICLIB_MUSICRES_FUNCTIONS_H */
