#include "hostpc/machine/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace hostpc {

namespace {

// Opens a regular file for reading; -1 when there is none. The open does
// not wait (a FIFO would wait for a writer for ever); anything but a
// regular file is then refused, and a regular one reads as usual.
int open_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// The entry of `path`'s folder whose name matches its last part without
// regard to case.
bool match_case(const std::string& path, std::string& found) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) return false;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool ok = false;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, leaf.c_str()) == 0) {
      found = slash == std::string::npos ? std::string(e->d_name) : path.substr(0, slash + 1) + e->d_name;
      ok = true;
      break;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool dos_file_identity(const std::string& name, dev_t& device, ino_t& inode) {
  struct stat st {};
  std::string other;
  if (!name.empty() && (stat(name.c_str(), &st) == 0 || (match_case(name, other) && stat(other.c_str(), &st) == 0)) &&
      S_ISREG(st.st_mode)) {
    device = st.st_dev;
    inode = st.st_ino;
    return true;
  }
  return false;
}

DosFiles::~DosFiles() { close_all(); }

bool DosFiles::open_read(const char* name, uint16_t& handle) {
  if (name == nullptr || name[0] == '\0') return false;
  uint16_t slot = first_handle;
  while (slot < handle_count && fds_[slot] >= 0) ++slot;
  if (slot == handle_count) return false;  // too many open files
  std::string path(name);
  int fd = open_file(path);
  std::string other;
  if (fd < 0 && match_case(path, other)) fd = open_file(other);
  if (fd < 0) return false;
  fds_[slot] = fd;
  struct stat st {};
  if (on_open != nullptr && fstat(fd, &st) == 0) on_open(name, st.st_dev, st.st_ino);
  handle = slot;
  return true;
}

bool DosFiles::read(uint16_t handle, void* buffer, uint16_t count, uint16_t& bytes_read) {
  if (handle >= handle_count || fds_[handle] < 0) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fds_[handle], p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  bytes_read = uint16_t(done);
  return true;
}

bool DosFiles::close(uint16_t handle) {
  if (handle >= handle_count || fds_[handle] < 0) return false;
  ::close(fds_[handle]);
  fds_[handle] = -1;
  return true;
}

void DosFiles::close_all() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace hostpc
