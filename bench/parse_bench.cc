// parse_bench.cc - nanoseconds per request-line parse for URLs of several shapes.
#include "request_parse.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// One benchmark case: the request line to parse and the host passed as the third argument, null
// for the absolute-form lines and a name for the origin-form line.
struct Shape {
    const char *name;
    std::string line;
    const char *host;
};

// Appends s until the result holds at least `bytes` characters, then cuts it to exactly that
// length; for example, repeat("ab", 5) gives "ababa".
std::string repeat(const std::string &s, size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += s;
    out.resize(bytes);
    return out;
}

}  // namespace

int main() {
    const std::vector<Shape> shapes = {
        {"short", "GET http://www.example.com/index.html HTTP/1.1", nullptr},
        {"origin form", "GET /index.html HTTP/1.1", "www.example.com"},
        {"other method", "PROPFIND http://www.example.com/dav/index.html HTTP/1.1", nullptr},
        {"blank target", "GET http://www.example.com/a b/index.html HTTP/1.1", nullptr},
        {"query-heavy", "GET http://shop.example.com/search?" + repeat("k1=v1&key=value&x=", 400) + " HTTP/1.1",
         nullptr},
        {"percent-heavy", "GET http://www.example.com/" + repeat("%41%2f%20%7e%3F", 400) + " HTTP/1.1", nullptr},
        {"8 KB", "GET http://www.example.com/" + repeat("path/segment-", 8192) + " HTTP/1.1", nullptr},
        // the longest URL the parse reads whole: 65,535 characters
        {"64 KB", "GET http://www.example.com/" + repeat("path/segment-", 65535 - 23) + " HTTP/1.1", nullptr},
    };
    // A single result object is reused by every call, so allocating it is not part of any timing.
    auto info = std::make_unique<http_request_info>();
    std::printf("%-14s %10s %12s %10s\n", "url", "bytes", "ns/parse", "MB/s");
    for (const auto &s : shapes) {
        // Enough rounds for about 0.3 s per shape.
        const auto probe = std::chrono::steady_clock::now();
        // This first call is timed on its own to size the loop; its result also goes into rc.
        int rc = parse_request_line(s.line.data(), s.line.size(), s.host, info.get());
        const double once = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - probe).count();
        // Rounds are 3e8 ns divided by the single-call time, with at least 1,000; for example, a
        // 1,000 ns call gives 300,000 rounds, about 0.3 s.
        const long rounds = std::max(1000L, long(3e8 / std::max(once, 1.0)));
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < rounds; ++i)
            rc &= parse_request_line(s.line.data(), s.line.size(), s.host, info.get());
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / rounds;
        // The bitwise AND of every call's result is checked only after timing, so a result of 0
        // from any round fails the run.
        if (rc != 1) {
            std::fprintf(stderr, "bench_parse: %s did not parse\n", s.name);
            return 1;
        }
        // Bytes per nanosecond times 1e3 gives MB/s; for example, 1,000 bytes in 500 ns prints
        // 2000.0.
        std::printf("%-14s %10zu %12.1f %10.1f\n", s.name, s.line.size(), ns, s.line.size() / ns * 1e3);
    }
    return 0;
}
