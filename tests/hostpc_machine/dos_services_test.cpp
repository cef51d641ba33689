// DOS services of the virtual PC: memory blocks, the program segment
// prefix with its command tail, and the file handles.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostpc/machine/memory.h"
#include "machine_fixture.h"
#include "support/param_name.h"

namespace {

using hostpc::Memory;

class DosTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    pc().memory.start_program({});
  }
};

// --- Memory blocks --------------------------------------------------------

TEST_F(DosTest, ProgramStartsWithAllMemoryAndAPlayerSizedRunFits) {
  uint16_t psp = prefix_segment();
  uint16_t segment = 0, largest = 0;
  // Everything is the program's: nothing else can be had.
  EXPECT_FALSE(dos_allocate(1, segment, largest));
  EXPECT_EQ(largest, 0);

  dos_resize_block(psp, 1104);
  EXPECT_EQ(pc().memory.block_size(psp), 1104);
  ASSERT_TRUE(dos_allocate(4096, segment, largest));
  EXPECT_EQ(segment, psp + 1104 + 1);  // right behind the program, after its control block
  // The whole 64 KB block is addressable and is not the program's memory.
  std::memset(far_address(segment, 0), 0xAB, 65536);
  EXPECT_EQ(*far_address(psp, 0), 0xCD);  // int 20h still at the prefix
  EXPECT_EQ(pc().memory.block_size(psp), 1104);
}

TEST_F(DosTest, FailedAllocationTellsTheLargestFreeBlock) {
  uint16_t psp = prefix_segment();
  dos_resize_block(psp, 0x100);
  uint16_t a, b, c, largest = 0;
  ASSERT_TRUE(dos_allocate(0x2000, a, largest));
  ASSERT_TRUE(dos_allocate(0x3000, b, largest));
  ASSERT_TRUE(dos_allocate(0x1000, c, largest));
  dos_free(b);  // a hole of 0x3000 between a and c
  uint16_t rest = pc().memory.largest_free_block();
  ASSERT_GT(rest, 0x3000);  // the top of memory is larger still

  uint16_t s;
  EXPECT_FALSE(dos_allocate(0xFFFF, s, largest));
  EXPECT_EQ(largest, rest);
  // First fit: a block that fits the hole goes there.
  ASSERT_TRUE(dos_allocate(0x2FFF, s, largest));
  EXPECT_EQ(s, b);
  // Freeing neighbours joins them into one block.
  dos_free(s);
  dos_free(a);
  dos_free(c);
  uint16_t total = pc().memory.largest_free_block();
  EXPECT_EQ(total, Memory::top_segment - (psp + 0x100) - 1);
}

TEST_F(DosTest, ResizeGrowsIntoFreeNeighbourOrFailsWithTheMost) {
  uint16_t psp = prefix_segment();
  dos_resize_block(psp, 0x100);
  uint16_t a, b, largest;
  ASSERT_TRUE(dos_allocate(0x100, a, largest));
  ASSERT_TRUE(dos_allocate(0x100, b, largest));
  // a cannot grow past b.
  EXPECT_FALSE(pc().memory.resize(a, 0x200, largest));
  EXPECT_EQ(largest, 0x100);
  dos_free(b);
  EXPECT_TRUE(pc().memory.resize(a, 0x200, largest));
  EXPECT_EQ(pc().memory.block_size(a), 0x200);
  // Shrinking gives the rest back.
  EXPECT_TRUE(pc().memory.resize(a, 0x10, largest));
  EXPECT_EQ(pc().memory.largest_free_block(), Memory::top_segment - (a + 0x10) - 1);
}

TEST_F(DosTest, FreeingWhatIsNoBlockFails) {
  EXPECT_FALSE(pc().memory.free(0x5000));
  EXPECT_EQ(pc().memory.block_size(0x5000), -1);
}

TEST_F(DosTest, FarAddressesFollowRealModeAddressing) {
  *far_address(0x1234, 0x0010) = 0x42;
  EXPECT_EQ(*far_address(0x1235, 0x0000), 0x42);
  // The top of the address space is still inside the memory array for a
  // 64 KB access (checked under AddressSanitizer).
  std::memset(far_address(0xFFFF, 0xFFFF), 0, 0x10000);
}

// --- The command tail ---------------------------------------------------

struct TailCase {
  std::vector<std::string> arguments;
  std::string text;  // what follows the length byte, before the carriage return
};

class CommandTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTailTest, ArgumentsJoinedBehindOneBlankEndedByCarriageReturn) {
  std::vector<uint8_t> tail = hostpc::command_tail(GetParam().arguments);
  const std::string& text = GetParam().text;
  ASSERT_EQ(tail.size(), text.size() + 2);
  EXPECT_EQ(tail[0], text.size());
  EXPECT_EQ(std::string(tail.begin() + 1, tail.end() - 1), text);
  EXPECT_EQ(tail.back(), 0x0D);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandTailTest,
                         ::testing::Values(TailCase{{}, ""}, TailCase{{"song.mid"}, " song.mid"},
                                           TailCase{{"two", "names"}, " two names"}, TailCase{{"  lead"}, "   lead"},
                                           TailCase{{std::string(200, 'x')}, " " + std::string(125, 'x')}),
                         // The arguments (their first 16 characters) and their length.
                         [](const testing::TestParamInfo<TailCase>& i) {
                           std::string joined;
                           for (const std::string& a : i.param.arguments) joined += (joined.empty() ? "" : " ") + a;
                           return param_name::of_text(joined.substr(0, 16)) + "_" + std::to_string(joined.size());
                         });

TEST(ProgramPrefix, HoldsTheTailAt80h) {
  hostpc::Pc pc;
  hostpc::attach_pc(&pc);
  pc.memory.start_program({"DEMO.MID"});
  uint8_t* psp = far_address(prefix_segment(), 0);
  EXPECT_EQ(psp[0x80], 9);
  EXPECT_EQ(std::memcmp(psp + 0x81, " DEMO.MID\r", 10), 0);
  hostpc::attach_pc(nullptr);
}

// --- Files ----------------------------------------------------------------

class FileTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    char name[] = "/tmp/hostpc_file_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes(250);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 250);
    close(fd);
    path_ = name;
  }
  void TearDown() override {
    std::remove(path_.c_str());
    MachineTest::TearDown();
  }
  std::string path_;
};

TEST_F(FileTest, ReadsComeInRequestedCountsUntilTheEnd) {
  uint16_t handle;
  ASSERT_TRUE(dos_open_read(path_.c_str(), handle));
  EXPECT_GE(handle, 5);
  uint8_t buffer[100];
  uint16_t got = 0;
  std::vector<uint16_t> counts;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(dos_read(handle, buffer, sizeof buffer, got));
    counts.push_back(got);
    if (i == 2) {
      EXPECT_EQ(buffer[49], 249);
    }
  }
  EXPECT_EQ(counts, (std::vector<uint16_t>{100, 100, 50, 0}));
  EXPECT_TRUE(dos_close(handle));
  EXPECT_FALSE(dos_close(handle));
  EXPECT_FALSE(dos_read(handle, buffer, 1, got));
}

TEST_F(FileTest, MissingFilesAndFoldersDoNotOpen) {
  uint16_t handle;
  EXPECT_FALSE(dos_open_read("/tmp/hostpc_no_such_file", handle));
  EXPECT_FALSE(dos_open_read("/tmp", handle));
  EXPECT_FALSE(dos_open_read("", handle));
}

// A FIFO (or any other file that is not a regular one) is refused without
// waiting for a writer: the open runs in a child with an alarm, which ends
// it when the open blocks.
TEST_F(FileTest, AFifoIsRefusedWithoutBlocking) {
  std::string fifo = path_ + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(5);
    uint16_t handle;
    _exit(dos_open_read(fifo.c_str(), handle) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::remove(fifo.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << "the open blocked";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the FIFO opened";
}

TEST_F(FileTest, NamesMatchWithoutRegardToCase) {
  std::string upper = path_;
  for (size_t i = upper.rfind('/') + 1; i < upper.size(); ++i) upper[i] = char(std::toupper(upper[i]));
  uint16_t handle;
  ASSERT_TRUE(dos_open_read(upper.c_str(), handle));
  EXPECT_TRUE(dos_close(handle));
}

TEST_F(FileTest, HandlesRunOutAtTheTableSize) {
  std::vector<uint16_t> handles;
  uint16_t h;
  while (handles.size() < 40 && dos_open_read(path_.c_str(), h)) handles.push_back(h);
  EXPECT_EQ(handles.size(), hostpc::DosFiles::handle_count - hostpc::DosFiles::first_handle);
  for (uint16_t x : handles) EXPECT_TRUE(dos_close(x));
}

TEST_F(DosTest, PrintStopsAtTheDollar) {
  testing::internal::CaptureStdout();
  dos_print("Playing ...\r\n$ not this");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Playing ...\r\n");
}

}  // namespace
