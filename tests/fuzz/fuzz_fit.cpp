// musiclib-fit's reader, report and fitting on any file. The file is the
// whole input, so that songs seed it as they are; its last byte picks what
// is done: bits 0-2 the driver (OPL2, OPL3, MPU-401, speaker, both FM
// chips; 5-7 the report of every driver with its fits, as text, JSON and
// CSV), bit 3 a CMF file out. A fitted file must be a song of at most
// 65535 bytes whose channel messages hold only data bytes below 0x80.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fit.h"
#include "report.h"
#include "song_file.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_fitted(const fit::FitResult& f) {
  check(f.bytes.size() <= 65535);
  fit::Song out = fit::read_song(f.bytes);
  check(out.kind != fit::Kind::none);
  for (const fit::Track& t : out.tracks)
    for (const fit::Event& e : t.events)
      if (e.status < 0xF0)
        for (uint8_t b : e.data) check(b < 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fit::set_longest_run(60 * 583);  // a minute of play: a long song is not a different case
  const uint8_t choice = data[size - 1];
  fit::Song song = fit::read_song(fit::Bytes(data, data + size));
  if (song.kind == fit::Kind::none) {
    check(!song.problem.empty());
    return 0;
  }
  constexpr fit::Driver drivers[] = {fit::Driver::opl2, fit::Driver::opl3, fit::Driver::mpu401, fit::Driver::speaker,
                                     fit::Driver::fm};
  const unsigned which = choice & 7;
  if (which >= 5) {
    fit::SongReport r = fit::make_report(song, "song");
    fit::add_fitted(r, song);
    std::string said = fit::report_text(r) + fit::report_json(r) + fit::report_csv(r);
    for (fit::Driver d : fit::all_drivers) said += fit::report_line(r, d) + fit::report_line_json(r, d);
    check(!said.empty());
    return 0;
  }
  const fit::Driver d = drivers[which];
  const bool to_cmf = (choice & 8) && fit::is_fm(d);
  check_fitted(to_cmf ? fit::fit_to_cmf(song, d) : fit::fit_to_smf(song, d));
  return 0;
}
