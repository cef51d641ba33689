// Every output file when the disk refuses more: a size limit on the
// process (RLIMIT_FSIZE, as a full disk, without filling one) or /dev/full.
// The failure is told, and the file is whole as far as it goes: its header
// describes exactly what it holds. Also the lock that keeps an output to
// one run, the WAV file kept whole while it is written, and the WAV header
// past 4 GiB.
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_rig.h"
#include "hostpc/outputs/dro_capture.h"
#include "hostpc/outputs/midi_capture.h"
#include "hostpc/outputs/mixer.h"
#include "hostpc/outputs/output_file.h"
#include "hostpc/outputs/port_log.h"
#include "hostpc/outputs/wav_header.h"
#include "smf_reader.h"

namespace hostpc::test {
namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The process may write files of at most `bytes` while it lives.
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

// One output: writes `amount` of its data into `path`, finishes, and
// gives back its failure; then checks the file it left.
struct Output {
  const char* name;
  const char* file;  // its name, for the kind of file
  bool header;       // written when the output is made
  std::function<std::string(const std::string& path, int amount)> write;
  std::function<void(const std::string& path)> check_whole;
};

// Writes `amount` blocks of 1000 frames into an audio file sink: noise on
// the left, so that FLAC does not pack it into nothing, 0.25 on the right.
std::string write_audio(const std::string& path, int amount) {
  std::string why;
  std::unique_ptr<AudioSink> sink = make_file_sink(path, 48000, &why);
  if (!sink) return why;
  std::vector<float> block(2 * 1000);
  uint32_t x = 1;
  for (int i = 0; i < amount; ++i) {
    for (size_t j = 0; j < block.size(); j += 2) {
      x = x * 1664525u + 1013904223u;
      block[j] = float(int32_t(x) >> 8) / float(1 << 24) * 0.5f;
      block[j + 1] = 0.25f;
    }
    sink->write(block.data(), 1000);
  }
  sink->finish();
  return sink->failure();
}

const std::vector<Output>& outputs() {
  static const std::vector<Output> list = {
      {"WAV file", "cut.wav", true, write_audio,
       [](const std::string& path) {
         std::vector<uint8_t> bytes = file_bytes(path);
         if (bytes.empty()) return;  // not even the header fitted
         ASSERT_GE(bytes.size(), wav_header_size);
         EXPECT_EQ(le32(bytes, 76), bytes.size() - wav_header_size);
         EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
         EXPECT_EQ((bytes.size() - wav_header_size) % 4, 0u);
         SF_INFO info{};
         SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
         ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
         EXPECT_EQ(uint64_t(info.frames), (bytes.size() - wav_header_size) / 4);
         std::vector<float> frames(2 * size_t(info.frames));
         EXPECT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
         if (!frames.empty()) {
           EXPECT_NEAR(frames.back(), 0.25f, 1e-4);
         }
         sf_close(f);
       }},
      {"FLAC file", "cut.flac", true, write_audio,
       [](const std::string& path) {
         // Whole frames only, and STREAMINFO counting their samples: the
         // flac tool finds no frame cut short, and libsndfile reads the
         // samples it counts, the last of them as written.
         std::vector<uint8_t> bytes = file_bytes(path);
         ASSERT_GE(bytes.size(), 4u);
         EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
         const std::string flac = HOSTPC_FLAC;
         if (!flac.empty()) {
           EXPECT_EQ(std::system((flac + " -t -s --no-md5-sum '" + path + "' 2>/dev/null").c_str()), 0)
               << "a frame is cut short";
         }
         SF_INFO info{};
         SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
         ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
         // No frame at all: a count of 0, which FLAC reads as "not known".
         if (info.frames == SF_COUNT_MAX) info.frames = 0;
         std::vector<float> frames(2 * size_t(info.frames));
         EXPECT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
         if (!frames.empty()) {
           EXPECT_NEAR(frames.back(), 0.25f, 1e-4);
         }
         sf_close(f);
       }},
      {"FM capture", "cut.dro", true,
       [](const std::string& path, int amount) {
         DroCapture dro(path, true);
         // Write i at millisecond i: each one a delay and a register.
         for (int i = 1; i <= amount * 1000; ++i) {
           dro.write((uint64_t(i) * pit_hz + 999) / 1000, uint16_t(0xA0 + i % 9), uint8_t(i));
         }
         dro.finish();
         return dro.file().failure();
       },
       [](const std::string& path) {
         std::vector<uint8_t> bytes = file_bytes(path);
         if (bytes.empty()) return;  // not even the header fitted
         ASSERT_GE(bytes.size(), 150u);
         const uint32_t pairs = le32(bytes, 12);
         EXPECT_EQ(150 + 2 * uint64_t(pairs), bytes.size());
         // Every write here is a delay of 1 ms and a register: the length
         // in milliseconds is the number of writes.
         EXPECT_EQ(le32(bytes, 16), pairs / 2);
       }},
      {"MIDI capture", "cut.mid", true,
       [](const std::string& path, int amount) {
         MidiCapture midi(path);
         for (int i = 0; i < amount * 1000; ++i) {
           for (uint8_t b : {uint8_t(0x90), uint8_t(i % 100), uint8_t(64)}) midi.byte(uint64_t(i) * 1193, b);
         }
         midi.finish();
         return midi.file().failure();
       },
       [](const std::string& path) {
         std::vector<uint8_t> bytes = file_bytes(path);
         if (bytes.empty()) return;
         Smf smf = read_smf(bytes);
         EXPECT_TRUE(smf.valid) << "a track length that does not match, or no end of track";
       }},
      {"port log", "cut.txt", false,
       [](const std::string& path, int amount) {
         PortLog log(path);
         for (int i = 0; i < amount * 1000; ++i) log.access(uint64_t(i) * 7, true, 0x388, uint8_t(i));
         log.finish();
         return log.file().failure();
       },
       [](const std::string& path) {
         std::vector<uint8_t> bytes = file_bytes(path);
         if (!bytes.empty()) {
           EXPECT_EQ(bytes.back(), '\n');
         }
       }},
  };
  return list;
}

// The failure is the system's own reason (the size limit's "File too
// large"). An output whose header does not fit leaves no file at all;
// one that took its header stays whole as far as it goes.
TEST(OutputFailure, EveryOutputTellsAFullDiskAndStaysWholeAsFarAsItGoes) {
  for (const Output& out : outputs()) {
    for (rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(150), rlim_t(70001), rlim_t(200000)}) {
      SCOPED_TRACE(std::string(out.name) + ", at most " + std::to_string(limit) + " bytes");
      const std::string path = temp_path(out.file);
      std::string failure;
      {
        SizeLimit size_limit(limit);
        failure = out.write(path, 400);
      }
      EXPECT_EQ(failure, std::strerror(EFBIG));
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) {
        EXPECT_TRUE(out.header) << "a file without a header is there from its start";
        EXPECT_LT(limit, 200000u) << "removed although its header fitted";
        continue;
      }
      EXPECT_LE(uint64_t(st.st_size), limit);
      if (out.header) {
        EXPECT_GT(st.st_size, 0) << "an empty file was left behind";
      }
      out.check_whole(path);
      std::remove(path.c_str());
    }
  }
}

