// e2e_lookup_tables.cc - LookupTableDB databases inside a real c-icap, over
// c-icap's own table types: file: and hash: text tables, regex: tables (read and
// matched by the service) and a Berkeley DB table built with c-icap-mkbdb.  A
// block hit is seen in the 403 page, the decision headers tell what matched.
#include "e2e_support.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testkit::IcapReply;
using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

struct Folder : e2e::Folder {
    Folder() : e2e::Folder("e2e-tables") {}
};

Reqmod get_request(const std::string &url) { return e2e::get(url); }

IcapReply get(const IcapServer &srv, const std::string &url) { return srv.raw(get_request(url)); }

// The requests one after the other on one connection, as a proxy sends them: each
// answer is read whole before the next request goes out.  Stops at the first answer
// that does not come; the answers that came are returned.
std::vector<IcapReply> on_one_connection(int port, const std::vector<Reqmod> &requests, int timeout_ms = 20000)
{
    std::vector<IcapReply> replies;
    testkit::IcapConnection connection(port);
    for (const Reqmod &q : requests) {
        IcapReply r = connection.exchange(q, timeout_ms);
        if (!r.complete)
            break;
        replies.push_back(std::move(r));
    }
    return replies;
}

using e2e::children_of;

class Tables : public ::testing::Test {
protected:
    Folder lists;
    std::string file(const std::string &name, const std::string &text) { return lists.file(name, text); }
};

// Each check keyword over a text table: which URLs the database blocks, what
// the page and the headers say.
TEST_F(Tables, ChecksOverFileAndHashTables)
{
    const std::string urls = file("urls.txt",
                                  "shop.example.org/cart\n"
                                  "news.example.com/politics/\n"  // only a key ending in "/" can match this
                                  "example.net/search?\n");
    const std::string domains = file("domains.txt", "bad.example\n");
    const std::string hosts = file("hosts.txt", "exact.example.edu\n");
    const std::string full = file("full.txt", "example.info/a?x=1\n");
    const std::string simple = file("simple.txt", "simple.example/page?id=7\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB urls url file:" + urls +
                " URL list\n"
                "url_category.LookupTableDB domains domain hash:" +
                domains +
                " Bad domains\n"
                "url_category.LookupTableDB hosts host hash:" +
                hosts +
                "\n"
                "url_category.LookupTableDB full full_url file:" +
                full +
                " Full URLs\n"
                "url_category.LookupTableDB simple url_simple_check hash:" +
                simple +
                " Simple\n"
                "url_category.Profile default block urls domains hosts full simple\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        std::string url;
        std::string db;  // "" when the request passes
        int prefix;      // X-Attribute-Prefix, sent only when a url or full_url key was found
    } cases[] = {
        {"http://www.shop.example.org/cart/item?id=3", "urls", 21},
        {"http://shop.example.org:8080/cart", "urls", 21},
        {"http://shop.example.org/carts", "", 0},
        {"http://news.example.com/politics/", "urls", 26},
        {"http://news.example.com/politics", "", 0},
        {"http://www.example.net/search?q=x", "urls", 19},
        {"http://www.example.net/search", "", 0},
        {"http://deep.sub.bad.example/", "domains", 0},
        {"http://bad.example:81/", "domains", 0},
        {"http://notbad.example/", "", 0},
        {"http://exact.example.edu/x", "hosts", 0},
        {"http://www.exact.example.edu/x", "", 0},
        {"http://m.example.info/a?x=1", "full", 18},
        {"http://m.example.info/a?x=2", "", 0},
        {"http://simple.example/page?id=7", "simple", 0},
        {"http://www.simple.example/page?id=7", "", 0},
    };
    for (const auto &c : cases) {
        const auto r = get(srv, c.url);
        ASSERT_TRUE(r.complete) << c.url << ": " << r.error;
        if (c.db.empty()) {
            EXPECT_EQ(r.status, 204) << c.url;
            EXPECT_FALSE(r.has_header("X-Attribute")) << c.url;
            continue;
        }
        EXPECT_EQ(r.status, 200) << c.url;
        EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << c.url;
        EXPECT_NE(r.body.find("Blocked category: " + c.db), std::string::npos) << c.url << "\n" << r.body;
        EXPECT_EQ(r.header("X-Attribute"), c.db) << c.url;
        EXPECT_EQ(r.header("X-Attribute-Prefix"), c.prefix ? std::to_string(c.prefix) : "") << c.url;
    }
}

