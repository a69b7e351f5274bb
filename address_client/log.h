// The client's one logging function and the bounded formatter into `buffer`.
#pragma once

#include <cstdint>

namespace korvalink {

// Levels: 0 the service's order to stop, 1 results and problems, 2 echoes and repeats,
// 3 details, 4 the address-validation trace.
void logMessage(const char* text, int8_t level);

// Formats into `buffer`, cut at 254 characters. Texts from outside go in as arguments only.
__attribute__((format(printf, 1, 2))) const char* formatBuffer(const char* format, ...);

// formatBuffer, then logMessage(buffer, level).
__attribute__((format(printf, 2, 3))) void logFormatted(int8_t level, const char* format, ...);

}  // namespace korvalink
