#include "api/core/file_loader.h"

#include "engine/engine_state.h"
#include "platform/platform.h"

namespace api {
namespace {

// The name the file is opened by: the copy of the last name given,
// zero terminator included.
char file_name_buffer[file_name_capacity];

// The buffers music_load_file filled and how many bytes it read into
// each; a free entry holds a null buffer and 0 bytes. A buffer filled again keeps its
// entry; a new one takes a free entry or, when none is left, the entry
// taken longest ago (next_entry goes round).
struct LoadedBuffer {
  FarBytes buffer;
  uint16_t length;
};
LoadedBuffer loaded[loaded_buffer_slots];
uint8_t next_entry = 0;

LoadedBuffer* entry_of(FarBytes buffer) {
  for (LoadedBuffer& entry : loaded)
    if (entry.buffer == buffer) return &entry;
  return nullptr;
}

void remember(FarBytes buffer, uint16_t length) {
  LoadedBuffer* entry = entry_of(buffer);
  if (entry == nullptr) {
    entry = &loaded[next_entry];
    next_entry = static_cast<uint8_t>((next_entry + 1) % loaded_buffer_slots);
  }
  *entry = {buffer, length};
}

}  // namespace

bool copy_terminated_name(const char* name) {
  uint16_t length = 0;
  while (length < file_name_capacity && name[length] != '\0') ++length;
  if (length == file_name_capacity) return false;  // no terminator within 70 bytes
  for (uint16_t i = 0; i <= length; ++i) file_name_buffer[i] = name[i];
  return true;
}

bool copy_counted_name(uint16_t length, uint8_t (*character)(const void* context, uint16_t i), const void* context) {
  if (length >= file_name_capacity) return false;  // no room for the added zero
  for (uint16_t i = 0; i < length; ++i) file_name_buffer[i] = static_cast<char>(character(context, i));
  file_name_buffer[length] = '\0';
  return true;
}

int16_t load_named_file(FarPointer buffer) {
  uint16_t handle = 0;
  if (!dos_open_read(file_name_buffer, handle)) return -1;
  uint16_t count = 0;
  if (!dos_read(handle, buffer, max_image_length, count)) {
    // What the buffer holds now is not known: nothing of it may be read.
    remember(buffer, 0);
    dos_close(handle);
    return -1;
  }
  remember(buffer, count);
  if (!dos_close(handle)) return -1;
  return 0;
}

uint16_t image_length_for(FarBytes image) {
  // A null image finds a free entry: nothing of it may be read.
  const LoadedBuffer* entry = entry_of(image);
  return entry != nullptr ? entry->length : max_image_length;
}

const char* file_name() { return file_name_buffer; }

void file_loader_power_on() {
  file_name_buffer[0] = '\0';
  for (LoadedBuffer& entry : loaded) entry = {nullptr, 0};
  next_entry = 0;
}

}  // namespace api
