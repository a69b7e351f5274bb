// One HTTP/1.0 exchange with the authentication service: split the URL, connect, send the
// request whole, read the header a byte at a time, read the body until the service closes,
// echo it, parse it and let the handler judge it.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tal_client.h"
#include "tal_output.h"

int tal_recv_timeout(int fd, void *buf, std::size_t size, int seconds, int *timed_out) {
  *timed_out = 0;
  pollfd p{fd, POLLIN, 0};
  const int wait_ms = seconds <= 0 ? 0 : seconds > 86400 ? 86400 * 1000 : seconds * 1000;
  const int ready = poll(&p, 1, wait_ms);
  if (ready < 0) return -1;
  if (ready == 0) {
    *timed_out = 1;
    return 0;
  }
  const ssize_t n = recv(fd, buf, size, 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

namespace {

class socket_owner {
 public:
  explicit socket_owner(int fd) : fd_(fd) {}
  ~socket_owner() {
    if (fd_ >= 0) close(fd_);
  }
  socket_owner(const socket_owner &) = delete;
  socket_owner &operator=(const socket_owner &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct cjson_owner {
  cJSON *tree;
  ~cjson_owner() { cJSON_Delete(tree); }
};

// The URL's host part and path, and the address to connect to.
struct target {
  char host[TAL_HOST_SIZE];         // host without port, for the connection
  char host_header[TAL_HOST_SIZE];  // host part as written, for the Host header
  std::string_view path;
  uint16_t port = 80;
};

// Splits the URL; false when the host part does not fit its area.
bool split_url(std::string_view url, target &t) {
  const std::size_t slashes = url.find("//");
  const std::size_t start = slashes == std::string_view::npos ? 0 : slashes + 2;
  const std::size_t slash = url.find('/', start);
  const std::string_view host =
      url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
  t.path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  if (host.size() >= TAL_HOST_SIZE) return false;
  host.copy(t.host, host.size());
  t.host[host.size()] = '\0';
  std::memcpy(t.host_header, t.host, host.size() + 1);
  if (char *colon = std::strchr(t.host, ':')) {
    *colon = '\0';
    t.port = static_cast<uint16_t>(std::strtoul(colon + 1, nullptr, 10));
  }
  return true;
}

// A host beginning with a digit must be a dotted IPv4 address; any other is looked up.
bool resolve(const char *host, in_addr &addr) {
  if (std::isdigit(static_cast<unsigned char>(host[0]))) return inet_pton(AF_INET, host, &addr) == 1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// Reads the header; returns 0 when a status line was seen and the body may follow.
int read_header(int use_syslog, int fd) {
  char line[TAL_LINE_SIZE];
  std::size_t len = 0;
  bool status_seen = false;
  int timed_out = 0;
  for (;;) {
    char c;
    if (tal_recv_timeout(fd, &c, 1, TAL_WAIT_SECONDS, &timed_out) <= 0) break;
    if (c == '\r') continue;
    if (c == '\n') {
      if (len == 0) break;
      line[len] = '\0';
      int status;
      if (!status_seen && len > 5 && std::sscanf(line, "HTTP/%*d.%*d %d", &status) == 1) status_seen = true;
      len = 0;
      continue;
    }
    line[len++] = c;
    if (len == sizeof line) break;
  }
  if (timed_out) {
    tal_log(use_syslog, 3, "timeout");
    return TAL_HEADER_ERROR;
  }
  if (!status_seen) {
    tal_log(use_syslog, 3, "HTTP header error");
    return TAL_HEADER_ERROR;
  }
  return TAL_SUCCESS;
}

// Reads the body until the service closes or a receive fails.
int read_body(int use_syslog, int fd, std::string &body) {
  char piece[TAL_PIECE_SIZE];
  int timed_out = 0;
  for (;;) {
    const int n = tal_recv_timeout(fd, piece, sizeof piece, TAL_WAIT_SECONDS, &timed_out);
    if (n <= 0) break;
    bool grown = body.size() + static_cast<std::size_t>(n) <= TAL_MAX_BODY;
    if (grown) {
      try {
        body.append(piece, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc &) {
        grown = false;
      }
    }
    if (!grown) {
      tal_log(use_syslog, 3, "failed to alocate memory");
      return TAL_BODY_ERROR;
    }
  }
  if (body.empty()) return TAL_BODY_ERROR;
  if (timed_out) {
    tal_log(use_syslog, 3, "connection timeout");
    return TAL_BODY_TIMEOUT;
  }
  return TAL_SUCCESS;
}

}  // namespace

int tal_http_request(int use_syslog, const char *url, const char *user, tal_reply_handler handler) {
  target t;
  char request[TAL_REQUEST_SIZE];
  const bool fits = split_url(url, t);
  const int length = fits ? std::snprintf(request, sizeof request,
                                          "GET %.*s HTTP/1.0\r\nPragma: no-cache\r\nHost: %s\r\nAccept: */*\r\n\r\n",
                                          static_cast<int>(t.path.size()), t.path.data(), t.host_header)
                          : -1;
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof request) {
    tal_log(use_syslog, 3, "error sending HTTP request");
    return TAL_SEND_ERROR;
  }

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(t.port);
  if (!resolve(t.host, addr.sin_addr)) {
    tal_log(use_syslog, 3, "unknown host: %s", t.host);
    return TAL_UNKNOWN_HOST;
  }

  const socket_owner sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    tal_log(use_syslog, 3, "socket error");
    return TAL_SOCKET_ERROR;
  }
  const linger lg{1, 5};
  if (setsockopt(sock.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
    tal_log(use_syslog, 3, "error setting linger");
    return TAL_SOCKET_ERROR;
  }
  if (connect(sock.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    tal_log(use_syslog, 3, "error opening socket");
    return TAL_SOCKET_ERROR;
  }
  // MSG_NOSIGNAL: a peer that has gone away gives an error here, not SIGPIPE.
  if (send(sock.get(), request, static_cast<std::size_t>(length), MSG_NOSIGNAL) != length) {
    shutdown(sock.get(), SHUT_RDWR);
    tal_log(use_syslog, 3, "error sending HTTP request");
    return TAL_SEND_ERROR;
  }

  if (const int r = read_header(use_syslog, sock.get()); r != TAL_SUCCESS) return r;
  std::string body;
  if (const int r = read_body(use_syslog, sock.get(), body); r != TAL_SUCCESS) return r;

  tal_echo_body(use_syslog, body.c_str());
  const cjson_owner reply{cJSON_Parse(body.c_str())};
  if (!reply.tree) {
    tal_log(use_syslog, 3, "error in json decoding");
    return TAL_JSON_ERROR;
  }
  return handler(use_syslog, user, reply.tree);
}
