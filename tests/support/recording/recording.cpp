// The recording stand-in for the PC: every platform operation is logged in
// call order; port reads are answered from scripts; the timer interrupt is
// entered when a test asks for it.
//
// Order inside every operation: first the operation hook (if any), then a
// pending tick (fire_timer_at_operation) if it is due, then the operation
// itself, which logs itself before it has side effects on other code (the
// port writer, the passed-on handler, the thrown ProgramExit).
#include "support/recording/recording.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "platform/command_tail.h"
#include "hostpc/machine/memory_blocks.h"

namespace recording {
namespace {

constexpr uint16_t prefix_seg = 0x0FF0;
// The first control block lies right behind the 256-byte prefix, as if
// the program were its prefix only (its own block is not modelled).
constexpr uint16_t first_control_block = 0x1000;
constexpr uint16_t default_memory_top = 0xA000;  // 640 KB of conventional memory
// The real-mode address space reaches 0xFFFF:0xFFFF = 0x10FFEF; 128 KB
// beyond 1 MB keep any 64 KB access from any segment:offset inside it.
constexpr uint32_t memory_size = 0x100000 + 0x20000;
constexpr uint16_t first_file_handle = 5;  // 0-4 are DOS's standard handles

struct PortAnswer {
  std::deque<uint8_t> script;
  std::function<uint8_t()> reader;
  uint8_t constant = 0xFF;
};

void machine_tick();

// Whether anything may have written the memory since it was last cleared
// (every access goes through memory() or blocks()), so reset() clears it
// only then.
bool memory_touched = true;

// The memory without marking it touched.
uint8_t* memory_bytes() {
  static uint8_t bytes[memory_size];
  return bytes;
}

uint8_t* memory() {
  memory_touched = true;
  return memory_bytes();
}

struct Machine {
  std::vector<Event> log;
  std::map<uint16_t, PortAnswer> ports;
  std::function<void(uint16_t, uint8_t)> writer;
  std::function<void()> hook;
  bool in_hook = false;
  unsigned pending_tick = 0;  // operations until a tick is delivered; 0 = none
  InterruptHandler vector = machine_tick;
  bool interrupts = true;
  unsigned machine_calls = 0;
  std::deque<uint16_t> keys;
  std::map<uint16_t, std::FILE*> files;
  uint16_t next_handle = first_file_handle;
  // Only reset() writes its first control block without marking the
  // memory touched: it writes the same bytes after every clearing.
  hostpc::MemoryBlocks blocks{memory_bytes(), first_control_block, default_memory_top};
  std::string printed;
};

Machine& machine() {
  static Machine m;
  return m;
}

hostpc::MemoryBlocks& blocks() {
  memory_touched = true;
  return machine().blocks;
}

void machine_tick() {
  ++machine().machine_calls;
  port_out(0x20, 0x20);
}

// Runs at the start of every platform operation.
void operation_boundary() {
  Machine& m = machine();
  if (m.hook && !m.in_hook) {
    // Operations made by the hook itself (for instance through a tick it
    // fires) do not re-enter it.
    m.in_hook = true;
    m.hook();
    m.in_hook = false;
  }
  if (m.pending_tick > 1) {
    --m.pending_tick;
  } else if (m.pending_tick == 1 && m.interrupts) {
    m.pending_tick = 0;
    fire_timer();
  }
}

void record(Op op, uint16_t port = 0, uint8_t value = 0) { machine().log.push_back(Event{op, port, value}); }

void close_all_files() {
  for (auto& [handle, file] : machine().files) std::fclose(file);
  machine().files.clear();
}

}  // namespace

void (*program_end)() = nullptr;

void reset() {
  Machine& m = machine();
  close_all_files();
  m.log.clear();
  m.ports.clear();
  m.writer = nullptr;
  m.hook = nullptr;
  m.in_hook = false;
  m.pending_tick = 0;
  m.vector = machine_tick;
  m.interrupts = true;
  m.machine_calls = 0;
  m.keys.clear();
  program_end = nullptr;
  m.next_handle = first_file_handle;
  m.printed.clear();
  if (memory_touched) {
    std::memset(memory_bytes(), 0, memory_size);
    memory_touched = false;
  }
  m.blocks.set_top(default_memory_top);
}

const std::vector<Event>& log() { return machine().log; }
void clear_log() { machine().log.clear(); }

std::vector<Event> port_log() {
  std::vector<Event> ports;
  for (const Event& e : machine().log)
    if (e.op == Op::port_out || e.op == Op::port_in) ports.push_back(e);
  return ports;
}

void set_port_value(uint16_t port, uint8_t value) { machine().ports[port].constant = value; }

void script_port(uint16_t port, std::initializer_list<uint8_t> values) {
  auto& script = machine().ports[port].script;
  script.insert(script.end(), values.begin(), values.end());
}

void set_port_reader(uint16_t port, std::function<uint8_t()> reader) {
  machine().ports[port].reader = std::move(reader);
}

void set_port_writer(std::function<void(uint16_t port, uint8_t value)> writer) { machine().writer = std::move(writer); }

void fire_timer() {
  InterruptHandler handler = machine().vector;
  if (handler) handler();
}

void fire_timer_at_operation(unsigned n) { machine().pending_tick = n == 0 ? 1 : n; }

void set_operation_hook(std::function<void()> hook) { machine().hook = std::move(hook); }

InterruptHandler machine_timer_handler() { return machine_tick; }
unsigned machine_handler_calls() { return machine().machine_calls; }
bool interrupts_enabled() { return machine().interrupts; }

void push_key(uint16_t key) { machine().keys.push_back(key); }

void set_command_tail(const std::string& text) {
  write_command_tail(far_address(prefix_seg, command_tail_offset), text);
}

std::string printed_text() { return machine().printed; }

void set_memory_top(uint16_t segment) { blocks().set_top(segment); }

}  // namespace recording

