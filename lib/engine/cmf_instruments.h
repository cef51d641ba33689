// A CMF song's instruments as song start hands them over: what one
// hand-over carries, and the layout of the records in the file.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// As song start finds them in the image: `count` 16-byte records, and
// whether the file also has the block of `count` 32-byte four-operator
// records right after them (wholly before its music).
struct CmfInstruments {
  FarBytes records;
  uint16_t count;
  bool four_operator_block;
};

// The instrument block of a CMF file: a record of 16 bytes an instrument,
// bytes 0-10 the register values of one two-operator instrument (in the
// order of FmPatch), the rest unused. A file for the OPL3 may follow them
// with as many four-operator records of 32 bytes, bytes 0-21 the two
// halves of one four-operator instrument (Opl3Patch), the rest unused.
constexpr uint16_t cmf_record_size = 16;
constexpr uint16_t cmf_four_operator_record_size = 32;

// Where they go at every start of a CMF song, before its start message.
// The engine does not know the instrument banks: the driver set, which
// does, hands its hand-over to start_engine (engine/driver_selection.h).
using CmfHandOver = void (*)(const CmfInstruments& instruments);
// The hand-over before the first start_engine: the instruments go nowhere.
void ignore_cmf_instruments(const CmfInstruments& instruments);
