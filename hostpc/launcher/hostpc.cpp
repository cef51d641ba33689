// hostpc [settings] -- program [arguments]
//
// Runs a program inside the virtual PC with the given machine settings:
// checks them, puts them into the environment variable the host builds
// read, and starts the program with its own command line untouched.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostpc/run/settings.h"

namespace {

// One word as the settings line's splitter reads it back.
std::string quoted(const std::string& word) {
  bool plain = !word.empty() && word.find_first_of(" \t\n\"'`") == std::string::npos;
  if (plain) return word;
  for (char q : {'"', '\'', '`'}) {
    if (word.find(q) == std::string::npos) return q + word + q;
  }
  return word;  // holds every kind of quote: passed as it is
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hostpc;
  int split = 1;
  while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;

  std::vector<std::string> words(argv + 1, argv + split);
  Settings settings;
  SettingsResult parsed = settings_from_words(words, settings);
  if (parsed.outcome == SettingsOutcome::help) {
    std::fputs(parsed.text.c_str(), stdout);
    return 0;
  }
  if (parsed.outcome == SettingsOutcome::error) {
    std::fprintf(stderr, "hostpc: %s", parsed.text.c_str());
    return 2;
  }
  if (split + 1 >= argc) {
    std::fputs("Usage: hostpc [settings] -- program [arguments]   (hostpc --help lists the settings)\n", stderr);
    return 2;
  }

  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += quoted(w);
  }
  setenv(settings_variable, line.c_str(), 1);
  execvp(argv[split + 1], argv + split + 1);
  std::fprintf(stderr, "hostpc: cannot run %s: %s\n", argv[split + 1], std::strerror(errno));
  return 127;
}
