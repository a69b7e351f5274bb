// icap_load.cc - the load client's connection threads.
#include "icap_load.h"

#include "icap_raw.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

namespace {

// TCP_NODELAY sends each small request at once. The ten-second receive and send timeouts make a
// stuck recv or send return an error instead of blocking.
int open_connection(int port) {
    const int fd = testkit::connect_loopback(port);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{10, 0};  // a stalled server ends the run instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Loops until every byte is out, since send may take only part. MSG_NOSIGNAL turns a closed peer
// into a failed call instead of SIGPIPE, and a return of 0 also counts as failure.
bool send_all(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += size_t(n);
    }
    return true;
}

struct Worker {
    long answered = 0, failed = 0, reconnects = 0;
    std::map<int, long> statuses;

    // A failed send counts as failed, opens a new connection and moves on to the next request.
    // Bytes left in buf after one reply are kept and fed to the parser for the next.
    void run(int port, const std::string &request, long count) {
        int fd = open_connection(port);
        testkit::ReplyParser parser;
        char buf[16384];
        size_t have = 0, used = 0;  // bytes of buf read but not yet parsed start at `used`
        for (long i = 0; i < count; ++i) {
            if (fd < 0 || !send_all(fd, request)) {
                ++failed;
                if (fd >= 0)
                    ::close(fd);
                fd = open_connection(port);
                ++reconnects;
                continue;
            }
            parser.reset();
            bool ok = true, closed_before_answer = false;
            while (!parser.done()) {
                if (used == have) {
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) {
                        ok = false;
                        // c-icap closes a keep-alive connection after its request limit: send again.
                        closed_before_answer = n == 0 && parser.reply().status_line.empty();
                        break;
                    }
                    have = size_t(n);
                    used = 0;
                }
                used += parser.feed(buf + used, have - used);
                if (parser.failed()) {
                    ok = false;
                    break;
                }
            }
            if (ok) {
                ++answered;
                ++statuses[parser.reply().status];
            } else {
                // A close before any status line steps i back, so the same request is sent again
                // without counting a failure. Other receive errors and parse failures count as
                // failed. Both paths reopen the connection and drop buffered bytes.
                if (closed_before_answer)
                    --i;
                else
                    ++failed;
                ::close(fd);
                fd = open_connection(port);
                ++reconnects;
                have = used = 0;
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

// connections must be positive. Each worker gets total / connections requests, and the first total
// % connections get one more, so 10 over 3 gives 4, 3, 3. workers is sized before any thread
// starts, each thread writes only its own entry, and totals are merged after join. The measured
// time includes connection setup.
LoadResult run_load(int port, const std::string &request, int connections, long total) {
    std::vector<Worker> workers(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < connections; ++c) {
        const long count = total / connections + (c < total % connections ? 1 : 0);
        threads.emplace_back([&, c, count] { workers[size_t(c)].run(port, request, count); });
    }
    for (auto &t : threads)
        t.join();
    LoadResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const auto &w : workers) {
        r.answered += w.answered;
        r.failed += w.failed;
        r.reconnects += w.reconnects;
        for (const auto &[s, n] : w.statuses)
            r.statuses[s] += n;
    }
    return r;
}

}  // namespace bench
