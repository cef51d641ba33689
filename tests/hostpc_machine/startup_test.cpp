// The start-up of a host build, run as a separate process: settings from
// MUSICLIB_PC or the hostpc launcher, the command tail, exit statuses, the
// time limit, a signal, and the outputs finished on every way out.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Per test and per process: ctest runs the cases side by side.
std::string temp(const char* name) {
  return testing::TempDir() + "hostpc_startup_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
         std::to_string(getpid()) + "_" + name;
}

// Runs a shell command line with standard input from /dev/null (no
// terminal), collecting its output and exit status.
Outcome run(const std::string& command) {
  std::string out = temp("stdout"), err = temp("stderr");
  std::string line = "(" + command + ") </dev/null >" + out + " 2>" + err;
  int raw = std::system(line.c_str());
  Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

const std::string probe = HOSTPC_PROBE;
const std::string launcher = HOSTPC_LAUNCHER;
// No sound device and no synthesizer needed for these runs.
const std::string quiet = "--live off --fm none --no-mpu";

TEST(Startup, HelpFromTheVariableRunsNoProgram) {
  Outcome r = run("MUSICLIB_PC=--help " + probe + " tail");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--fm"), std::string::npos);
  EXPECT_EQ(r.out.find("[ tail]"), std::string::npos);
}

TEST(Startup, BadSettingsEndWithStatus2AndSayWhy) {
  Outcome r = run("MUSICLIB_PC='--fm opl4' " + probe + " tail");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("MUSICLIB_PC"), std::string::npos);
  EXPECT_NE(r.err.find("opl4"), std::string::npos);
}

TEST(Startup, ArgumentsBecomeTheCommandTail) {
  Outcome r = run("MUSICLIB_PC='" + quiet + "' " + probe + " tail  two   words");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[ tail two words]");
}

TEST(Startup, VariableAndLauncherBothReachTheMachine) {
  std::string log = temp("ports.txt");
  for (const std::string& command : {"MUSICLIB_PC='" + quiet + " --port-log " + log + "' " + probe + " port",
                                     launcher + " " + quiet + " --port-log " + log + " -- " + probe + " port"}) {
    std::remove(log.c_str());
    Outcome r = run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    std::string text = slurp(log);
    EXPECT_NE(text.find(" out 388 01\n"), std::string::npos) << command << "\n" << text;
    EXPECT_NE(text.find(" in 389 ff\n"), std::string::npos) << command << "\n" << text;
  }
  std::remove(log.c_str());
}

TEST(Startup, ScriptedKeyAndExitCode) {
  Outcome r = run("MUSICLIB_PC='" + quiet + " --keys 1.5:k' " + probe + " key");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "k");
}

TEST(Startup, TimeLimitEndsAPollingProgramWithStatus124) {
  std::string log = temp("limit.txt");
  Outcome r = run("MUSICLIB_PC='" + quiet + " --time-limit 3 --port-log " + log + "' " + probe + " poll");
  EXPECT_EQ(r.status, 124);
  EXPECT_NE(r.err.find("time limit"), std::string::npos);
  std::remove(log.c_str());
}

TEST(Startup, RunWithoutATerminalOrLiveAudioHasALimitOfAnHourAndSaysSo) {
  Outcome r = run("MUSICLIB_PC='" + quiet + "' " + probe + " poll");
  EXPECT_EQ(r.status, 124);
  EXPECT_NE(r.err.find("time limit of 3600 seconds was reached (the limit of a run without a terminal or live audio"),
            std::string::npos)
      << r.err;
}

TEST(Startup, TerminationSignalStillFinishesTheOutputs) {
  std::string log = temp("signal.txt");
  std::remove(log.c_str());
  // Paced at the wall clock so the program is still running when the
  // signal comes; its BIOS ticks reach the port log.
  Outcome r = run("MUSICLIB_PC='" + quiet + " --speed 1 --time-limit 0 --port-log " + log + "' " + probe +
                  " poll & pid=$!; sleep 0.3; kill -TERM $pid; wait $pid");
  EXPECT_EQ(r.status, 128 + 15);
  EXPECT_NE(slurp(log).find(" out 20 20\n"), std::string::npos);
  std::remove(log.c_str());
}