// Category lists on the action line compare with the scores of the values.
TEST_F(Tables, CategoryScoresSelectTheHits)
{
    const std::string t = file("scored.txt", "mild.example: adult:20, news\n"
                                             "hard.example: adult:90\n"
                                             "plain.example\n");
    const std::string rx = file("regex.txt", "/^ads\\.[a-z0-9]+\\.example\\//i: ads:40\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB scored domain file:" + t +
                " Scored\n"
                "url_category.LookupTableDB rx url_simple_check regex:" +
                rx +
                " Ads\n"
                "url_category.Profile default match scored{news} rx{ads<50}\n"
                "url_category.Profile default block scored{adult>50} rx{ads>39} scored{,x}\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        std::string url;
        int status;
        std::string attribute;
    } cases[] = {
        {"http://www.mild.example/", 200, "scored{news}, scored"},
        {"http://hard.example/", 200, "scored{adult}"},
        {"http://plain.example/", 200, "scored"},
        {"http://ads.x1.example/banner", 200, "rx{ads}, rx{ads}"},
        {"http://ADS.Y.example/", 200, "rx{ads}, rx{ads}"},
        {"http://none.example/", 204, ""},
    };
    for (const auto &c : cases) {
        const auto r = get(srv, c.url);
        ASSERT_TRUE(r.complete) << r.error;
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.header("X-Attribute"), c.attribute) << c.url;
    }
    EXPECT_NE(srv.stdout_log().find("srv_url_category: WARNING the category list of scored{,x} names no category"),
              std::string::npos);
}

// A Berkeley DB table of key-only entries (c-icap 0.5.10's reader fails keys
// with values), opened through the bdb_tables module.
TEST_F(Tables, BerkeleyDbTable)
{
    const std::string txt = file("hosts.txt", "blocked.example\nshop.example.org/cart\n");
    const std::string db = lists.path + "/hosts.db";
    const auto made = testkit::run_process({"c-icap-mkbdb", "-i", txt, "-o", db, "--btree"}, 30);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    ServerConfig cfg;
    cfg.modules = std::string("Module common ") + CICAP_MODULESDIR + "/bdb_tables.so\n";
    cfg.extra = "url_category.LookupTableDB bdbhosts domain bdb:" + db +
                " Berkeley\n"
                "url_category.LookupTableDB bdburls url bdb:" +
                db +
                "\n"
                "url_category.Profile default block bdbhosts bdburls\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    EXPECT_EQ(get(srv, "http://www.blocked.example/").header("X-Attribute"), "bdbhosts");
    const auto r = get(srv, "http://shop.example.org:443/cart/x");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Attribute"), "bdburls");
    EXPECT_NE(r.body.find("Blocked category: bdburls"), std::string::npos);
    EXPECT_EQ(get(srv, "http://open.example/").status, 204);
}

