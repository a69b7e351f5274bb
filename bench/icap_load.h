/*
 * icap_load.h - a small ICAP load client: keep-alive connections, a fixed request count.
 *
 * Each connection runs in its own thread and sends the same request again as soon as
 * the answer to the last one is read, so the figure is the server's throughput, not the
 * client's pacing.  A connection the server closes is opened again and counted.
 */
#ifndef BENCH_ICAP_LOAD_H
#define BENCH_ICAP_LOAD_H

#include <map>
#include <string>

namespace bench {

struct LoadResult {
    long answered = 0;
    long failed = 0;
    long reconnects = 0;
    double seconds = 0;
    std::map<int, long> statuses;  // ICAP status -> count
    double rate() const { return seconds > 0 ? answered / seconds : 0; }
};

// Sends `total` copies of `request` to 127.0.0.1:port over `connections` connections.
LoadResult run_load(int port, const std::string &request, int connections, long total);

}  // namespace bench

#endif
