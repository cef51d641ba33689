#include "hostpc/outputs/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hostpc {

namespace {

volatile sig_atomic_t waits_stopped = 0;

constexpr int wait_step_ms = 20;  // how often a wait looks at the stop request

void sleep_ms(int ms) {
  timespec ts{0, long(ms) * 1000000};
  nanosleep(&ts, nullptr);
}

// A FIFO opens only once a program has it open for reading: tried again
// until one does, for at most fifo_wait_seconds.
int open_fifo(const std::string& path, std::string& failure) {
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
  bool said = false;
  for (int waited_ms = 0;; waited_ms += wait_step_ms) {
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0) return fd;
    if (errno != ENXIO) {
      failure = std::strerror(errno);
      return -1;
    }
    if (waits_stopped) {
      failure = "the run was stopped while it waited for a reader of the FIFO";
      return -1;
    }
    if (waited_ms >= fifo_wait_seconds * 1000) {
      failure = "no program opened the FIFO for reading in " + std::to_string(fifo_wait_seconds) + " s";
      return -1;
    }
    if (!said) {
      std::fprintf(stderr, "hostpc: waiting up to %d s for a program to read the FIFO %s\n", fifo_wait_seconds,
                   path.c_str());
      said = true;
    }
    sleep_ms(wait_step_ms);
  }
}

}  // namespace

void stop_output_waits() { waits_stopped = 1; }

OpenedOutput open_output(const std::string& path, bool in_place) {
  OpenedOutput out;
  struct stat st {};
  int fd = -1;
  if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    if (in_place) {
      out.failure = output_needs_a_file;
      return out;
    }
    fd = open_fifo(path, out.failure);
    if (fd < 0) return out;
  } else {
    const int access = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    fd = ::open(path.c_str(), access | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      out.created = true;
    } else if (errno == EEXIST) {
      fd = ::open(path.c_str(), access);
    }
    if (fd < 0) {
      out.failure = std::strerror(errno);
      return out;
    }
  }
  if (fstat(fd, &st) != 0) {
    out.failure = std::strerror(errno);
    ::close(fd);
    return out;
  }
  out.regular = S_ISREG(st.st_mode);
  out.seekable = out.regular || (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0);
  if (in_place && !out.seekable) {
    out.failure = output_needs_a_file;
    ::close(fd);
    return out;
  }
  if (out.regular) {
    out.device = st.st_dev;
    out.inode = st.st_ino;
    // Only a regular file is locked (a device such as /dev/null serves
    // any number of outputs). A file system without locks leaves the
    // file unlocked.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      out.failure = output_busy;
      ::close(fd);
      return out;
    }
  } else {
    // A write that a stream cannot take at once waits in write_all,
    // where a stop request is seen.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  out.fd = fd;
  return out;
}

bool write_all(const OpenedOutput& file, uint64_t offset, const uint8_t* bytes, size_t count, size_t& done,
               int& error) {
  done = 0;
  while (done < count) {
    ssize_t n = file.seekable ? ::pwrite(file.fd, bytes + done, count - done, off_t(offset + done))
                              : ::write(file.fd, bytes + done, count - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (waits_stopped && !file.regular) {
        error = EINTR;
        return false;
      }
      if (errno == EAGAIN) {
        pollfd p{file.fd, POLLOUT, 0};
        poll(&p, 1, wait_step_ms);
      }
      continue;
    }
    error = n < 0 ? errno : ENOSPC;
    return false;
  }
  return true;
}

OutputFile::OutputFile(const std::string& path, bool in_place) : path_(path), buffer_(buffer_size) {
  records_.reserve(max_records);
  file_ = open_output(path, in_place);
  if (file_.fd < 0) failure_ = file_.failure;
  held_ = file_.fd >= 0 && file_.regular && !file_.created;
}

OutputFile::~OutputFile() { close(); }

void OutputFile::fail(int error) {
  if (!failure_.empty()) return;
  failure_ = error == EINTR && waits_stopped ? "the run was stopped while the reader took nothing"
                                             : std::strerror(error);
}

bool OutputFile::is(dev_t device, ino_t inode) const {
  return file_.fd >= 0 && file_.regular && file_.device == device && file_.inode == inode;
}

void OutputFile::release() {
  if (!held_) return;
  held_ = false;
  if (ftruncate(file_.fd, 0) != 0) fail(errno);
}

void OutputFile::put(const void* bytes, size_t count) {
  if (failed() || file_.fd < 0) return;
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
  if (failed() || file_.fd < 0) return;
  if (!records_.empty() && records_.back().end == used_) {
    records_.back().tag = tag;
  } else {
    records_.push_back({uint32_t(used_), tag});
  }
  if (records_.size() == max_records) flush();
}

bool OutputFile::write_at(uint64_t offset, const uint8_t* bytes, size_t count, size_t& done) {
  int error = 0;
  if (write_all(file_, offset, bytes, count, done, error)) return true;
  fail(error);
  return false;
}

// After a write that took only `done` bytes of the buffer: the file keeps
// the whole records among them that leave room for the trailer (the
// bytes the disk took once can be written again), the trailer after them,
// and ends there.
void OutputFile::cut_back(size_t done) {
  size_t keep = 0;
  uint64_t tag = written_tag_;
  for (const Record& r : records_) {
    if (r.end + trailer_size_ > done) break;
    keep = r.end;
    tag = r.tag;
  }
  written_ += keep;
  written_tag_ = tag;
  size_t trailer_done = 0;
  if (trailer_size_ > 0 && trailer_size_ <= done - keep) {
    int ignored = 0;
    if (write_all(file_, written_, trailer_, trailer_size_, trailer_done, ignored)) {
      written_ += trailer_size_;
      ends_with_trailer_ = true;
    }
  }
  if (file_.regular && ftruncate(file_.fd, off_t(written_)) != 0) {
    // Left as the disk left it: the header describes what it holds.
  }
}

void OutputFile::probe() {
  if (!held_) flush();
}

void OutputFile::flush() {
  if (failed() || file_.fd < 0 || records_.empty()) return;
  release();
  if (failed()) return;
  const size_t end = records_.back().end;
  size_t done = 0;
  if (!write_at(written_, buffer_.data(), end, done)) {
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
  if (file_.fd < 0 || !file_.seekable || offset >= written_) return;
  if (offset + count > written_) count = size_t(written_ - offset);
  size_t done;
  int ignored = 0;
  write_all(file_, offset, static_cast<const uint8_t*>(bytes), count, done, ignored);
}

void OutputFile::close() {
  if (file_.fd < 0) return;
  // A file that was there before holds this run's output now, even when
  // the run gave it nothing.
  if (!failed()) release();
  flush();
  if (::close(file_.fd) != 0) fail(errno);
  file_.fd = -1;
}

void OutputFile::discard() {
  if (file_.fd < 0) return;
  // Removed while the lock is held, so no other run has taken it since.
  if (file_.created) ::unlink(path_.c_str());
  ::close(file_.fd);
  file_.fd = -1;
}

}  // namespace hostpc