// Keys that c-icap holds and no request key can equal are counted at start, each kind once
// at level 0 with its first line, in the server log; the table serves its other keys.
TEST_F(Tables, KeysThatNeverMatchAreCountedAtStart)
{
    const std::string t = file("t.txt", "blocked.example\n"
                                        "Casino.example\n"
                                        "[2001:db8::1]\n"
                                        "shop.example/cart?id=7\n"
                                        "POKER.example/x\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB hosts domain hash:" + t +
                "\nurl_category.LookupTableDB urls url hash:" + t + "\nurl_category.Profile default block hosts urls\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const std::string at = "srv_url_category: LookupTableDB ";
    for (const std::string &message : {
             at + "hosts: " + t + " line 2: 2 keys can never match (the first on this line, 'Casino.example'): " +
                 "upper-case letters in its host part, which request keys never have: write hosts in lower case\n",
             at + "hosts: " + t + " line 3: 1 key can never match (the first on this line, '[2001:db8::1]'): an " +
                 "IPv6 address, which c-icap ends at its first \":\" (a key cannot hold one)\n",
             at + "urls: " + t + " line 4: 1 key can never match (the first on this line, 'shop.example/cart?id=7'): " +
                 "a query after its \"?\", which a url walk never tries: end the key at the \"?\", or use " +
                 "full_url\n",
         }) {
        EXPECT_TRUE(srv.wait_for_log(message)) << message << "\ngot:\n" << srv.server_log();
    }
    testkit::IcapConnection connection(srv.port());
    EXPECT_EQ(connection.exchange(get_request("http://www.blocked.example/")).http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(connection.exchange(get_request("http://casino.example/")).status, 204);
    EXPECT_EQ(connection.exchange(get_request("http://shop.example/cart?id=7")).status, 204);
}

TEST_F(Tables, ConfigurationErrorsStopTheServer)
{
    const std::string t = file("t.txt", "a.example\n");
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"url_category.LookupTableDB t Host file:" + t,
         "srv_url_category: Wrong argument Host for directive LookupTableDB\n"},
        {"url_category.LookupTableDB t host", "srv_url_category: Missing arguments in directive:"},
        {"url_category.LookupTableDB t host file:" + lists.path + "/missing.txt", ""},
        {"url_category.LookupTableDB t host file:" + t + "\nurl_category.Profile p block t{adult<2147483648}",
         "srv_url_category: Configuration error or error allocation memory: block ... t{adult<2147483648}\n"},
    };
    for (const auto &c : cases) {
        ServerConfig cfg;
        cfg.extra = c.line + "\n";
        IcapServer srv(cfg);
        EXPECT_FALSE(srv.start(5000)) << c.line;
        EXPECT_TRUE(srv.exited()) << c.line;
        EXPECT_NE((srv.stdout_log() + srv.server_log()).find(c.message), std::string::npos) << c.line << "\n"
                                                                                            << srv.stdout_log();
    }
}

// A long URL of many labels and segments is walked within the caps: the
// request is answered, the cap is logged, and the short entry still matches.
TEST_F(Tables, AdversarialUrlIsWalkedWithinTheCaps)
{
    const std::string t = file("t.txt", "evil.example\n");
    ServerConfig cfg;
    cfg.debug_level = 5;
    cfg.extra = "url_category.LookupTableDB t url hash:" + t +
                "\n"
                "url_category.Profile default block t\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    std::string host, path;
    for (int i = 0; i < 40; ++i)
        host += "l" + std::to_string(i) + ".";
    for (int i = 0; i < 800; ++i)
        path += "/s" + std::to_string(i);
    const auto r = get(srv, "http://" + host + "evil.example" + path);
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Attribute"), "t");
    EXPECT_TRUE(srv.wait_for_log("srv_url_category: URL walk capped: 9 host suffixes left out\n"))
        << srv.server_log().substr(0, 2000);
    EXPECT_TRUE(srv.wait_for_log("srv_url_category: URL walk capped: 736 path cuts left out\n"));
}

