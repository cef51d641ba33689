// musiclib-fit: what the library plays of a song on each driver, and the
// song rewritten so that the library plays as much of it as it can.
//
// Exit status: 0 done; 1 a file that cannot be read, is not a song, or an
// output that cannot be written; 2 a wrong call.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "fit.h"
#include "report.h"

namespace {

// An empty file is not an error here: it gives no bytes, and read_song has to judge them.
bool read_file(const std::string& name, fit::Bytes& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in || std::filesystem::is_directory(name)) return false;  // a folder opens, then throws on reading
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Flushes before testing the stream, because an error that first showed when the destructor closed
// the file would go unreported. A file that could not be opened also ends up as false.
bool write_file(const std::string& name, const fit::Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Only the end of s is put in lower case, so tail must be given in lower case: "SONG.CMF" matches
// ".cmf", but nothing matches ".CMF".
bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  std::string end = s.substr(s.size() - tail.size());
  // The cast to unsigned char is needed because tolower is undefined for the negative values a
  // plain char can hold.
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == tail;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "What the library plays of a song on each driver, and the song made to fit a driver.\n"
      "  musiclib-fit --report SONG          what of SONG each driver plays\n"
      "  musiclib-fit [--driver D] SONG OUT.mid|OUT.cmf   a version the library plays as fully as it can",
      "musiclib-fit"};
  bool report = false, json = false, line = false;
  std::string driver_name = "opl3";
  std::vector<std::string> files;
  app.add_flag("--report", report, "say what of SONG each driver (opl2, opl3, mpu401, speaker) plays");
  app.add_flag("--json", json, "with --report: the same as JSON, for scripts");
  app.add_flag("--line", line, "with --report: only the one line for --driver, nothing when it plays everything");
  app.add_option("--driver", driver_name, "the driver to fit the song to (default opl3)")
      ->check(CLI::IsMember({"opl2", "opl3", "mpu401", "speaker"}));
  app.add_option("files", files, "SONG, then OUT.mid or OUT.cmf when fitting")->required();
  app.footer(
      "SONG: a Standard MIDI File (format 0, 1 or 2), an RMID file or a CMF file.\n"
      "Exit status: 0 done, 1 a file that cannot be read or written or is not a song, 2 a wrong call.\n"
      "See musiclib-fit(1).");
  // CLI11 also throws for --help. app.exit prints the help or the error and returns 0 only for the
  // former, so every real error becomes 2 whatever code CLI11 gives it.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  fit::Driver driver = fit::Driver::opl3;
  // The IsMember check has already refused other names, so one of the drivers matches.
  for (fit::Driver d : fit::all_drivers)
    if (driver_name == fit::driver_name(d)) driver = d;

  if (report ? files.size() != 1 : files.size() != 2) {
    std::cerr << "musiclib-fit: " << (report ? "--report takes one SONG" : "give SONG and OUT.mid or OUT.cmf")
              << " (musiclib-fit --help)\n";
    return 2;
  }
  if (!report && (json || line)) {
    std::cerr << "musiclib-fit: --json and --line go with --report (musiclib-fit --help)\n";
    return 2;
  }
  // files[1] exists only when fitting, so report must be tested first here and in the next
  // condition.
  const bool to_cmf = !report && ends_with(files[1], ".cmf");
  if (!report && !to_cmf && !ends_with(files[1], ".mid") && !ends_with(files[1], ".midi")) {
    std::cerr << "musiclib-fit: OUT must end in .mid or .cmf\n";
    return 2;
  }

  // Refused before the song is read, like the other errors that show from the arguments alone.
  if (to_cmf && !fit::is_fm(driver)) {
    std::cerr << "musiclib-fit: a CMF file is for the FM drivers: --driver opl2 or opl3\n";
    return 2;
  }
  fit::Bytes bytes;
  if (!read_file(files[0], bytes)) {
    std::cerr << "musiclib-fit: cannot read " << files[0] << "\n";
    return 1;
  }
  fit::Song song = fit::read_song(bytes);
  if (song.kind == fit::Kind::none) {
    std::cerr << "musiclib-fit: " << files[0] << ": " << song.problem << "\n";
    return 1;
  }

  // This wrong call shows only once the song's kind is known, so it comes after reading. A CMF
  // song may still become a MIDI file for the MPU-401 or the speaker.
  if (!report && !to_cmf && song.kind == fit::Kind::cmf && fit::is_fm(driver)) {
    std::cerr << "musiclib-fit: a CMF song fits an FM driver as a CMF file (OUT.cmf): a MIDI file cannot carry "
                 "its instruments\n";
    return 2;
  }
  if (report) {
    fit::SongReport r = fit::make_report(song, files[0]);
    // --line wins if --json is given too. An empty line prints nothing at all, not even a newline,
    // and the exit status is still 0.
    if (line) {
      std::string text = fit::report_line(r, driver);
      if (!text.empty()) std::cout << text << "\n";
    } else {
      std::cout << (json ? fit::report_json(r) : fit::report_text(r));
    }
    return 0;
  }

  // The new file is built in memory before the output is opened, so a song that cannot be read
  // leaves an existing output file as it was.
  fit::FitResult result = to_cmf ? fit::fit_to_cmf(song, driver) : fit::fit_to_smf(song, driver);
  if (!write_file(files[1], result.bytes)) {
    std::cerr << "musiclib-fit: cannot write " << files[1] << "\n";
    return 1;
  }
  std::cout << result.summary;
  return 0;
}