// --- The platform operations ------------------------------------------------

using recording::Op;
using recording::operation_boundary;
using recording::record;

void port_out(uint16_t port, uint8_t value) {
  operation_boundary();
  record(Op::port_out, port, value);
  auto& writer = recording::machine().writer;
  if (writer) writer(port, value);
}

uint8_t port_in(uint16_t port) {
  operation_boundary();
  uint8_t value = 0xFF;
  auto& ports = recording::machine().ports;
  auto it = ports.find(port);
  if (it != ports.end()) {
    recording::PortAnswer& answer = it->second;
    if (!answer.script.empty()) {
      value = answer.script.front();
      answer.script.pop_front();
    } else if (answer.reader) {
      value = answer.reader();
    } else {
      value = answer.constant;
    }
  }
  record(Op::port_in, port, value);
  return value;
}

void disable_interrupts() {
  operation_boundary();
  record(Op::disable_interrupts);
  recording::machine().interrupts = false;
}

void enable_interrupts() {
  operation_boundary();
  record(Op::enable_interrupts);
  recording::machine().interrupts = true;
}

InterruptHandler get_timer_vector() {
  operation_boundary();
  record(Op::get_timer_vector);
  return recording::machine().vector;
}

void set_timer_vector(InterruptHandler handler) {
  operation_boundary();
  record(Op::set_timer_vector);
  recording::machine().vector = handler;
}

void pass_tick_on(InterruptHandler previous) {
  operation_boundary();
  record(Op::pass_tick_on);
  if (previous) previous();
}

bool dos_open_read(const char* name, uint16_t* handle) {
  operation_boundary();
  record(Op::open_file);
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return false;
  auto& m = recording::machine();
  const uint16_t opened = m.next_handle++;
  m.files[opened] = file;
  if (handle != nullptr) *handle = opened;
  return true;
}

bool dos_read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* bytes_read) {
  operation_boundary();
  record(Op::read_file, handle);
  auto& files = recording::machine().files;
  auto it = files.find(handle);
  if (it == files.end()) return false;
  size_t got = std::fread(buffer, 1, count, it->second);
  if (got < count && std::ferror(it->second)) return false;
  if (bytes_read != nullptr) *bytes_read = static_cast<uint16_t>(got);
  return true;
}

bool dos_close(uint16_t handle) {
  operation_boundary();
  record(Op::close_file, handle);
  auto& files = recording::machine().files;
  auto it = files.find(handle);
  if (it == files.end()) return false;
  std::fclose(it->second);
  files.erase(it);
  return true;
}

void dos_print(const char* text) {
  operation_boundary();
  record(Op::print);
  const char* dollar = std::strchr(text, '$');
  recording::machine().printed.append(text, dollar ? static_cast<std::size_t>(dollar - text) : std::strlen(text));
}

void dos_resize_block(uint16_t segment, uint16_t paragraphs) {
  operation_boundary();
  record(Op::resize_block, paragraphs);
  // A block dos_allocate did not hand out (the program's own) is not
  // modelled: nothing changes.
  uint16_t largest;
  recording::blocks().resize(segment, paragraphs, largest);
}

bool dos_allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest_free) {
  operation_boundary();
  record(Op::allocate_block, paragraphs);
  uint16_t got = 0;
  uint16_t largest = 0;
  const bool allocated = recording::blocks().allocate(paragraphs, recording::prefix_seg, got, largest);
  if (allocated && segment != nullptr) *segment = got;
  if (!allocated && largest_free != nullptr) *largest_free = largest;
  return allocated;
}

void dos_free(uint16_t segment) {
  operation_boundary();
  record(Op::free_block, segment);
  recording::blocks().free(segment);
}

[[noreturn]] void dos_exit(uint8_t code) {
  operation_boundary();
  record(Op::exit_program, 0, code);
  throw recording::ProgramExit{code};
}

uint8_t dos_read_key_no_echo() {
  operation_boundary();
  auto& keys = recording::machine().keys;
  uint8_t ch = 0;
  if (!keys.empty()) {
    ch = static_cast<uint8_t>(keys.front() & 0xFF);
    keys.pop_front();
  }
  record(Op::read_key_no_echo, 0, ch);
  return ch;
}

uint16_t prefix_segment() { return recording::prefix_seg; }

uint8_t* far_address(uint16_t segment, uint16_t offset) {
  uint32_t linear = uint32_t{segment} * 16 + offset;
  return recording::memory() + linear;
}

bool bios_key_waiting() {
  operation_boundary();
  bool waiting = !recording::machine().keys.empty();
  record(Op::key_waiting, 0, waiting ? 1 : 0);
  return waiting;
}

uint16_t bios_take_key() {
  operation_boundary();
  auto& keys = recording::machine().keys;
  uint16_t key = 0;
  if (!keys.empty()) {
    key = keys.front();
    keys.pop_front();
  }
  record(Op::take_key, key);
  return key;
}

// Kept, not recorded: no service is called.
void at_program_end(void (*close)()) { recording::program_end = close; }

void far_call() {
  operation_boundary();
  record(Op::far_call);
}