// A regex: table with a repeated group, asked with the longest URLs: c-icap's own matcher
// recursed on the worker's stack and killed the child with every request on it, and a
// backtracking one gave up at its limit.  Now each long request gets its answer, the
// connection carries on, and the child is the same.  A host that long is no DNS name and
// is blocked unread, so the long runs of labels stand in the path.
TEST_F(Tables, RegexTableOnLongUrlsKeepsTheChild)
{
    const std::string trackers = file("trackers.txt", "/\\/([a-z0-9-]+\\.)*tracker\\.example\\//i: tracking\n");
    const std::string slow = file("slow.txt", "/\\/(a+)+\\.example\\//: slow\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB trk url_simple_check regex:" + trackers +
                " Trackers\n"
                "url_category.LookupTableDB trkurl url regex:" +
                trackers +
                "\n"
                "url_category.LookupTableDB slow url_simple_check regex:" +
                slow +
                "\n"
                "url_category.Profile default block trk trkurl slow\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const std::set<std::string> children = children_of(srv.pid());
    ASSERT_EQ(children.size(), 1u);

    std::string labels;  // "a.a.a..." of 65,500 characters
    while (labels.size() < 65500)
        labels += "a.";
    const std::string at = "http://www.example.org/";
    const std::vector<Reqmod> requests = {
        get_request(at + labels.substr(0, 30000) + "example/"),
        get_request(at + labels + "example/"),
        get_request(at + labels.substr(0, 30000) + "tracker.example/x"),
        get_request(at + std::string(40, 'a') + "b.example/"),  // a backtracking matcher's limit
        get_request("http://www.example.org/"),
        get_request(at + std::string(1000, 'a') + ".example/"),
        get_request("http://" + labels.substr(0, 30000) + "tracker.example/x"),  // no DNS name
    };
    const auto replies = on_one_connection(srv.port(), requests, 60000);
    ASSERT_EQ(replies.size(), requests.size()) << srv.server_log().substr(0, 3000);
    EXPECT_EQ(replies[0].status, 204);
    EXPECT_EQ(replies[1].status, 204);
    EXPECT_EQ(replies[2].status, 200);
    EXPECT_EQ(replies[2].http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(replies[2].header("X-Attribute"), "trk");
    EXPECT_EQ(replies[3].status, 204);
    EXPECT_EQ(replies[4].status, 204);
    EXPECT_EQ(replies[5].status, 200);
    EXPECT_EQ(replies[5].header("X-Attribute"), "slow");
    EXPECT_EQ(replies[6].http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(replies[6].header("X-Attribute"), "");
    EXPECT_EQ(children_of(srv.pid()), children);
    EXPECT_EQ(srv.server_log().find("signal"), std::string::npos) << srv.server_log().substr(0, 3000);
}

// Paths that origin servers serve as /bad reach the entry evil.example/bad in each walk
// that takes the path; the request goes on as it was sent, %2F is a "/" of the path and
// the query is not touched.
TEST_F(Tables, PathFormsReachTheUrlEntry)
{
    const std::string entries = file("urls.txt", "evil.example/bad\nevil.example/p?x=/../y\n");
    const std::string domains = file("domains.txt", "nothing.example\n");
    ServerConfig cfg;
    cfg.debug_level = 9;
    cfg.extra = "url_category.LookupTableDB u url file:" + entries +
                "\n"
                "url_category.LookupTableDB f full_url file:" +
                entries +
                "\n"
                "url_category.LookupTableDB s url_simple_check file:" +
                entries +
                "\n"
                "url_category.LookupTableDB d domain file:" +
                domains +
                "\n"
                "url_category.DefaultAction match HttpHeaderAddIfNone X-Seen yes\n"
                "url_category.Profile default match u f s d\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        std::string path;
        std::string hits;  // X-Attribute
    } cases[] = {
        {"/bad", "u, f, s"},
        {"//bad", "u, f, s"},
        {"/./bad", "u, f, s"},
        {"/x/../bad", "u, f, s"},
        {"/x/%2e%2e/bad", "u, f, s"},
        {"/x/%2E%2E/bad", "u, f, s"},
        {"/x/y/..//../bad", "u, f, s"},
        {"/bad/x/..", "u"},  // "/bad/": a url prefix, not the whole key
        {"/x%2F..%2Fbad", "u, f, s"},
        {"/x/%2f../bad", "u, f, s"},
        {"/x%2fbad", ""},
        {"/ok?next=/../bad", ""},
        {"//p?x=/../y", "f, s"},
        {"/p?x=/y", ""},
    };
    for (const auto &c : cases) {
        const std::string line = "GET http://evil.example" + c.path + " HTTP/1.1";
        e2e::expect_match_hits(srv.raw(e2e::request(line, "evil.example")), line, c.hits);
    }
    EXPECT_EQ(srv.raw(get_request("http://evil.example//x/../bad")).header("X-Attribute-Prefix"), "16");

    // The walks' messages at debug level 9.
    srv.raw(get_request("http://www.evil.example/x/../bad?q=1"));
    for (const std::string m : {"srv_url_category: Checking  URL www.evil.example/bad?q=1 ....\n",
                                "srv_url_category: Going to check url: www.evil.example/bad?\n",
                                "srv_url_category: Going to check url: www.evil.example/bad?q=1\n",
                                "srv_url_category: Going to check url: evil.example/bad\n",
                                "srv_url_category: Checking  domain www.evil.example ....\n",
                                "srv_url_category: Checking  domain example ....\n"})
        EXPECT_TRUE(srv.wait_for_log(m)) << m;
}

// The nested quantifier that a backtracking matcher could only stop by a limit, which
// then let the request pass: every length blocks, and so does the site itself.  A host
// is at most 253 characters long (a longer one is blocked unread), so the longer texts
// stand in the path, asked through a url walk over the same file.
TEST_F(Tables, NestedQuantifierBlocksAtEveryLength)
{
    const std::string nested = file("nested.txt", "/([a-z0-9]+-?)*casino\\.example/: gambling\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB d domain regex:" + nested +
                "\n"
                "url_category.LookupTableDB u url regex:" +
                nested +
                "\n"
                "url_category.Profile default block d u\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const struct {
        std::string host;  // and the path after it
        std::string db;    // "": passes
    } cases[] = {
        {std::string(20, 'a') + ".casino.example", "d"},
        {std::string(25, 'a') + ".casino.example", "d"},
        {std::string(40, 'a') + ".casino.example", "d"},
        {"casino.example", "d"},
        {std::string(63, 'a') + ".casino.example", "d"},
        {"www.example.org/" + std::string(1000, 'a') + ".casino.example", "u"},
        {"www.example.org/" + std::string(60000, 'a') + ".casino.example", "u"},
        {std::string(40, 'a') + ".casino.exampl", ""},
    };
    std::vector<Reqmod> requests;
    for (const auto &c : cases)
        requests.push_back(get_request("http://" + c.host + "/"));
    const auto replies = on_one_connection(srv.port(), requests);
    ASSERT_EQ(replies.size(), requests.size());
    for (size_t i = 0; i < replies.size(); ++i) {
        const std::string what = cases[i].host.substr(0, 60) + "... (" + std::to_string(cases[i].host.size()) + ")";
        EXPECT_EQ(replies[i].header("X-Attribute"), cases[i].db) << what;
        if (cases[i].db.empty()) {
            EXPECT_EQ(replies[i].status, 204) << what;
            continue;
        }
        EXPECT_EQ(replies[i].status, 200) << what;
        EXPECT_EQ(replies[i].http_line(), "HTTP/1.0 403 Forbidden") << what;
    }
    EXPECT_EQ(srv.server_log().find("limit"), std::string::npos) << srv.server_log();
}

// A url walk over a regex: table asks every key the walk names: a later cut matches an
// expression at its end ("$", "\b") although nothing matched in the longer keys before it.
TEST_F(Tables, RegexWalkFindsMatchesAtTheEndOfALaterCut)
{
    const std::string rx = file("rx.txt", "/^([a-z0-9-]+\\.)*casino\\.example\\/bad$/: end\n"
                                          "/\\/slots\\b/: word\n"
                                          "/poker/: plain\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB rx url regex:" + rx +
                "\n"
                "url_category.LookupTableDB frx full_url regex:" +
                rx +
                "\n"
                "url_category.Profile default match rx frx\n"
                "url_category.DefaultAction match HttpHeaderAddIfNone X-Seen yes\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    std::string long_tail;
    for (int i = 0; i < 60; ++i)
        long_tail += "/segment" + std::to_string(i);
    const struct {
        std::string url;
        std::string hits;
    } cases[] = {
        {"http://www.casino.example/bad" + long_tail + "?q=1", "rx, frx"},
        {"http://www.casino.example/bad/", "rx"},
        {"http://www.casino.example/badge/x", ""},
        {"http://a.example/slots/x" + long_tail, "rx, frx"},
        {"http://a.example/slotsx/y" + long_tail, ""},
        {"http://a.example/x/poke" + long_tail, ""},
        {"http://www.example.org/", ""},
    };
    std::vector<Reqmod> requests;
    for (const auto &c : cases)
        requests.push_back(get_request(c.url));
    const auto replies = on_one_connection(srv.port(), requests);
    ASSERT_EQ(replies.size(), requests.size());
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].header("X-Attribute"), cases[i].hits) << cases[i].url;
        EXPECT_EQ(replies[i].status, cases[i].hits.empty() ? 204 : 200) << cases[i].url;
    }
}

