/*
 * Formats each port access as a text line on the stack and hands it to the file as one record,
 * which flushes and cut-backs keep whole.
 */
#include "hostpc/outputs/port_log.h"

namespace hostpc {

namespace {

char* put_decimal(char* p, uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Pads but never truncates: with min_digits 2, port 0x5 gives 05 and 0x388 gives 388.
char* put_hex(char* p, unsigned v, int min_digits) {
  static constexpr char hex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = hex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n < min_digits) digits[n++] = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

}  // namespace

PortLog::PortLog(const std::string& path) : FileOutput(path) {}

PortLog::~PortLog() { finish(); }

void PortLog::access(uint64_t tick, bool out, uint16_t port, uint8_t value) {
  if (file_.failed()) return;
  // At most 33 bytes are used: 20 tick digits, 3 letters, 4 and 2 hex digits, 3 spaces and a
  // newline.
  char line[max_line];
  char* p = line;
  p = put_decimal(p, tick);
  *p++ = ' ';
  if (out) {
    *p++ = 'o';
    *p++ = 'u';
    *p++ = 't';
  } else {
    *p++ = 'i';
    *p++ = 'n';
  }
  *p++ = ' ';
  p = put_hex(p, port, 2);
  *p++ = ' ';
  p = put_hex(p, value, 2);
  *p++ = '\n';
  file_.put(line, size_t(p - line));
  file_.end_record();
}

void PortLog::finish() { file_.close(); }

}  // namespace hostpc
