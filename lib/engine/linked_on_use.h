// Parts of the engine a program carries only when it uses them: the song's
// channels followed (song_channels), fades (fade) and pause (song_pause).
// Each object that calls into such a part (the sequencer, song start,
// power-on, music_play) holds a weak stand-in of each function it calls,
// which does without the part: the song's messages go to the driver as
// they are, and there is nothing to reset or fade. A call's reference is
// then met in its own object, so the linker never brings the part in for
// it; when a program calls music_pause, music_fade or a channel lock,
// those calls bring the part's object in, and its definitions take the
// place of the stand-ins. The DOS programs share one 64 KB segment with
// their own code and data, so a program that only plays songs keeps the
// room it had.
#pragma once

// A stand-in's definition. GCC never inlines a weak function, so every
// call goes to whichever definition the link keeps.
#define MUSICLIB_STAND_IN __attribute__((weak))
