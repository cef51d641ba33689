// What the tests of both entry layers share: the library at power-on on a
// fresh recording platform, devices that answer or not, a small playable
// song, and a scratch folder for files to load.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "api/core/file_loader.h"
#include "driver_set/driver_set.h"
#include "engine/engine_state.h"
#include "support/recording/recording.h"

namespace test {

// Format 0, division 96: a note on channel 1 held for two quarters, then
// the end of the track.
inline std::vector<uint8_t> two_quarter_song() {
  return {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0, 0, 1, 0, 96,  //
          'M',  'T',  'r',  'k',  0,    0,    0,    13,                          //
          0x00, 0x90, 0x3C, 0x40, 0x81, 0x40, 0x80, 0x3C, 0x00,                  //
          0x00, 0xFF, 0x2F, 0x00};
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    library_power_on();
    api::file_loader_power_on();
    char pattern[] = "/tmp/mlapiXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(folder_.c_str());
  }

  // The FM chip's status port reads 0 (a chip answers both probes) or 0xFF.
  static void fit_fm_chip(bool fitted) { recording::set_port_value(0x388, fitted ? 0x00 : 0xFF); }
  // An MPU-401 that is always ready and acknowledges every command.
  static void fit_mpu401() {
    recording::set_port_value(0x331, 0x3F);
    recording::set_port_value(0x330, 0xFE);
  }
  // Data bytes written to the MPU-401 (port 0x330) since the log was cleared.
  static std::vector<uint8_t> mpu_data_written() {
    std::vector<uint8_t> bytes;
    for (const recording::Event& e : recording::port_log())
      if (e.op == recording::Op::port_out && e.port == 0x330) bytes.push_back(e.value);
    return bytes;
  }
  static unsigned count_of(recording::Op op) {
    unsigned n = 0;
    for (const recording::Event& e : recording::log()) n += e.op == op;
    return n;
  }

  // An entry point enters the library through one far call, before any
  // work of its own, so a tick due at the call comes in before the entry
  // point looks at anything (a host that only polls the library still sees
  // time move).
  static void expect_far_call_first(const std::function<void()>& call) {
    recording::clear_log();
    call();
    ASSERT_FALSE(recording::log().empty());
    EXPECT_EQ(recording::log().front().op, recording::Op::far_call);
    EXPECT_EQ(count_of(recording::Op::far_call), 1u);

    recording::clear_log();
    recording::fire_timer_at_operation(1);
    call();
    const std::vector<recording::Event>& log = recording::log();
    size_t far_call = 0;
    while (far_call < log.size() && log[far_call].op != recording::Op::far_call) ++far_call;
    ASSERT_LT(far_call, log.size());
    const recording::Event acknowledge{recording::Op::port_out, 0x20, 0x20};
    EXPECT_NE(std::find(log.begin(), log.begin() + long(far_call), acknowledge), log.begin() + long(far_call))
        << "the tick came in at the far call";
  }

  // A file of `bytes` in the scratch folder; returns its path.
  std::string make_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = folder_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  // A path in the scratch folder exactly `length` characters long.
  std::string path_of_length(size_t length) const {
    std::string path = folder_ + "/";
    path.append(length - path.size(), 'n');
    return path;
  }

  std::string folder_;
  std::vector<std::string> files_;
};

}  // namespace test