// A program that makes no platform operation never reaches a boundary:
// the machine still ends it on a signal and at the time limit (in wall
// time, its clock standing still), with the outputs finished.
struct SpinCase {
  const char* name;
  const char* settings;
  const char* then;  // shell commands after the start; $pid is the program
  int status;
  const char* said;  // on stderr
};

TEST(Startup, ProgramWithoutPlatformOperationsStillEnds) {
  const SpinCase cases[] = {
      {"SIGTERM", "--time-limit 0", "sleep 0.5; kill -TERM $pid;", 128 + 15, "no platform operation"},
      {"SIGINT", "--time-limit 0", "sleep 0.5; kill -INT $pid;", 128 + 2, "no platform operation"},
      {"time limit", "--time-limit 1", "", 124, "time limit"},
  };
  for (const SpinCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = temp("spin.txt");
    std::remove(log.c_str());
    // The guard only bounds a hang of the test: the machine ends the run.
    Outcome r = run("MUSICLIB_PC='" + quiet + " " + c.settings + " --port-log " + log + "' " + probe +
                    " spin & pid=$!; (sleep 30; kill -KILL $pid) 2>/dev/null & guard=$!; " + c.then +
                    " true; wait $pid; status=$?; kill $guard; exit $status");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(slurp(log).find(" out 388 01\n"), std::string::npos) << "the port log was not finished";
    std::remove(log.c_str());
  }
}

