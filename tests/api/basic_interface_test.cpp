// The BASIC-callable entry layer: by-reference arguments, string
// descriptors and far addresses, all in the recording platform's memory.
#include <unistd.h>

#include <cstring>
#include <string>

#include "basic_fixture.h"
#include "drivers/mpu_driver.h"

namespace {

using recording::Op;

// A compiled BASIC program's data in DGROUP, as its run-time lays it out,
// run in the scratch folder (the file names are relative to it).
class BasicTest : public test::BasicApiTest {
 protected:
  void SetUp() override {
    BasicApiTest::SetUp();
    ASSERT_EQ(getcwd(previous_folder_, sizeof previous_folder_), previous_folder_);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_folder_), 0);
    ApiTest::TearDown();
  }

  // A string: characters at `characters`, descriptor at `descriptor`.
  static basic_near string(uint16_t descriptor, uint16_t characters, const std::string& text) {
    std::memcpy(at(characters), text.data(), text.size());
    set_word(descriptor, static_cast<uint16_t>(text.size()));
    set_word(static_cast<uint16_t>(descriptor + 2), characters);
    return descriptor;
  }
  // An array descriptor whose first four bytes point at segment:offset.
  static basic_near array(uint16_t descriptor, uint16_t segment, uint16_t offset) {
    set_word(descriptor, offset);
    set_word(static_cast<uint16_t>(descriptor + 2), segment);
    return descriptor;
  }

  char previous_folder_[4096];
};

TEST_F(BasicTest, NameOfLength8IsCopiedWithAZeroAndTheFileLoadsIntoTheArray) {
  std::vector<uint8_t> song = test::two_quarter_song();
  make_file("SONG.MID", song);
  basic_near name = string(0x100, 0x200, "SONG.MIDxyz");
  // The characters xyz stay in memory right behind the name, so a copy that ignored the length
  // would pick them up.
  set_word(0x100, 8);  // only the first 8 characters belong to the string
  basic_near buffer = array(0x300, array_segment, 0x0010);
  music_load_file(name, buffer);
  // Nine bytes are compared so that the terminating zero is checked too.
  EXPECT_EQ(std::memcmp(api::file_name(), "SONG.MID", 9), 0);
  EXPECT_EQ(std::memcmp(far_address(array_segment, 0x0010), song.data(), song.size()), 0);
  // The bytes just before and just after the image: the song has 35 bytes, so it fills 0x0010 to
  // 0x0032 and 0x0033 must still hold the filler.
  EXPECT_EQ(*far_address(array_segment, 0x000F), untouched);
  EXPECT_EQ(*far_address(array_segment, static_cast<uint16_t>(0x0010 + song.size())), untouched);

  // The same far address given to music_play: the song plays from there,
  // bounded by the bytes the load read.
  music_init();
  music_play(integer(0x400, 1), buffer);
  EXPECT_TRUE(engine.playing);
  EXPECT_EQ(engine.song_image, far_address(array_segment, 0x0010));
  EXPECT_EQ(engine.song_length, song.size());
  music_stop();
}

TEST_F(BasicTest, NameOfLength0OpensNothingAndReportsNothing) {
  make_file("SONG.MID", test::two_quarter_song());
  basic_near name = string(0x100, 0x200, "");
  music_load_file(name, array(0x300, array_segment, 0));
  // The empty name does replace the stored one, although no file is read.
  EXPECT_STREQ(api::file_name(), "");
  EXPECT_EQ(count_of(Op::read_file), 0u);
  EXPECT_EQ(*far_address(array_segment, 0), untouched);
}

TEST_F(BasicTest, ZeroByteInsideTheNameCutsItAtTheOpen) {
  make_file("SONG", {0x11, 0x22});
  // The explicit length of 8 keeps the zero and the three letters behind it; built from the
  // literal alone, the string would end at SONG.
  basic_near name = string(0x100, 0x200, std::string("SONG\0MID", 8));
  music_load_file(name, array(0x300, array_segment, 0));
  // All eight characters and the terminator are copied. The cut comes later, when the name is used
  // as a C string and finds the file SONG.
  EXPECT_EQ(std::memcmp(api::file_name(), "SONG\0MID\0", 9), 0);
  EXPECT_EQ(*far_address(array_segment, 0), 0x11);
  EXPECT_EQ(*far_address(array_segment, 1), 0x22);
  EXPECT_EQ(*far_address(array_segment, 2), untouched);
}

