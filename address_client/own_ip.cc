// checkOwnIP learns the public address and forces a registration when neither the registered
// address nor DNS shows it; checkOwnIP6 learns the IPv6 address that the next request carries,
// kept only when it is a valid IPv6 text; sendHeartBeat sends the 20-character code.
#include "own_ip.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include "check_ip.h"
#include "dns_checks.h"
#include "korvalink.h"
#include "log.h"
#include "service_settings.h"
#include "socket_wait.h"
#include "text.h"
#include "timing.h"

namespace korvalink {

namespace {

constexpr int kOwnIPPort = 906;
constexpr int kHeartBeatPort = 910;
constexpr size_t kAnswerSize = 100;

struct OwnIPFailure {
  const char* message;
  unsigned pause;
};

void failOwnIP(const OwnIPFailure& failure) {
  logMessage(failure.message, 1);
  saturatingAdd(ec2);
  pauseSeconds(failure.pause);
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool sameAsDns(const char* address) {
  return !std::strcmp(address, firstA) || !std::strcmp(address, secondA) ||
         !std::strcmp(address, thirdA);
}

}  // namespace

const char* authCodeLine() {
  static char line[kAuthCodeLineLength + 1];
  if (!line[0]) std::snprintf(line, sizeof line, "AuthCode=%s\n", kAuthCode);
  return line;
}

void checkOwnIP() {
  logFormatted(3, "--> a) ownIPSocketIP is  %s", ownIPSocketIP);
  copyCheckedIP(ownIPSocketIP, ownIPSocketIP);
  if (!std::strcmp(ownIPSocketIP, kNoAddress) || ec2 % 5 == 4)
    std::strcpy(ownIPSocketIP, kOwnIPFallbackIPs[rand() % kOwnIPFallbackCount]);
  logFormatted(3, "--> b) ownIPSocketIP is  %s", ownIPSocketIP);
  std::strcpy(serverIP, ownIPSocketIP);
  if (!std::strcmp(serverIP, kNoAddress)) return failOwnIP({"ownIP-problem: valid Socket missing", 10});

  const protoent* tcp = getprotobyname("tcp");
  if (!tcp) return failOwnIP({"ownIP-problem: tcp not possible", 10});
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(kOwnIPPort);
  Socket socket(parseDottedIPv4(serverIP, &address.sin_addr) ? ::socket(AF_INET, SOCK_STREAM, tcp->p_proto) : -1);
  if (socket.fd() < 0 ||
      !connectWithin(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address))
    return failOwnIP({"ownIP-problem: valid Socket not connectable", 10});
  if (sendAll(socket.fd(), authCodeLine(), kAuthCodeLineLength) == 1)
    return failOwnIP({"ownIP-problem: sending of authentication not possible", 0});
  char answer[kAnswerSize];
  if (recvReply(socket.fd(), answer, sizeof answer) == -1)
    return failOwnIP({"ownIP-problem: no response", 0});

  lastOwnIP = time(nullptr);
  copyCheckedIP(actualIP, answer);
  if (!std::strcmp(actualIP, kNoAddress)) {
    saturatingAdd(ec2);
    std::strcpy(ownIPSocketIP, kNoAddress);
    lastOwnIP = time(nullptr);
    logFormatted(3, "--> a) ownIP-problem at socket  [%s]", serverIP);
    return;
  }
  if (LOGownIP == 1) logFormatted(1, "Checking the actual IP: %s  [%s]", actualIP, serverIP);
  if (!std::strcmp(actualIP, registeredIP)) return;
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
  actualIPv6[0] = 0;
  addrinfo hints {};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(kOwnIP6Host, "902", &hints, &found) != 0 || !found) {
    logMessage("ownIP6-problem: getaddrinfo", 3);
    return;
  }
  Socket socket(::socket(found->ai_family, found->ai_socktype, found->ai_protocol));
  if (socket.fd() < 0) {
    freeaddrinfo(found);
    logMessage("ownIP6-problem: socket", 3);
    return;
  }
  const bool connected = connectWithin(socket.fd(), found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (!connected) {
    logMessage("ownIP6-problem: connect", 3);
    return;
  }
  // The connect was timed without blocking; the check itself runs on a blocking socket.
  fcntl(socket.fd(), F_SETFL, fcntl(socket.fd(), F_GETFL) & ~O_NONBLOCK);
  if (sendAll(socket.fd(), authCodeLine(), kAuthCodeLineLength) == 1) {
    logMessage("ownIP6-problem: sending of authentication not possible", 3);
    return;
  }
  char answer[kAnswerSize];
  if (recvReply(socket.fd(), answer, sizeof answer) == -1) {
    logMessage("ownIP6-problem: no response", 3);
    return;
  }
  chompNewlines(answer);
  in6_addr parsed;
  if (std::strlen(answer) < sizeof actualIPv6 && inet_pton(AF_INET6, answer, &parsed) == 1)
    std::strcpy(actualIPv6, answer);
  logFormatted(1, "actual IPv6 is: %s", actualIPv6);
}

void sendHeartBeat() {
  copyCheckedIP(HBSocketIP, HBSocketIP);
  std::strcpy(serverIP, HBSocketIP);
  sockaddr_in target {};
  if (std::strlen(HBcode) == 20 && std::strcmp(serverIP, kNoAddress) != 0 && UseHeartBeat &&
      parseDottedIPv4(serverIP, &target.sin_addr)) {
    target.sin_family = AF_INET;
    target.sin_port = htons(kHeartBeatPort);
    if (const protoent* udp = getprotobyname("udp")) {
      Socket socket(::socket(AF_INET, SOCK_DGRAM, udp->p_proto));
      if (socket.fd() >= 0)
        sendto(socket.fd(), HBcode, 20, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target),
               sizeof target);
    }
    if (LOGHeartBeat) logFormatted(1, "Sending a HeartBeat: %s  [%s]", HBcode, serverIP);
  }
  lastHeartBeat = time(nullptr);
}

}  // namespace korvalink
