// MessageString dispatch: cuts a string into messages and hands each to the
// current driver's handler slot (status >> 4) & 7.
//
// Handlers do not check bounds (output_driver.h): before each call the
// dispatcher makes sure that the message's data bytes lie before `end`. A
// message that does not fit is not dispatched and ends the string, as does
// reaching `end` between messages. A handler that gave back a position
// outside its message's bytes (a faulty driver) also ends the string, so
// that it can neither loop nor lead the reads outside.
#include "engine/dispatch.h"

#include "engine/engine_state.h"

const uint8_t reset_message[2] = {0xFF, 0x00};
const uint8_t midi_start_message[4] = {0xB0, 0x67, 0x7F, 0x00};
const uint8_t cmf_start_message[4] = {0xB0, 0x67, 0x00, 0x00};

namespace {

// Whether the data bytes of a message with this status, starting at data,
// lie before end. For 0xF0 they run through the first byte of 0x80 or more.
bool data_fits(uint8_t status, FarBytes data, FarBytes end) {
  if (status == 0xF0) {
    for (FarBytes p = data; p < end; ++p)
      if (*p >= 0x80) return true;
    return false;
  }
  uint8_t length = status >= 0xF0 ? system_data_length(status) : channel_data_length(status);
  return end - data >= length;
}

}  // namespace

void send_message_string(FarBytes string, FarBytes end) {
  OutputDriver* driver = engine.current_driver;
  if (driver == nullptr) return;  // before the first start_engine: dropped

  FarBytes p = string;
  while (p < end) {
    FarBytes message = p;
    uint8_t byte = *p++;
    uint8_t status;
    if (byte >= 0xF1) {
      status = byte;  // system messages other than 0xF0 keep the running status
    } else if (byte >= 0x80) {
      status = byte;
      engine.dispatch_running_status = byte;
    } else {
      status = engine.dispatch_running_status;
      --p;  // the handler reads this data byte as its first
    }
    if (!data_fits(status, p, end)) return;
    FarBytes next = driver->handlers[(status >> 4) & 7](status, p).next;
    if (next <= message || next > end) return;
    p = next;
    if (p == end || *p == 0) return;
  }
}

void send_message_string(FarBytes string) { send_message_string(string, string + max_image_length); }

void reset_current_driver() { send_message_string(reset_message, reset_message + sizeof reset_message); }
