// checkOwnIP learns the public address and forces a registration when neither the registered
// address nor DNS shows it; checkOwnIP6 learns the IPv6 address that the next request carries,
// kept only when it is a valid IPv6 text; sendHeartBeat sends the 20-character code.
#include "own_ip.h"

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

constexpr int kOwnIPPort = 906;
constexpr int kHeartBeatPort = 910;
// Answers are read into an area of this size; only an answer whose text is shorter than actualIPv6
// can be kept by checkOwnIP6.
constexpr size_t kAnswerSize = 100;

// The failures of each check, in the order of ExchangeStep.
constexpr ExchangeFailure kOwnIPFailures[] = {
    {"ownIP-problem: valid Socket not connectable", 10},           // kSocket
    {"ownIP-problem: valid Socket not connectable", 10},           // kConnect
    {"ownIP-problem: sending of authentication not possible", 0},  // kSend
    {"ownIP-problem: no response", 0},                             // kReceive
    {"ownIP-problem: valid Socket missing", 10},                   // kNoServer
    {"ownIP-problem: tcp not possible", 10},                       // kNoTcp
};
// Used when getaddrinfo fails or yields no entry; at that point no socket exists yet, so the error
// sits outside the table indexed by ExchangeStep.
constexpr ExchangeFailure kNoIP6Address{"ownIP6-problem: getaddrinfo", 0};
// Indexed by ExchangeStep like kOwnIPFailures, but it covers only the first four steps, kSocket
// through kReceive.
constexpr ExchangeFailure kOwnIP6Failures[] = {
    {"ownIP6-problem: socket", 0},
    {"ownIP6-problem: connect", 0},
    {"ownIP6-problem: sending of authentication not possible", 0},
    {"ownIP6-problem: no response", 0},
};

// Failures of the IPv4 check are counted in ec2, which checkOwnIP reads to switch to a fallback
// server on every fifth count.
void failOwnIP(ScopedSocket& socket, const ExchangeFailure& failure) {
  failExchange(socket, failure, 1, &ec2);
}

// The IPv6 check counts nothing and never pauses.
void failOwnIP6(ScopedSocket& socket, const ExchangeFailure& failure) {
  failExchange(socket, failure, 3, nullptr);
}

// Both checks send the identification line.
const char* authCodeText(size_t* length) {
  *length = kAuthCodeLineLength;
  // The length is fixed, so the terminating zero of the cached line is never sent.
  return authCodeLine();
}

bool sameAsDns(const char* address) {
  return !std::strcmp(address, firstA) || !std::strcmp(address, secondA) ||
         !std::strcmp(address, thirdA);
}

}  // namespace

const char* authCodeLine() {
  static char line[kAuthCodeLineLength + 1];
  // A static array starts zero-filled, so the line is formatted on the first call only; the fixed
  // length of 21 is 9 for "AuthCode=", 11 for the code and 1 for the newline.
  if (!line[0]) std::snprintf(line, sizeof line, "AuthCode=%s\n", kAuthCode);
  return line;
}

