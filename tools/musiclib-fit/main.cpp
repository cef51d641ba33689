// musiclib-fit: what the library plays of a song on each driver, and the
// song rewritten so that the library plays as much of it as it can.
//
// Exit status: 0 done; 1 a file that cannot be read, is not a song, or an
// output that cannot be written (or, with --strict, a fit that loses part
// of the song); 2 a wrong call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fit.h"
#include "report.h"

namespace {

constexpr const char* tool = "musiclib-fit";

void say_error(const std::string& what) { std::cerr << tool << ": " << what << "\n"; }

// The whole of a file, or of standard input for "-"; on failure the
// system's reason in `why`.
bool read_input(const std::string& name, fit::Bytes& out, std::string& why) {
  const bool stdin_ = name == "-";
  int fd = stdin_ ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
    if (!stdin_) close(fd);
    return false;
  }
  out.clear();
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      if (!stdin_) close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  if (!stdin_) close(fd);
  return true;
}

bool write_all(int fd, const fit::Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes OUT whole or not at all: into a new file beside it, renamed over
// OUT once every byte is on disk, so a failed write leaves what was at OUT.
// "-" is standard output. On failure the system's reason in `why`.
bool write_output(const std::string& name, const fit::Bytes& bytes, std::string& why) {
  if (name == "-") {
    if (write_all(STDOUT_FILENO, bytes)) return true;
    why = std::strerror(errno);
    return false;
  }
  std::string temp = name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temp.c_str(), name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    why = std::strerror(error);
  }
  return ok;
}

// OUT names the file SONG is read from (the same name, or the same file
// by another name: a link, another path).
bool same_file(const std::string& song, const std::string& out) {
  if (song == "-" || out == "-") return false;
  std::error_code error;
  return std::filesystem::equivalent(song, out, error) && !error;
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

// Each line of `text` on standard error as a warning.
void warn(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::cerr << tool << ": warning: " << text.substr(at, end - at) << "\n";
    at = end + 1;
  }
}

struct Options {
  bool report = false, json = false, csv = false, line = false, strict = false, cmf = false;
  std::string driver_name = "opl3";
  fit::Driver driver = fit::Driver::opl3;
  std::vector<std::string> files;
};

int wrong(const std::string& what) {
  say_error(what + " (musiclib-fit --help)");
  return 2;
}

