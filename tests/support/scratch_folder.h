// A folder of the test process's own for the files its tests write: made
// under the temporary directory (TMPDIR, else /tmp) on first use, and
// removed with everything in it when the process ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace scratch {

class Folder {
 public:
  Folder() {
    std::string pattern = testing::TempDir() + "musiclib-tests-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a scratch folder from " << pattern;
      pattern = testing::TempDir();
      kept_ = true;
    }
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!kept_) std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool kept_ = false;
};

// The path of `name` in the process's scratch folder.
inline std::string path(const std::string& name) {
  static Folder folder;
  return folder.path() + "/" + name;
}

}  // namespace scratch
