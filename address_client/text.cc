// Number files, reply numbers and dotted addresses, all parsed by hand so that no input can
// overflow a conversion or be read as octal.
#include "text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvalink {

namespace {

// Opens path without following a symbolic link, without waiting (a FIFO with no writer or no
// reader would block for good) and without taking a terminal; -1 unless it is a regular file.
int openRegular(const char* path, int flags) {
  const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads a file piece by piece; next() gives its bytes in order, -1 at the end or on an error.
class ByteReader {
 public:
  explicit ByteReader(int fd) : fd_(fd) {}
  int next() {
    if (at_ == end_) {
      ssize_t n;
      do n = read(fd_, piece_, sizeof piece_);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return -1;
      at_ = 0;
      end_ = static_cast<size_t>(n);
    }
    return static_cast<unsigned char>(piece_[at_++]);
  }

 private:
  int fd_;
  char piece_[64];
  size_t at_ = 0, end_ = 0;
};

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

NumberFile readNumberFile(const char* path, int32_t* value) {
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) return NumberFile::kUnreadable;
  ByteReader bytes(fd);
  int c = bytes.next();
  while (isSpace(c)) c = bytes.next();  // however much white space comes first
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = bytes.next();
  }
  if (!isDigit(c)) {
    close(fd);
    return NumberFile::kNoNumber;
  }
  int64_t v = 0;
  for (; isDigit(c); c = bytes.next())
    if (v <= INT32_MAX) v = v * 10 + (c - '0');
  close(fd);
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
  const int fd = openRegular(path, O_WRONLY | O_CREAT | O_TRUNC);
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
