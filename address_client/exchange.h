// One TCP exchange of the client: open a stream socket, connect it within the budget, send one
// text and read one answer. The registration (TCP 905) and the two address checks (TCP 906 and,
// over IPv6, 902) each run one; what differs is the address, the text sent, how a failed step
// is reported and what the answer means.
//
// Every socket of the client is a ScopedSocket, closed on every way out of the scope that
// holds it. A failed exchange takes one path, failExchange: close, log, count, pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

namespace korvalink {

// A descriptor closed when its owner goes out of scope, or before that by close().
class ScopedSocket {
 public:
  ScopedSocket() = default;
  explicit ScopedSocket(int fd) : fd_(fd) {}
  ~ScopedSocket() { close(); }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Opens a socket in place of the one held (closed first); false when none could be opened.
  bool reset(int domain, int type, int protocol);
  // Closes now (before the process ends, or before a pause); later calls do nothing.
  void close();

 private:
  int fd_ = -1;
};

// The steps of an exchange that can fail, in order; then the two checks that only the IPv4
// exchanges make before their socket (listed last, so that a table of the IPv6 check's
// failures ends with kReceive); kDone when every step worked.
enum class ExchangeStep { kSocket, kConnect, kSend, kReceive, kNoServer, kNoTcp, kDone };

// What a failed exchange is reported with: the message, and the pause after it in seconds.
struct ExchangeFailure {
  const char* message;
  unsigned pause;
};

// The text an exchange sends, made once connected (the registration line counts the state of
// that moment); its length in *length.
using ExchangeText = const char* (*)(size_t* length);

// Runs the exchange on `socket` (opened here, with `family` and `protocol`) towards `address`,
// and reads the answer into `answer` (recvReply: at most size - 1 characters and a zero). The
// step that failed, or kDone; the socket stays open for the caller either way. The connect
// leaves the socket non-blocking; `blockingAfterConnect` turns that back before the send.
ExchangeStep runExchange(ScopedSocket& socket, int family, int protocol, const sockaddr* address,
                         socklen_t addressLength, ExchangeText text, char* answer, size_t size,
                         bool blockingAfterConnect = false);

// The exchange with the IPv4 server whose dotted address is `server`, on TCP `port`: kNoServer
// when it is "0.0.0.0", kNoTcp when there is no protocol entry "tcp", kSocket when the address
// does not parse; otherwise as runExchange.
ExchangeStep runIPv4Exchange(ScopedSocket& socket, const char* server, int port, ExchangeText text,
                             char* answer, size_t size);

// A failed exchange: closes the socket, logs the message at `level`, adds one to *counter when
// there is one, and pauses.
void failExchange(ScopedSocket& socket, const ExchangeFailure& failure, int8_t level,
                  int32_t* counter);

}  // namespace korvalink
