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
//
// Rows marked "new url each" send a URL that no request before sent: seeded variations of
// the hostile shape (other labels in other orders, other keyword openers and fillers, other
// letters), as a hostile client would, so that no DFA state built for one request serves
// the next.  The other rows repeat one URL after an unmeasured first request.
#include "icap_server.h"
#include "testkit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// `n` letters drawn from `alphabet`.
std::string letters(std::mt19937 &rng, std::string_view alphabet, unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

// Keyword openers at irregular distances with filler that completes no window, a "/" now
// and then: a DFA over the windows meets a new state at almost every byte.  Each seed
// draws its own fillers (a few of the letters no closer holds, in its own order).
std::string window_text(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string filler = "fgjknqrxyz";
    if (seed > 2) {
        std::shuffle(filler.begin(), filler.end(), rng);
        filler.resize(4 + rng() % 6);
    }
    std::string t;
    while (t.size() < length) {
        t += openers[rng() % 8];
        t += letters(rng, filler, rng() % 12);
        if (rng() % 40 == 0)
            t += '/';
    }
    t.resize(length);
    return t;
}

// Letters with an "x" every third one on average and no "y": every "x" opens a window.
// Seeds past 4 draw their own letters (without a, c, e and o, so that no keyword window
// of the other rows closes) and spacing, and put "9yN" here and there (the literal of some
// line, which a digit keeps from matching).
std::string x_text(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string alphabet = "abcdefghijklmnopqrstuvwz";
    unsigned every = 3;
    const bool varied = seed > 4;
    if (varied) {
        alphabet = "bdfghijklmnpqrstuvwz";
        std::shuffle(alphabet.begin(), alphabet.end(), rng);
        alphabet.resize(6 + rng() % 14);
        every = 2 + rng() % 4;
    }
    std::string t;
    while (t.size() < length) {
        if (varied && rng() % 50 == 0)
            t += "9y" + std::to_string(rng() % 200);
        t += rng() % every == 0 ? 'x' : alphabet[rng() % alphabet.size()];
    }
    t.resize(length);
    return t;
}

std::string host_labels(std::mt19937 &rng, int labels) {
    std::string host;
    for (int i = 1; i < labels; ++i)
        host += letters(rng, "abcdefghk", 1 + rng() % 3) + ".";
    return host + "example";
}

std::string labels_then(const std::string &path, std::size_t length, unsigned seed = 0) {
    std::string url = "http://";
    if (seed == 0) {
        for (int i = 1; i < 40; ++i)
            url += "a.";
        url += "example/";
    } else {
        std::mt19937 rng(seed);
        url += host_labels(rng, 40) + "/";
    }
    url += path.substr(0, length - std::min(length, url.size()));
    return url;
}

// A url walk over lines "(^|\.)domainN\..*$" (N below `lines`): host labels (up to 39, in
// a host of at most 253 characters) and path segments that name domainK in ways no line
// matches ("xdomainK.", "domainKq.", ".domainK/"), or, for a hit, real "domainK." labels
// among them, a random subset in a random order.
std::string domain_url(std::size_t length, unsigned seed, int lines, bool hit) {
    std::mt19937 rng(seed);
    const auto near = [&] {
        const std::string k = std::to_string(rng() % (2 * lines));
        switch (rng() % 3) {
        case 0: return "xdomain" + k;
        case 1: return "domain" + k + "q";
        default: return "domain" + k + "-";
        }
    };
    // A host of at most 253 characters: a longer one is not read (and blocked).
    std::string url = "http://";
    for (int i = 1; i < 40 && url.size() < 7 + 230; ++i)
        url += (hit && rng() % 2 ? "domain" + std::to_string(rng() % lines) : near()) + ".";
    url += "example";
    while (url.size() < length) {
        url += "/" + letters(rng, "abcef", 1 + rng() % 4);
        if (hit && rng() % 3 == 0)
            url += ".domain" + std::to_string(rng() % lines) + ".";
        else
            url += "." + near() + (rng() % 2 ? "" : "z");
    }
    url.resize(length);
    if (!hit && url.back() == '.')
        url.back() = 'z';
    return url;
}

// A url walk over lines "\/cgi-binN\/.*\.pl$": segments "/cgi-binK/" with names ending
// in ".pl" and one more letter, so that no cut ends in ".pl".
std::string cgi_url(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string url = "http://" + host_labels(rng, 40);
    while (url.size() < length)
        url += "/cgi-bin" + std::to_string(rng() % 40) + "/" + letters(rng, "abcpl.", 1 + rng() % 8) + ".pl" +
               letters(rng, "xyz", 1);
    url.resize(length);
    url.back() = 'x';
    return url;
}

// Keyword openers that hold line numbers ("xxx17"), closers cut short or followed by a letter
// ("cha", "liv", "cam17q", or with `close` false "ca17"), and letters between: every opener
// opens a window of every line, and no window of a line "\b(...|xxxN)...(...|camN)\b"
// closes (nor, without `close`, of one without "\b").
std::string closer_text(std::size_t length, unsigned seed, bool close) {
    std::mt19937 rng(seed);
    std::string t;
    while (t.size() < length) {
        const unsigned k = rng() % 10;
        if (k < 3) {
            t += k == 0 ? "sex" : k == 1 ? "porn" : "xxx";
            if (rng() % 2)
                t += std::to_string(rng() % 200);
        } else if (k < 6) {
            t += k == 3   ? "cha"
                 : k == 4 ? "liv"
                 : close  ? "cam" + std::to_string(rng() % 200) + "q"
                          : "ca" + std::to_string(rng() % 200);
        } else {
            t += "abdfgjkmnqrsuvwyz"[rng() % 17];
        }
    }
    t.resize(length);
    return t;
}

// The shapes of the large tables, each with `lines` lines: line i names "siteI", "domainI",
// "pornI" or "cgi-binI" (the mix: one of its six shapes in turn).
enum class shape { site, subdomain, domain, porn, mix };

std::string line_of(shape sh, int i) {
    const std::string n = std::to_string(i);
    switch (sh == shape::mix ? i % 6 : static_cast<int>(sh)) {
    case 0: return "/(^|\\.)site" + n + "\\.com(\\/|$)/i";
    case 1: return "/^([a-z0-9-]+\\.)*site" + n + "\\.example(\\/|$)/i";
    case 2: return "/(^|\\.)domain" + n + "\\..*$/";
    case 3: return "/porn" + n + "/";
    case 4: return "/\\/cgi-bin" + n + "\\/.*\\.pl$/";
    default:
        return std::string("/(") + openers[i % 8] + "|" + openers[(i / 8) % 8] + "|xxx)[^\\/]{0,30}(" + closers[i % 8] +
               "|" + closers[(i + 3) % 8] + "|cam" + n + ")/";
    }
}

// A url walk that names the lines' words in ways no line matches: host labels (in a host of
// at most 253 characters) and path segments "xsiteK", "siteK.comx", "siteK.examplex",
// "xdomainK.", "domainKq.", "p0rnK", "/cgi-binK/a.plx", keyword openers without closers, K
// below twice the lines.
std::string near_miss_url(std::size_t length, unsigned seed, int lines) {
    std::mt19937 rng(seed);
    const auto k = [&] { return std::to_string(rng() % (2 * static_cast<unsigned>(lines))); };
    const auto word = [&]() -> std::string {
        switch (rng() % 8) {
        case 0: return "xsite" + k();
        case 1: return "site" + k() + ".comx";
        case 2: return "site" + k() + ".examplex";
        case 3: return "xdomain" + k() + ".";
        case 4: return "domain" + k() + "q.";
        case 5: return "p0rn" + k();
        case 6: return std::string(openers[rng() % 8]) + "fgk";
        default: return "a";
        }
    };
    // A host of at most 253 characters: a longer one is not read (and blocked).
    std::string url = "http://";
    for (int i = 1; i < 40; ++i) {
        const std::string label = word() + ".";
        if (url.size() + label.size() + 7 > 7 + 253)
            break;
        url += label;
    }
    url += "example";
    while (url.size() < length)
        url += rng() % 4 ? "/" + word() : "/cgi-bin" + k() + "/a.plx";
    // The cut at `length` must not leave a word that a line matches at the end ("/site7.com").
    url.resize(length);
    url.back() = 'q';
    return url;
}

// A URL that the last line of the table blocks.
std::string last_line_url(shape sh, int lines) {
    const int i = lines - 1;
    const std::string n = std::to_string(i);
    switch (sh == shape::mix ? i % 6 : static_cast<int>(sh)) {
    case 0: return "http://www.site" + n + ".com/x";
    case 1: return "http://a.b.site" + n + ".example/x";
    case 2: return "http://www.domain" + n + ".example/x";
    case 3: return "http://www.example.com/porn" + n;
    case 4: return "http://www.example.com/cgi-bin" + n + "/a.pl";
    default: return std::string("http://www.example.com/") + openers[i % 8] + "xcam" + n;
    }
}

// The URL of the n-th request of a probe.
using url_maker = std::function<std::string(unsigned n)>;

url_maker fixed(const std::string &url) {
    return [url](unsigned) { return url; };
}

struct probe {
    std::string name;
    url_maker url;
    bool varied;                 // a new URL for each request
    int status;                  // the ICAP status every answer must have
    int rounds;                  // on one connection, this build
    int old_rounds;              // the same for the older build (0: not run)
    int per_connection = 0;      // with 64 connections, requests on each (0: not run)
    int old_per_connection = 0;  // the same for the older build
};

probe same(std::string name, const std::string &url, int status, int rounds, int old_rounds, int per_connection = 0,
           int old_per_connection = 0) {
    return {std::move(name), fixed(url), false, status, rounds, old_rounds, per_connection, old_per_connection};
}

probe each(std::string name, url_maker url, int status, int rounds, int old_rounds, int per_connection = 0,
           int old_per_connection = 0) {
    return {std::move(name) + ", new url each",
            std::move(url),
            true,
            status,
            rounds,
            old_rounds,
            per_connection,
            old_per_connection};
}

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

// The service's own reason for a configuration it refused, or c-icap's last line.
std::string refusal(const std::string &log) {
    const std::size_t at = log.rfind("srv_url_category: ");
    const std::size_t rw = log.rfind("url_rewrite_cfg: ");
    const std::size_t from = at != std::string::npos   ? at
                             : rw != std::string::npos ? rw
                                                       : log.rfind('\n', log.size() - 2);
    std::string line = log.substr(from == std::string::npos ? 0 : from);
    line = line.substr(0, line.find('\n'));
    return line.size() > 160 ? line.substr(0, 157) + "..." : line;
}

constexpr int connections = 64;

// A request and the status its answer must have.
struct exchange_of {
    testkit::Reqmod request;
    int status;
};
// What each of the 64 connections sends, in order.
using load = std::vector<std::vector<exchange_of>>;

// `per_connection` requests on each connection, the URL of request k of connection c being
// url(first + c * per_connection + k).
load load_of(const url_maker &url, int status, int per_connection, unsigned first) {
    load l(connections);
    for (int c = 0; c < connections; ++c)
        for (int k = 0; k < per_connection; ++k)
            l[c].push_back({request_for(url(first + static_cast<unsigned>(c * per_connection + k))), status});
    return l;
}

struct concurrent_result {
    bool ok = true;
    double median = 0, p99 = 0, per_request = 0;
};

// Every connection's requests at once: the answers' times.
concurrent_result run_concurrent(int port, const load &l) {
    std::vector<std::vector<double>> times(l.size());
    std::vector<int> failed(l.size(), 0);
    std::size_t requests = 0;
    for (const auto &c : l)
        requests += c.size();
    const auto t0 = clock_type::now();
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < l.size(); ++c)
        threads.emplace_back([&, c] {
            client cl(port);
            for (const exchange_of &x : l[c]) {
                const auto s = clock_type::now();
                const testkit::IcapReply r = cl.exchange(x.request);
                times[c].push_back(ms_since(s));
                if (!r.complete || r.status != x.status)
                    ++failed[c];
            }
        });
    for (std::thread &t : threads)
        t.join();
    concurrent_result out;
    out.per_request = ms_since(t0) / static_cast<double>(requests);
    std::vector<double> all;
    for (std::size_t c = 0; c < l.size(); ++c) {
        all.insert(all.end(), times[c].begin(), times[c].end());
        out.ok = out.ok && failed[c] == 0;
    }
    std::sort(all.begin(), all.end());
    out.median = all[all.size() / 2];
    out.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return out;
}

