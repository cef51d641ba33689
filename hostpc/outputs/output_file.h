// A file an output writes as the run goes (a capture, the port log, the
// WAV file). Bytes are put into a buffer of its own and handed to the
// system only in whole records (a register write, a MIDI event, a line, a
// frame), so when the disk refuses more, the file is cut back to the last
// whole record that was taken: its header can then be made to describe
// exactly what the file holds. The first failed write is kept as the
// file's failure; later writes are dropped. A trailer (a MIDI track's end)
// follows the records on the disk after every flush, so a cut file ends
// with it as well.
//
// One run's output is no other's: the file is locked (flock) while it is
// open, and a file another run holds locked is refused before anything in
// it changes (it is emptied only once the lock is held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostpc {

// What another run's lock on an output makes its failure.
constexpr const char* output_busy = "another run is writing it";

// Opens `path` for an output: created when missing, locked, then emptied.
// -1 with the reason in `failure` when it cannot be had (output_busy when
// another run holds it); `created` says whether this call made the file.
// `readable` opens it for reading as well (an encoder that reads back).
int open_output(const std::string& path, bool readable, bool& created, std::string& failure);

class OutputFile {
 public:
  // Creates or empties the file (see open_output); failure() says when
  // that did not work.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Part of the record being written.
  void put(const void* bytes, size_t count);
  // Ends the record being written; `tag` is the caller's own count up to
  // here (taken() gives the tag of the last record the file holds).
  void end_record(uint64_t tag = 0);
  // Hands every whole record to the system, the trailer after them.
  void flush();
  // The bytes that follow the records in the file (at most 16); not
  // counted in size().
  void set_trailer(const void* bytes, size_t count);
  // Overwrites bytes the file already holds (a header's lengths); bytes
  // past what it holds are not written.
  void patch(uint64_t offset, const void* bytes, size_t count);
  // Flushes and closes (only the whole records stay).
  void close();
  // Closes without another write, and removes the file when this run
  // made it: an output that could not even take its header leaves no
  // empty file behind.
  void discard();

  const std::string& path() const { return path_; }
  // Empty while every write went through; else what went wrong.
  const std::string& failure() const { return failure_; }
  bool failed() const { return !failure_.empty(); }
  // Bytes of whole records in the file, and the tag of the last of them.
  uint64_t size() const { return written_; }
  uint64_t taken() const { return written_tag_; }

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

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  std::string failure_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;              // bytes in the buffer
  std::vector<Record> records_;  // the whole records in the buffer
  uint64_t written_ = 0;         // bytes the file holds
  uint64_t written_tag_ = 0;
  uint8_t trailer_[16] = {};
  size_t trailer_size_ = 0;
};

}  // namespace hostpc
