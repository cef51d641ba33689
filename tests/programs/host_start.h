/* How the test hosts in plain C start: the words of their command tail
 * (what the platform wrote at offset 80h of the program segment prefix),
 * and the song one of them names, loaded or the host ended. */
#ifndef TESTS_PROGRAMS_HOST_START_H
#define TESTS_PROGRAMS_HOST_START_H

#include <stdint.h>

#include "musiclib.h"
#include "platform/host.h"

/* The next blank-separated word of the command tail from *at (its index
 * into the tail's text, moved past the word) into `word`, with a
 * terminating zero; its length, 0 when no word is left. */
static int tail_word(int* at, char word[128]) {
  const uint8_t* tail = far_address(prefix_segment(), 0x80);
  int length = tail[0] < 127 ? tail[0] : 127;
  int n = 0;
  while (*at < length && tail[1 + *at] == ' ') ++*at;
  while (*at < length && tail[1 + *at] > ' ') word[n++] = (char)tail[1 + (*at)++];
  word[n] = '\0';
  return n;
}

/* Loads the song file `name` into `song`; says "no song" and ends the host
 * with status 1 when there is no name or the load fails. */
static void load_song_or_end(const char* name, music_buffer song) {
  if (name[0] == '\0' || music_load_file(name, song) != 0) {
    dos_print("no song\r\n$");
    dos_exit(1);
  }
}

#endif
