// sendAll, recvReply and the time-limited connect. Each call owns one budget: every wait gets
// what the earlier waits of the call left, so no call waits longer than the budget in all.
#include "socket_wait.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "timing.h"

namespace korvalink {

namespace {

// The budget ends at a deadline on the monotonic clock, so a clock step during a reply neither
// cuts the wait short nor stretches it. A wait that times out spends the budget at once: the
// kernel has waited out what was left.
class WaitBudget {
 public:
  // 1 when the socket is ready, 0 when the budget is spent, -1 when the wait failed.
  int wait(int socket, bool forWriting) {
    const double left = spent_ ? 0 : deadline_ - monotonicSeconds();
    if (left <= 0) {
      spent_ = true;
      return 0;
    }
    if (socket >= FD_SETSIZE) return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(left);
    limit.tv_usec = static_cast<suseconds_t>((left - static_cast<double>(limit.tv_sec)) * 1e6);
    const int ready = select(socket + 1, forWriting ? nullptr : &set, forWriting ? &set : nullptr,
                             nullptr, &limit);
    if (ready == 0) {
      spent_ = true;
      return 0;
    }
    return ready < 0 ? -1 : 1;
  }

 private:
  double deadline_ = monotonicSeconds() + kWaitBudget;
  bool spent_ = false;
};

}  // namespace

int sendAll(int socket, const char* data, size_t length) {
  WaitBudget budget;
  size_t sent = 0;
  for (;;) {
    if (budget.wait(socket, true) != 1) return 1;
    if (sent == length) return 0;
    const ssize_t n = send(socket, data + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) return 1;
    sent += static_cast<size_t>(n);
  }
}

int recvReply(int socket, char* area, size_t size) {
  std::memset(area, 0, size);
  WaitBudget budget;
  size_t received = 0;
  for (;;) {
    const int ready = budget.wait(socket, false);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    const size_t room = size - received;
    const ssize_t n = recv(socket, area + received, room - 1, 0);
    if (n == 0) return 0;
    if (n > 0) {
      received += static_cast<size_t>(n);
      continue;
    }
    // Nothing ready yet: wait again. A broken connection brings no more: the reply is complete.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
  }
}

int connectWithin(int socket, const sockaddr* address, socklen_t length) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  if (connect(socket, address, length) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  WaitBudget budget;
  for (;;) {
    const int ready = budget.wait(socket, true);
    if (ready == 0) return -1;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? 0 : -1;
  }
}

}  // namespace korvalink
