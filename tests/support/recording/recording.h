// The recording platform: a stand-in for the PC in tests.
//
// It logs every platform operation in call order, answers port reads from
// a script, and lets a test enter the timer interrupt (at once, or inside
// the Nth platform operation from now) and see what is passed on. Its file
// services open host files (read only) by the name given.
//
// The handler found in the interrupt 08h vector after reset() is the
// machine's own tick handler: it counts its calls and acknowledges the
// interrupt controller itself (logged as an output of 0x20 to port 0x20).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace recording {

enum class Op : uint8_t {
  port_out,
  port_in,
  disable_interrupts,
  enable_interrupts,
  get_timer_vector,
  set_timer_vector,
  pass_tick_on,
  open_file,
  read_file,
  close_file,
  print,
  resize_block,
  allocate_block,
  free_block,
  exit_program,
  read_key_no_echo,
  key_waiting,
  take_key,
  far_call,
};

// What the other operations log in the two fields: read_file/close_file
// port = handle; allocate_block/resize_block port = paragraphs; free_block
// port = segment; take_key port = the key taken (0 when none was waiting);
// read_key_no_echo value = the character; key_waiting value = 1 or 0;
// exit_program value = the return code. Otherwise both are 0.
struct Event {
  Op op;
  uint16_t port;  // port operations
  uint8_t value;  // byte written or read
  bool operator==(const Event&) const = default;
};

// Clears the log, every script and reader, the file and key queues; the
// timer vector holds machine_timer_handler(); interrupts are enabled.
void reset();

const std::vector<Event>& log();
void clear_log();
// The port accesses of the log only, in order.
std::vector<Event> port_log();

// --- Answers to port_in --------------------------------------------------
// A port's answer: first the values of its script queue, one per read;
// when that is empty, its reader if one is set, else its constant value
// (0xFF unless set: nothing answers).
void set_port_value(uint16_t port, uint8_t value);
void script_port(uint16_t port, std::initializer_list<uint8_t> values);
void set_port_reader(uint16_t port, std::function<uint8_t()> reader);
// Called for every port_out after it is logged (to feed a device model).
void set_port_writer(std::function<void(uint16_t port, uint8_t value)> writer);

// --- Timer interrupt -----------------------------------------------------
// Enters the handler in the interrupt 08h vector now, as the hardware would.
void fire_timer();
// Delivers a tick at the start of the Nth platform operation from now
// (n = 1: the next one), before that operation is performed. Only while
// interrupts are enabled; otherwise it waits for the next operation after
// they are enabled again.
void fire_timer_at_operation(unsigned n);
// Calls `hook` at the start of every platform operation (before it is
// performed, and before a pending tick); a test can count operations or
// fire the timer from it. The operations the hook itself makes (through a
// tick it fires) do not call it again.
void set_operation_hook(std::function<void()> hook);

InterruptHandler machine_timer_handler();
unsigned machine_handler_calls();
bool interrupts_enabled();

// --- Keyboard --------------------------------------------------------------
// Keys for bios_key_waiting / bios_take_key / dos_read_key_no_echo. With
// no key queued, the two reads answer 0 at once instead of waiting.
void push_key(uint16_t key);

// --- Memory ------------------------------------------------------------------
// The real-mode address space (1 MB and the 64 KB above it, with room to
// spare for a 64 KB access from its top); far_address(seg, off) is seg * 16 + off
// in it. prefix_segment() is 0x0FF0; set_command_tail() writes its bytes
// at 80h. The tail holds at most 126 characters; longer text is cut.
//
// dos_allocate, dos_resize_block and dos_free keep DOS memory blocks as
// DOS does, in a chain of control blocks (one paragraph before each block)
// from segment 0x1000, right behind the prefix: the first block handed out
// starts at 0x1001 (first fit). The program's own block is not among
// them: resizing it changes nothing.
void set_command_tail(const std::string& text);
// The end of the memory dos_allocate hands out (default segment 0xA000,
// 640 KB); lower it to make allocations fail. Every block is freed.
void set_memory_top(uint16_t segment);

// Everything dos_print has printed since reset(), each text up to its '$'.
std::string printed_text();

// What at_program_end named last (nullptr after reset()).
extern void (*program_end)();

// dos_exit throws this (tests only), so a test can see the return code.
struct ProgramExit {
  uint8_t code;
};
}  // namespace recording
