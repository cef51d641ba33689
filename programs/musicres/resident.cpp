// The resident part of MUSICRES: the register interface, one table of
// functions by number (AH), each an entry point of the C flavour called
// with its arguments from the caller's registers; the song it plays in
// the background from a DOS block of its own; and the watch over its
// callers' ends, which stops a song a program handed over and left
// playing before DOS frees that program's memory.
#include "resident.h"

#include <cstddef>
#include <cstdint>

#include "musiclib.h"
#include "musicres_functions.h"
#include "platform/platform.h"
#include "vectors.h"

namespace {

// The caller's registers as the entry pushed them (vectors.cpp).
struct RegisterFrame {
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  uint16_t gs, fs, es, ds, ip, cs, flags;
};
// The bytes the entry pushed (the structure is padded after them).
constexpr uint16_t frame_bytes = offsetof(RegisterFrame, flags) + 2;
static_assert(frame_bytes == 46);

constexpr uint16_t carry_flag = 0x0001;
constexpr uint16_t failure = 0xFFFF;

uint16_t low(uint32_t value) { return static_cast<uint16_t>(value); }
void set_low(uint32_t& value, uint16_t word) { value = (value & 0xFFFF0000u) | word; }

// The far addresses a function takes: ES:DI, and DS:DX for a file name.
FarPointer es_di(const RegisterFrame& r) { return FarPointer::from_segment(r.es, low(r.edi)); }
FarBytes ds_dx(const RegisterFrame& r) { return FarBytes::from_segment(r.ds, low(r.edx)); }

// A DOS service of the resident's own: the program segment prefix DOS
// takes as the current program's (51h, 50h), its memory strategy (58h),
// the size of an open file (42h).
uint16_t current_program() {
  uint16_t bx;
  asm volatile("int $0x21" : "=b"(bx) : "a"(uint16_t{0x5100}) : "cc", "memory");
  return bx;
}

void set_current_program(uint16_t prefix) {
  asm volatile("int $0x21" : : "a"(uint16_t{0x5000}), "b"(prefix) : "cc", "memory");
}

uint16_t allocation_strategy() {
  uint16_t ax = 0x5800;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  return ax;
}

void set_allocation_strategy(uint16_t strategy) {
  asm volatile("int $0x21" : : "a"(uint16_t{0x5801}), "b"(strategy) : "cc", "memory");
}

// The file's size (at most 65535: what is read of a longer one), the file
// position back at its start.
uint16_t file_size(uint16_t handle) {
  uint16_t ax = 0x4202, dx = 0;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : "b"(handle), "c"(uint16_t{0}) : "cc", "memory");
  uint16_t size = dx != 0 ? uint16_t{0xFFFF} : ax;
  ax = 0x4200;
  dx = 0;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : "b"(handle), "c"(uint16_t{0}) : "cc", "memory");
  return size;
}

// --- State of the resident ------------------------------------------------

uint16_t song_owner;        // the program that handed over the song playing
uint16_t background_block;  // the DOS block of the background song, 0 when none
bool timer_held;            // the library's timer service installed
bool opl3_taken;            // the OPL3 made current and not released

uint16_t own_program() { return prefix_segment(); }

// A file name from the caller's memory into the resident's: false when it
// does not end within the 70 bytes the library keeps.
constexpr uint16_t name_bytes = 70;

bool copy_name(FarBytes name, char (&copy)[name_bytes]) {
  for (uint16_t i = 0; i < name_bytes; ++i) {
    copy[i] = static_cast<char>(name[i]);
    if (copy[i] == '\0') return true;
  }
  return false;
}

// The background song's block, once no song plays from it.
void release_background_block() {
  if (background_block == 0) return;
  if (song_owner == own_program() && music_get_position() != 0) return;
  dos_free(background_block);
  background_block = 0;
}

// --- The functions --------------------------------------------------------

uint16_t status(int16_t result) { return static_cast<uint16_t>(result); }

uint16_t init(RegisterFrame&) {
  music_init();
  timer_held = true;
  return 0;
}

uint16_t load_file(RegisterFrame& r) {
  char name[name_bytes];
  if (!copy_name(ds_dx(r), name)) return failure;
  return status(music_load_file(name, es_di(r)));
}

uint16_t play(RegisterFrame& r) {
  music_play(low(r.ebx), es_di(r));
  song_owner = current_program();
  return 0;
}

uint16_t stop(RegisterFrame&) {
  music_stop();
  return 0;
}

uint16_t close(RegisterFrame&) {
  music_close();
  timer_held = false;
  return 0;
}

uint16_t get_seconds(RegisterFrame&) { return music_get_seconds(); }
uint16_t get_volume(RegisterFrame&) { return music_get_volume(); }
uint16_t set_volume(RegisterFrame& r) { return music_set_volume(low(r.ebx)); }
uint16_t get_tempo(RegisterFrame&) { return music_get_tempo(); }
uint16_t set_tempo(RegisterFrame& r) { return music_set_tempo(low(r.ebx)); }
uint16_t get_position(RegisterFrame&) { return music_get_position(); }
uint16_t get_division(RegisterFrame&) { return music_get_division(); }