// The command line read into `o`: -1, or the exit status of a call that
// ends here (--help, --version, a wrong call).
int read_command_line(int argc, char** argv, Options& o) {
  CLI::App app{
      "What the library plays of a song on each driver, and the song made to fit a driver.\n"
      "  musiclib-fit --report SONG...       what of each SONG each driver plays\n"
      "  musiclib-fit [--driver D] SONG OUT.mid|OUT.cmf   a version the library plays as fully as it can",
      tool};
  app.set_version_flag("--version", std::string(tool) + " " + MUSICLIB_VERSION);
  app.add_flag("--report", o.report, "say what of each SONG each driver (opl2, opl3, mpu401, speaker) plays");
  app.add_flag("--json", o.json, "with --report: the same as JSON, for scripts");
  app.add_flag("--csv", o.csv, "with --report: one row a song and driver, as CSV");
  app.add_flag("--line", o.line, "with --report: only the one line for --driver, nothing when it plays everything");
  app.add_option("--driver", o.driver_name,
                 "the driver to fit the song to (default opl3; fm: one file for the OPL2 and the OPL3 alike)")
      ->check(CLI::IsMember({"opl2", "opl3", "mpu401", "speaker", "fm"}));
  app.add_flag("--cmf", o.cmf, "write OUT as a CMF file whatever its name ends in (for '-')");
  app.add_flag("--strict", o.strict,
               "when fitting loses part of the song (notes left out, a cut): write nothing, exit 1");
  app.add_option("files", o.files, "SONG, then OUT.mid or OUT.cmf when fitting ('-': standard input or output)")
      ->required();
  app.footer(
      "SONG: a Standard MIDI File (format 0, 1 or 2), an RMID file or a CMF file; '-' reads standard input.\n"
      "Warnings (what a fit loses) go to standard error.\n"
      "Exit status: 0 done, 1 a file that cannot be read or written or is not a song (or, with --strict,\n"
      "a fit that loses part of the song), 2 a wrong call.\n"
      "See musiclib-fit(1).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  o.driver = o.driver_name == "fm" ? fit::Driver::fm : fit::Driver::opl3;
  for (fit::Driver d : fit::all_drivers)
    if (o.driver_name == fit::driver_name(d)) o.driver = d;
  if (o.report ? o.files.empty() : o.files.size() != 2)
    return wrong(o.report ? "--report takes one SONG or more" : "give SONG and OUT.mid or OUT.cmf");
  if (!o.report && (o.json || o.csv || o.line)) return wrong("--json, --csv and --line go with --report");
  if (o.report && (o.cmf || o.strict)) return wrong("--cmf and --strict go with fitting");
  if (o.json && o.csv) return wrong("--json or --csv, not both");
  if (o.report && o.driver == fit::Driver::fm) return wrong("--driver fm is for fitting: a report says each driver");
  if (o.report && std::count(o.files.begin(), o.files.end(), "-") > 1) return wrong("'-' (standard input) once");
  return -1;
}

// A song read and recognised, or false with the error said.
bool read_song_file(const std::string& name, fit::Song& song) {
  fit::Bytes bytes;
  std::string why;
  if (!read_input(name, bytes, why)) {
    say_error("cannot read " + name + ": " + why);
    return false;
  }
  song = fit::read_song(bytes);
  if (song.kind != fit::Kind::none) return true;
  say_error(name + ": " + song.problem);
  return false;
}

// One song's report in the form asked for.
std::string report_text(const Options& o, const std::string& name, const fit::Song& song, bool several, bool first) {
  fit::SongReport r = fit::make_report(song, name);
  if (!o.line) fit::add_fitted(r, song);
  if (o.csv) return fit::report_csv(r, o.line ? &o.driver : nullptr);
  if (o.json) {
    std::string text = o.line ? fit::report_line_json(r, o.driver) + "\n" : fit::report_json(r);
    return several ? (first ? "" : ",\n") + text.substr(0, text.size() - 1) : text;
  }
  if (!o.line) return (first ? "" : "\n") + fit::report_text(r);
  std::string said = fit::report_line(r, o.driver);
  if (!several) return said.empty() ? "" : said + "\n";
  if (said.empty()) said = "plays every note on the " + std::string(fit::driver_title(o.driver));
  return name + ": " + said + "\n";
}

int report(const Options& o) {
  int status = 0;
  const bool several = o.files.size() > 1;
  std::string out;
  if (o.csv) out += fit::report_csv_header();
  if (o.json && several) out += "[\n";
  bool first = true;
  for (const std::string& name : o.files) {
    fit::Song song;
    if (!read_song_file(name, song)) {
      status = 1;
      continue;
    }
    out += report_text(o, name, song, several, first);
    first = false;
  }
  if (o.json && several) out += "\n]\n";
  std::cout << out << std::flush;
  return status;
}

int fit_song(const Options& o) {
  const std::string& in_name = o.files[0];
  const std::string& out_name = o.files[1];
  const bool to_cmf = o.cmf || ends_with(out_name, ".cmf");
  if (!to_cmf && out_name != "-" && !ends_with(out_name, ".mid") && !ends_with(out_name, ".midi"))
    return wrong("OUT must end in .mid or .cmf");
  if (o.cmf && (ends_with(out_name, ".mid") || ends_with(out_name, ".midi")))
    return wrong("--cmf with OUT.mid: a CMF file goes in OUT.cmf");
  if (to_cmf && !fit::is_fm(o.driver)) return wrong("a CMF file is for the FM drivers: --driver opl2, opl3 or fm");
  if (same_file(in_name, out_name)) {
    say_error(out_name + " is SONG itself: the fitted song goes into another file");
    return 2;
  }
  fit::Song song;
  if (!read_song_file(in_name, song)) return 1;
  if (!to_cmf && song.kind == fit::Kind::cmf && fit::is_fm(o.driver))
    return wrong(
        "a CMF song fits an FM driver as a CMF file (OUT.cmf): a MIDI file cannot carry "
        "its instruments");
  fit::FitResult result = to_cmf ? fit::fit_to_cmf(song, o.driver) : fit::fit_to_smf(song, o.driver);
  warn(result.warnings);
  if (o.strict && !result.warnings.empty()) {
    say_error("--strict: " + out_name + " not written, the fit loses part of the song");
    return 1;
  }
  std::string why;
  if (!write_output(out_name, result.bytes, why)) {
    say_error("cannot write " + out_name + ": " + why);
    return 1;
  }
  (out_name == "-" ? std::cerr : std::cout) << result.summary;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int status = read_command_line(argc, argv, o);
  if (status >= 0) return status;
  return o.report ? report(o) : fit_song(o);
}
