// exchangePushIP: choose a server, connect to TCP 905, send the scrambled request line, read one
// reply and take its fields. Each key is searched anew in the whole reply, the first occurrence
// counting wherever it stands; values are copied out with their lengths bounded, so a reply
// that ends early or lacks values never reads past its area.
#include "push_ip.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>

#include "check_ip.h"
#include "dns_checks.h"
#include "exchange.h"
#include "korvalink.h"
#include "log.h"
#include "service_settings.h"
#include "text.h"
#include "timing.h"

namespace korvalink {

namespace {

constexpr int kPushIPPort = 905;
constexpr int kIPv6TextMax = 39;
constexpr char kValueSeparators[] = " \n";
constexpr char kMessageSeparators[] = "!\n";

// The plain request line without its newline; returns the length it needs.
int formatPlainLine(char* out, size_t size, int32_t ecValue, int32_t ec2Value, int32_t dnsdiffValue,
                    int32_t dnsproblemValue, const char* ipv6) {
  int n =
      std::snprintf(out, size,
                    "AuthCode=%s&build=111213&expire=5M&session=%s&ec=%d&ec2=%d&dnsdiff=%d"
                    "&dnsproblem=%d&ipv6=%s",
                    kAuthCode, sessionId, ecValue, ec2Value, dnsdiffValue, dnsproblemValue, ipv6);
  const auto rest = [&](size_t used) { return used < size ? size - used : 0; };
  const auto at = [&](size_t used) { return used < size ? out + used : out + size; };
  if (accountMode())
    n += std::snprintf(at(n), rest(n), "&Account=%s&Domain=%s", account, domain);
  else
    n += std::snprintf(at(n), rest(n), "&Hostname=%s", hostname);
  if (offline) n += std::snprintf(at(n), rest(n), "&offline=1");
  n += std::snprintf(at(n), rest(n), "&Passwd=%s", passwd);
  return n;
}

// A byte that a shift of 1 to 12 turns into a zero or a line end, or that is a control byte.
bool travels(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7f || *p >= 244) return false;
  return true;
}

// Copies the value that follows the first occurrence of key, after leading separators, up to
// the next separator. False when the key is missing or nothing but separators follows it.
// *end receives the offset in reply of the separator that ended the value, or -1.
bool fieldValue(const char* reply, const char* key, const char* separators, char* value,
                size_t size, long* end = nullptr) {
  if (end) *end = -1;
  const char* found = std::strstr(reply, key);
  if (!found) return false;
  const char* start = found + std::strlen(key);
  start += std::strspn(start, separators);
  if (*start == 0) return false;
  const size_t length = std::strcspn(start, separators);
  const size_t kept = length < size - 1 ? length : size - 1;
  std::memcpy(value, start, kept);
  value[kept] = 0;
  if (end && start[length] != 0) *end = start + length - reply;
  return true;
}

int64_t timerField(const char* reply, const char* key, int64_t fallback) {
  char value[kBufferSize];
  return fieldValue(reply, key, kValueSeparators, value, sizeof value) ? parseLow32(value)
                                                                       : fallback;
}

void addressField(const char* reply, const char* key, char* target) {
  char value[kBufferSize];
  if (!fieldValue(reply, key, kValueSeparators, value, sizeof value)) return;
  const size_t length = std::strlen(value);  // longer values are no valid address anyway
  const size_t kept = length < kAddrSize - 1 ? length : kAddrSize - 1;
  std::memcpy(target, value, kept);
  target[kept] = 0;
}

// The failures of the exchange, in the order of ExchangeStep.
constexpr ExchangeFailure kFailures[] = {
    {"pushIP-problem: valid Socket not connectable", 10},           // kSocket
    {"pushIP-problem: valid Socket not connectable", 10},           // kConnect
    {"pushIP-problem: sending of authentication not possible", 0},  // kSend
    {"pushIP-problem: no response", 0},                             // kReceive
    {"pushIP-problem: valid Socket missing", 60},                   // kNoServer
    {"pushIP-problem: tcp not possible.", 120},                     // kNoTcp
};

// Every failed exchange but a reply without "IP:" (F7, which only counts) goes this way.
void failPushIP(ScopedSocket& socket, const ExchangeFailure& failure) {
  failExchange(socket, failure, 1, &ec);
}

// The request line, built once the connection stands.
const char* pushIPRequest(size_t* length) { return buildPushIPRequest(length); }

}  // namespace

const char* requestSettingsProblem() {
  const bool accountForm = accountMode();
  if (!travels(passwd) || !(accountForm ? travels(account) && travels(domain) : travels(hostname)))
    return "the account, domain, host name or password holds a byte that cannot be sent";
  char widest[kIPv6TextMax + 1];
  std::memset(widest, 'f', kIPv6TextMax);
  widest[kIPv6TextMax] = 0;
  char line[4 * kTextSetting + 512];
  const int length =
      formatPlainLine(line, sizeof line, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, widest);
  if (length + 1 > kBufferSize - 1)
    return "the account, domain, host name and password are too long for the request line";
  return nullptr;
}

char* buildPushIPRequest(size_t* length) {
  if (!haveReply) ec = ec2 = dnsdiff = dnsproblem = 0;
  int n = formatPlainLine(buffer, kBufferSize - 1, ec, ec2, dnsdiff, dnsproblem, actualIPv6);
  if (n > kBufferSize - 2) n = kBufferSize - 2;  // settings that could not fit were refused
  const int shift = rand() % 12 + 1;
  for (int i = 0; i < n; ++i)
    buffer[i] = static_cast<char>((static_cast<unsigned char>(buffer[i]) + shift) & 0xff);
  buffer[n] = '\n';
  buffer[n + 1] = 0;
  if (length) *length = static_cast<size_t>(n + 1);
  return buffer;
}

