// regex_bench.cc - milliseconds per request through one real c-icap child for the URLs
// that cost most: a url walk over a regex: table of 20 expressions of the usual forms and
// over a 100,000-entry hash: table, a nested quantifier in a domain table, and a "g"
// rewrite that matches every character; each beside an ordinary URL in the same server.
//
// Requests go one after the other on a keep-alive connection, each answer read whole and
// checked, as a proxy sends them; c-icap ends a connection after 100 requests
// (MaxKeepAliveRequests), and the next one is opened then.
#include "icap_server.h"
#include "testkit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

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

struct probe {
    const char *name;
    std::string url;
    int status;  // the ICAP status every answer must have
    int rounds;
};

// Milliseconds per request of each probe on one connection; false when an answer is
// missing or not the one expected.
bool run(const char *title, const testkit::ServerConfig &cfg, const std::vector<probe> &probes) {
    testkit::IcapServer srv(cfg);
    if (!srv.start()) {
        std::fprintf(stderr, "bench_regex: %s: %s\n%s", title, srv.failure().c_str(), srv.stdout_log().c_str());
        return false;
    }
    if (std::getenv("BENCH_SHOW_CONFIG")) {
        std::fprintf(stderr, "%s\n", srv.config_text().c_str());
        return false;
    }
    std::printf("%s\n", title);
    auto connection = std::make_unique<testkit::IcapConnection>(srv.port());
    // One exchange; a connection that c-icap ended after its last answer is opened again.
    const auto exchange = [&](const testkit::Reqmod &q) {
        testkit::IcapReply r = connection->exchange(q, 300000);
        if (!r.complete && connection->closed_by_server()) {
            connection = std::make_unique<testkit::IcapConnection>(srv.port());
            r = connection->exchange(q, 300000);
        }
        return r;
    };
    double ordinary = 0;
    for (const probe &p : probes) {
        testkit::Reqmod q;
        q.http_head = "GET " + p.url + " HTTP/1.1\r\nHost: www.example.com\r\n";
        q.preview = 0;
        q.allow = "204";
        // One unmeasured request first: the DFA caches warm up as they would in a server.
        const testkit::IcapReply first = exchange(q);
        if (!first.complete || first.status != p.status) {
            std::fprintf(stderr, "bench_regex: %s: %s: answer %d (%s), want %d\n", title, p.name, first.status,
                         first.error.c_str(), p.status);
            return false;
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < p.rounds; ++i) {
            const testkit::IcapReply r = exchange(q);
            if (!r.complete || r.status != p.status) {
                std::fprintf(stderr, "bench_regex: %s: %s: answer %d (%s), want %d, after %d\n%s", title, p.name,
                             r.status, r.error.c_str(), p.status, i, srv.server_log().c_str());
                return false;
            }
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / p.rounds;
        if (ordinary == 0)
            ordinary = ms;
        std::printf("  %-34s %6zu chars %9.3f ms/request  %8.1f x the ordinary url\n", p.name, p.url.size(), ms,
                    ms / ordinary);
    }
    return true;
}

}  // namespace

int main() {
    const std::string ordinary = "http://www.example.com/news/today/index.html?id=42&lang=en";
    const std::string dir = testkit::make_temp_dir("bench-regex");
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

    bool ok = true;
    testkit::ServerConfig walk;
    walk.extra = "url_category.LookupTableDB rx url regex:" + rx + "\nurl_category.Profile default block rx\n";
    ok = ok && run("url walk over a regex: table of 20 expressions (block, a miss)", walk,
                   {{"ordinary url", ordinary, 204, 2000},
                    {"40 labels, 64 casino segments", hostile_url(8000, "casino"), 204, 50},
                    {"40 labels, 64 casino segments", hostile_url(64000, "casino"), 204, 10}});

    testkit::ServerConfig exact;
    exact.extra = "url_category.LookupTableDB h url hash:" + hash + "\nurl_category.Profile default block h\n";
    ok = ok && run("url walk over a hash: table of 100,000 entries (block, a miss)", exact,
                   {{"ordinary url", ordinary, 204, 2000},
                    {"40 labels, 64 segments", hostile_url(8000, "casino"), 204, 50},
                    {"40 labels, 64 segments", hostile_url(64000, "casino"), 204, 20}});

    testkit::ServerConfig domain;
    domain.extra = "url_category.LookupTableDB n domain regex:" + nested + "\nurl_category.Profile default block n\n";
    ok = ok && run("domain walk, /([a-z0-9]+-?)*casino\\.example/ (block)", domain,
                   {{"ordinary url", ordinary, 204, 2000},
                    {"25 x a + .casino.example", "http://" + std::string(25, 'a') + ".casino.example/", 200, 2000},
                    {"250 x a + .casino.exampl", "http://" + std::string(250, 'a') + ".casino.exampl/", 204, 2000}});

    testkit::ServerConfig rewrite;
    rewrite.modules = "Module common " BUILD_DIR "/lib/rewrite_action_mod.so\n";
    rewrite.extra = "url_category.Profile default url-rewrite /(?:a|a){0,18}b|./g $0\n";
    ok = ok && run("url-rewrite /(?:a|a){0,18}b|./g $0 (every character is a match)", rewrite,
                   {{"ordinary url", ordinary, 200, 500},
                    {"a path of a", "http://www.example.com/" + std::string(2017 - 23, 'a'), 200, 200},
                    {"a path of a", "http://www.example.com/" + std::string(65000 - 23, 'a'), 200, 10}});
    testkit::remove_tree(dir);
    return ok ? 0 : 1;
}