// Tables of the shapes block lists use, on 64 KB URLs of 40 host labels, each answer within
// the connection's usual wait: twenty ".*$" lines and 200 keyword windows over url walks (a
// scan per key and cut took seconds, a set's DFA rebuilt its cache at every few bytes: a
// minute and more per request), a hit at the far end of the URL and misses that end a step
// short of one; and an "x" expression whose blanks PCRE does not read as layout.
TEST_F(Tables, CostlyShapesAnswerLongUrls)
{
    std::string domains, windows;
    const char *const openers[] = {"sex", "porn", "xxx", "nude"};
    const char *const closers[] = {"chat", "live", "cam", "show"};
    for (int i = 0; i < 200; ++i) {
        if (i < 20)
            domains += "/(^|\\.)domain" + std::to_string(i) + "\\..*$/: dom" + std::to_string(i) + "\n";
        windows += std::string("/(") + openers[i % 4] + "|" + openers[(i / 4) % 4] + ")[^\\/]{0,30}(" + closers[i % 4] +
                   "|cam" + std::to_string(i) + ")/: win" + std::to_string(i) + "\n";
    }
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB dom url regex:" + file("domains.txt", domains) +
                "\n"
                "url_category.LookupTableDB win url regex:" +
                file("windows.txt", windows) +
                "\n"
                "url_category.LookupTableDB lit url_simple_check regex:" +
                file("literal.txt", "/a{2, 3}/x: literal\n") +
                "\n"
                "url_category.Profile default block dom win lit\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start(30000)) << srv.failure();
    std::string labels;
    for (int i = 1; i < 40; ++i)
        labels += "a" + std::to_string(i) + ".";
    // Openers at irregular distances with filler that completes no window, a "/" now and then.
    std::mt19937 rng(5);
    std::string path;
    while (path.size() < 64000) {
        path += openers[rng() % 4];
        for (unsigned k = rng() % 12; k > 0; --k)
            path += "fgjkqyz"[rng() % 7];
        if (rng() % 40 == 0)
            path += '/';
    }
    path.resize(64000 - 100);
    const struct {
        std::string url;
        std::string db;  // X-Attribute; "": passes
    } cases[] = {
        {"http://" + labels + "example/" + path, ""},
        {"http://" + labels + "domain7.example/" + path, "dom"},
        {"http://" + labels + "xdomain7.example/" + path, ""},
        {"http://" + labels + "example/" + path + "/sub.domain7x", ""},
        {"http://" + labels + "example/" + path + "/sub.domain7.x", "dom"},
        {"http://" + labels + "example/" + path + "/nudeaaaashow", "win"},
        {"http://" + labels + "example/" + path + "/nudeaaaa/show", ""},
        {"http://" + labels + "example/" + path + "/" + std::string(31, 'a') + "x", ""},
        {"http://www.example.com/a{2,3}", "lit"},
        {"http://www.example.com/aaa", ""},
    };
    std::vector<Reqmod> requests;
    for (const auto &c : cases)
        requests.push_back(get_request(c.url));
    const auto replies = on_one_connection(srv.port(), requests);
    ASSERT_EQ(replies.size(), requests.size()) << srv.server_log().substr(0, 3000);
    for (size_t i = 0; i < replies.size(); ++i) {
        const std::string what = cases[i].url.substr(0, 40) + "..." + cases[i].url.substr(cases[i].url.size() - 20);
        EXPECT_EQ(replies[i].header("X-Attribute"), cases[i].db) << what;
        EXPECT_EQ(replies[i].status, cases[i].db.empty() ? 204 : 200) << what;
    }
}

