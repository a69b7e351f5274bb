// keep_alive.h - one ICAP connection that carries several REQMOD requests in turn, as a
// proxy sends them: each answer is read whole before the next request goes out, so a
// child that dies or a stray answer shows as a broken or wrong answer on the connection.
#ifndef REWRITE_ACTION_TESTS_KEEP_ALIVE_H
#define REWRITE_ACTION_TESTS_KEEP_ALIVE_H

#include "testkit.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace rewrite_test {

class keep_alive {
public:
    explicit keep_alive(int port) : port_(port), fd_(testkit::connect_loopback(port)) {}
    ~keep_alive() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    keep_alive(const keep_alive &) = delete;
    keep_alive &operator=(const keep_alive &) = delete;

    // Sends a request without body and reads its answer; bytes after the answer are kept
    // as the start of the next one.
    testkit::IcapReply exchange(const testkit::Reqmod &q, int timeout_ms = 20000) {
        testkit::IcapReply failed;
        if (fd_ < 0) {
            failed.error = "not connected";
            return failed;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        const std::string request = testkit::build_reqmod(q, port_).first;
        for (std::size_t sent = 0; sent < request.size();) {
            if (!wait(POLLOUT, deadline)) {
                failed.error = "timeout while sending";
                return failed;
            }
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                failed.error = "connection closed while sending";
                return failed;
            }
            sent += static_cast<std::size_t>(n);
        }
        testkit::ReplyParser parser;
        for (;;) {
            if (!pending_.empty()) {
                const std::size_t used = parser.feed(pending_.data(), pending_.size());
                pending_.erase(0, used);
                if (parser.failed() || parser.done())
                    return parser.reply();
            }
            if (!wait(POLLIN, deadline)) {
                failed = parser.reply();
                failed.error = "timeout while reading";
                return failed;
            }
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                failed = parser.reply();
                failed.error = "connection closed before the answer ended";
                return failed;
            }
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Bytes the server sent past the last answer (a stray answer).
    const std::string &unread() const { return pending_; }

private:
    bool wait(short events, std::chrono::steady_clock::time_point deadline) const {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd p{fd_, events, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left));
            if (rc > 0)
                return true;
        }
    }

    int port_;
    int fd_;
    std::string pending_;
};

}  // namespace rewrite_test

#endif
