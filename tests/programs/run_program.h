// Runs one of the real program binaries on the virtual PC, the way a user
// does: machine settings in MUSICLIB_PC, arguments on the command line, in
// a chosen folder; gives back what it printed and its exit status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test {

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program started and not yet waited for.
struct Started {
  pid_t pid = -1;
  std::string out_path;  // where its standard output goes
};

// Starts the program; a program still running after `wall_seconds` (0: no
// bound) is killed and counts as not having exited normally.
inline Started start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& settings, const std::string& folder, unsigned wall_seconds = 0) {
  char out_pattern[] = "/tmp/mlrunXXXXXX";
  int out_fd = mkstemp(out_pattern);
  Started started;
  if (out_fd < 0) return started;
  started.out_path = out_pattern;
  pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    dup2(out_fd, 1);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);  // no terminal: the keyboard is the key script, or nothing
    dup2(null_fd, 2);
    setenv("MUSICLIB_PC", settings.c_str(), 1);
    if (wall_seconds != 0) alarm(wall_seconds);  // kept across exec; its signal ends the program
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  close(out_fd);
  started.pid = child;
  return started;
}

// Waits for a started program: what it printed and its exit status.
inline RunResult finish_program(const Started& started) {
  RunResult result;
  if (started.out_path.empty()) return result;
  int wait_status = 0;
  if (started.pid > 0) waitpid(started.pid, &wait_status, 0);
  if (started.pid > 0 && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  result.out = read_text(started.out_path);
  std::remove(started.out_path.c_str());
  return result;
}

// Runs the program to its end (see start_program).
inline RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& settings, const std::string& folder, unsigned wall_seconds = 0) {
  return finish_program(start_program(program, arguments, settings, folder, wall_seconds));
}

}  // namespace test