// The same requests to c-icap's echo service on the same server, under the same load: the
// spread of answer times that 64 connections on this machine give without any matching.
bool echo_under_load(int port, load l) {
    for (auto &c : l)
        for (exchange_of &x : c)
            x.request.service = "echo";
    const testkit::IcapReply first = client(port).exchange(l[0][0].request);
    if (!first.complete) {
        std::fprintf(stderr, "bench_regex: echo: %s\n", first.error.c_str());
        return false;
    }
    for (auto &c : l)
        for (exchange_of &x : c)
            x.status = first.status;
    run_concurrent(port, load(l.size(), std::vector<exchange_of>(1, l[0][0])));
    const concurrent_result c = run_concurrent(port, l);
    if (!c.ok) {
        std::fprintf(stderr, "bench_regex: echo: an answer under 64 connections was wrong\n");
        return false;
    }
    std::printf("  %-46s 64 connections x %zu: median %.1f ms, p99 %.1f ms (%.1f x median),"
                " %.2f ms per request\n",
                "echo, the same requests", l[0].size(), c.median, c.p99, c.p99 / c.median, c.per_request);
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
        const auto started = clock_type::now();
        if (!srv.start(600000)) {
            if (old) {
                // An older build may refuse what this one takes.
                std::printf("  %-3s does not start: %s\n", b.name, refusal(srv.stdout_log()).c_str());
                continue;
            }
            std::fprintf(stderr, "bench_regex: %s (%s): %s\n%s", title, b.name, srv.failure().c_str(),
                         srv.stdout_log().c_str());
            return false;
        }
        const double start_s = ms_since(started) / 1000;
        client cl(srv.port());
        cl.exchange(request_for("http://www.example.com/"));
        std::printf("  %-3s started in %.2f s, child %.1f MiB\n", b.name, start_s, child_rss_kib(srv.pid()) / 1024.0);
        double ordinary = 0;
        for (const probe &p : probes) {
            const int rounds = old ? p.old_rounds : p.rounds;
            const int per_connection = old ? p.old_per_connection : p.per_connection;
            if (rounds == 0)
                continue;
            // One unmeasured request first: the DFA caches warm up as they would in a server
            // (for a probe with a new URL each, with a URL the measured ones do not repeat).
            // The older build gets a minute for it; past that the rest of the row is left out.
            const std::string first_url = p.url(0);
            const auto t0 = clock_type::now();
            const testkit::IcapReply first = cl.exchange(request_for(first_url), old ? old_limit_ms : 600000);
            const double first_ms = ms_since(t0);
            if (old && !first.complete && first_ms >= old_limit_ms) {
                std::printf("  %-3s %-42s %6zu chars   over %d s for one request: the rest of the row is left out\n",
                            b.name, p.name.c_str(), first_url.size(), old_limit_ms / 1000);
                break;
            }
            if (!first.complete || first.status != p.status) {
                std::fprintf(stderr, "bench_regex: %s (%s): %s: answer %d (%s), want %d\n", title, b.name,
                             p.name.c_str(), first.status, first.error.c_str(), p.status);
                return false;
            }
            double ms = first_ms, slowest = first_ms;
            if (rounds > 1) {
                std::vector<testkit::Reqmod> requests;
                for (int i = 0; i < rounds; ++i)
                    requests.push_back(request_for(p.varied ? p.url(static_cast<unsigned>(i + 1)) : first_url));
                slowest = 0;
                const auto t1 = clock_type::now();
                for (int i = 0; i < rounds; ++i) {
                    const auto s = clock_type::now();
                    const testkit::IcapReply r = cl.exchange(requests[static_cast<std::size_t>(i)]);
                    slowest = std::max(slowest, ms_since(s));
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
            std::printf("  %-3s %-42s %6zu chars %10.3f ms/request%s %9.1f x the ordinary url", b.name, p.name.c_str(),
                        first_url.size(), ms, rounds > 1 ? "" : " (once)", ms / ordinary);
            if (p.varied && rounds > 1)
                std::printf(", slowest %.1f ms", slowest);
            std::printf("\n");
            if (per_connection > 0) {
                // Every thread's caches warm first, unmeasured (with URLs the load does not send).
                run_concurrent(srv.port(), load_of(p.url, p.status, 1, 1u << 20));
                const load l = load_of(p.url, p.status, per_connection, p.varied ? 1000 : 0);
                const concurrent_result c = run_concurrent(srv.port(), l);
                if (!c.ok) {
                    std::fprintf(stderr, "bench_regex: %s (%s): %s: an answer under 64 connections was wrong\n", title,
                                 b.name, p.name.c_str());
                    return false;
                }
                std::printf("  %-3s %-42s 64 connections x %d: median %.1f ms, p99 %.1f ms (%.1f x median),"
                            " %.2f ms per request\n",
                            b.name, "", per_connection, c.median, c.p99, c.p99 / c.median, c.per_request);
                if (!old && !echo_under_load(srv.port(), l))
                    return false;
            }
        }
    }
    return true;
}

// What the expressions add to the child: its resident memory after the configuration and
// after `requests` hostile requests over 64 connections, request k asking kinds[k % n]
// (for a kind with a new URL each, a URL of its own).
bool memory(const char *title, const std::string &lines, const std::vector<probe> &kinds,
            const std::vector<build> &builds, int requests, int old_requests, bool rewrite = false) {
    std::printf("%s\n", title);
    for (const build &b : builds) {
        const bool old = &b != &builds.front();
        const int per_connection = ((old ? old_requests : requests) + connections - 1) / connections;
        if (per_connection == 0)
            continue;
        testkit::IcapServer srv(config_for(b, lines, rewrite));
        if (!srv.start(600000)) {
            if (old) {
                std::printf("  %-3s does not start: %s\n", b.name, refusal(srv.stdout_log()).c_str());
                continue;
            }
            std::fprintf(stderr, "bench_regex: %s (%s): %s\n", title, b.name, srv.failure().c_str());
            return false;
        }
        load l(connections);
        for (int c = 0; c < connections; ++c)
            for (int k = 0; k < per_connection; ++k) {
                const unsigned n = static_cast<unsigned>(c * per_connection + k);
                const probe &p = kinds[n % kinds.size()];
                l[c].push_back({request_for(p.url(p.varied ? n + 1 : 0)), p.status});
            }
        // One ordinary request, so that the child is serving; then the hostile ones.
        client(srv.port()).exchange(request_for("http://www.example.com/"));
        const long before = child_rss_kib(srv.pid());
        const auto t0 = clock_type::now();
        const concurrent_result c = run_concurrent(srv.port(), l);
        const double seconds = ms_since(t0) / 1000;
        const long after = child_rss_kib(srv.pid());
        if (!c.ok) {
            std::fprintf(stderr, "bench_regex: %s (%s): an answer was wrong\n", title, b.name);
            return false;
        }
        std::printf("  %-3s child %.1f MiB after start, %.1f MiB after %d hostile requests (+%.1f MiB) in %.1f s\n",
                    b.name, before / 1024.0, after / 1024.0, per_connection * connections, (after - before) / 1024.0,
                    seconds);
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
    // BENCH_REGEX_ROWS=WORD[;WORD...]: only the rows whose title holds one of the words.
    const char *only = std::getenv("BENCH_REGEX_ROWS");
    const auto wanted = [&](const char *title) {
        if (!only)
            return true;
        const std::string words = only;
        for (std::size_t from = 0; from <= words.size();) {
            const std::size_t end = std::min(words.find(';', from), words.size());
            if (end > from && std::string(title).find(words.substr(from, end - from)) != std::string::npos)
                return true;
            from = end + 1;
        }
        return false;
    };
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
    // The URLs of a probe with a new URL each: seeds from 100 on for 8 KB, 200,000 on for 64 KB.
    const auto seeded = [](std::function<std::string(std::size_t, unsigned)> f, std::size_t length) {
        const unsigned base = length > 8000 ? 200000 : 100;
        return [f, length, base](unsigned n) { return f(length, base + n); };
    };
    const auto domains = [&](int lines, bool hit) {
        return [lines, hit](std::size_t length, unsigned seed) { return domain_url(length, seed, lines, hit); };
    };
    const auto simple = [](std::string (*text)(std::size_t, unsigned)) {
        return
            [text](std::size_t length, unsigned seed) { return "http://www.example.com/" + text(length - 23, seed); };
    };
    const auto walked_windows = [](std::size_t length, unsigned seed) {
        return labels_then(window_text(length, seed), length, seed);
    };
    const auto walk = [&](const std::string &word, int lines) {
        return std::vector<probe>{
            same("ordinary url", ordinary, 204, 200, 200),
            same("40 labels, 64 segments", hostile_url(8000, word), 204, 20, 3, 16, 1),
            same("40 labels, 64 segments", hostile_url(64000, word), 204, 5, 1, 4, 0),
            each("near-miss labels and segments", seeded(domains(lines, false), 8000), 204, 20, 3, 16, 1),
            each("near-miss labels and segments", seeded(domains(lines, false), 64000), 204, 5, 1, 4, 0),
            each("random domainK. labels (block)", seeded(domains(lines, true), 8000), 200, 20, 3, 16, 1),
            each("random domainK. labels (block)", seeded(domains(lines, true), 64000), 200, 5, 1, 4, 0),
        };
    };
    bool ok = true;
    const auto row = [&](const char *title, const std::string &lines, const std::vector<probe> &probes,
                         bool rewrite = false) {
        if (ok && wanted(title))
            ok = run(title, lines, probes, builds, rewrite);
    };
    row("url walk over 20 lines /(^|\\.)domainN\\..*$/ (block, a miss)", table("dom20", "url", dom20),
        walk("sub.domain/x", 20));
    row("url walk over 200 lines /(^|\\.)domainN\\..*$/ (block, a miss)", table("dom200", "url", dom200),
        walk("sub.domain/x", 200));
    row("url walk over 20 lines /\\/cgi-binN\\/.*\\.pl$/ (block, a miss)", table("cgi20", "url", cgi20),
        {same("ordinary url", ordinary, 204, 200, 200),
         same("40 labels, 64 segments", hostile_url(8000, "cgi-bin/x.pl"), 204, 20, 3, 16, 1),
         same("40 labels, 64 segments", hostile_url(64000, "cgi-bin/x.pl"), 204, 5, 1, 4, 0),
         each("40 labels, /cgi-binK/ segments", seeded(cgi_url, 8000), 204, 20, 3, 16, 1),
         each("40 labels, /cgi-binK/ segments", seeded(cgi_url, 64000), 204, 5, 1, 4, 0)});
    row("url_simple_check over 20 keyword windows (sex|porn|xxx)[^\\/]{0,30}(chat|live|cam) (a miss)",
        table("win20", "url_simple_check", win20),
        {same("ordinary url", ordinary, 204, 200, 200),
         same("keyword openers, no window", "http://www.example.com/" + win8, 204, 20, 3, 16, 1),
         same("keyword openers, no window", "http://www.example.com/" + win64, 204, 5, 1, 4, 0),
         each("keyword openers, no window", seeded(simple(window_text), 8000), 204, 20, 3, 16, 1),
         each("keyword openers, no window", seeded(simple(window_text), 64000), 204, 5, 1, 4, 0)});
    row("url walk over 200 keyword windows (a miss)", table("win200", "url", win200),
        {same("ordinary url", ordinary, 204, 200, 200),
         same("40 labels, keyword openers", labels_then(win8, 8000), 204, 10, 1, 8, 1),
         same("40 labels, keyword openers", labels_then(win64, 64000), 204, 3, 1, 2, 0),
         each("40 labels, keyword openers", seeded(walked_windows, 8000), 204, 10, 1, 8, 1),
         each("40 labels, keyword openers", seeded(walked_windows, 64000), 204, 3, 1, 2, 0)});
    row("url_simple_check over 200 lines /x[a-z]{1,900}yN/ (a miss)", table("x200", "url_simple_check", x200),
        {same("ordinary url", ordinary, 204, 200, 200),
         same("an x in every third letter", "http://www.example.com/" + x8, 204, 10, 1, 8, 0),
         same("an x in every third letter", "http://www.example.com/" + x64, 204, 3, 1, 2, 0),
         each("x every 2 to 5 letters, 9yN", seeded(simple(x_text), 8000), 204, 10, 1, 8, 0),
         each("x every 2 to 5 letters, 9yN", seeded(simple(x_text), 64000), 204, 3, 1, 2, 0)});
    // The same tables asked with a hit: the answer that stops the walk.
    row("the same tables, a hit at the end of a 64 KB url (block)",
        table("mixed", "url", {dom20[3], cgi20[4], win20[5], x200[6]}),
        {same("ordinary url", ordinary, 204, 200, 200),
         same(".domain3. in the host", "http://www." + std::string(60, 'a') + ".domain3.example/" + win64, 200, 20, 1),
         same("/cgi-bin4/ ... .pl", labels_then(win64.substr(0, 60000) + "/cgi-bin4/a.pl", 64000), 200, 5, 1),
         same("a window at the end", labels_then(win64.substr(0, 60000) + "/hotaachatx", 64000), 200, 5, 1)});

    // Windows a little shorter than a set would hold (their threads: 10 to 15) and keyword
    // openers that hold line numbers: 20 and 200 lines, url walks and url_simple_check.
    const auto closed = [](bool close) {
        return [close](std::size_t length, unsigned seed) {
            return labels_then(closer_text(length, seed, close), length, seed);
        };
    };
    const auto near_windows = [&](const char *name, int lines, const std::string &form, const char *check, bool close) {
        std::vector<std::string> rows;
        for (int i = 0; i < lines; ++i) {
            std::string line = form;
            for (std::size_t at; (at = line.find('N')) != std::string::npos;)
                line.replace(at, 1, std::to_string(i));
            rows.push_back(line);
        }
        const std::string title = (std::string(check) == "url" ? "url walk" : check) + std::string(" over ") +
                                  std::to_string(lines) + " lines " + form + " (a miss)";
        const int k = lines > 20 ? 1 : 2;
        row(title.c_str(), table(name, check, rows),
            {same("ordinary url", ordinary, 204, 200, 200),
             each("40 labels, keyword openers with numbers", seeded(closed(close), 8000), 204, 20, 3, 8 * k, 1),
             each("40 labels, keyword openers with numbers", seeded(closed(close), 64000), 204, 5, 1, 2 * k, 1)});
    };
    for (const int lines : {20, 200}) {
        near_windows("kw15", lines, "/\\b(sex|porn|xxxN)[^\\/]{0,15}(chat|live|camN)\\b/", "url", true);
        near_windows("kw15s", lines, "/(sex|porn|xxxN)[^\\/]{0,15}(chat|live|camN)/", "url_simple_check", false);
        near_windows("dot10", lines, "/(sex|porn|xxxN).{0,10}(chat|live|camN)/i", "url", false);
        near_windows("az12", lines, "/(sex|porn|xxxN)[a-z0-9]{0,12}(chat|live|camN)/i", "url_simple_check", false);
    }

    // Large tables: 2,000 to 20,000 lines of the shapes block lists use, on url walks.
    const struct {
        shape sh;
        const char *name;
    } shapes[] = {{shape::site, "/(^|\\.)siteN\\.com(\\/|$)/i"},
                  {shape::subdomain, "/^([a-z0-9-]+\\.)*siteN\\.example(\\/|$)/i"},
                  {shape::porn, "/pornN/"},
                  {shape::mix, "a mix of six shapes"}};
    for (const auto &sh : shapes)
        for (const int lines : {200, 2000, 5000, 20000}) {
            std::vector<std::string> rows;
            for (int i = 0; i < lines; ++i)
                rows.push_back(line_of(sh.sh, i));
            const std::string title =
                "url walk over " + std::to_string(lines) + " lines " + sh.name + " (a miss, the last line's block)";
            const auto near = [lines](std::size_t length, unsigned seed) { return near_miss_url(length, seed, lines); };
            row(title.c_str(), table("large", "url", rows),
                {same("ordinary url", ordinary, 204, 200, 20),
                 same("the last line's url (block)", last_line_url(sh.sh, lines), 200, 50, 5),
                 each("near-miss labels and segments", seeded(near, 8000), 204, 10, 1),
                 each("near-miss labels and segments", seeded(near, 64000), 204, 3, 1)});
        }

    // url-rewrite lines of a SafeSearch shape, 500 and 2,000 of them.
    for (const int lines : {500, 2000}) {
        std::string rewrites;
        for (int i = 0; i < lines; ++i)
            rewrites += "url_category.Profile default url-rewrite /^(https?:\\/\\/([a-z0-9-]+\\.)*site" +
                        std::to_string(i) + "\\.[a-z.]+\\/search\\?)(.*)$/i $1safe=active&$3\n";
        const std::string title = std::to_string(lines) + " url-rewrite lines /^(https?:\\/\\/([a-z0-9-]+\\.)*siteN"
                                                          "\\.[a-z.]+\\/search\\?)(.*)$/i (the last rewrites)";
        const auto near = [lines](std::size_t length, unsigned seed) { return near_miss_url(length, seed, lines); };
        // Every line asked (its site is in the path, not the host): each line's program has
        // been used once before the next probe, as in a server that has run a while.
        std::string every_site = "http://www.example.com/";
        for (int i = 0; i < lines; ++i)
            every_site += "site" + std::to_string(i) + ".x/";
        every_site += "search?q=x";
        // Every text a line needs but its site: the lines whose site the URL names are asked.
        const auto searched = [lines](std::size_t length, unsigned seed) {
            return near_miss_url(length - 11, seed, lines) + "/search?q=x";
        };
        row(title.c_str(), rewrites,
            {same("ordinary url", ordinary, 204, 200, 200),
             same("the last line's url", "http://www.site" + std::to_string(lines - 1) + ".example.org/search?q=x", 200,
                  200, 200),
             each("near-miss labels and segments", seeded(near, 8000), 204, 20, 20),
             same("every line's site in the path, /search?q=x", every_site, 204, 20, 20),
             each("the same, ending in /search?q=x", seeded(searched, 8000), 204, 20, 20)},
            true);
    }

    const auto memory_row = [&](const char *title, const std::string &lines, const std::vector<probe> &kinds,
                                int old_requests, bool rewrite = false) {
        if (ok && wanted(title))
            ok = memory(title, lines, kinds, builds, 1024, old_requests, rewrite);
    };
    {
        std::vector<std::string> sites, kw;
        for (int i = 0; i < 20000; ++i)
            sites.push_back(line_of(shape::site, i));
        for (int i = 0; i < 200; ++i)
            kw.push_back("/\\b(sex|porn|xxx" + std::to_string(i) + ")[^\\/]{0,15}(chat|live|cam" + std::to_string(i) +
                         ")\\b/");
        const auto near = [](std::size_t length, unsigned seed) { return near_miss_url(length, seed, 20000); };
        memory_row("memory: 20,000 lines /(^|\\.)siteN\\.com(\\/|$)/i, url walks of 8 KB near-miss names, new url each",
                   table("sites", "url", sites), {each("", seeded(near, 8000), 204, 0, 0)}, 64);
        memory_row("memory: 200 lines /\\b(sex|porn|xxxN)[^\\/]{0,15}(chat|live|camN)\\b/, url walks of 8 KB, new url"
                   " each",
                   table("kw15m", "url", kw), {each("", seeded(closed(true), 8000), 204, 0, 0)}, 64);
        std::string rewrites;
        for (int i = 0; i < 2000; ++i)
            rewrites += "url_category.Profile default url-rewrite /^(https?:\\/\\/([a-z0-9-]+\\.)*site" +
                        std::to_string(i) + "\\.[a-z.]+\\/search\\?)(.*)$/i $1safe=active&$3\n";
        const auto near2 = [](std::size_t length, unsigned seed) { return near_miss_url(length, seed, 2000); };
        memory_row("memory: 2,000 url-rewrite lines, 8 KB near-miss urls, new url each", rewrites,
                   {each("", seeded(near2, 8000), 204, 0, 0)}, 1024, true);
    }
    std::string ten;
    for (int t = 0; t < 10; ++t) {
        std::vector<std::string> lines;
        for (int i = 0; i < 20; ++i)
            lines.push_back(win200[static_cast<size_t>(t * 20 + i)]);
        ten += "url_category.LookupTableDB k" + std::to_string(t) +
               " url_simple_check regex:" + write_lines(dir + "/k" + std::to_string(t) + ".txt", lines) + "\n";
    }
    ten += "url_category.Profile default block k0 k1 k2 k3 k4 k5 k6 k7 k8 k9\n";
    memory_row("memory: 10 tables of 20 keyword windows, 8 KB url_simple_check misses", ten,
               {same("", "http://www.example.com/" + win8, 204, 0, 0)}, 128);
    memory_row("memory: 10 tables of 20 keyword windows, 8 KB misses, new url each", ten,
               {each("", seeded(simple(window_text), 8000), 204, 0, 0)}, 128);
    memory_row("memory: 200 lines /x[a-z]{1,900}yN/, 8 KB misses", table("x200", "url_simple_check", x200),
               {same("", "http://www.example.com/" + x8, 204, 0, 0)}, 0);
    memory_row("memory: 200 keyword windows, url walks of 8 KB misses", table("win200", "url", win200),
               {same("", labels_then(win8, 8000), 204, 0, 0)}, 64);
    memory_row("memory: 200 lines /(^|\\.)domainN\\..*$/, url walks of 8 KB with random domainK. labels (block), "
               "new url each",
               table("dom200", "url", dom200), {each("", seeded(domains(200, true), 8000), 200, 0, 0)}, 1024);
    // Ten tables of the hostile shapes in one profile, asked in turn by URLs of each shape
    // (each a miss for every table but the last, whose lines the hits name).
    {
        std::string lines;
        std::vector<std::string> names;
        const auto add = [&](const std::string &name, const char *check, const std::vector<std::string> &rows) {
            lines += "url_category.LookupTableDB " + name + " " + check +
                     " regex:" + write_lines(dir + "/" + name + ".txt", rows) + "\n";
            names.push_back(name);
        };
        std::vector<std::string> site200, kw[4];
        for (int i = 0; i < 200; ++i)
            site200.push_back("/(^|\\.)site" + std::to_string(i) + "\\..*$/");
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 20; ++i)
                kw[t].push_back(win200[static_cast<size_t>(t * 40 + i)]);
        add("cgi", "url", cgi20);
        add("win200", "url", win200);
        add("x200", "url_simple_check", x200);
        add("site200", "url", site200);
        for (int t = 0; t < 4; ++t)
            add("kw" + std::to_string(t), "url_simple_check", kw[t]);
        add("dom20", "url", dom20);
        add("dom200", "url", dom200);
        lines += "url_category.Profile default block";
        for (const std::string &n : names)
            lines += " " + n;
        lines += "\n";
        memory_row(
            "memory: 10 tables of the hostile shapes in one profile, 8 KB urls of each shape, new url each", lines,
            {each("", seeded(domains(200, false), 8000), 204, 0, 0), each("", seeded(cgi_url, 8000), 204, 0, 0),
             each("", seeded(walked_windows, 8000), 204, 0, 0), each("", seeded(simple(x_text), 8000), 204, 0, 0),
             each("", seeded(simple(window_text), 8000), 204, 0, 0),
             each("", seeded(domains(200, true), 8000), 200, 0, 0)},
            1024);
    }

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
    row("url walk over a regex: table of 20 usual expressions (block, a miss)",
        "url_category.LookupTableDB rx url regex:" + rx + "\nurl_category.Profile default block rx\n",
        {same("ordinary url", ordinary, 204, 2000, 2000),
         same("40 labels, 64 casino segments", hostile_url(8000, "casino"), 204, 50, 50),
         same("40 labels, 64 casino segments", hostile_url(64000, "casino"), 204, 10, 10)});
    row("url walk over a hash: table of 100,000 entries (block, a miss)",
        "url_category.LookupTableDB h url hash:" + hash + "\nurl_category.Profile default block h\n",
        {same("ordinary url", ordinary, 204, 2000, 2000),
         same("40 labels, 64 segments", hostile_url(8000, "casino"), 204, 50, 50),
         same("40 labels, 64 segments", hostile_url(64000, "casino"), 204, 20, 20)});
    const std::string label63(63, 'a');
    row("domain walk, /([a-z0-9]+-?)*casino\\.example/ (block)",
        "url_category.LookupTableDB n domain regex:" + nested + "\nurl_category.Profile default block n\n",
        {same("ordinary url", ordinary, 204, 2000, 2000),
         same("25 x a + .casino.example", "http://" + std::string(25, 'a') + ".casino.example/", 200, 2000, 2000),
         // Labels of at most 63 characters: a longer one is not read (and blocked).
         same("3 labels of 63 x a + .casino.exampl",
              "http://" + label63 + "." + label63 + "." + label63 + ".casino.exampl/", 204, 2000, 2000)});
    row("url-rewrite /(?:a|a){0,18}b|./g $0 (every character is a match)",
        "url_category.Profile default url-rewrite /(?:a|a){0,18}b|./g $0\n",
        {same("ordinary url", ordinary, 200, 500, 500),
         same("a path of a", "http://www.example.com/" + std::string(2017 - 23, 'a'), 200, 200, 200),
         same("a path of a", "http://www.example.com/" + std::string(65000 - 23, 'a'), 200, 10, 10)},
        true);
    testkit::remove_tree(dir);
    return ok ? 0 : 1;
}
