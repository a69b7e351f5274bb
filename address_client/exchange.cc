// runExchange and failExchange: the connect, send and receive that the registration and the
// address checks share, and their one failure path.
#include "exchange.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include "korvalink.h"
#include "log.h"
#include "socket_wait.h"
#include "text.h"
#include "timing.h"

namespace korvalink {

// Closing first keeps a reused ScopedSocket from leaking its earlier descriptor; on failure fd_
// holds the negative result, so open() reports false.
bool ScopedSocket::reset(int domain, int type, int protocol) {
  close();
  fd_ = ::socket(domain, type, protocol);
  return fd_ >= 0;
}

void ScopedSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a second close, including the destructor's, does nothing.
  fd_ = -1;
}

ExchangeStep runExchange(ScopedSocket& socket, int family, int protocol, const sockaddr* address,
                         socklen_t addressLength, ExchangeText text, char* answer, size_t size,
                         bool blockingAfterConnect) {
  // Each step returns as soon as it fails and leaves the socket open, so the caller's failExchange
  // is what closes it.
  if (!socket.reset(family, SOCK_STREAM, protocol)) return ExchangeStep::kSocket;
  if (connectWithin(socket.fd(), address, addressLength) != 0) return ExchangeStep::kConnect;
  // Clears only O_NONBLOCK and keeps the other status flags.
  if (blockingAfterConnect) fcntl(socket.fd(), F_SETFL, fcntl(socket.fd(), F_GETFL) & ~O_NONBLOCK);
  size_t length = 0;
  // The text is built only after the connect has succeeded, so it carries the state of that
  // moment.
  const char* request = text(&length);
  if (sendAll(socket.fd(), request, length) != 0) return ExchangeStep::kSend;
  if (recvReply(socket.fd(), answer, size) != 0) return ExchangeStep::kReceive;
  return ExchangeStep::kDone;
}

ExchangeStep runIPv4Exchange(ScopedSocket& socket, const char* server, int port, ExchangeText text,
                             char* answer, size_t size) {
  // These checks come before reset, so kNoServer and kNoTcp leave the socket as it was.
  if (std::strcmp(server, kNoAddress) == 0) return ExchangeStep::kNoServer;
  const protoent* tcp = getprotobyname("tcp");
  if (!tcp) return ExchangeStep::kNoTcp;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A server text that parseDottedIPv4 rejects is reported as kSocket.
  if (!parseDottedIPv4(server, &address.sin_addr)) return ExchangeStep::kSocket;
  return runExchange(socket, AF_INET, tcp->p_proto, reinterpret_cast<sockaddr*>(&address),
                     sizeof address, text, answer, size);
}

void failExchange(ScopedSocket& socket, const ExchangeFailure& failure, int8_t level,
                  int32_t* counter) {
  // The socket is closed before the pause, so no descriptor is held through it; a null counter
  // counts nothing.
  socket.close();
  logMessage(failure.message, level);
  if (counter) saturatingAdd(*counter);
  pauseSeconds(failure.pause);
}

}  // namespace korvalink
