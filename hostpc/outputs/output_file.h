// A file an output writes as the run goes (a capture, the port log, the
// audio file). Bytes are put into a buffer of its own and handed to the
// system only in whole records (a register write, a MIDI event, a line, a
// frame), so when the disk refuses more, the file is cut back to the last
// whole record that was taken: its header can then be made to describe
// exactly what the file holds. The first failed write is kept as the
// file's failure; later writes are dropped. A trailer (a MIDI track's end)
// is written after the last whole record when the file is cut.
//
// One run's output is no other's: the file is locked (flock) while it is
// open, and a file another run holds locked is refused before anything in
// it changes. A regular file that was there before the run is held: it is
// neither emptied nor written until its first flush (the once-a-second
// save, or a full buffer), so a run that turns out to read it (a song,
// DEMO.PMF) can still be refused with the file as it was.
//
// A FIFO or a pipe takes the bytes in order (nothing is patched or cut
// back there). Opening a FIFO waits a bounded time for a reader; a write
// that the reader does not take waits too, and every such wait gives way
// at once to stop_output_waits() (a signal's handler calls it).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostpc {

// What another run's lock on an output makes its failure.
constexpr const char* output_busy = "another run is writing it";
// Why a capture whose header grows with it refuses a FIFO or a pipe.
constexpr const char* output_needs_a_file = "a FIFO or a pipe cannot take it: its header is rewritten as it grows";
// How long an output on a FIFO waits for a program to open it for reading.
constexpr int fifo_wait_seconds = 5;

// Ends every wait of an output (a FIFO without a reader, a reader that
// takes nothing): the write fails at once. Safe in a signal handler.
void stop_output_waits();

// An output's file as open_output leaves it.
struct OpenedOutput {
  int fd = -1;
  bool created = false;   // this call made it
  bool regular = false;   // a regular file: locked, emptied, cut back
  bool seekable = false;  // bytes can be patched in place (not a FIFO or pipe)
  dev_t device = 0;       // its identity, for a regular file
  ino_t inode = 0;
  std::string failure;  // why fd is -1 (output_busy when another run holds it)
};

// Opens `path` for an output: created when missing, locked, but not
// emptied (OutputFile empties it at its first flush). `in_place`: only a
// file whose bytes can be patched will do (a FIFO is refused at once).
OpenedOutput open_output(const std::string& path, bool in_place);

// Writes all `count` bytes at `offset` of a file that seeks, or at the end
// of a stream (`offset` ignored); false at the first refusal, with the
// reason in `error` and what went in in `done`.
bool write_all(const OpenedOutput& file, uint64_t offset, const uint8_t* bytes, size_t count, size_t& done, int& error);

class OutputFile {
 public:
  // Opens the file (see open_output); failure() says when that did not
  // work. `in_place`: the output patches its header as it grows, so a
  // FIFO or a pipe is refused.
  explicit OutputFile(const std::string& path, bool in_place = false);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Part of the record being written.
  void put(const void* bytes, size_t count);
  // Ends the record being written; `tag` is the caller's own count up to
  // here (taken() gives the tag of the last record the file holds).
  void end_record(uint64_t tag = 0);
  // Hands every whole record to the system (a held file is emptied first).
  void flush();
  // Hands the header to a file this run made (or a device), so that one
  // that takes nothing is found out at once; a held file stays as it was.
  void probe();
  // Written after the last whole record when the file has to be cut (at
  // most 16 bytes); ends_with_trailer() then says so.
  void set_trailer(const void* bytes, size_t count);
  // Overwrites bytes the file already holds (a header's lengths); bytes
  // past what it holds are not written, nor anything on a stream.
  void patch(uint64_t offset, const void* bytes, size_t count);
  // Flushes and closes (only the whole records stay).
  void close();
  // Closes without another write, and removes the file when this run
  // made it: an output that could not even take its header, or a run that
  // is refused, leaves the file as it found it.
  void discard();

  const std::string& path() const { return path_; }
  // Empty while every write went through; else what went wrong.
  const std::string& failure() const { return failure_; }
  bool failed() const { return !failure_.empty(); }
  // Bytes of whole records in the file, and the tag of the last of them.
  uint64_t size() const { return written_; }
  uint64_t taken() const { return written_tag_; }
  // Bytes given so far, those still in the buffer included.
  uint64_t end() const { return written_ + used_; }
  bool seekable() const { return file_.seekable; }
  // Nothing written yet to a file that was there before the run.
  bool held() const { return held_; }
  // This run made the file.
  bool made() const { return file_.created; }
  // Whether the file is `device`/`inode` (a regular file only).
  bool is(dev_t device, ino_t inode) const;
  // After a cut: whether the trailer follows the last whole record.
  bool ends_with_trailer() const { return ends_with_trailer_; }

 private:
  static constexpr size_t buffer_size = 1 << 16;
  static constexpr size_t max_records = 8192;  // ends kept in the buffer
  struct Record {
    uint32_t end;  // in the buffer
    uint64_t tag;
  };
  void fail(int error);
  // Writes and counts what went in; false at the first refusal.
  bool write_at(uint64_t offset, const uint8_t* bytes, size_t count, size_t& done);
  void cut_back(size_t done);
  void release();

  std::string path_;
  OpenedOutput file_;
  bool held_ = false;
  std::string failure_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;              // bytes in the buffer
  std::vector<Record> records_;  // the whole records in the buffer
  uint64_t written_ = 0;         // bytes the file holds
  uint64_t written_tag_ = 0;
  uint8_t trailer_[16] = {};
  size_t trailer_size_ = 0;
  bool ends_with_trailer_ = false;
};

// An output that writes one file: the part of a capture or a log that says
// whether the file still takes what it is given, and why not.
class FileOutput {
 public:
  // False when the file cannot be made or written, with failure() saying
  // why.
  bool ok() const { return !file_.failed(); }
  std::string failure() const { return file_.failure(); }
  const OutputFile& file() const { return file_; }
  OutputFile& file() { return file_; }

 protected:
  explicit FileOutput(const std::string& path, bool in_place = false) : file_(path, in_place) {}
  ~FileOutput() = default;

  OutputFile file_;
};

}  // namespace hostpc
