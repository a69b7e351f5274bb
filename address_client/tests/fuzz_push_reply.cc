// fuzz_push_reply.cc - libFuzzer target for the address client's reading of the registration
// service's reply, and for the address check that every address text of a reply goes through.
// Input: the reply as the socket wait hands it over (at most 254 bytes, then a zero).  Checks
// that every text the reply sets stays inside its field, ends there, and that the addresses
// the client keeps are "0.0.0.0" or four decimal groups.  Pauses that the reply orders
// ("SLEEP:") return at once and are only recorded.
#include "check_ip.h"
#include "korvalink.h"
#include "push_ip.h"
#include "text.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int64_t paused = 0;

bool ends_within(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// An address the client goes on with: none, or one that reads as four decimal groups.
bool address_or_none(const char* text) {
  in_addr a;
  return std::strcmp(text, korvalink::kNoAddress) == 0 || korvalink::parseDottedIPv4(text, &a);
}

}  // namespace

// The client's only sleep (pauseSeconds): the fuzzer does not wait for it.
extern "C" int clock_nanosleep(clockid_t, int, const struct timespec* length, struct timespec*) {
  paused += length->tv_sec;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvalink;
  SysLog = -1;  // no syslog, no log file, no standard output: only the formatting runs
  std::strcpy(registeredIP, kNoAddress);
  std::strcpy(pushIPSocketIP, kNoAddress);
  std::strcpy(ownIPSocketIP, kNoAddress);
  std::strcpy(HBSocketIP, kNoAddress);
  paused = 0;

  const size_t length = size < kBufferSize - 1 ? size : kBufferSize - 1;
  const auto reply = std::make_unique<char[]>(length + 1);  // exactly as long as the text
  std::memcpy(reply.get(), data, length);
  reply[length] = '\0';

  const ReplyOutcome outcome = readReply(reply.get());
  if (outcome == ReplyOutcome::kNoIP && std::strstr(reply.get(), "IP:")) abort();
  if (outcome == ReplyOutcome::kGood && !address_or_none(registeredIP)) abort();
  for (const char* field : {registeredIP, pushIPSocketIP, ownIPSocketIP, HBSocketIP})
    if (!ends_within(field, kAddrSize)) abort();
  if (!ends_within(HBcode, 22) || !ends_within(buffer, kBufferSize)) abort();
  for (int64_t timer : {TimerSI, TimerMI, TimerRI, TimerCI, TimerHI})
    if (timer < INT32_MIN || timer > INT32_MAX) abort();
  if (paused < 0) abort();

  // The same text as an address check's answer.
  const char* checked = CheckIP(reply.get());
  if (!ends_within(checked, sizeof isIPResult) || !address_or_none(checked)) abort();
  return 0;
}