uint16_t send(RegisterFrame& r) {
  music_send(es_di(r));
  return 0;
}

uint16_t use_mpu401(RegisterFrame&) { return status(music_use_mpu401()); }
uint16_t use_default(RegisterFrame&) { return status(music_use_default()); }
uint16_t set_transpose(RegisterFrame& r) { return status(music_set_transpose(static_cast<int16_t>(low(r.ebx)))); }

uint16_t use_opl3(RegisterFrame&) {
  int16_t result = music_use_opl3();
  if (result == 0) opl3_taken = true;
  return status(result);
}

uint16_t set_loop(RegisterFrame& r) { return status(music_set_loop(low(r.ebx), low(r.ecx), low(r.edx))); }

uint16_t end_loop(RegisterFrame&) {
  music_end_loop();
  return 0;
}

uint16_t get_loops(RegisterFrame&) { return music_get_loops(); }
uint16_t get_marker(RegisterFrame& r) { return music_get_marker(es_di(r), low(r.ebx)); }
uint16_t get_transpose(RegisterFrame&) { return status(music_get_transpose()); }
uint16_t pause(RegisterFrame&) { return status(music_pause()); }
uint16_t resume(RegisterFrame&) { return status(music_resume()); }
uint16_t fade(RegisterFrame& r) { return status(music_fade(low(r.ebx), low(r.ecx), low(r.edx))); }
uint16_t get_fade(RegisterFrame&) { return music_get_fade(); }
uint16_t lock_channel(RegisterFrame& r) { return status(music_lock_channel(low(r.ebx))); }
uint16_t unlock_channel(RegisterFrame& r) { return status(music_unlock_channel(low(r.ebx))); }

uint16_t release_opl3(RegisterFrame&) {
  int16_t result = music_release_opl3();
  if (result == 0) opl3_taken = false;
  return status(result);
}

// The song of a file, from a block of the resident's own: a block of the
// file's size, taken from the top of memory (so that the programs run
// later find the free memory in one piece) and owned by the resident, so
// that DOS keeps it when the program that asked ends.
uint16_t play_in_background(RegisterFrame& r) {
  char name[name_bytes];
  if (!copy_name(ds_dx(r), name)) return failure;
  music_stop();
  release_background_block();
  uint16_t handle;
  if (!dos_open_read(name, &handle)) return failure;
  uint16_t size = file_size(handle);
  uint16_t strategy = allocation_strategy();
  uint16_t caller = current_program();
  set_allocation_strategy(2);  // last fit
  set_current_program(own_program());
  uint16_t block = 0, largest = 0;
  bool allocated = dos_allocate(static_cast<uint16_t>((uint32_t{size} + 15) / 16), &block, &largest);
  set_current_program(caller);
  set_allocation_strategy(strategy);
  uint16_t got = 0;
  bool read = allocated && dos_read(handle, far_address(block, 0), size, &got) && got == size && size != 0;
  dos_close(handle);
  if (!read) {
    if (allocated) dos_free(block);
    return failure;
  }
  background_block = block;
  music_init();
  timer_held = true;
  music_play(low(r.ebx), far_address(block, 0));
  song_owner = own_program();
  return 0;
}

// Every vector the resident took must still point to it: the first that
// does not is named in BX and the resident stays. Otherwise the library
// is closed, the vectors are given back, and BX names the resident's
// segment for the caller to free.
FarCode previous_service;

uint16_t unload(RegisterFrame& r) {
  struct Taken {
    uint8_t number;
    void (*entry)();
    bool held;
  };
  const Taken taken[] = {
      {0x08, timer_entry, timer_held},
      {0x20, musicres_terminate_entry, true},
      {0x21, musicres_dos_entry, true},
      {0x2F, musicres_multiplex_entry, true},
      {resident_vector, musicres_service_entry, true},
  };
  for (const Taken& t : taken) {
    if (t.held && !(get_vector(t.number) == own_code(t.entry))) {
      set_low(r.ebx, t.number);
      return failure;
    }
  }
  music_stop();
  if (opl3_taken) music_release_opl3();
  if (timer_held) music_close();
  disable_interrupts();
  set_vector(resident_vector, previous_service);
  set_vector(0x2F, musicres_previous_multiplex);
  set_vector(0x21, musicres_previous_dos);
  set_vector(0x20, musicres_previous_terminate);
  enable_interrupts();
  release_background_block();
  set_low(r.ebx, own_program());
  return 0;
}

// The register interface. The table is indexed by the function number:
// an entry point added to the library takes the next row.
struct Function {
  uint16_t (*serve)(RegisterFrame&);
  // any_time: a query or a setter, which a program may call from an
  // interrupt handler of its own (musiclib.h): the service then calls no
  // DOS. foreground: everything else, after which the background song's
  // block is freed if nothing plays from it any more. _status: the result
  // is 0 or -1, and -1 sets the carry.
  enum Kind : uint8_t { any_time, any_time_status, foreground, foreground_status } kind;
};

