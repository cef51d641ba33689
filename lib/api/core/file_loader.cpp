#include "api/core/file_loader.h"

#include "engine/engine_state.h"
#include "platform/platform.h"

namespace api {
namespace {

// The name the file is opened by: the copy of the last name given,
// zero terminator included.
char file_name_buffer[file_name_capacity];

// The buffer music_load_file filled last and how many bytes it read there.
FarBytes loaded_buffer = nullptr;
uint16_t loaded_length = 0;

void remember(FarBytes buffer, uint16_t length) {
  loaded_buffer = buffer;
  loaded_length = length;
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
  return image != nullptr && image == loaded_buffer ? loaded_length : max_image_length;
}

const char* file_name() { return file_name_buffer; }

void file_loader_power_on() {
  file_name_buffer[0] = '\0';
  remember(nullptr, 0);
}

}  // namespace api
