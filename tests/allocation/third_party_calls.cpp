// The synthesizer's functions that the virtual PC's MPU-401 calls on the
// tick path, wrapped at link time (--wrap) so that what the synthesizer
// allocates inside them (its renderer hands each block to an OpenMP
// parallel region, whose runtime allocates) is counted apart from the
// library's and the machine's own allocations.
#include <fluidsynth.h>

#include "counting_allocator.h"

using allocation::ThirdPartyCall;

namespace {

// The real function's call, counted as the synthesizer's.
template <typename Function, typename... Arguments>
int counted(Function real, Arguments... arguments) {
  ThirdPartyCall call;
  return real(arguments...);
}

}  // namespace

extern "C" {

int __real_fluid_synth_noteon(fluid_synth_t*, int, int, int);
int __real_fluid_synth_noteoff(fluid_synth_t*, int, int);
int __real_fluid_synth_key_pressure(fluid_synth_t*, int, int, int);
int __real_fluid_synth_cc(fluid_synth_t*, int, int, int);
int __real_fluid_synth_program_change(fluid_synth_t*, int, int);
int __real_fluid_synth_channel_pressure(fluid_synth_t*, int, int);
int __real_fluid_synth_pitch_bend(fluid_synth_t*, int, int);
int __real_fluid_synth_sysex(fluid_synth_t*, const char*, int, char*, int*, int*, int);
int __real_fluid_synth_system_reset(fluid_synth_t*);
int __real_fluid_synth_write_float(fluid_synth_t*, int, void*, int, int, void*, int, int);

int __wrap_fluid_synth_noteon(fluid_synth_t* s, int chan, int key, int vel) {
  return counted(__real_fluid_synth_noteon, s, chan, key, vel);
}
int __wrap_fluid_synth_noteoff(fluid_synth_t* s, int chan, int key) {
  return counted(__real_fluid_synth_noteoff, s, chan, key);
}
int __wrap_fluid_synth_key_pressure(fluid_synth_t* s, int chan, int key, int val) {
  return counted(__real_fluid_synth_key_pressure, s, chan, key, val);
}
int __wrap_fluid_synth_cc(fluid_synth_t* s, int chan, int ctrl, int val) {
  return counted(__real_fluid_synth_cc, s, chan, ctrl, val);
}
int __wrap_fluid_synth_program_change(fluid_synth_t* s, int chan, int program) {
  return counted(__real_fluid_synth_program_change, s, chan, program);
}
int __wrap_fluid_synth_channel_pressure(fluid_synth_t* s, int chan, int val) {
  return counted(__real_fluid_synth_channel_pressure, s, chan, val);
}
int __wrap_fluid_synth_pitch_bend(fluid_synth_t* s, int chan, int val) {
  return counted(__real_fluid_synth_pitch_bend, s, chan, val);
}
int __wrap_fluid_synth_sysex(fluid_synth_t* s, const char* data, int len, char* response, int* response_len,
                             int* handled, int dryrun) {
  return counted(__real_fluid_synth_sysex, s, data, len, response, response_len, handled, dryrun);
}
int __wrap_fluid_synth_system_reset(fluid_synth_t* s) { return counted(__real_fluid_synth_system_reset, s); }
int __wrap_fluid_synth_write_float(fluid_synth_t* s, int len, void* lout, int loff, int lincr, void* rout, int roff,
                                   int rincr) {
  return counted(__real_fluid_synth_write_float, s, len, lout, loff, lincr, rout, roff, rincr);
}

}  // extern "C"