void choosePushIPServer() {
  logFormatted(3, "--> a) pushIPSocketIP is  %s  ", pushIPSocketIP);
  copyCheckedIP(pushIPSocketIP, pushIPSocketIP);
  const bool valid = std::strcmp(pushIPSocketIP, kNoAddress) != 0;
  if (!valid || ec != 0) {
    const int r = static_cast<int>(static_cast<uint32_t>(ec) % 5);
    for (int index = valid ? r : 0;;) {
      if (index >= 4) {
        std::strcpy(pushIPSocketIP, kPushIPFallbackIP);
        break;
      }
      char dotted[INET_ADDRSTRLEN];
      if (lookupIPv4(kPushIPHosts[index], dotted, sizeof dotted))
        copyCheckedIP(pushIPSocketIP, dotted);
      if (std::strcmp(pushIPSocketIP, kNoAddress) == 0) {
        ++index;
      } else if (index < r) {
        index = r;
      } else {
        break;
      }
    }
  }
  logFormatted(3, "--> b) pushIPSocketIP is  %s  ", pushIPSocketIP);
}

ReplyOutcome readReply(char* reply) {
  if (std::strcmp(reply, "blocked\n") == 0) return ReplyOutcome::kBlocked;
  if (!std::strstr(reply, "IP:")) return ReplyOutcome::kNoIP;

  char value[kBufferSize];
  if (!fieldValue(reply, "IP:", kValueSeparators, value, sizeof value)) value[0] = 0;
  copyCheckedIP(registeredIP, value);
  haveReply = 1;

  if (fieldValue(reply, "SLEEP:", kValueSeparators, value, sizeof value)) {
    pauseSeconds(parseLow32(value));  // a negative value pauses not at all
  }

  struct Timer {
    const char* key;
    int64_t* target;
    int64_t fallback;
    const char* message;
  };
  const Timer timers[] = {
      {"SI:", &TimerSI, 1800, "--> TimerSI: %ld"}, {"MI:", &TimerMI, 120, "--> TimerMI: %ld"},
      {"RI:", &TimerRI, 0, "--> TimerRI: %ld"},    {"CI:", &TimerCI, 0, "--> TimerCI: %ld"},
      {"HI:", &TimerHI, 3600, "--> TimerHI: %ld"},
  };
  for (const Timer& timer : timers) {
    *timer.target = timerField(reply, timer.key, timer.fallback);
    logFormatted(3, timer.message, static_cast<long>(*timer.target));
  }

  if (fieldValue(reply, "HB:", kValueSeparators, value, sizeof value)) {
    std::snprintf(HBcode, sizeof HBcode, "%.21s", value);
    logFormatted(3, "--> HBcode : %s", HBcode);
  } else {
    HBcode[0] = 0;
    TimerHI = 3600;
  }

  addressField(reply, "SIP:", pushIPSocketIP);
  logFormatted(3, "--> pushIPSocketIP : %s", pushIPSocketIP);
  if (std::strstr(reply, "MIP:")) {
    addressField(reply, "MIP:", ownIPSocketIP);
    logFormatted(3, "--> ownIPSocketIP  : %s", ownIPSocketIP);
  }
  if (std::strstr(reply, "HIP:")) {
    addressField(reply, "HIP:", HBSocketIP);
    logFormatted(3, "--> HBSocketIP    : %s", HBSocketIP);
  }

  if (fieldValue(reply, "M1:", kMessageSeparators, value, sizeof value)) logMessage(value, 1);
  long messageEnd = -1;
  size_t searched = std::strlen(reply);
  if (fieldValue(reply, "MESS:", kMessageSeparators, value, sizeof value, &messageEnd)) {
    logMessage(value, 1);
    if (messageEnd >= 0) searched = static_cast<size_t>(messageEnd);
  }
  const char* stop = std::strstr(reply, "C1:3");
  if (stop && static_cast<size_t>(stop - reply) + 4 <= searched) return ReplyOutcome::kStop;
  return ReplyOutcome::kGood;
}

void exchangePushIP() {
  choosePushIPServer();
  std::strcpy(serverIP, pushIPSocketIP);
  ScopedSocket socket;
  char reply[kBufferSize];
  const ExchangeStep step =
      runIPv4Exchange(socket, serverIP, kPushIPPort, pushIPRequest, reply, sizeof reply);
  if (step != ExchangeStep::kDone) return failPushIP(socket, kFailures[static_cast<int>(step)]);
  logMessage("pushIP done", 1);
  if (LOGpushIP == 1) logFormatted(2, "--> %s  [%s]", reply, serverIP);

  switch (readReply(reply)) {
    case ReplyOutcome::kBlocked:
      logMessage("pushIP-problem: We have been blocked for PushIP! Is another client running?", 1);
      break;
    case ReplyOutcome::kNoIP:
      logMessage("pushIP-problem: no valid response", 1);
      saturatingAdd(ec);
      break;
    case ReplyOutcome::kStop:
      logMessage("Terminating (korvalink told me to do that)!!!", 0);
      socket.close();  // exit runs no destructor of this scope
      std::exit(1);
    case ReplyOutcome::kGood: {
      const int64_t now = time(nullptr);
      lastPushIP = lastOwnIP = lastDnsDiff = lastHeartBeat = lastResolve = now;
      ec = ec2 = dnsproblem = 0;
      if (offline) {
        socket.close();
        std::exit(0);
      }
      break;
    }
  }
}

}  // namespace korvalink
