// spine_bench.cc - requests per second through one real c-icap: the service url_category
// against c-icap's own echo service, same configuration, same load, same run.
//
// usage: bench_spine [requests] [connections] [configuration lines for url_category...]
// BENCH_URL: the request's URL (http://HOST/...), BENCH_DEBUG_LEVEL: the server's level,
// BENCH_ROUNDS: rounds of echo then url_category (3).  On a busy machine the median of the
// rounds' ratios moves less than the ratio of the best rates.
#include "icap_load.h"
#include "icap_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What a proxy sends for a request without body: Preview 0, Allow 204, the client address.
std::string request_for(int port, const std::string &service, const std::string &url) {
    testkit::Reqmod q;
    q.service = service;
    const size_t host_at = url.find("://") + 3;
    const std::string host = url.substr(host_at, url.find_first_of("/:?", host_at) - host_at);
    q.http_head = "GET " + url +
                  " HTTP/1.1\r\n"
                  "Host: " +
                  host + "\r\nUser-Agent: bench/1.0\r\nAccept: */*\r\n";
    q.preview = 0;
    q.allow = "204, trailers";
    q.icap_headers = {"X-Client-IP: 127.0.0.1"};
    return testkit::build_reqmod(q, port).first;
}

void print(const char *name, const bench::LoadResult &r) {
    std::printf("  %-13s %9.0f req/s  (%ld answered in %.2f s", name, r.rate(), r.answered, r.seconds);
    for (const auto &[s, n] : r.statuses)
        std::printf(", %ld x %d", n, s);
    if (r.failed)
        std::printf(", %ld FAILED", r.failed);
    std::printf(")\n");
}

}  // namespace

int main(int argc, char **argv) {
    const long requests = argc > 1 ? std::atol(argv[1]) : 100000;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 16;
    testkit::ServerConfig cfg;
    if (const char *level = std::getenv("BENCH_DEBUG_LEVEL"))
        cfg.debug_level = std::atoi(level);
    for (int i = 3; i < argc; ++i)
        cfg.extra += std::string(argv[i]) + "\n";
    const char *bench_url = std::getenv("BENCH_URL");
    const std::string url = bench_url ? bench_url : "http://www.example.com/news/today/index.html?id=42&lang=en";
    testkit::IcapServer srv(cfg);
    // Big tables take seconds to open.
    if (!srv.start(300000)) {
        std::fprintf(stderr, "bench_spine: %s\n", srv.failure().c_str());
        return 1;
    }
    std::printf("c-icap on port %d, 1 child, 64 threads, access log on; %ld requests per run over %d connections\n",
                srv.port(), requests, connections);
    if (!cfg.extra.empty())
        std::printf("url_category configuration:\n%s", cfg.extra.c_str());
    std::printf("URL (%zu characters): %.100s%s\n", url.size(), url.c_str(), url.size() > 100 ? "..." : "");

    const std::string echo = request_for(srv.port(), "echo", url), svc = request_for(srv.port(), "url_category", url);
    bench::run_load(srv.port(), echo, connections, requests / 10);  // warm up both
    bench::run_load(srv.port(), svc, connections, requests / 10);
    const char *rounds_env = std::getenv("BENCH_ROUNDS");
    const int rounds = rounds_env && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 3;
    double best_echo = 0, best_svc = 0;
    std::vector<double> ratios;
    long failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        const auto e = bench::run_load(srv.port(), echo, connections, requests);
        print("echo", e);
        const auto u = bench::run_load(srv.port(), svc, connections, requests);
        print("url_category", u);
        if (e.rate() > 0)
            ratios.push_back(u.rate() / e.rate());
        best_echo = std::max(best_echo, e.rate());
        best_svc = std::max(best_svc, u.rate());
        failed += e.failed + u.failed;
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty()      ? 0
                          : ratios.size() % 2 ? ratios[ratios.size() / 2]
                                              : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    std::printf("best of %d: echo %.0f req/s, url_category %.0f req/s, ratio url_category/echo %.3f;"
                " median of the rounds' ratios %.3f\n",
                rounds, best_echo, best_svc, best_echo > 0 ? best_svc / best_echo : 0, median);
    return failed ? 1 : 0;
}
