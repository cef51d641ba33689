// Broken and foreign images: every one starts or is refused, plays to its
// end in a bounded number of steps, and is never read outside. Each image
// is copied into a heap block of exactly its size, so that AddressSanitizer
// catches a read past its end.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image at the very end of its own heap block.
class ExactImage {
 public:
  explicit ExactImage(const Bytes& bytes, size_t length)
      : length_(length > max_image_length ? max_image_length : length), bytes_(new uint8_t[length_]) {
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length_), bytes_.get());
  }
  const uint8_t* data() const { return bytes_.get(); }
  uint16_t length() const { return static_cast<uint16_t>(length_); }

 private:
  size_t length_;
  std::unique_ptr<uint8_t[]> bytes_;
};

class Malformed : public EngineTest {
 protected:
  // Starts the image and steps it to its end; false when it did not end
  // within `limit` steps. Songs never send system messages to a driver.
  bool play_bounded(const ExactImage& image, unsigned limit, bool* started = nullptr) {
    SetUp();
    start_song(image.data(), image.length(), 1);
    if (started) *started = engine.playing;
    step_to_end(limit);
    for (size_t i = 1; i < test::received.size(); ++i) EXPECT_LT(test::received[i].status, 0xF0);
    return !engine.playing;
  }
};

const Bytes small_smf = test::smf(
    1, 96,
    {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7, 0x00, 0xFF, 0x01, 0x02,
      'h',  'i',  0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x3C, 0x00, 0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00},
     {0x10, 0x91, 0x40, 0x40, 0x10, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
const Bytes small_cmf = test::cmf(120, 120, 2,
                                  {0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C, 0x7F, 0x20, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});

TEST_F(Malformed, EveryTruncationOfASmallSongIsSafe) {
  for (const Bytes* song : {&small_smf, &small_cmf}) {
    for (size_t n = 0; n <= song->size(); ++n) {
      SCOPED_TRACE(testing::Message() << (song == &small_smf ? "SMF" : "CMF") << " cut at " << n);
      ExactImage image(*song, n);
      bool started = false;
      EXPECT_TRUE(play_bounded(image, 10000, &started));
      // A cut SMF starts once its header is inside (it plays the tracks
      // whose chunks begin inside); a cut CMF once its music offset is in
      // the image (the instruments that fit are taken).
      const size_t needed = song == &small_smf ? 14 : 40 + 32 + 1;
      EXPECT_EQ(started, n >= needed);
    }
  }
}

TEST_F(Malformed, BrokenImagesStartOrAreRefusedAndEnd) {
  struct Case {
    const char* name;
    Bytes image;
    bool starts;
    std::vector<test::Received> messages;  // after the start message
  };
  auto track = [](Bytes events) { return test::smf(0, 96, {events}); };
  Bytes chunk_past_end = test::smf(1, 96, {{0x00, 0xFF, 0x2F, 0x00}, {0x00, 0xFF, 0x2F, 0x00}});
  chunk_past_end[14 + 7] = 0x40;  // the second chunk header would be far past the end
  Bytes chunk_overlaps = test::smf_with_count(2, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
  chunk_overlaps[14 + 7] = 0xF8;  // the chunk reaches past the image: the walk ends there
  Bytes second_chunk_not_a_track = test::smf(1, 96, {{0x00, 0xFF, 0x2F, 0x00}, {0x00, 0x90, 0x3C, 0x40}});
  second_chunk_not_a_track[14 + 12 + 3] = 'X';  // "MTrX" inside the image: a chunk of another type
  Bytes second_chunk_no_type = second_chunk_not_a_track;
  second_chunk_no_type[14 + 12] = 0x00;  // "\0TrX": no chunk type at all
  Bytes cmf_instruments_past_end = test::cmf(96, 120, 2, {0x00, 0xFF, 0x2F, 0x00});
  cmf_instruments_past_end[36] = 200;
  Bytes cmf_instrument_offset_past_end = small_cmf;
  cmf_instrument_offset_past_end[7] = 0x10;
  Bytes cmf_music_past_end = small_cmf;
  cmf_music_past_end[8] = static_cast<uint8_t>(small_cmf.size());
  Bytes cmf_music_far = small_cmf;
  cmf_music_far[9] = 0xFF;
  Bytes cmf_no_end = test::cmf(96, 120, 0, {0x00, 0xC0, 0x01});
  Bytes cmf_many_instruments = test::cmf(96, 120, 130, {0x00, 0xFF, 0x2F, 0x00});

  using test::message;
  const std::vector<Case> cases = {
      // clang-format off
      {"chunk header past the end: the first track plays", chunk_past_end, true, {}},
      {"declared track missing after a long chunk: the first plays", chunk_overlaps, true,
       {message(0x90, {0x3C, 0x40})}},
      {"a chunk of another type is skipped, and is no track", second_chunk_not_a_track, true, {}},
      {"a chunk header without a chunk type", second_chunk_no_type, false, {}},
      {"no end of track", track({0x00, 0x90, 0x3C, 0x40}), true, {message(0x90, {0x3C, 0x40})}},
      {"unterminated delta at the end", track({0x00, 0x90, 0x3C, 0x40, 0x81, 0x82}), true,
       {message(0x90, {0x3C, 0x40})}},
      {"endless delta bytes", track(Bytes(300, 0x80)), true, {}},
      {"sysex length past the end", track({0x00, 0xF0, 0x7F, 0x01, 0x02}), true, {}},
      {"sysex length unterminated", track({0x00, 0xF0, 0x81}), true, {}},
      {"meta length past the end", track({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 0x00}), true, {}},
      {"meta type at the end", track({0x00, 0xFF}), true, {}},
      {"tempo cut short", track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1}), true, {}},
      {"system common past the end", track({0x00, 0xF2, 0x01}), true, {}},
      {"note cut short", track({0x00, 0xC1, 0x01, 0x00, 0x91, 0x3C}), true, {message(0xC1, {0x01})}},
      {"running status cut short", track({0x00, 0x92, 0x3C, 0x40, 0x00, 0x3E}), true,
       {message(0x92, {0x3C, 0x40})}},
      {"CMF instrument count past the end", cmf_instruments_past_end, true, {}},
      {"CMF instrument offset past the end", cmf_instrument_offset_past_end, true,
       {message(0xC0, {0x01}), message(0x90, {0x3C, 0x7F}), message(0x90, {0x3C, 0x00})}},
      {"CMF music offset at the end", cmf_music_past_end, false, {}},
      {"CMF music offset far past the end", cmf_music_far, false, {}},
      {"CMF music without end of track", cmf_no_end, true, {message(0xC0, {0x01})}},
      {"CMF with 130 instruments", cmf_many_instruments, true, {}},
      {"CMF header cut short", Bytes{'C', 'T', 'M', 'F', 1, 1, 40, 0}, false, {}},
      {"SMF header cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1}, false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactImage image(c.image, c.image.size());
    bool started = false;
    EXPECT_TRUE(play_bounded(image, 10000, &started));
    EXPECT_EQ(started, c.starts);
    ASSERT_EQ(test::received.empty(), !c.starts);
    std::vector<test::Received> after_start;
    if (c.starts) after_start.assign(test::received.begin() + 1, test::received.end());
    EXPECT_EQ(after_start, c.messages) << test::describe(test::received);
  }
}

// The reads stop at `length` even when the buffer is longer: bytes past it
// would be note-ons if they were read.
TEST_F(Malformed, LengthBoundsReadsInsideALargerBuffer) {
  Bytes song = test::smf(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00}});
  const size_t length = song.size();
  song.insert(song.end(), {0x93, 0x11, 0x22, 0x00, 0xFF, 0x2F, 0x00});
  start_song(song.data(), static_cast<uint16_t>(length), 1);
  step_to_end(100);
  EXPECT_FALSE(engine.playing);
  EXPECT_EQ(test::received.back(), test::message(0x90, {0x3C, 0x40}));
}

