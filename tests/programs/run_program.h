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

// A program still running after `wall_seconds` (0: no bound) is killed
// and counts as not having exited normally.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& settings, const std::string& folder, unsigned wall_seconds = 0) {
  char out_pattern[] = "/tmp/mlrunXXXXXX";
  int out_fd = mkstemp(out_pattern);
  RunResult result;
  if (out_fd < 0) return result;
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
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  close(out_fd);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  result.out = read_text(out_pattern);
  std::remove(out_pattern);
  return result;
}

}  // namespace test