// A full disk: /dev/full under each output's own kind of name.
TEST(OutputFailure, AFullDiskIsSaidAsTheSystemSaysIt) {
  for (const Output& out : outputs()) {
    if (!out.header) continue;  // the port log writes nothing before its first line
    SCOPED_TRACE(out.name);
    const std::string path = temp_path(out.file);
    std::remove(path.c_str());
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    EXPECT_EQ(out.write(path, 10), std::strerror(ENOSPC));
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << "a file that was there before was removed";
    std::remove(path.c_str());
  }
}

// Each output is one run's: while one run writes a file, another is
// refused it before anything in the file changes, and gets it once the
// first has closed it.
TEST(OutputLock, AFileAnotherRunWritesIsRefusedAndKeptWhole) {
  for (const Output& out : outputs()) {
    SCOPED_TRACE(out.name);
    const std::string path = temp_path(out.file);
    std::vector<uint8_t> before;
    {
      OutputFile holder(path);
      ASSERT_FALSE(holder.failed()) << holder.failure();
      const std::string bytes = "the other run's data";
      holder.put(bytes.data(), bytes.size());
      holder.end_record();
      holder.flush();
      before = file_bytes(path);
      EXPECT_EQ(out.write(path, 10), output_busy);
      EXPECT_EQ(file_bytes(path), before) << "the other run's file was changed";
    }
    EXPECT_EQ(out.write(path, 10), "");
    out.check_whole(path);
    std::remove(path.c_str());
  }
}

