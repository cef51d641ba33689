// DOS file handles over the host file system (functions 3Dh, 3Fh, 3Eh).
//
// A name is a host path, opened for reading only. As DOS names carry no
// case, a name that does not exist as written is also looked for without
// regard to case in its folder. Handles 0-4 are the standard devices; the
// files opened get the lowest free handle from 5 on. Every file opened is
// shown to the run (on_open) before the program gets its handle: the run
// refuses a program that reads one of its own outputs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace hostpc {

// The identity of the regular file that a DOS open of `name` would open
// (the name as written, else matched without regard to case); false when
// there is none.
bool dos_file_identity(const std::string& name, dev_t& device, ino_t& inode);

class DosFiles {
 public:
  static constexpr uint16_t first_handle = 5;
  static constexpr uint16_t handle_count = 20;  // FILES=20

  DosFiles() = default;
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  bool open_read(const char* name, uint16_t& handle);
  bool read(uint16_t handle, void* buffer, uint16_t count, uint16_t& bytes_read);
  bool close(uint16_t handle);
  void close_all();

  // Called with every file opened, by name and identity.
  void (*on_open)(const char* name, dev_t device, ino_t inode) = nullptr;

 private:
  int fds_[handle_count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace hostpc
