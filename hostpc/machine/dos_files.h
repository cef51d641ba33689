// DOS file handles over the host file system (functions 3Dh, 3Fh, 3Eh).
//
// A name is a host path, opened for reading only. As DOS names carry no
// case, a name that does not exist as written is also looked for without
// regard to case in its folder. Handles 0-4 are the standard devices; the
// files opened get the lowest free handle from 5 on.
#pragma once

#include <cstdint>

namespace hostpc {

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

 private:
  int fds_[handle_count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace hostpc
