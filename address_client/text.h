// Small text and file helpers of the client: numbers read from files and replies, the pid and
// alive files, dotted addresses, saturating counters.
#pragma once

#include <cstdint>
#include <netinet/in.h>

namespace korvalink {

// kUnreadable: the file cannot be opened or is no regular file (a FIFO, a device, a directory).
enum class NumberFile { kUnreadable, kNoNumber, kNumber };

// Reads a decimal number from the start of the file, white space before it skipped whatever its
// length. The file is opened without following a symbolic link and without blocking. Numbers
// beyond 32 bits are clamped.
NumberFile readNumberFile(const char* path, int32_t* value);

// Creates or empties the file and writes the number in decimal without a newline, with one
// write and no symbolic link followed. Async-signal-safe. Returns false, having written nothing,
// when it cannot open the path or the path is no regular file.
bool writeNumberFile(const char* path, int32_t value);

// A decimal with an optional sign up to the first character that is no digit, kept in its
// low 32 bits taken as signed; no digits give 0.
int32_t parseLow32(const char* text);

// Four decimal groups 0..255 separated by single points, read as decimal (leading zeros are no
// octal). Returns false for anything else.
bool parseDottedIPv4(const char* text, in_addr* out);

inline void saturatingAdd(int32_t& counter) {
  if (counter < INT32_MAX) ++counter;
}

}  // namespace korvalink