// Regex tables of the sizes block lists have start, whatever the memory their expressions
// could use: five tables of 200 keyword windows on url lines, one file of 200 site lines on
// five LookupTableDB lines (the five checks share one table) and a table of 20,000 lines.
// Each blocks (or marks) with its last line and passes a miss, all on one connection.
TEST_F(Tables, LargeRegexTablesStartAndServe)
{
    ServerConfig cfg;
    std::string block = "url_category.Profile default block";
    for (int t = 0; t < 5; ++t) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            const std::string n = std::to_string(t * 200 + i);
            text += "/\\b(sex|porn|xxx" + n + ")[^\\/]{0,15}(chat|live|cam" + n + ")\\b/: kw\n";
        }
        cfg.extra += "url_category.LookupTableDB kw" + std::to_string(t) +
                     " url regex:" + file("kw" + std::to_string(t) + ".txt", text) + "\n";
        block += " kw" + std::to_string(t);
    }
    std::string sites, big;
    for (int i = 0; i < 200; ++i)
        sites += "/(^|\\.)site" + std::to_string(i) + "\\.com(\\/|$)/i\n";
    for (int i = 0; i < 20000; ++i)
        big += "/^([a-z0-9-]+\\.)*big" + std::to_string(i) + "\\.example(\\/|$)/i\n";
    const std::string site_spec = "regex:" + file("sites.txt", sites);
    for (const char *check : {"url", "url_simple_check", "full_url", "host", "domain"})
        cfg.extra += "url_category.LookupTableDB s_" + std::string(check) + " " + check + " " + site_spec + "\n";
    cfg.extra += "url_category.LookupTableDB big url regex:" + file("big.txt", big) + "\n";
    cfg.extra +=
        "url_category.Profile default match s_url s_url_simple_check s_full_url s_host s_domain\n" + block + " big\n";
    cfg.debug_level = 4;
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start(180000)) << srv.failure() << srv.stdout_log().substr(0, 3000);
    // Five lines over one file read it once.
    const std::string log = srv.stdout_log();
    size_t tables = 0;
    for (size_t at = log.find("regex table " + site_spec.substr(6) + ": 200 expressions"); at != std::string::npos;
         at = log.find("regex table " + site_spec.substr(6) + ": 200 expressions", at + 1))
        ++tables;
    EXPECT_EQ(tables, 1u) << log.substr(0, 3000);
    const struct {
        const char *url;
        int status;
        const char *attribute;
    } cases[] = {
        {"http://kw.example/a/xxx999-cam999", 200, "kw4"},
        {"http://kw.example/a/xxx999-cam998", 204, ""},
        {"http://kw.example/a/xxx199-live", 200, "kw0"},
        {"http://www.site199.com/x", 204, "s_url, s_url_simple_check, s_full_url, s_host, s_domain"},
        {"http://www.site200.com/x", 204, ""},
        {"http://a.b.big19999.example/x", 200, "big"},
        {"http://a.b.big20000.example/x", 204, ""},
    };
    std::vector<Reqmod> requests;
    for (const auto &c : cases)
        requests.push_back(get_request(c.url));
    const auto replies = on_one_connection(srv.port(), requests, 60000);
    ASSERT_EQ(replies.size(), requests.size()) << srv.server_log().substr(0, 3000);
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].status, cases[i].status) << cases[i].url;
        EXPECT_EQ(replies[i].header("X-Attribute"), cases[i].attribute) << cases[i].url;
    }
}