TEST_F(BasicTest, NameOf70CharactersIsNotTaken) {
  std::string name70(70, 'n');
  make_file(name70, {1});
  // Both files exist and differ in content: a name shortened to 69 characters instead of refused
  // would load the 2 and fail the check for untouched memory.
  make_file(name70.substr(0, 69), {2});
  music_load_file(string(0x100, 0x200, name70), array(0x300, array_segment, 0));
  EXPECT_EQ(count_of(Op::open_file), 0u);
  EXPECT_EQ(*far_address(array_segment, 0), untouched);
  music_load_file(string(0x100, 0x200, name70.substr(0, 69)), array(0x300, array_segment, 0));
  EXPECT_EQ(*far_address(array_segment, 0), 2);
}

TEST_F(BasicTest, QueriesWriteTheirVariableAndNothingBeside) {
  std::vector<uint8_t> song = test::two_quarter_song();
  std::memcpy(far_address(array_segment, 0), song.data(), song.size());
  music_init();
  music_get_volume(0x500);
  EXPECT_EQ(word(0x500), 127);
  EXPECT_EQ(*at(0x4FF), untouched);
  EXPECT_EQ(*at(0x502), untouched);

  music_set_volume(integer(0x510, 300));
  music_get_volume(0x500);
  EXPECT_EQ(word(0x500), 44);
  EXPECT_EQ(word(0x510), 300);  // an input stays as it was

  music_play(integer(0x520, 0xFFFF), array(0x530, array_segment, 0));
  EXPECT_EQ(engine.repeat_count, 0xFFFF);
  music_set_tempo(integer(0x560, 60));
  EXPECT_EQ(engine.us_per_tick, 10416);
  struct Query {
    const char* name;
    void (*query)(basic_near);
    uint16_t variable, value;
  };
  for (const Query& q :
       {Query{"position", music_get_position, 0x540, 1}, Query{"division", music_get_division, 0x550, 96},
        Query{"tempo", music_get_tempo, 0x570, 60}, Query{"seconds", music_get_seconds, 0x580, 0}}) {
    SCOPED_TRACE(q.name);
    q.query(q.variable);
    EXPECT_EQ(word(q.variable), q.value);
  }

  music_set_transpose(integer(0x590, 0xFFFD));
  EXPECT_EQ(static_cast<uint8_t>(engine.current_driver->transpose), 0xFD);

  music_stop();
  music_get_position(0x540);
  EXPECT_EQ(word(0x540), 0);
}

TEST_F(BasicTest, SwitchesReturnTheirResultAsAFunction) {
  EXPECT_EQ(music_use_opl3(), -1);  // before music_init
  fit_mpu401();
  music_init();
  EXPECT_EQ(music_use_mpu401(), 0);
  EXPECT_EQ(engine.current_driver, &mpu_driver.driver);
  EXPECT_EQ(music_use_opl3(), -1);  // no FM chip answers
  EXPECT_EQ(music_use_default(), 0);
  music_close();
  EXPECT_EQ(get_timer_vector(), recording::machine_timer_handler());
}

TEST_F(BasicTest, MessageIsReadNoFurtherThanTheEndOfConventionalMemory) {
  fit_mpu401();
  music_init();
  ASSERT_EQ(music_use_mpu401(), 0);
  // A note-on in the last three bytes below 0xA000:0000, and running-status
  // data with its terminator just above it, which must not be read.
  uint8_t* last = far_address(0x9FFF, 0x000D);
  // 0x9FFF:000D is linear 0x9FFF0 + 0xD = 0x9FFFD, so these bytes fill 0x9FFFD to 0x9FFFF and the
  // next address is 0xA0000.
  last[0] = 0x90;
  last[1] = 0x3C;
  last[2] = 0x40;
  uint8_t* above = far_address(0xA000, 0);
  above[0] = 0x3E;
  above[1] = 0x40;
  above[2] = 0x00;
  // Drops what the switch to the MPU-401 logged, so that the comparison sees just the bytes of the
  // message.
  recording::clear_log();
  music_send(array(0x600, 0x9FFF, 0x000D));
  // Reading on would have added a second note, 0x90 0x3E 0x40.
  EXPECT_EQ(mpu_data_written(), (std::vector<uint8_t>{0x90, 0x3C, 0x40}));

  // The same message lower down goes on to its terminator.
  uint8_t* low = far_address(0x4000, 0);
  const uint8_t message[] = {0x90, 0x3C, 0x40, 0x3E, 0x40, 0x00};
  std::memcpy(low, message, sizeof message);
  recording::clear_log();
  music_send(array(0x600, 0x4000, 0));
  // The second note has no status byte in the message; the driver sends it with the 0x90 repeated.
  EXPECT_EQ(mpu_data_written(), (std::vector<uint8_t>{0x90, 0x3C, 0x40, 0x90, 0x3E, 0x40}));
}