void collect_files(const std::string& dir, std::vector<std::string>& files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "README.md") continue;
    std::string path = dir + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode))
      collect_files(path, files);
    else if (S_ISREG(info.st_mode))
      files.push_back(path);
  }
  closedir(d);
}

Bytes read_file(const std::string& path) {
  Bytes bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
  }
  return bytes;
}

// Every song file of the shared test data, well-formed or not, plays to its
// end (within an hour of steps) without a read outside its image.
TEST_F(Malformed, EveryTestDataFilePlaysSafely) {
  if (!testdata::present()) GTEST_SKIP() << testdata::missing();
  const std::string root = testdata::folder().string();
  std::vector<std::string> files;
  collect_files(root, files);
  ASSERT_FALSE(files.empty());
  size_t started = 0, ended = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Bytes bytes = read_file(path);
    ExactImage image(bytes, bytes.size());
    bool was_started = false;
    bool did_end = play_bounded(image, 2100000, &was_started);
    started += was_started;
    ended += was_started && did_end;
    // The well-formed songs start and end by themselves (a foreign chunk
    // before the first "MTrk" is skipped). (A version 1.0 CMF header,
    // whose bytes 36-37 are no instrument count, starts with the records
    // that fit in the file.)
    if (path.find("malformed") == std::string::npos) {
      EXPECT_TRUE(was_started);
    }
    EXPECT_TRUE(did_end);
  }
  std::printf("[          ] %zu files, %zu started, %zu of those ended by themselves\n", files.size(), started, ended);
}

}  // namespace
