#include "hostpc/midi_stream.h"

#include "midi/midi_bytes.h"

namespace hostpc {

namespace {

// Length of a message with this status byte, status included; 0 for the
// statuses that take no part in running status (F0, F7, undefined).
size_t message_length(uint8_t status) {
  if (status < 0xF0) return 1 + size_t{channel_data_length(status)};
  const bool system_common = (status >= 0xF1 && status <= 0xF3) || status == 0xF6;
  return system_common ? 1 + size_t{system_data_length(status)} : 0;
}

}  // namespace

bool MidiStream::complete(const uint8_t* bytes, size_t n) {
  out_ = bytes;
  out_size_ = n;
  return true;
}

bool MidiStream::feed(uint8_t byte) {
  out_ = nullptr;
  out_size_ = 0;
  if (restart_sysex_) {
    sysex_[0] = 0xF0;
    sysex_len_ = 1;
    restart_sysex_ = false;
  }
  if (byte >= 0xF8) return realtime(byte);
  if (in_sysex_) return sysex_byte(byte);
  if (byte == 0xF0) {
    start_sysex();
    return false;
  }
  if (byte >= 0x80) return status_byte(byte);
  return data_byte(byte);
}

// Real-time: a message of its own, leaving whatever is gathered alone.
// System reset also ends any running status.
bool MidiStream::realtime(uint8_t byte) {
  if (byte == 0xFF) {
    running_ = 0;
    msg_len_ = 0;
    in_sysex_ = false;
  }
  realtime_ = byte;
  return complete(&realtime_, 1);
}

void MidiStream::start_sysex() {
  in_sysex_ = true;
  running_ = 0;
  msg_len_ = 0;
  sysex_[0] = 0xF0;
  sysex_len_ = 1;
}

// A byte inside a system-exclusive message.
bool MidiStream::sysex_byte(uint8_t byte) {
  if (byte < 0x80) {
    if (sysex_len_ < sysex_capacity - 1) sysex_[sysex_len_++] = byte;
    return false;
  }
  // Any status byte ends the exclusive message; F7 is its proper end.
  in_sysex_ = false;
  sysex_[sysex_len_++] = 0xF7;
  const bool done = complete(sysex_, sysex_len_);
  if (byte == 0xF7) return done;
  // Another status byte ended it: the exclusive message is reported now
  // and the new message starts gathering (a one-byte F6 cut short this
  // way is lost).
  running_ = 0;
  msg_len_ = 0;
  if (byte == 0xF0) {
    in_sysex_ = true;
    restart_sysex_ = true;  // the buffer is still being reported
  } else if (message_length(byte) > 1) {
    begin_message(byte);
  }
  return done;
}

// A status byte outside system exclusive (F0 aside).
bool MidiStream::status_byte(uint8_t byte) {
  const size_t need = message_length(byte);
  msg_len_ = 0;
  if (need > 1) {
    // A system common status is held only until its data is in.
    begin_message(byte);
    return false;
  }
  // System common messages cancel running status (and every status of
  // fewer than two bytes is one of them).
  running_ = 0;
  if (need == 0) return false;  // stray F7 or an undefined status
  msg_[0] = byte;
  msg_need_ = need;
  return complete(msg_, 1);
}

bool MidiStream::data_byte(uint8_t byte) {
  if (msg_len_ == 0) {
    if (running_ == 0) return false;  // no status to go with it
    msg_[0] = running_;
    msg_len_ = 1;
    msg_need_ = message_length(running_);
  }
  msg_[msg_len_++] = byte;
  if (msg_len_ < msg_need_) return false;
  msg_len_ = 0;
  if (msg_[0] >= 0xF0) running_ = 0;
  return complete(msg_, msg_need_);
}

// Starts gathering a message of two or three bytes with this status.
void MidiStream::begin_message(uint8_t status) {
  running_ = status;
  msg_[0] = status;
  msg_len_ = 1;
  msg_need_ = message_length(status);
}

}  // namespace hostpc
