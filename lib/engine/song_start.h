// Song start: recognise a SongImage, set up the tracks, send the start message.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// length: how many bytes of the image may be read (at most 65535).
void start_song(FarBytes image, uint16_t length, uint16_t count);

// A CMF song's instruments, as song start finds them in the image: `count`
// 16-byte records, and whether the file also has the block of `count`
// 32-byte four-operator records right after them (wholly before its music).
struct CmfInstruments {
  FarBytes records;
  uint16_t count;
  bool four_operator_block;
};

// Where they go at every start of a CMF song, before its start message.
// The engine does not know the instrument banks: this is the driver set's
// (driver_set/driver_set.cpp), which does.
void hand_over_cmf_instruments(const CmfInstruments& instruments);
