// e2e_lookup_tables.cc - LookupTableDB databases inside a real c-icap, over
// c-icap's own table types: file: and hash: text tables, regex: tables and a
// Berkeley DB table built with c-icap-mkbdb.  A block hit is seen in the 403
// page, the decision headers tell what matched.
#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testkit::IcapReply;
using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

struct Folder {
    std::string path = testkit::make_temp_dir("e2e-tables");
    ~Folder() { testkit::remove_tree(path); }
};

IcapReply get(const IcapServer &srv, const std::string &url)
{
    const size_t host_at = url.find("://") + 3;
    const std::string host = url.substr(host_at, url.find_first_of("/:", host_at) - host_at);
    Reqmod q;
    q.http_head = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n";
    q.preview = 0;
    q.allow = "204";
    return srv.raw(q);
}

class Tables : public ::testing::Test {
protected:
    Folder lists;
    std::string file(const std::string &name, const std::string &text)
    {
        testkit::write_file(lists.path + "/" + name, text);
        return lists.path + "/" + name;
    }
};

// Each check keyword over a text table: which URLs the database blocks, what
// the page and the headers say.
TEST_F(Tables, ChecksOverFileAndHashTables)
{
    const std::string urls = file("urls.txt",
                                  "shop.example.org/cart\n"
                                  "news.example.com/politics/\n"   // only a key ending in "/" can match this
                                  "example.net/search?\n");
    const std::string domains = file("domains.txt", "bad.example\n");
    const std::string hosts = file("hosts.txt", "exact.example.edu\n");
    const std::string full = file("full.txt", "example.info/a?x=1\n");
    const std::string simple = file("simple.txt", "simple.example/page?id=7\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB urls url file:" + urls + " URL list\n"
                "url_category.LookupTableDB domains domain hash:" + domains + " Bad domains\n"
                "url_category.LookupTableDB hosts host hash:" + hosts + "\n"
                "url_category.LookupTableDB full full_url file:" + full + " Full URLs\n"
                "url_category.LookupTableDB simple url_simple_check hash:" + simple + " Simple\n"
                "url_category.Profile default block urls domains hosts full simple\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        std::string url;
        std::string db;       // "" when the request passes
        int prefix;           // X-Attribute-Prefix, sent only when a url or full_url key was found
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
    const std::string t = file("scored.txt",
                               "mild.example: adult:20, news\n"
                               "hard.example: adult:90\n"
                               "plain.example\n");
    const std::string rx = file("regex.txt", "/^ads\\.[a-z0-9]+\\.example\\//i: ads:40\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB scored domain file:" + t + " Scored\n"
                "url_category.LookupTableDB rx url_simple_check regex:" + rx + " Ads\n"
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
    cfg.extra = "url_category.LookupTableDB bdbhosts domain bdb:" + db + " Berkeley\n"
                "url_category.LookupTableDB bdburls url bdb:" + db + "\n"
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

TEST_F(Tables, ConfigurationErrorsStopTheServer)
{
    const std::string t = file("t.txt", "a.example\n");
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"url_category.LookupTableDB t Host file:" + t, "srv_url_category: Wrong argument Host for directive LookupTableDB\n"},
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
        EXPECT_NE((srv.stdout_log() + srv.server_log()).find(c.message), std::string::npos)
            << c.line << "\n" << srv.stdout_log();
    }
}

// A long URL of many labels and segments is walked within the caps: the
// request is answered, the cap is logged, and the short entry still matches.
TEST_F(Tables, AdversarialUrlIsWalkedWithinTheCaps)
{
    const std::string t = file("t.txt", "evil.example\n");
    ServerConfig cfg;
    cfg.debug_level = 5;
    cfg.extra = "url_category.LookupTableDB t url hash:" + t + "\n"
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

}  // namespace
