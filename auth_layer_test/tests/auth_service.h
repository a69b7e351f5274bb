// A scripted stand-in for the local authentication service: it listens on 127.0.0.1 (port
// 3132 unless told otherwise) in the test's own network namespace, records each request it
// reads and plays one reply to every connection: some bytes, then a close, a reset, or the
// connection held open until the client gives up.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class reply_end {
  close,         // orderly close after the bytes
  reset,         // abortive close (RST) after the bytes
  hold,          // keep the connection open until the client closes it
  hangup_reset,  // at once, without reading: FIN then RST, before the client could send
};

struct scripted_reply {
  std::string bytes;
  reply_end end = reply_end::close;
};

class auth_service {
 public:
  explicit auth_service(scripted_reply reply, std::uint16_t port = 3132);
  ~auth_service();
  auth_service(const auth_service &) = delete;
  auth_service &operator=(const auth_service &) = delete;

  std::vector<std::string> requests() const;
  int connections() const { return connections_; }

 private:
  void serve();
  void serve_one(int fd);

  scripted_reply reply_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// An HTTP reply head and body joined.
std::string http_reply(const std::string &status_line, const std::string &body);
