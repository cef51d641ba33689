// The shared test songs, read in place from the folder the build was
// configured with (TESTDATA_DIR, from -DMUSICLIB_TESTDATA; by default the
// one beside the clone). A test that needs them skips without them and
// says where it looked and how to name another folder.
#pragma once

#include <filesystem>
#include <string>

namespace testdata {

inline std::filesystem::path folder() { return TESTDATA_DIR; }

inline bool present() { return std::filesystem::is_directory(folder()); }

// The skip reason when they are not there.
inline std::string missing() {
  return "needs the shared test data, which is not at " + folder().string() +
         " (beside the clone); configure with -DMUSICLIB_TESTDATA=FOLDER to run it";
}

}  // namespace testdata
