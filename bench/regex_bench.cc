// regex_bench.cc - milliseconds per request through one real c-icap child (64 threads) for
// the URLs that cost most, this build beside an older one (its build folder as the first
// argument) in the same run: regex: tables of the shapes that block lists use (".*$" lines
// on url walks, keyword windows, large bounded repeats) on 8 KB and 64 KB URLs, one
// connection and 64 at once (median and 99th percentile of the answers' times); what the
// expressions add to the child's memory after 1,000 hostile requests; and the rows of the
// first round (a url walk over 20 usual expressions and over a 100,000-entry hash: table, a
// nested quantifier, a "g" rewrite that matches every character), each beside an ordinary
// URL.
//
// Requests go one after the other on a keep-alive connection, each answer read whole and
// checked, as a proxy sends them; c-icap ends a connection after 100 requests
// (MaxKeepAliveRequests), and the next one is opened then.
#include "icap_server.h"
#include "testkit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The longest the older build may take for one request before a row leaves it out.
constexpr int old_limit_ms = 60000;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// The hostile URL of the url walk: `labels` host labels ("a.a.....example") and 64 path
// segments of `word` repeated, `length` characters in all.
std::string hostile_url(std::size_t length, const std::string &word, int labels = 40) {
    std::string url = "http://";
    for (int i = 1; i < labels; ++i)
        url += "a.";
    url += "example";
    const std::size_t per_segment = (length - url.size()) / 64;
    for (int s = 0; s < 64; ++s) {
        std::string segment = "/";
        while (segment.size() < per_segment)
            segment += word;
        segment.resize(per_segment);
        url += segment;
    }
    return url;
}

const char *const openers[] = {"sex", "porn", "xxx", "nude", "teen", "hot", "milf", "fetish"};
const char *const closers[] = {"chat", "live", "cam", "show", "video", "pics", "tube", "date"};

// Keyword openers at irregular distances with filler that completes no window, a "/" now
// and then: a DFA over the windows meets a new state at almost every byte.
std::string window_text(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string t;
    while (t.size() < length) {
        t += openers[rng() % 8];
        for (unsigned k = rng() % 12; k > 0; --k)
            t += "fgjknqrxyz"[rng() % 10];
        if (rng() % 40 == 0)
            t += '/';
    }
    t.resize(length);
    return t;
}

// Letters with an "x" every third one on average and no "y": every "x" opens a window.
std::string x_text(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string t;
    while (t.size() < length)
        t += rng() % 3 == 0 ? 'x' : static_cast<char>('a' + rng() % 24);
    return t;
}

std::string labels_then(const std::string &path, std::size_t length) {
    std::string url = "http://";
    for (int i = 1; i < 40; ++i)
        url += "a.";
    url += "example/";
    url += path.substr(0, length - std::min(length, url.size()));
    return url;
}

struct probe {
    std::string name;
    std::string url;
    int status;                  // the ICAP status every answer must have
    int rounds;                  // on one connection, this build
    int old_rounds;              // the same for the older build (0: not run)
    int per_connection = 0;      // with 64 connections, requests on each (0: not run)
    int old_per_connection = 0;  // the same for the older build
};

struct build {
    const char *name;
    std::string lib;  // folder of srv_url_category.so and rewrite_action_mod.so
};

testkit::Reqmod request_for(const std::string &url) {
    testkit::Reqmod q;
    q.http_head = "GET " + url + " HTTP/1.1\r\nHost: www.example.com\r\n";
    q.preview = 0;
    q.allow = "204";
    return q;
}

// One connection that is opened again when c-icap ends it after its last answer.
class client {
public:
    explicit client(int port) : port_(port), c_(std::make_unique<testkit::IcapConnection>(port)) {}
    testkit::IcapReply exchange(const testkit::Reqmod &q, int timeout_ms = 600000) {
        testkit::IcapReply r = c_->exchange(q, timeout_ms);
        if (!r.complete && c_->closed_by_server()) {
            c_ = std::make_unique<testkit::IcapConnection>(port_);
            r = c_->exchange(q, timeout_ms);
        }
        return r;
    }

private:
    int port_;
    std::unique_ptr<testkit::IcapConnection> c_;
};