constexpr Function entry_points[MUSICRES_ENTRY_POINTS] = {
    {init, Function::foreground},                   // 00h
    {load_file, Function::foreground_status},       // 01h
    {play, Function::foreground},                   // 02h
    {stop, Function::foreground},                   // 03h
    {close, Function::foreground},                  // 04h
    {get_seconds, Function::any_time},              // 05h
    {get_volume, Function::any_time},               // 06h
    {set_volume, Function::any_time},               // 07h
    {get_tempo, Function::any_time},                // 08h
    {set_tempo, Function::any_time},                // 09h
    {get_position, Function::any_time},             // 0Ah
    {get_division, Function::any_time},             // 0Bh
    {send, Function::foreground},                   // 0Ch
    {use_mpu401, Function::foreground_status},      // 0Dh
    {use_default, Function::foreground_status},     // 0Eh
    {set_transpose, Function::any_time},            // 0Fh
    {use_opl3, Function::foreground_status},        // 10h
    {release_opl3, Function::foreground_status},    // 11h
    {set_loop, Function::foreground_status},        // 12h
    {end_loop, Function::any_time},                 // 13h
    {get_loops, Function::any_time},                // 14h
    {get_marker, Function::foreground},             // 15h
    {get_transpose, Function::any_time},            // 16h
    {pause, Function::foreground_status},           // 17h
    {resume, Function::foreground_status},          // 18h
    {fade, Function::any_time_status},              // 19h
    {get_fade, Function::any_time},                 // 1Ah
    {lock_channel, Function::foreground_status},    // 1Bh
    {unlock_channel, Function::foreground_status},  // 1Ch
};

// Every number below MUSICRES_ENTRY_POINTS is served.
constexpr bool all_served() {
  for (const Function& f : entry_points)
    if (f.serve == nullptr) return false;
  return true;
}
static_assert(all_served(), "an entry point without its function");

constexpr Function own_functions[] = {
    {play_in_background, Function::foreground_status},  // 80h
    {unload, Function::foreground_status},              // 81h
};

void serve(RegisterFrame& r) {
  uint8_t function = static_cast<uint8_t>(low(r.eax) >> 8);
  const Function* f = nullptr;
  if (function < MUSICRES_ENTRY_POINTS)
    f = &entry_points[function];
  else if (function >= MUSICRES_PLAY_IN_BACKGROUND &&
           function < MUSICRES_PLAY_IN_BACKGROUND + sizeof own_functions / sizeof own_functions[0])
    f = &own_functions[function - MUSICRES_PLAY_IN_BACKGROUND];
  uint16_t result = f != nullptr ? f->serve(r) : failure;
  const bool with_status = f != nullptr &&
                           (f->kind == Function::foreground_status || f->kind == Function::any_time_status);
  bool failed = f == nullptr || (with_status && result == failure);
  set_low(r.eax, result);
  r.flags = static_cast<uint16_t>(failed ? r.flags | carry_flag : r.flags & ~carry_flag);
  if (f != nullptr && f->kind != Function::any_time && f->kind != Function::any_time_status) release_background_block();
}

// The frame in the caller's stack, copied in and back.
void copy(FarBytes from, uint8_t* to) {
  for (uint16_t i = 0; i < frame_bytes; ++i) to[i] = from[i];
}

}  // namespace

extern "C" void musicres_service(uint16_t segment, uint16_t offset) {
  RegisterFrame r;
  FarPointer frame = far_address(segment, offset);
  copy(frame, reinterpret_cast<uint8_t*>(&r));
  serve(r);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
  for (uint16_t i = 0; i < frame_bytes; ++i) frame[i] = bytes[i];
}

extern "C" void musicres_program_ends() {
  if (song_owner == current_program() && song_owner != own_program()) {
    if (music_get_position() != 0) music_stop();
    song_owner = 0;
  }
  release_background_block();
}

void resident_install(uint8_t vector, uint8_t id) {
  resident_vector = vector;
  resident_id = id;
  previous_service = get_vector(vector);
  musicres_previous_multiplex = get_vector(0x2F);
  musicres_previous_dos = get_vector(0x21);
  musicres_previous_terminate = get_vector(0x20);
  disable_interrupts();
  set_vector(vector, own_code(musicres_service_entry));
  set_vector(0x2F, own_code(musicres_multiplex_entry));
  set_vector(0x21, own_code(musicres_dos_entry));
  set_vector(0x20, own_code(musicres_terminate_entry));
  enable_interrupts();
}

// The end of the resident part (musicres.ld): code, data, .bss and the
// stacks; the command line lies above it.
extern "C" char __resident_end[];

uint16_t resident_paragraphs() {
  return static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__resident_end) + 15) / 16);
}
