// The port log: one access a line, time in PIT ticks, port and value in hex.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "hostpc/outputs/port_log.h"
#include "machine_fixture.h"

namespace {

using PortLogTest = MachineTest;

TEST_F(PortLogTest, OneAccessALine) {
  std::string path = testing::TempDir() + "hostpc_port_log.txt";
  {
    hostpc::PortLog log(path);
    ASSERT_TRUE(log.ok());
    machine().set_watch(&log);
    // Each time is read just before the access it belongs to, so the expected text can be built
    // without knowing where the clock stands.
    uint64_t t1 = machine().now();
    port_out(0x388, 0xB0);
    uint64_t t2 = machine().now();
    port_in(0x389);  // nothing there
    port_out(0x20, 0x0B);
    // The machine was handed a pointer to a local, so it is detached before the log goes out of
    // scope.
    machine().set_watch(nullptr);
    // The file is read while the log still exists, so finishing must already have put every line
    // into it.
    log.finish();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A read of a port with nothing behind it gives ff, and the write after it stands one tick
    // later.
    EXPECT_EQ(text.str(), std::to_string(t1) + " out 388 b0\n" + std::to_string(t2) + " in 389 ff\n" +
                              std::to_string(t2 + 1) + " out 20 0b\n");
  }
  std::remove(path.c_str());
}

TEST(PortLogFile, ReportsAFileThatCannotBeWritten) {
  hostpc::PortLog log("/nonexistent-folder/log.txt");
  EXPECT_FALSE(log.ok());
}

}  // namespace