// Resident memory of the server's child in KiB; 0 when it cannot be read.
long child_rss_kib(pid_t server) {
    std::ifstream children("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
    std::string child;
    if (!(children >> child))
        return 0;
    std::ifstream status("/proc/" + child + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

struct concurrent_result {
    bool ok = true;
    double median = 0, p99 = 0, per_request = 0;
};

// `per_connection` requests on each of 64 connections at once: the answers' times.
concurrent_result run_concurrent(int port, const testkit::Reqmod &q, int status, int per_connection) {
    constexpr int connections = 64;
    std::vector<std::vector<double>> times(connections);
    std::vector<int> failed(connections, 0);
    const auto t0 = clock_type::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            client cl(port);
            for (int i = 0; i < per_connection; ++i) {
                const auto s = clock_type::now();
                const testkit::IcapReply r = cl.exchange(q);
                times[c].push_back(ms_since(s));
                if (!r.complete || r.status != status)
                    ++failed[c];
            }
        });
    for (std::thread &t : threads)
        t.join();
    concurrent_result out;
    out.per_request = ms_since(t0) / (connections * per_connection);
    std::vector<double> all;
    for (int c = 0; c < connections; ++c) {
        all.insert(all.end(), times[c].begin(), times[c].end());
        out.ok = out.ok && failed[c] == 0;
    }
    std::sort(all.begin(), all.end());
    out.median = all[all.size() / 2];
    out.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return out;
}

// The same request to c-icap's echo service on the same server, under the same load: the
// spread of answer times that 64 connections on this machine give without any matching.
bool echo_under_load(int port, testkit::Reqmod q, int per_connection) {
    q.service = "echo";
    const testkit::IcapReply first = client(port).exchange(q);
    if (!first.complete) {
        std::fprintf(stderr, "bench_regex: echo: %s\n", first.error.c_str());
        return false;
    }
    run_concurrent(port, q, first.status, 1);
    const concurrent_result c = run_concurrent(port, q, first.status, per_connection);
    if (!c.ok) {
        std::fprintf(stderr, "bench_regex: echo: an answer under 64 connections was wrong\n");
        return false;
    }
    std::printf("  %-34s 64 connections x %d: median %.1f ms, p99 %.1f ms (%.1f x median),"
                " %.2f ms per request\n",
                "echo, the same request", per_connection, c.median, c.p99, c.p99 / c.median, c.per_request);
    return true;
}

testkit::ServerConfig config_for(const build &b, const std::string &lines, bool rewrite) {
    testkit::ServerConfig cfg;
    cfg.url_category = false;
    cfg.modules = "Service url_category " + b.lib + "/srv_url_category.so\n";
    if (rewrite)
        cfg.modules += "Module common " + b.lib + "/rewrite_action_mod.so\n";
    cfg.extra = lines;
    return cfg;
}

// Each probe of a row through each build; false when an answer is missing or not the one
// expected.
bool run(const char *title, const std::string &lines, const std::vector<probe> &probes,
         const std::vector<build> &builds, bool rewrite = false) {
    std::printf("%s\n", title);
    for (const build &b : builds) {
        const bool old = &b != &builds.front();
        testkit::IcapServer srv(config_for(b, lines, rewrite));
        if (!srv.start()) {
            std::fprintf(stderr, "bench_regex: %s (%s): %s\n%s", title, b.name, srv.failure().c_str(),
                         srv.stdout_log().c_str());
            return false;
        }
        client cl(srv.port());
        double ordinary = 0;
        for (const probe &p : probes) {
            const int rounds = old ? p.old_rounds : p.rounds;
            const int per_connection = old ? p.old_per_connection : p.per_connection;
            if (rounds == 0)
                continue;
            const testkit::Reqmod q = request_for(p.url);
            // One unmeasured request first: the DFA caches warm up as they would in a server.
            // The older build gets a minute for it; past that the rest of the row is left out.
            const auto t0 = clock_type::now();
            const testkit::IcapReply first = cl.exchange(q, old ? old_limit_ms : 600000);
            const double first_ms = ms_since(t0);
            if (old && !first.complete && first_ms >= old_limit_ms) {
                std::printf("  %-3s %-30s %6zu chars   over %d s for one request: the rest of the row is left out\n",
                            b.name, p.name.c_str(), p.url.size(), old_limit_ms / 1000);
                break;
            }
            if (!first.complete || first.status != p.status) {
                std::fprintf(stderr, "bench_regex: %s (%s): %s: answer %d (%s), want %d\n", title, b.name,
                             p.name.c_str(), first.status, first.error.c_str(), p.status);
                return false;
            }
            double ms = first_ms;
            if (rounds > 1) {
                const auto t1 = clock_type::now();
                for (int i = 0; i < rounds; ++i) {
                    const testkit::IcapReply r = cl.exchange(q);
                    if (!r.complete || r.status != p.status) {
                        std::fprintf(stderr, "bench_regex: %s (%s): %s: answer %d (%s), want %d, after %d\n", title,
                                     b.name, p.name.c_str(), r.status, r.error.c_str(), p.status, i);
                        return false;
                    }
                }
                ms = ms_since(t1) / rounds;
            }
            if (ordinary == 0)
                ordinary = ms;
            std::printf("  %-3s %-30s %6zu chars %10.3f ms/request%s %9.1f x the ordinary url\n", b.name,
                        p.name.c_str(), p.url.size(), ms, rounds > 1 ? "" : " (once)", ms / ordinary);
            if (per_connection > 0) {
                run_concurrent(srv.port(), q, p.status, 1);  // every thread's caches warm, unmeasured
                const concurrent_result c = run_concurrent(srv.port(), q, p.status, per_connection);
                if (!c.ok) {
                    std::fprintf(stderr, "bench_regex: %s (%s): %s: an answer under 64 connections was wrong\n", title,
                                 b.name, p.name.c_str());
                    return false;
                }
                std::printf("  %-3s %-30s 64 connections x %d: median %.1f ms, p99 %.1f ms (%.1f x median),"
                            " %.2f ms per request\n",
                            b.name, "", per_connection, c.median, c.p99, c.p99 / c.median, c.per_request);
                if (!old && !echo_under_load(srv.port(), q, per_connection))
                    return false;
            }
        }
    }
    return true;
}

// What the expressions add to the child: its resident memory after the configuration and
// after `requests` hostile requests over 64 connections.
bool memory(const char *title, const std::string &lines, const std::string &url, int status,
            const std::vector<build> &builds, int requests, int old_requests) {
    std::printf("%s\n", title);
    for (const build &b : builds) {
        const bool old = &b != &builds.front();
        const int n = old ? old_requests : requests;
        if (n == 0)
            continue;
        testkit::IcapServer srv(config_for(b, lines, false));
        if (!srv.start()) {
            std::fprintf(stderr, "bench_regex: %s (%s): %s\n", title, b.name, srv.failure().c_str());
            return false;
        }
        // One ordinary request, so that the child is serving; then the hostile ones.
        client(srv.port()).exchange(request_for("http://www.example.com/"));
        const long before = child_rss_kib(srv.pid());
        const concurrent_result c = run_concurrent(srv.port(), request_for(url), status, (n + 63) / 64);
        const long after = child_rss_kib(srv.pid());
        if (!c.ok) {
            std::fprintf(stderr, "bench_regex: %s (%s): an answer was wrong\n", title, b.name);
            return false;
        }
        std::printf("  %-3s child %.1f MiB after start, %.1f MiB after %d hostile requests (+%.1f MiB)\n", b.name,
                    before / 1024.0, after / 1024.0, ((n + 63) / 64) * 64, (after - before) / 1024.0);
    }
    return true;
}

std::string write_lines(const std::string &path, const std::vector<std::string> &lines) {
    std::ofstream t(path);
    for (const std::string &l : lines)
        t << l << ": blocked\n";
    return path;
}

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<build> builds = {{"new", BUILD_DIR "/lib"}};
    if (argc > 1)
        builds.push_back({"old", std::string(argv[1]) + "/lib"});
    const std::string ordinary = "http://www.example.com/news/today/index.html?id=42&lang=en";
    const std::string dir = testkit::make_temp_dir("bench-regex");
    std::vector<std::string> dom20, dom200, cgi20, win20, win200, x200;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        dom200.push_back("/(^|\\.)domain" + n + "\\..*$/");
        x200.push_back("/x[a-z]{1,900}y" + n + "/");
        win200.push_back(std::string("/(") + openers[i % 8] + "|" + openers[(i / 8) % 8] + "|xxx)[^\\/]{0,30}(" +
                         closers[i % 8] + "|" + closers[(i + 3) % 8] + "|cam" + n + ")/");
        if (i < 20) {
            dom20.push_back(dom200.back());
            win20.push_back(win200.back());
            cgi20.push_back("/\\/cgi-bin" + n + "\\/.*\\.pl$/");
        }
    }
    const auto table = [&](const char *name, const char *check, const std::vector<std::string> &lines) {
        return "url_category.LookupTableDB rx " + std::string(check) +
               " regex:" + write_lines(dir + "/" + name + ".txt", lines) + "\nurl_category.Profile default block rx\n";
    };
    const std::string win8 = window_text(8000, 1), win64 = window_text(64000, 2);
    const std::string x8 = x_text(8000, 3), x64 = x_text(64000, 4);
    const auto walk = [&](const std::string &word) {
        return std::vector<probe>{
            {"ordinary url", ordinary, 204, 200, 200},
            {"40 labels, 64 segments", hostile_url(8000, word), 204, 20, 3, 16, 1},
            {"40 labels, 64 segments", hostile_url(64000, word), 204, 5, 1, 4, 0},
        };
    };
    bool ok = true;
    ok = ok && run("url walk over 20 lines /(^|\\.)domainN\\..*$/ (block, a miss)", table("dom20", "url", dom20),
                   walk("sub.domain/x"), builds);
    ok = ok && run("url walk over 200 lines /(^|\\.)domainN\\..*$/ (block, a miss)", table("dom200", "url", dom200),
                   walk("sub.domain/x"), builds);
    ok = ok && run("url walk over 20 lines /\\/cgi-binN\\/.*\\.pl$/ (block, a miss)", table("cgi20", "url", cgi20),
                   walk("cgi-bin/x.pl"), builds);
    ok = ok && run("url_simple_check over 20 keyword windows (sex|porn|xxx)[^\\/]{0,30}(chat|live|cam) (a miss)",
                   table("win20", "url_simple_check", win20),
                   {{"ordinary url", ordinary, 204, 200, 200},
                    {"keyword openers, no window", "http://www.example.com/" + win8, 204, 20, 3, 16, 1},
                    {"keyword openers, no window", "http://www.example.com/" + win64, 204, 5, 1, 4, 0}},
                   builds);
    ok = ok && run("url walk over 200 keyword windows (a miss)", table("win200", "url", win200),
                   {{"ordinary url", ordinary, 204, 200, 200},
                    {"40 labels, keyword openers", labels_then(win8, 8000), 204, 10, 1, 8, 1},
                    {"40 labels, keyword openers", labels_then(win64, 64000), 204, 3, 1, 2, 0}},
                   builds);
    ok =
        ok && run("url_simple_check over 200 lines /x[a-z]{1,900}yN/ (a miss)", table("x200", "url_simple_check", x200),
                  {{"ordinary url", ordinary, 204, 200, 200},
                   {"an x in every third letter", "http://www.example.com/" + x8, 204, 10, 1, 8, 0},
                   {"an x in every third letter", "http://www.example.com/" + x64, 204, 3, 1, 2, 0}},
                  builds);
    // The same tables asked with a hit: the answer that stops the walk.
    ok = ok &&
         run("the same tables, a hit at the end of a 64 KB url (block)",
             table("mixed", "url", {dom20[3], cgi20[4], win20[5], x200[6]}),
             {{"ordinary url", ordinary, 204, 200, 200},
              {".domain3. in the host", "http://www." + std::string(60, 'a') + ".domain3.example/" + win64, 200, 20, 1},
              {"/cgi-bin4/ ... .pl", labels_then(win64.substr(0, 60000) + "/cgi-bin4/a.pl", 64000), 200, 5, 1},
              {"a window at the end", labels_then(win64.substr(0, 60000) + "/hotaachatx", 64000), 200, 5, 1}},
             builds);

    std::string ten;
    for (int t = 0; t < 10; ++t) {
        std::vector<std::string> lines;
        for (int i = 0; i < 20; ++i)
            lines.push_back(win200[static_cast<size_t>(t * 20 + i)]);
        ten += "url_category.LookupTableDB k" + std::to_string(t) +
               " url_simple_check regex:" + write_lines(dir + "/k" + std::to_string(t) + ".txt", lines) + "\n";
    }
    ten += "url_category.Profile default block k0 k1 k2 k3 k4 k5 k6 k7 k8 k9\n";
    ok = ok && memory("memory: 10 tables of 20 keyword windows, 8 KB url_simple_check misses", ten,
                      "http://www.example.com/" + win8, 204, builds, 1000, 128);
    ok = ok && memory("memory: 200 lines /x[a-z]{1,900}yN/, 8 KB misses", table("x200", "url_simple_check", x200),
                      "http://www.example.com/" + x8, 204, builds, 1000, 0);
    ok = ok && memory("memory: 200 keyword windows, url walks of 8 KB misses", table("win200", "url", win200),
                      labels_then(win8, 8000), 204, builds, 1000, 64);

    // The rows of the first round.
    const std::string rx = dir + "/rx.txt";
    {
        std::ofstream t(rx);
        for (const char *e : {
                 "/^([a-z0-9-]+\\.)*casino-royal\\.example\\//i",
                 "/^([a-z0-9-]+\\.)*(poker|slots|roulette)[0-9]*\\.example(\\/|$)/i",
                 "/^(www\\.)?bet[0-9]+\\.example\\//i",
                 "/.*casino.*\\.(php|html?)/i",
                 "/^[a-z0-9.-]*\\.gambling\\.example\\//i",
                 "/\\/(ads?|banners?|track(ing)?)\\/[0-9]+\\.gif$/i",
                 "/^([a-z0-9-]+\\.)*tracker\\.example\\//i",
                 "/\\.(exe|scr|bat|msi)$/i",
                 "/^([a-z0-9-]+\\.)*adult[a-z0-9-]*\\.example(\\/|$)/i",
                 "/\\/download\\/.*\\.(zip|rar|7z)$/i",
                 "/^(m|www|mobile)\\.lottery\\.example\\/(play|win)/i",
                 "/^[^\\/]*\\.phish\\.example\\//i",
                 "/\\?(.*&)?ref=casino[0-9]+/i",
                 "/^([a-z0-9-]+\\.)*(malware|virus)[0-9]*\\.example\\//i",
                 "/^cdn[0-9]*\\.badads\\.example\\/.*\\.js$/i",
                 "/\\/(login|signin)\\.php\\?.*redirect=http/i",
                 "/^([a-z0-9-]+\\.){3,}xn--[a-z0-9]+\\//i",
                 "/^[0-9]{1,3}(\\.[0-9]{1,3}){3}\\/.*\\.(sh|pl)$/",
                 "/^([a-z0-9-]+\\.)*torrent[a-z]*\\.example\\//i",
                 "/\\/wp-(admin|login)\\/.*casino/i",
             })
            t << e << ": blocked\n";
    }
    const std::string nested = dir + "/nested.txt";
    std::ofstream(nested) << "/([a-z0-9]+-?)*casino\\.example/: gambling\n";
    const std::string hash = dir + "/hash.txt";
    {
        std::ofstream t(hash);
        for (int i = 0; i < 100000; ++i)
            t << "site" << i << ".example" << (i % 3 ? "/path" + std::to_string(i) : "") << "\n";
    }
    ok = ok && run("url walk over a regex: table of 20 usual expressions (block, a miss)",
                   "url_category.LookupTableDB rx url regex:" + rx + "\nurl_category.Profile default block rx\n",
                   {{"ordinary url", ordinary, 204, 2000, 2000},
                    {"40 labels, 64 casino segments", hostile_url(8000, "casino"), 204, 50, 50},
                    {"40 labels, 64 casino segments", hostile_url(64000, "casino"), 204, 10, 10}},
                   builds);
    ok = ok && run("url walk over a hash: table of 100,000 entries (block, a miss)",
                   "url_category.LookupTableDB h url hash:" + hash + "\nurl_category.Profile default block h\n",
                   {{"ordinary url", ordinary, 204, 2000, 2000},
                    {"40 labels, 64 segments", hostile_url(8000, "casino"), 204, 50, 50},
                    {"40 labels, 64 segments", hostile_url(64000, "casino"), 204, 20, 20}},
                   builds);
    ok = ok &&
         run("domain walk, /([a-z0-9]+-?)*casino\\.example/ (block)",
             "url_category.LookupTableDB n domain regex:" + nested + "\nurl_category.Profile default block n\n",
             {{"ordinary url", ordinary, 204, 2000, 2000},
              {"25 x a + .casino.example", "http://" + std::string(25, 'a') + ".casino.example/", 200, 2000, 2000},
              {"250 x a + .casino.exampl", "http://" + std::string(250, 'a') + ".casino.exampl/", 204, 2000, 2000}},
             builds);
    ok = ok && run("url-rewrite /(?:a|a){0,18}b|./g $0 (every character is a match)",
                   "url_category.Profile default url-rewrite /(?:a|a){0,18}b|./g $0\n",
                   {{"ordinary url", ordinary, 200, 500, 500},
                    {"a path of a", "http://www.example.com/" + std::string(2017 - 23, 'a'), 200, 200, 200},
                    {"a path of a", "http://www.example.com/" + std::string(65000 - 23, 'a'), 200, 10, 10}},
                   builds, true);
    testkit::remove_tree(dir);
    return ok ? 0 : 1;
}