TEST_F(BasicTest, EveryEntryPointIsOneFarCallWhereATickComesIn) {
  fit_mpu401();
  std::vector<uint8_t> song = test::two_quarter_song();
  std::memcpy(far_address(array_segment, 0), song.data(), song.size());
  make_file("SONG.MID", song);
  const uint8_t message[] = {0x90, 0x3C, 0x40, 0x00};
  std::memcpy(far_address(array_segment, 0x8000), message, sizeof message);
  const basic_near name = string(0x100, 0x110, "SONG.MID");
  const basic_near buffer = array(0x120, array_segment, 0x1000);
  const basic_near song_array = array(0x130, array_segment, 0);
  const basic_near message_array = array(0x140, array_segment, 0x8000);
  const basic_near plays = integer(0x150, 0xFFFF);
  const basic_near value = integer(0x160, 100);
  music_init();
  music_play(plays, song_array);
  const std::pair<const char*, std::function<void()>> entries[] = {
      {"music_init", [] { music_init(); }},
      {"music_load_file", [&] { music_load_file(name, buffer); }},
      {"music_play", [&] { music_play(plays, song_array); }},
      {"music_get_seconds", [] { music_get_seconds(0x200); }},
      {"music_get_volume", [] { music_get_volume(0x200); }},
      {"music_set_volume", [&] { music_set_volume(value); }},
      {"music_get_tempo", [] { music_get_tempo(0x200); }},
      {"music_set_tempo", [&] { music_set_tempo(value); }},
      {"music_get_position", [] { music_get_position(0x200); }},
      {"music_get_division", [] { music_get_division(0x200); }},
      {"music_send", [&] { music_send(message_array); }},
      {"music_set_transpose", [&] { music_set_transpose(value); }},
      {"music_use_mpu401", [] { music_use_mpu401(); }},
      {"music_use_default", [] { music_use_default(); }},
      {"music_use_opl3", [] { music_use_opl3(); }},
      {"music_release_opl3", [] { music_release_opl3(); }},
      {"music_set_loop", [&] { music_set_loop(value, value, value); }},
      {"music_end_loop", [] { music_end_loop(); }},
      {"music_get_loops", [] { music_get_loops(0x200); }},
      {"music_get_marker", [&] { music_get_marker(0x200, name); }},
      {"music_get_transpose", [] { music_get_transpose(0x200); }},
      {"music_stop", [] { music_stop(); }},
      {"music_close", [] { music_close(); }},
  };
  for (const auto& [entry, call] : entries) {
    SCOPED_TRACE(entry);
    expect_far_call_first(call);
    if (std::string(entry) != "music_close") music_init();
  }
}

// The game entry points by reference: the marker's text into a
// fixed-length string's characters, padded with spaces; the loop's
// points, its passes and its result; the counts and the transposition
// written to their variables.
TEST_F(BasicTest, MarkerLoopAndTransposeByReference) {
  // Division 96: marker "intro" at 0, a note to tick 96, the end at 192.
  const std::vector<uint8_t> song = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,
                                     1,    0,    96,   'M',  'T',  'r',  'k',  0,    0,    0,    22,
                                     0x00, 0xFF, 0x06, 5,    'i',  'n',  't',  'r',  'o',  0x00, 0x90,
                                     0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x60, 0xFF, 0x2F, 0x00};
  std::memcpy(far_address(array_segment, 0), song.data(), song.size());
  const basic_near song_array = array(0x130, array_segment, 0);
  const basic_near plays = integer(0x150, 1);
  music_init();
  music_set_transpose(integer(0x160, 0xFFFD));
  music_get_transpose(0x170);
  EXPECT_EQ(word(0x170), 0xFFFD);
  music_set_transpose(integer(0x160, 0));
  music_play(plays, song_array);
  recording::fire_timer();
  const basic_near text = string(0x180, 0x190, "12345678");  // a string of 8
  music_get_marker(0x1A0, text);
  EXPECT_EQ(word(0x1A0), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(0x190)), 8), "intro   ");
  EXPECT_EQ(at(0x198)[0], untouched);
  const basic_near short_text = string(0x180, 0x190, "ab");
  music_get_marker(0x1A0, short_text);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(0x190)), 3), "int");  // two written
  // Units 0 to 12 (ticks 0 to 96) once: the start already passed is refused.
  EXPECT_EQ(music_set_loop(integer(0x1B0, 0), integer(0x1B2, 12), integer(0x1B4, 1)), -1);
  EXPECT_EQ(music_set_loop(integer(0x1B0, 6), integer(0x1B2, 12), integer(0x1B4, 1)), 0);
  for (int i = 0; i < 2000 && engine.in_playback; ++i) recording::fire_timer();
  music_get_loops(0x1C0);
  EXPECT_EQ(word(0x1C0), 1);
}

}  // namespace
