// The start-up of a host build, run as a separate process: settings from
// MUSICLIB_PC or the hostpc launcher, the command tail, exit statuses, the
// time limit, a signal, and the outputs finished on every way out.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
  return testing::TempDir() + "hostpc_startup_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
         "_" + std::to_string(getpid()) + "_" + name;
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
  for (const std::string& command :
       {"MUSICLIB_PC='" + quiet + " --port-log " + log + "' " + probe + " port",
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

}  // namespace
