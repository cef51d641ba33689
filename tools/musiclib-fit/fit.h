// A song rewritten so that the library plays as much of it as it can on
// one driver (see fit.cpp for the rules).
#pragma once

#include <string>

#include "fm/fm_patch.h"

#include "listening_machine.h"
#include "song_file.h"

namespace fit {

struct FitResult {
  Bytes bytes;
  std::string summary;     // what was changed, in plain words
  std::string warnings;    // what of the song the new file loses (notes left out, the cut), in plain words
  unsigned notes_in = 0;   // note-ons of the song
  unsigned notes_out = 0;  // note-ons of the new file
  unsigned thinned = 0;    // notes left out to keep within the voices
  unsigned shortened = 0;  // notes ended early to give their voice to a melody or bass note
  bool cut = false;        // the file was cut to fit 65535 bytes
  double cut_seconds = 0;
};

// Driver::fm: one file that plays whole on the OPL2 and the OPL3 alike.
FitResult fit_to_smf(const Song& song, Driver driver);
FitResult fit_to_cmf(const Song& song, Driver driver);

// The two-operator instrument a CMF file made from a MIDI song carries for
// a program (cmf_bank.inc, which cmf_bank.py chooses and checks).
const FmPatch& cmf_instrument(uint8_t program);

// The note of the FM drivers' rhythm kit nearest in sound to a General
// MIDI drum note (the note itself when the kit has it), or -1.
int kit_note_for(int note);

}  // namespace fit
