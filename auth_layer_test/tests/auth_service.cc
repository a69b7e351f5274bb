// The scripted authentication service of the tests.
#include "auth_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

using steady = std::chrono::steady_clock;

// Upper bound on how long the serve thread accepts connections, even if stop_ is never set.
constexpr auto kLifetime = std::chrono::seconds(120);
// How long one request head is waited for. A head that is empty or cut off by then is recorded as
// it stands.
constexpr auto kRequestWait = std::chrono::seconds(5);
// Bounds both the sending of the reply and the wait for the client's close under reply_end::hold.
constexpr auto kHoldLimit = std::chrono::seconds(60);
// Reading stops once 64 KiB have arrived, even without the blank line that ends a head.
constexpr std::size_t kRequestLimit = 65536;

int ms_left(steady::time_point deadline) {
  // Negative time left is clamped to zero, which poll takes as no wait, so an expired deadline
  // ends the caller's loop on its next turn.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the blank line that ends a request head, the client's close, or the wait.
std::string read_request(int fd) {
  std::string got;
  const auto deadline = steady::now() + kRequestWait;
  while (got.find("\r\n\r\n") == std::string::npos && got.size() < kRequestLimit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) break;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void send_all(int fd, const std::string &bytes) {
  std::size_t done = 0;
  const auto deadline = steady::now() + kHoldLimit;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) return;
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE, which
    // would end the whole test process.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client stopped reading
    done += static_cast<std::size_t>(n);
  }
}

void close_with_reset(int fd) {
  // Linger on with a zero timeout makes close drop any unsent bytes and send RST instead of FIN.
  const linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
}

// Waits for the client to close its side, within a bound.
void hold_open(int fd) {
  const auto deadline = steady::now() + kHoldLimit;
  for (int left = ms_left(deadline); left > 0; left = ms_left(deadline)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[4096];
    if (recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  close(fd);
}

}  // namespace

// No Content-Length is written, so the body runs to the end of the connection.
std::string http_reply(const std::string &status_line, const std::string &body) {
  return status_line + "\r\nContent-Type: application/json\r\n\r\n" + body;
}

auth_service::auth_service(scripted_reply reply, std::uint16_t port) : reply_(std::move(reply)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // SO_REUSEADDR lets each test bind port 3132 again while connections of the previous test linger
  // in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0)
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  // The thread starts only after listen succeeded, so a throw above leaves no thread to join.
  thread_ = std::thread([this] { serve(); });
}

auth_service::~auth_service() {
  // serve() sees the flag within one 100 ms poll. join also waits for a connection still inside
  // serve_one, up to the hold limit.
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::vector<std::string> auth_service::requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Returned as a copy taken under the lock, since the serve thread appends to requests_ at the
  // same time.
  return requests_;
}

void auth_service::serve() {
  const auto deadline = steady::now() + kLifetime;
  while (!stop_ && steady::now() < deadline) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout is what lets stop_ and the deadline be checked while no client connects.
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before serving, so a test sees the connection even when it is reset without being
    // read.
    ++connections_;
    serve_one(fd);
  }
}

void auth_service::serve_one(int fd) {
  // Under hangup_reset nothing is read, so no request is recorded for that connection.
  if (reply_.end == reply_end::hangup_reset) {
    shutdown(fd, SHUT_WR);
    usleep(50 * 1000);  // the FIN reaches the client before the RST
    close_with_reset(fd);
    return;
  }
  std::string request = read_request(fd);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  send_all(fd, reply_.bytes);
  switch (reply_.end) {
    case reply_end::close:
      close(fd);
      break;
    case reply_end::reset:
      usleep(200 * 1000);  // let the client take the bytes before the reset arrives
      close_with_reset(fd);
      break;
    // Only reply_end::hold reaches here, as hangup_reset returned above.
    default:
      hold_open(fd);
      break;
  }
}
