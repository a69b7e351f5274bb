// fuzz_tal_reply.cc - libFuzzer target for pam-tal-test's reading of the authentication
// service's reply: the header read a byte at a time, the body up to the close, its echo, the
// JSON parse and the judgement.
// Input: the bytes the service sends before it closes.  The client asks a service of ours on
// 127.0.0.1 inside a network namespace of the fuzzer's own.  Checks that the result is one the
// driver knows, that the echo is the body as it arrived, and that the judgement is the one the
// echoed JSON calls for: an object with a member "exception" (in any case) is a refusal.
#include "fuzz_support.h"
#include "sandbox.h"
#include "tal_client.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr uint16_t kPort = 3132;

// libFuzzer's timer (SIGALRM) would break a connect or a read of the client with EINTR,
// which the program never sees: it goes to a thread of its own, which does nothing else.
void keep_the_timer_apart() {
  std::thread([] {
    for (;;) pause();
  }).detach();
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // this thread and the ones it starts
}

int listener() {
  keep_the_timer_apart();
  enter_private_network();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const timeval wait{5, 0};  // an accept or read that would wait longer gives up
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) abort();
  return fd;
}

// One connection: the request head is read, the reply sent, the connection closed.
void serve_one(int listen_fd, const std::string &reply) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string request;
  char buf[2048];
  for (int i = 0; i < 64 && request.find("\r\n\r\n") == std::string::npos; ++i) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  for (size_t done = 0; done < reply.size();) {
    const ssize_t n = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int listen_fd = listener();
  const std::string reply(fuzz::bytes(data, size));

  int result = -1;
  const fuzz::Output printed = fuzz::capture_output([&] {
    std::thread service(serve_one, listen_fd, reply);
    // No password: nothing is masked, so the echo is the body itself.
    result = tal_authenticate(0, "127.0.0.1", kPort, "alice", "", "vpn");
    service.join();
  });
  const std::string &echoed = printed.out, &logged = printed.err;

  switch (result) {
    case TAL_SUCCESS:
    case TAL_REFUSED:
    case TAL_JSON_ERROR: {
      if (echoed.empty() || echoed.back() != '\n') abort();
      // The body's text up to a NUL byte, which ends the text (and may be its first byte).
      const std::string body = echoed.substr(0, echoed.size() - 1);
      if (reply.find(body) == std::string::npos) abort();
      cJSON *tree = cJSON_Parse(body.c_str());
      const bool parsed = tree != nullptr;
      const bool refusal = parsed && cJSON_GetObjectItem(tree, "exception");
      cJSON_Delete(tree);
      if ((result == TAL_JSON_ERROR) == parsed || (parsed && refusal != (result == TAL_REFUSED))) abort();
      break;
    }
    case TAL_HEADER_ERROR:
    case TAL_BODY_ERROR:
      if (!echoed.empty()) abort();
      break;
    default:
      std::fprintf(stderr, "result %d, log: %s\n", result, logged.c_str());
      abort();
  }
  return 0;
}
