// Number files, reply numbers and dotted addresses, all parsed by hand so that no input can
// overflow a conversion or be read as octal.
#include "text.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvalink {

NumberFile readNumberFile(const char* path, int32_t* value) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return NumberFile::kMissing;
  char text[64];
  ssize_t n;
  do n = read(fd, text, sizeof text - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return NumberFile::kNoNumber;
  text[n] = 0;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return NumberFile::kNoNumber;
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');
  if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;
  v = negative ? -v : v;
  *value = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  return NumberFile::kNumber;
}

bool writeNumberFile(const char* path, int32_t value) {
  char digits[16];
  char* end = digits + sizeof digits;
  char* p = end;
  uint32_t u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (value < 0) *--p = '-';
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t ignored = write(fd, p, static_cast<size_t>(end - p));
  (void)ignored;
  close(fd);
  return true;
}

int32_t parseLow32(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) v = v * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);  // two's complement: the low 32 bits taken as signed
}

bool parseDottedIPv4(const char* text, in_addr* out) {
  uint32_t address = 0;
  for (int group = 0; group < 4; ++group) {
    if (group > 0 && *text++ != '.') return false;
    int digits = 0;
    unsigned v = 0;
    for (; *text >= '0' && *text <= '9' && digits < 4; ++text, ++digits) v = v * 10 + (*text - '0');
    if (digits == 0 || digits > 3 || v > 255) return false;
    address = address << 8 | v;
  }
  if (*text != 0) return false;
  out->s_addr = htonl(address);
  return true;
}

}  // namespace korvalink
