#include "hostpc/outputs/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hostpc {

int open_output(const std::string& path, bool readable, bool& created, std::string& failure) {
  const int access = (readable ? O_RDWR : O_WRONLY) | O_CLOEXEC;
  created = false;
  int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), access);
  }
  if (fd < 0) {
    failure = std::strerror(errno);
    return -1;
  }
  // Only a regular file is locked and emptied (a device such as
  // /dev/null serves any number of outputs), and not emptied before the
  // lock is held: another run's file stays whole. A file system without
  // locks leaves the file unlocked.
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    failure = output_busy;
    ::close(fd);
    return -1;
  }
  if (regular && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    failure = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

OutputFile::OutputFile(const std::string& path) : path_(path), buffer_(buffer_size) {
  records_.reserve(max_records);
  fd_ = open_output(path, false, created_, failure_);
}

OutputFile::~OutputFile() { close(); }

void OutputFile::fail(int error) {
  if (failure_.empty()) failure_ = std::strerror(error);
}

void OutputFile::put(const void* bytes, size_t count) {
  if (failed() || fd_ < 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (used_ == buffer_.size()) {
      // One record longer than the buffer goes out in pieces.
      if (records_.empty()) records_.push_back({uint32_t(used_), written_tag_});
      flush();
      if (failed()) return;
    }
    size_t n = std::min(count, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, p, n);
    used_ += n;
    p += n;
    count -= n;
  }
}

void OutputFile::end_record(uint64_t tag) {
  if (failed() || fd_ < 0) return;
  if (!records_.empty() && records_.back().end == used_) {
    records_.back().tag = tag;
  } else {
    records_.push_back({uint32_t(used_), tag});
  }
  if (records_.size() == max_records) flush();
}

bool OutputFile::write_at(uint64_t offset, const uint8_t* bytes, size_t count, size_t& done) {
  done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, bytes + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// After a write that took only `done` bytes of the buffer: the file keeps
// the whole records among them that leave room for the trailer (the
// bytes the disk took once can be written again), and ends there.
void OutputFile::cut_back(size_t done) {
  size_t keep = 0;
  uint64_t tag = written_tag_;
  for (const Record& r : records_) {
    if (r.end + trailer_size_ > done) break;
    keep = r.end;
    tag = r.tag;
  }
  const bool had_trailer = written_ > 0;
  written_ += keep;
  written_tag_ = tag;
  if (trailer_size_ > 0 && (had_trailer || keep > 0)) {
    size_t ignored;
    write_at(written_, trailer_, trailer_size_, ignored);
  }
  const uint64_t end = written_ > 0 ? written_ + trailer_size_ : 0;
  if (ftruncate(fd_, off_t(end)) != 0) {
    // Not a file that can be cut (/dev/full): it stays as the disk left it.
  }
}

void OutputFile::flush() {
  if (failed() || fd_ < 0 || records_.empty()) return;
  const size_t end = records_.back().end;
  size_t done = 0;
  bool ok = write_at(written_, buffer_.data(), end, done);
  if (ok && trailer_size_ > 0) {
    size_t trailer_done = 0;
    ok = write_at(written_ + end, trailer_, trailer_size_, trailer_done);
    done = end + trailer_done;
  }
  if (!ok) {
    cut_back(done);
    used_ = 0;
    records_.clear();
    return;
  }
  written_ += end;
  written_tag_ = records_.back().tag;
  std::memmove(buffer_.data(), buffer_.data() + end, used_ - end);
  used_ -= end;
  records_.clear();
}

void OutputFile::set_trailer(const void* bytes, size_t count) {
  trailer_size_ = count < sizeof trailer_ ? count : sizeof trailer_;
  std::memcpy(trailer_, bytes, trailer_size_);
}

void OutputFile::patch(uint64_t offset, const void* bytes, size_t count) {
  if (fd_ < 0 || offset >= written_) return;
  if (offset + count > written_) count = size_t(written_ - offset);
  size_t done;
  write_at(offset, static_cast<const uint8_t*>(bytes), count, done);
}

void OutputFile::close() {
  if (fd_ < 0) return;
  flush();
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
}

void OutputFile::discard() {
  if (fd_ < 0) return;
  // Removed while the lock is held, so no other run has taken it since.
  if (created_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace hostpc