// What RE2 does not take, and an expression too large for what one may take, stop the
// server with the reason, naming the file and the line.
TEST_F(Tables, RefusedExpressionsStopTheServer)
{
    std::string big;
    for (int i = 0; i < 250; ++i)
        big += "[a-z]{1000}";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"/ok\\.example/\n/(a+)\\1/: twice\n",
         ": line 2: /(a+)\\1/: invalid escape sequence: \\1 (back-references are not supported)\n"},
        {"/(?<=casino)\\.example/\n", ": line 1: /(?<=casino)\\.example/: invalid perl operator: (?<"},
        {"/" + big + "/: big\n", ": line 1: /" + big +
                                     "/: pattern too large - compile failed (over the memory "
                                     "budget of 2 MiB that one expression may take: write smaller repeat counts or"
                                     " fewer alternatives)\n"},
    };
    for (const auto &c : cases) {
        const std::string path = file("refused.txt", c.text);
        ServerConfig cfg;
        cfg.extra = "url_category.LookupTableDB rx url regex:" + path + "\n";
        IcapServer srv(cfg);
        EXPECT_FALSE(srv.start(5000)) << c.text;
        EXPECT_TRUE(srv.exited());
        EXPECT_NE(srv.stdout_log().find("srv_url_category: Error parsing regex expression in regex table " + path +
                                        c.message),
                  std::string::npos)
            << srv.stdout_log();
    }
}

}  // namespace