void checkOwnIP() {
  logFormatted(3, "--> a) ownIPSocketIP is  %s", ownIPSocketIP);
  copyCheckedIP(ownIPSocketIP, ownIPSocketIP);
  // With ec2 at 4, 9, 14 and so on, or with no valid server address, a random fallback server is
  // taken instead of the one the last reply named.
  if (!std::strcmp(ownIPSocketIP, kNoAddress) || ec2 % 5 == 4)
    std::strcpy(ownIPSocketIP, kOwnIPFallbackIPs[rand() % kOwnIPFallbackCount]);
  logFormatted(3, "--> b) ownIPSocketIP is  %s", ownIPSocketIP);
  // serverIP names the server of the exchange under way, for the log lines.
  std::strcpy(serverIP, ownIPSocketIP);
  ScopedSocket socket;
  char answer[kAnswerSize];
  const ExchangeStep step =
      runIPv4Exchange(socket, serverIP, kOwnIPPort, authCodeText, answer, sizeof answer);
  // The failed step's position selects its entry in kOwnIPFailures.
  if (step != ExchangeStep::kDone) return failOwnIP(socket, kOwnIPFailures[static_cast<int>(step)]);

  lastOwnIP = time(nullptr);
  copyCheckedIP(actualIP, answer);
  // An answer that is no address counts as a failure; clearing ownIPSocketIP makes the next check
  // start from a fallback server.
  if (!std::strcmp(actualIP, kNoAddress)) {
    saturatingAdd(ec2);
    std::strcpy(ownIPSocketIP, kNoAddress);
    lastOwnIP = time(nullptr);
    logFormatted(3, "--> a) ownIP-problem at socket  [%s]", serverIP);
    return;
  }
  if (LOGownIP == 1) logFormatted(1, "Checking the actual IP: %s  [%s]", actualIP, serverIP);
  if (!std::strcmp(actualIP, registeredIP)) return;
  // DNS is asked only when the address differs from the registered one; if a record already shows
  // it, it is adopted as registered and no registration is forced.
  resolveAccountRecords();
  if (sameAsDns(actualIP)) {
    std::strcpy(registeredIP, actualIP);
    return;
  }
  lastPushIP = 0;
  if (LOGownIP == 1)
    logFormatted(1, "IP difference detected! %s -> %s", registeredIP, actualIP);
  else
    logMessage("IP difference detected!", 1);
}

void checkOwnIP6() {
  // Cleared first, so every failure leaves it empty and the next request line carries an empty
  // ipv6 value.
  actualIPv6[0] = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ScopedSocket socket;
  if (getaddrinfo(kOwnIP6Host, "902", &hints, &found) != 0 || !found)
    return failOwnIP6(socket, kNoIP6Address);
  // The connect is timed without blocking; the check itself runs on a blocking socket.
  char answer[kAnswerSize];
  const ExchangeStep step =
      runExchange(socket, found->ai_family, found->ai_protocol, found->ai_addr, found->ai_addrlen,
                  authCodeText, answer, sizeof answer, true);
  // Freed before the failure branch, so the list is released whether or not the exchange
  // succeeded.
  freeaddrinfo(found);
  if (step != ExchangeStep::kDone)
    return failOwnIP6(socket, kOwnIP6Failures[static_cast<int>(step)]);
  chompNewlines(answer);
  in6_addr parsed;
  // Kept only when it fits in 39 characters plus the zero and inet_pton accepts it; otherwise it
  // stays empty, and the log shows an empty address.
  if (std::strlen(answer) < sizeof actualIPv6 && inet_pton(AF_INET6, answer, &parsed) == 1)
    std::strcpy(actualIPv6, answer);
  logFormatted(1, "actual IPv6 is: %s", actualIPv6);
}

void sendHeartBeat() {
  copyCheckedIP(HBSocketIP, HBSocketIP);
  std::strcpy(serverIP, HBSocketIP);
  sockaddr_in target{};
  // Only a code of exactly 20 characters is sent; readReply may store up to 21, and such a code is
  // never sent.
  if (std::strlen(HBcode) == 20 && std::strcmp(serverIP, kNoAddress) != 0 && UseHeartBeat &&
      parseDottedIPv4(serverIP, &target.sin_addr)) {
    target.sin_family = AF_INET;
    target.sin_port = htons(kHeartBeatPort);
    // Without a UDP protocol entry nothing is sent, yet the log line below still reports a
    // heartbeat.
    if (const protoent* udp = getprotobyname("udp")) {
      ScopedSocket socket;
      if (socket.reset(AF_INET, SOCK_DGRAM, udp->p_proto))
        sendto(socket.fd(), HBcode, 20, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target),
               sizeof target);
    }
    if (LOGHeartBeat) logFormatted(1, "Sending a HeartBeat: %s  [%s]", HBcode, serverIP);
  }
  // Set whether or not anything was sent, so the heartbeat timing restarts either way.
  lastHeartBeat = time(nullptr);
}

}  // namespace korvalink