// A device is no one run's file: any number of outputs write to it.
TEST(OutputLock, ADeviceIsNotLocked) {
  OutputFile first("/dev/null");
  OutputFile second("/dev/null");
  EXPECT_FALSE(first.failed()) << first.failure();
  EXPECT_FALSE(second.failed()) << second.failure();
}

// A WAV file as a render that is killed leaves it: at every moment the
// disk holds the frames given up to within a second, and the header says
// how many it holds (never more), so the file reads back that far.
TEST(WavSink, TheFileOnTheDiskKeepsUpWithinASecond) {
  for (uint32_t rate : {8000u, 48000u}) {
    SCOPED_TRACE(rate);
    const std::string path = temp_path("live.wav");
    std::unique_ptr<AudioSink> sink = make_file_sink(path, rate);
    ASSERT_NE(sink, nullptr);
    std::vector<float> block(2 * 1024, 0.25f);  // the mixer's block
    uint64_t given = 0;
    while (given < 3 * uint64_t(rate) + rate / 2) {
      sink->write(block.data(), 1024);
      given += 1024;
      // The header and the file's size, as another process sees them.
      std::vector<uint8_t> bytes(wav_header_size);
      std::FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      const uint64_t held = (uint64_t(st.st_size) - wav_header_size) / wav_bytes_per_frame;
      const uint64_t said = le32(bytes, 76) / wav_bytes_per_frame;
      ASSERT_LE(said, held) << "after " << given << " frames";
      ASSERT_EQ(le32(bytes, 4), wav_header_size - 8 + said * wav_bytes_per_frame);
      ASSERT_LE(given - said, rate) << "the header is more than a second behind, after " << given << " frames";
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_GE(uint64_t(info.frames), given - rate);
    sf_close(f);
    sink->finish();
    EXPECT_EQ(file_bytes(path).size(), wav_header_size + given * wav_bytes_per_frame);
    std::remove(path.c_str());
  }
}

TEST(OutputFailure, WithRoomEveryOutputIsWholeAndSaysNothing) {
  for (const Output& out : outputs()) {
    SCOPED_TRACE(out.name);
    const std::string path = temp_path(std::string("whole_") + out.file);
    EXPECT_EQ(out.write(path, 100), "");
    out.check_whole(path);
    std::remove(path.c_str());
  }
}

TEST(OutputFailure, DevFullIsFoundOutWhenTheOutputIsMade) {
  EXPECT_EQ(make_file_sink("/dev/full", 48000), nullptr);
  DroCapture dro("/dev/full", false);
  EXPECT_FALSE(dro.ok());
  MidiCapture midi("/dev/full");
  EXPECT_FALSE(midi.ok());
  OutputFile file("/nonexistent-dir/x");
  EXPECT_NE(file.failure().find("No such file"), std::string::npos) << file.failure();
}

// Past 4 GiB of samples the header is RF64's, in the same 80 bytes: read
// back by libsndfile from a sparse file of that size (nothing is written
// but the header).
TEST(WavHeader, PlainWavUpTo4GiBThenRf64) {
  const uint64_t just_fits = 0xFFFFFFFEull - (wav_header_size - 8);
  EXPECT_FALSE(wav_needs_rf64(0));
  EXPECT_FALSE(wav_needs_rf64(just_fits));
  EXPECT_TRUE(wav_needs_rf64(just_fits + 4));
  struct Case {
    uint64_t data_bytes;
    int major_format;
  };
  for (Case c : {Case{4000, SF_FORMAT_WAV}, Case{just_fits - just_fits % 4, SF_FORMAT_WAV},
                 Case{5ull << 30, SF_FORMAT_RF64}, Case{(6ull << 30) + 4, SF_FORMAT_RF64}}) {
    SCOPED_TRACE(c.data_bytes);
    const std::string path = temp_path("big.wav");
    uint8_t h[wav_header_size];
    wav_header(h, 192000, c.data_bytes);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(h, 1, sizeof h, f), sizeof h);
    std::fclose(f);
    ASSERT_EQ(truncate(path.c_str(), off_t(wav_header_size + c.data_bytes)), 0);
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major_format);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 192000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(uint64_t(info.frames), c.data_bytes / 4);
    sf_close(in);
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace hostpc::test
