// CheckIP: a loose regular expression (its points match any character) followed by a split at
// points and a range test of each group, so only four decimal groups survive.
#include "check_ip.h"

#include <cstdlib>
#include <cstring>
#include <regex.h>

#include "korvalink.h"
#include "log.h"

namespace korvalink {

namespace {

constexpr char kIPPattern[] =
    "^[0-9][0-9]?[0-9]?.[0-9][0-9]?[0-9]?.[0-9][0-9]?[0-9]?.[0-9][0-9]?[0-9]?$";

constexpr const char* kPrivatePrefixes[] = {"10.",     "127.0.",  "172.16.", "172.17.", "172.18.",
                                            "172.19.", "172.20.", "172.21.", "172.22.", "172.23.",
                                            "172.24.", "172.25.", "172.26.", "172.27.", "172.28.",
                                            "172.29.", "172.30.", "172.31.", "192.168"};

// Splits at points (runs count as one, empty parts skipped); true for exactly four parts in
// range, the first from 1.
bool groupsInRange(const char* text) {
  int parts = 0;
  while (*text) {
    while (*text == '.') ++text;
    if (!*text) break;
    const char* start = text;
    while (*text && *text != '.') ++text;
    if (++parts > 4) return false;
    char part[20] = {};
    std::memcpy(part, start, static_cast<size_t>(text - start));
    char* end = nullptr;
    const long value = std::strtol(part, &end, 10);
    if (*end != 0 || value > 255 || value < (parts == 1 ? 1 : 0)) return false;
  }
  return parts == 4;
}

}  // namespace

void chompNewlines(char* text) {
  if (!text) return;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n') text[--length] = 0;
}

int matchRegex(const char* text, const char* pattern) {
  regex_t expression;
  if (regcomp(&expression, pattern, REG_EXTENDED | REG_NOSUB) != 0) return 0;
  const int matched = regexec(&expression, text, 0, nullptr, 0) == 0;
  regfree(&expression);
  return matched;
}

char* CheckIP(const char* text) {
  char work[20] = {};
  std::strncpy(work, text, 19);
  chompNewlines(work);
  std::memset(isIPResult, 0, sizeof isIPResult);
  std::strcpy(isIPResult, work);
  logFormatted(4, "               CheckIP is  %s  ", work);
  if (!matchRegex(work, kIPPattern) || !groupsInRange(work)) std::strcpy(isIPResult, kNoAddress);
  return isIPResult;
}

int isPrivateIP(const char* address) {
  for (const char* prefix : kPrivatePrefixes)
    if (std::strncmp(address, prefix, std::strlen(prefix)) == 0) return 1;
  return 0;
}

void copyCheckedIP(char* target, const char* text) {
  std::strncpy(target, CheckIP(text), kAddrSize - 1);
  target[kAddrSize - 1] = 0;
}

}  // namespace korvalink