namespace {

// Regex tables that could use more room for DFA states than all tables may take give it
// back at a reconfigure, which then reads them again and shares it out anew: the server goes
// on and blocks as before.
TEST_F(Tables, RegexTablesThatFillTheMemoryBudgetSurviveAReconfigure)
{
    std::string text;  // 2.2 MiB each at most
    for (int i = 0; i < 16; ++i)
        text += "/x[a-z]{1," + std::to_string(900 - i) + "}y/\n";
    ServerConfig cfg;
    for (int t = 0; t < 4; ++t)  // files of their own: lines over one file share its table
        cfg.extra += "url_category.LookupTableDB d" + std::to_string(t) +
                     " url regex:" + file("counters" + std::to_string(t) + ".txt", text) + "\n";
    cfg.extra += "url_category.Profile default block d3\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start(60000)) << srv.failure();
    const auto blocks = [&] {
        const auto replies = on_one_connection(
            srv.port(), {get_request("http://a.example/xaby"), get_request("http://a.example/xab9y")});
        return replies.size() == 2 && replies[0].status == 200 && replies[0].header("X-Attribute") == "d3" &&
               replies[1].status == 204;
    };
    EXPECT_TRUE(blocks()) << srv.server_log().substr(0, 3000);
    const std::set<std::string> children = children_of(srv.pid());
    ASSERT_TRUE(srv.command("reconfigure"));
    bool renewed = false;
    for (int i = 0; i < 1200 && !renewed; ++i) {
        const std::set<std::string> now = children_of(srv.pid());
        renewed = !now.empty() && now != children;
        if (!renewed)
            usleep(50 * 1000);
    }
    EXPECT_TRUE(renewed) << srv.stdout_log().substr(0, 3000);
    EXPECT_FALSE(srv.exited()) << srv.stdout_log().substr(0, 3000);
    EXPECT_EQ(srv.stdout_log().find("Error loading regex table"), std::string::npos) << srv.stdout_log();
    EXPECT_TRUE(blocks()) << srv.server_log().substr(0, 3000);
}

}  // namespace