TEST(Startup, LauncherWithoutAProgramShowsUsage) {
  Outcome r = run(launcher + " --fm opl2");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Usage: hostpc [settings] -- program"), std::string::npos);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

uint32_t le32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return uint32_t(uint8_t(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

TEST(Startup, AMidiCaptureThatCannotBeWrittenEndsWithStatus3) {
  Outcome r = run("MUSICLIB_PC='--live off --fm none --midi /nonexistent-dir/x.mid' " + probe + " tail");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot write the MIDI capture /nonexistent-dir/x.mid"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "the program ran";
}

// A size limit on the files stands in for a full disk: the first failed
// write ends the run at once with status 3, said once, and the audio
// file's header describes what it holds.
TEST(Startup, AFullDiskEndsTheRunWithStatus3AndAWholeFile) {
  std::string wav = temp("cut.wav"), log = temp("cut.txt");
  struct Case {
    std::string outputs;
    bool audio_fails;
    bool log_fails;
  };
  // 8 KiB: the audio file fills it in 40 ms; the port log (BIOS ticks
  // only, through a buffer of 64 KiB) first writes after about 200 s.
  for (const Case& c : {Case{"--out " + wav, true, false}, Case{"--port-log " + log, false, true},
                        Case{"--out " + wav + " --port-log " + log, true, false}}) {
    SCOPED_TRACE(c.outputs);
    Outcome r = run("ulimit -f 8; MUSICLIB_PC='" + quiet + " --time-limit 1000 " + c.outputs + "' " + probe + " poll");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.find("time limit"), std::string::npos) << "the run went on: " << r.err;
    EXPECT_EQ(count(r.err, "writing the audio file " + wav + " failed"), c.audio_fails ? 1u : 0u) << r.err;
    EXPECT_EQ(count(r.err, "writing the port log " + log + " failed"), c.log_fails ? 1u : 0u) << r.err;
    if (c.outputs.find(wav) != std::string::npos) {
      std::string bytes = slurp(wav);
      ASSERT_GE(bytes.size(), 80u);
      EXPECT_LE(bytes.size(), 8u * 1024);
      EXPECT_EQ(bytes.substr(0, 4), "RIFF");
      EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
      EXPECT_EQ(le32(bytes, 76), bytes.size() - 80);
    }
    if (c.outputs.find(log) != std::string::npos) {
      std::string text = slurp(log);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
    }
    std::remove(wav.c_str());
    std::remove(log.c_str());
  }
}

// An audio file that cannot even take its header on a full disk: the
// system's reason is said, and no empty file is left.
TEST(Startup, AnAudioFileThatCannotBeMadeSaysWhyAndLeavesNothing) {
  for (const char* name : {"none.wav", "none.flac"}) {
    SCOPED_TRACE(name);
    std::string path = temp(name);
    std::remove(path.c_str());
    // Standard error through a pipe, which no size limit stops.
    Outcome r = run("(ulimit -f 0; MUSICLIB_PC='" + quiet + " --out " + path + "' " + probe +
                    " tail 2>&1; echo \"status $?\") | cat >&2");
    EXPECT_NE(r.err.find("status 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot write the audio file " + path + " (File too large)"), std::string::npos) << r.err;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file was left behind";
    std::remove(path.c_str());
  }
}

// A render killed outright (no chance to finish its file) leaves a WAV
// file whose header describes the sound up to within a second of the
// kill: paced at the wall clock, killed after 2.5 s, with start-up and a
// loaded host allowed for.
TEST(Startup, AKilledRenderLeavesAWavThatReadsBack) {
  std::string wav = temp("killed.wav");
  std::remove(wav.c_str());
  Outcome r = run("MUSICLIB_PC='" + quiet + " --rate 8000 --speed 1 --time-limit 0 --out " + wav + "' " + probe +
                  " poll & pid=$!; sleep 2.5; kill -KILL $pid; wait $pid");
  EXPECT_EQ(r.status, 128 + 9);
  std::string bytes = slurp(wav);
  ASSERT_GE(bytes.size(), 80u);
  const uint32_t data = le32(bytes, 76);
  EXPECT_EQ(data % 4, 0u);
  EXPECT_LE(data, bytes.size() - 80) << "the header claims more than the file holds";
  EXPECT_EQ(le32(bytes, 4), data + 72);
  EXPECT_GE(data / 4, 8000u / 2) << "the header says " << data / 4 << " frames, the file holds "
                                 << (bytes.size() - 80) / 4;
  std::remove(wav.c_str());
}

// Each output is one run's. Two outputs on one file are refused before
// the run (status 2); a file that another run is writing is refused
// without being touched (status 3), and the other run's file stays whole.
TEST(Startup, OneFileIsOneOutputOfOneRun) {
  std::string wav = temp("shared.wav");
  for (const std::string& command :
       {"MUSICLIB_PC='" + quiet + " --out " + wav + " --dro " + wav + "' " + probe + " tail",
        launcher + " " + quiet + " --out " + wav + " --port-log " + wav + " -- " + probe + " tail"}) {
    Outcome r = run(command);
    EXPECT_EQ(r.status, 2) << command << "\n" << r.err;
    EXPECT_NE(r.err.find("each output needs a file of its own"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "the program ran";
  }
  // The first run renders 1.5 s paced at the wall clock; the second
  // starts while it does.
  std::remove(wav.c_str());
  Outcome r = run("MUSICLIB_PC='" + quiet + " --speed 1 --time-limit 1.5 --out " + wav + "' " + probe +
                  " poll & first=$!; sleep 0.5; MUSICLIB_PC='" + quiet + " --time-limit 1 --out " + wav + "' " + probe +
                  " poll; second=$?; wait $first; echo \"$? $second\"");
  EXPECT_EQ(r.out, "124 3\n") << r.err;
  EXPECT_NE(r.err.find("cannot write the audio file " + wav + " (another run is writing it)"), std::string::npos)
      << r.err;
  std::string bytes = slurp(wav);
  ASSERT_GE(bytes.size(), 80u);
  EXPECT_EQ(le32(bytes, 76), 1.5 * 48000 * 4) << "the first run's file was changed";
  EXPECT_EQ(bytes.size(), 80 + 1.5 * 48000 * 4);
  std::remove(wav.c_str());
}

void put_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// An output never overwrites a file the program reads: each output option
// naming the song by its name on the command line (in any case, as DOS
// opens it), and the file the program opens by a name of its own
// (DEMO.PMF) by that name, a link or a hard link to it, or made by the run
// itself. The run ends with status 2 before anything is written: the song
// stays as it was, an output that was there before as well, and a file
// the run made is gone.
TEST(Startup, AnOutputThatIsAFileTheProgramReadsIsRefusedBeforeAnythingIsWritten) {
  const std::string dir = temp("dir");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::string song = dir + "/song.wav", demo = dir + "/DEMO.PMF", other = dir + "/other.txt",
                    kept = dir + "/kept.dro";
  const std::string bytes = "the user's song, which no output may touch";
  struct Case {
    std::string output;   // what the option names
    std::string command;  // the probe's command tail
    const char* said;     // "": not refused
  };
  const Case cases[] = {
      {song, "tail song.wav", "which the program's command line names"},
      {"./song.wav", "open SONG.WAV", "which the program's command line names"},
      {"DEMO.PMF", "demo", "the program opened DEMO.PMF, which is the file of"},
      {"link.wav", "demo", "the program opened DEMO.PMF, which is the file of"},
      {"hard.wav", "demo", "the program opened DEMO.PMF, which is the file of"},
      {"made.wav", "open made.wav", "the program opened made.wav, which is the file of"},
      {"another.wav", "demo", ""},
  };
  for (const std::string option : {"--out", "--dro", "--midi", "--port-log"}) {
    for (const Case& c : cases) {
      if (option == "--out" && c.output == "DEMO.PMF") continue;  // an audio file is named .wav
      SCOPED_TRACE(option + " " + c.output + ", " + c.command);
      for (const auto& f : std::filesystem::directory_iterator(dir)) std::filesystem::remove(f.path());
      put_file(song, bytes);
      put_file(demo, bytes);
      put_file(kept, "an output that was there before");
      ASSERT_EQ(symlink("DEMO.PMF", (dir + "/link.wav").c_str()), 0);
      ASSERT_EQ(link(demo.c_str(), (dir + "/hard.wav").c_str()), 0);
      // Two more outputs beside it: one the run makes, one it finds.
      const std::string more = option == "--dro"
                                   ? " --midi other.txt --port-log kept.dro"
                                   : " --dro kept.dro --" + std::string(option == "--midi" ? "port-log" : "midi") +
                                         " other.txt";
      Outcome r = run("cd " + dir + " && MUSICLIB_PC='--live off --time-limit 1 " + option + " " + c.output + more +
                      "' " + probe + " " + c.command);
      EXPECT_EQ(slurp(song), bytes) << "the song was changed";
      EXPECT_EQ(slurp(demo), bytes) << "DEMO.PMF was changed";
      if (c.said[0] == '\0') {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "[opened]");
        continue;
      }
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("an output never overwrites a file the program reads"), std::string::npos) << r.err;
      EXPECT_EQ(slurp(kept), "an output that was there before");
      EXPECT_FALSE(exists(other)) << "an output the refused run made was left";
      EXPECT_FALSE(exists(dir + "/made.wav")) << "an output the refused run made was left";
    }
  }
  // A file opened later, once the outputs have started to be written,
  // ends the run all the same: here DEMO.PMF, a link to the audio file.
  for (const auto& f : std::filesystem::directory_iterator(dir)) std::filesystem::remove(f.path());
  ASSERT_EQ(symlink("x.wav", demo.c_str()), 0);
  Outcome late = run("cd " + dir + " && MUSICLIB_PC='" + quiet + " --keys 2:x --out x.wav' " + probe + " keydemo");
  EXPECT_EQ(late.status, 2) << late.err;
  EXPECT_NE(late.err.find("the program opened DEMO.PMF, which is the file of --out x.wav"), std::string::npos)
      << late.err;
  std::filesystem::remove_all(dir);
}

// Runs `command` in the shell and gives its outcome with the wall time it
// took.
Outcome timed_run(const std::string& command, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  Outcome r = run(command);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// Audio on a FIFO or a pipe is streamed: a WAV file with its lengths left
// open (0xFFFFFFFF, "up to the end"), a FLAC file without a length, and
// every frame of the run in them.
TEST(Startup, AudioOnAFifoOrAPipeIsStreamed) {
  const std::string fifo_wav = temp("fifo.wav"), fifo_flac = temp("fifo.flac"), got = temp("got");
  for (const std::string& f : {fifo_wav, fifo_flac}) {
    std::remove(f.c_str());
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
  }
  const std::string settings = "MUSICLIB_PC='--live off --no-mpu --time-limit 2 --out ";
  struct Case {
    const char* what;
    std::string command;
  };
  const Case wavs[] = {
      {"a FIFO",
       "cat " + fifo_wav + " >" + got + " & " + settings + fifo_wav + "' " + probe + " tone; s=$?; wait; exit $s"},
      {"a pipe", "{ " + settings + "/dev/stdout' " + probe + " tone; echo $? >" + got + ".status; } | cat >" + got +
                     "; exit $(cat " + got + ".status)"},
  };
  for (const Case& c : wavs) {
    SCOPED_TRACE(c.what);
    Outcome r = run(c.command);
    EXPECT_EQ(r.status, 124) << r.err;
    std::string bytes = slurp(got);
    ASSERT_EQ(bytes.size(), 80u + 2 * 48000 * 4) << r.err;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(bytes.substr(72, 4), "data");
    EXPECT_EQ(le32(bytes, 76), 0xFFFFFFFFu);
    EXPECT_NE(bytes.find_first_not_of('\0', 80), std::string::npos) << "no sound";
  }
  Outcome r = run("cat " + fifo_flac + " >" + got + ".flac & " + settings + fifo_flac + "' " + probe +
                  " tone; s=$?; wait; sox " + got + ".flac -t raw - | wc -c; exit $s");
  EXPECT_EQ(r.status, 124) << r.err;
  EXPECT_EQ(r.out, std::to_string(2 * 48000 * 4) + "\n") << r.err;
  for (const std::string& f : {fifo_wav, fifo_flac, got, got + ".flac", got + ".status"}) std::remove(f.c_str());
}

// A FIFO that no program reads ends the run with status 3 after a bounded
// wait, saying so; a signal ends the wait at once; a reader that takes
// nothing gives way to a signal at once. A capture, whose header grows
// with it, refuses a FIFO at once.
TEST(Startup, AFifoWithoutAReaderOrOneThatTakesNothingEndsTheRun) {
  const std::string fifo = temp("fifo.wav"), flac = temp("fifo.flac");
  for (const std::string& f : {fifo, flac}) {
    std::remove(f.c_str());
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
  }
  double seconds = 0;
  Outcome r = timed_run("MUSICLIB_PC='" + quiet + " --out " + fifo + "' " + probe + " poll", seconds);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("waiting up to 5 s for a program to read the FIFO " + fifo), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot write the audio file " + fifo + " (no program opened the FIFO for reading in 5 s)"),
            std::string::npos)
      << r.err;
  EXPECT_GE(seconds, 5);
  EXPECT_LT(seconds, 15);
  struct Case {
    const char* what;
    std::string reader;  // started before the run; $reader is its process
    std::string file;
    const char* signal;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"no reader, SIGTERM", "true", fifo, "TERM", 128 + 15, "stopped while it waited for a reader of the FIFO"},
      {"no reader, SIGINT", "true", fifo, "INT", 128 + 2, "stopped while it waited for a reader of the FIFO"},
      {"a WAV reader that takes nothing, SIGTERM", "sleep 60 <" + fifo, fifo, "TERM", 128 + 15,
       "stopped while the reader took nothing"},
      {"a FLAC reader that takes nothing, SIGINT", "sleep 60 <" + flac, flac, "INT", 128 + 2,
       "stopped while the reader took nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The run is killed outright 30 s after the signal: a hang fails.
    r = run(c.reader + " & reader=$!; MUSICLIB_PC='--live off --no-mpu --time-limit 0 --out " + c.file + "' " + probe +
            " tone & pid=$!; sleep 1.5; start=$(date +%s%N); kill -" + c.signal +
            " $pid; (sleep 30; kill -KILL $pid) 2>/dev/null & guard=$!; wait $pid; status=$?; "
            "echo $(( ($(date +%s%N) - start) / 1000000 )); kill $guard $reader 2>/dev/null; exit $status");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_LT(std::stoi(r.out), 1000) << "ms from the signal to the end";
  }
  for (const char* option : {"--dro", "--midi"}) {
    SCOPED_TRACE(option);
    r = timed_run("MUSICLIB_PC='--live off " + std::string(option) + " " + fifo + "' " + probe + " tail", seconds);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("(a FIFO or a pipe cannot take it: its header is rewritten as it grows)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "the program ran";
    EXPECT_LT(seconds, 3);
  }
  std::remove(fifo.c_str());
  std::remove(flac.c_str());
}

// The slowest pace would need longer than the machine can wait for a
// time limit to come: a speed below it is refused at once.
TEST(Startup, ASpeedTooSlowForAnyTimeLimitIsRefused) {
  Outcome r = run(
      "MUSICLIB_PC='" + quiet + " --speed 1e-9 --time-limit 3' " + probe +
      " poll & pid=$!; "
      "(sleep 30; kill -KILL $pid) 2>/dev/null & guard=$!; wait $pid; status=$?; kill $guard; exit $status");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--speed: 1e-9 is not a number from 0.01 to 1000"), std::string::npos) << r.err;
}

// A settings line written on DOS or Windows.
TEST(Startup, ACrInTheVariableIsABlank) {
  Outcome r = run("MUSICLIB_PC=\"$(printf ' --live off\\r\\n--fm opl2\\r\\n--no-mpu\\r\\n')\" " + probe + " tail");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[ tail]");
}

TEST(Startup, NoAudioDeviceAndNoFileIsSaid) {
  // A driver name SDL does not know: no audio device opens.
  const std::string no_device = "SDL_AUDIODRIVER=no-such-driver ";
  Outcome r = run(no_device + "MUSICLIB_PC='--fm none --no-mpu' " + probe + " tail");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("no audio device opened"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("neither heard nor written"), std::string::npos) << r.err;
  std::string wav = temp("written.wav");
  Outcome with_file = run(no_device + "MUSICLIB_PC='--fm none --no-mpu --out " + wav + "' " + probe + " tail");
  EXPECT_EQ(with_file.status, 0);
  EXPECT_EQ(with_file.err, "");
  std::remove(wav.c_str());
}

// Runs a shell command line with a terminal on its standard input, output
// and error, and gives back all the terminal showed and the status.
Outcome run_on_terminal(const std::string& command) {
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return {-1, "", ""};
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child's side is closed
    }
  }
  close(master);
  int raw = 0;
  waitpid(child, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, shown, ""};
}

TEST(Startup, OnATerminalAStatusLineShowsTheRunAndASummaryEndsIt) {
  std::string wav = temp("status.wav");
  // Paced at twice the wall clock: about 0.75 s, a few redraws.
  Outcome r = run_on_terminal("MUSICLIB_PC='" + quiet + " --keys 60:q --speed 2 --time-limit 1.5 --out " + wav + "' " +
                              probe + " poll");
  EXPECT_EQ(r.status, 124) << r.out;
  const std::string erase = "\r\033[K";
  EXPECT_NE(r.out.find(erase + "hostpc: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" s of virtual time, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x real time"), std::string::npos) << r.out;
  // The line is cleared before the end's own messages, and the summary
  // says what was written.
  const size_t limit = r.out.find("hostpc: the virtual time limit");
  ASSERT_NE(limit, std::string::npos) << r.out;
  EXPECT_EQ(r.out.compare(limit - erase.size(), erase.size(), erase), 0) << r.out;
  EXPECT_NE(r.out.find("wrote the audio file " + wav + " (1.5 s of sound)"), std::string::npos) << r.out;

  // Without a terminal on standard error: none of it.
  Outcome plain = run("MUSICLIB_PC='" + quiet + " --speed 2 --time-limit 1.5 --out " + wav + "' " + probe + " poll");
  EXPECT_EQ(plain.status, 124);
  EXPECT_EQ(plain.err.find("virtual time,"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("wrote"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find('\033'), std::string::npos) << plain.err;
  std::remove(wav.c_str());
}

}  // namespace
