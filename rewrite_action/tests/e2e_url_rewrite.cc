// e2e_url_rewrite.cc - the action "url-rewrite" inside a real c-icap with the service.
#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testkit::IcapReply;
using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

const std::string module_line = "Module common " BUILD_DIR "/lib/rewrite_action_mod.so\n";

// One profile whose rules each match their own host, so one server serves every case.
const char *const rules[] = {
    "url-rewrite /old\\.example/ new.example",
    "url-rewrite /creds\\.example/ u:pw@new.example",
    "url-rewrite /^http:\\/\\/nopath\\.example\\/.*$/ http://nopath.example",
    "url-rewrite /ctl\\.example/ ctl\x01.example",
    // Nested groups that ran c-icap's matcher out of a worker's stack on a few thousand
    // characters, and one whose backtracking would have no end.
    "url-rewrite /^http:\\/\\/n4\\.example\\/(((((a|b)|d)|e)|f)*z)/ http://x.example/$1",
    "url-rewrite /^http:\\/\\/n10\\.example\\/((((((((((a|b)|d)|e)|f)|g)|h)|i)|j)|k)*z)/ "
    "http://x.example/$1",
    "url-rewrite /^http:\\/\\/runaway\\.example\\/(a+)+$/ http://x.example/",
    "url-rewrite /^(http:\\/\\/search\\.example\\/search\\?)/ $1safe=active&",
    "url-rewrite /first\\.example/ second.example AbortOnRewrite=off",
    "url-rewrite /second\\.example/ third.example",
    "url-rewrite /one\\.example/ two.example",
    "url-rewrite /two\\.example/ three.example",
};

ServerConfig rewrite_config(int debug_level = 1) {
    ServerConfig cfg;
    cfg.debug_level = debug_level;
    cfg.modules = module_line;
    for (const char *rule : rules)
        cfg.extra += std::string("url_category.Profile default ") + rule + "\n";
    return cfg;
}

std::vector<std::string> head_lines(const std::string &head) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        lines.push_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The changed request's lines without the Via line that c-icap adds.
std::vector<std::string> changed_request(const IcapReply &r) {
    std::vector<std::string> lines;
    for (const std::string &l : head_lines(r.http_head))
        if (l.rfind("Via:", 0) != 0)
            lines.push_back(l);
    return lines;
}

IcapReply send(const IcapServer &srv, const std::vector<std::string> &lines) {
    Reqmod q;
    for (const std::string &l : lines)
        q.http_head += l + "\r\n";
    q.allow = "204";
    return srv.raw(q);
}

class UrlRewrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new IcapServer(rewrite_config(5));
        ASSERT_TRUE(server->start()) << server->failure() << server->stdout_log();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static IcapServer *server;
};
IcapServer *UrlRewrite::server = nullptr;

TEST_F(UrlRewrite, NewRequestLineAndHostOtherHeadersInOrder) {
    struct rewrite_case {
        std::vector<std::string> request;
        std::vector<std::string> want;
    } cases[] = {
        {{"GET http://old.example/a/b HTTP/1.1", "Host: old.example", "Accept: */*", "X-Trace: 1"},
         {"GET http://new.example/a/b HTTP/1.1", "Host: new.example", "Accept: */*", "X-Trace: 1"}},
        {{"GET /a/b?q=1 HTTP/1.1", "User-Agent: t", "Host: old.example", "Accept: x"},
         {"GET /a/b?q=1 HTTP/1.1", "Host: new.example", "User-Agent: t", "Accept: x"}},
        {{"POST   http://old.example:8080/p   HTTP/1.0", "Host: old.example:8080", "Content-Length: 0"},
         {"POST http://new.example:8080/p   HTTP/1.0", "Host: new.example:8080", "Content-Length: 0"}},
        // A target that holds a blank (squid's uri_whitespace allow) is rewritten whole.
        {{"GET http://old.example/a b HTTP/1.1", "Host: old.example"},
         {"GET http://new.example/a%20b HTTP/1.1", "Host: new.example"}},
        // The Host value never carries the user information of the new URL.
        {{"GET http://creds.example/x HTTP/1.1", "Host: creds.example"},
         {"GET http://u:pw@new.example/x HTTP/1.1", "Host: new.example"}},
    };
    for (const rewrite_case &c : cases) {
        const IcapReply r = send(*server, c.request);
        ASSERT_TRUE(r.complete) << r.error;
        EXPECT_EQ(r.status, 200) << c.request[0];
        EXPECT_EQ(changed_request(r), c.want) << c.request[0];
    }
}

// The service parses the request again after a rewrite that lets the list go on, so the
// next action sees the new URL; a rewrite with the default option ends the list.
TEST_F(UrlRewrite, AbortOnRewriteOffLetsTheNextActionSeeTheNewUrl) {
    struct chain_case {
        const char *host;
        const char *final_host;
    } cases[] = {
        {"first.example", "third.example"},
        {"one.example", "two.example"},
    };
    for (const chain_case &c : cases) {
        const IcapReply r =
            send(*server, {std::string("GET http://") + c.host + "/p HTTP/1.1", std::string("Host: ") + c.host});
        ASSERT_TRUE(r.complete) << r.error;
        EXPECT_EQ(r.status, 200) << c.host;
        const std::vector<std::string> want = {std::string("GET http://") + c.final_host + "/p HTTP/1.1",
                                               std::string("Host: ") + c.final_host};
        EXPECT_EQ(changed_request(r), want) << c.host;
    }
}

// Refused rewrites leave the request alone: the client keeps it (204).
TEST_F(UrlRewrite, RefusedRewritesLeaveTheRequestUnchanged) {
    struct refusal_case {
        std::string target;
        const char *message;
    } cases[] = {
        {"http://nopath.example/a", "Failed to extract path info and host info for : "
                                    "'GET http://nopath.example/a HTTP/1.1'\n"},
        {"http://ctl.example/a", "url_rewrite: rewritten url holds a blank or control byte, not rewritten\n"},
    };
    for (const refusal_case &c : cases) {
        const IcapReply r = send(*server, {"GET " + c.target + " HTTP/1.1", "Host: x"});
        ASSERT_TRUE(r.complete) << r.error;
        EXPECT_EQ(r.status, 204) << c.message;
        EXPECT_TRUE(server->wait_for_log(c.message)) << c.message;
    }
    // The same child still serves.
    const IcapReply r = send(*server, {"GET http://old.example/ HTTP/1.1", "Host: old.example"});
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(server->running());
}

// The URL is a path of `unit` repeated up to `length` characters, then `tail`.
std::string long_url(const std::string &host, std::size_t length, const std::string &unit, const std::string &tail) {
    std::string url = "http://" + host + "/";
    while (url.size() + unit.size() + tail.size() <= length)
        url += unit;
    return url + tail;
}

// Nested groups over URLs of every length the service holds, on one keep-alive connection:
// the child answers each request (a dead child breaks the connection), rewrites the URLs
// that match and passes the ones that do not.
TEST_F(UrlRewrite, NestedGroupsOnLongUrlsKeepTheChildAlive) {
    struct nest_case {
        const char *host;
        const char *unit;
    } nests[] = {{"n4.example", "ab"}, {"n10.example", "abdefghijk"}};
    testkit::IcapConnection connection(server->port());
    int answered = 0;
    for (const nest_case &n : nests) {
        for (const std::size_t length : {3500u, 20000u, 60000u}) {
            for (const bool matches : {true, false}) {
                // A "z" after anything else than the group's letters ends no match, after
                // the matcher has walked the whole group.
                const std::string url = long_url(n.host, length, n.unit, matches ? "z" : "yz");
                Reqmod q;
                q.http_head = "GET " + url + " HTTP/1.1\r\nHost: " + n.host + "\r\n";
                q.allow = "204";
                const IcapReply r = connection.exchange(q);
                SCOPED_TRACE(std::string(n.host) + " " + std::to_string(url.size()) +
                             (matches ? " matching" : " not matching"));
                ASSERT_TRUE(r.complete) << r.error;
                ++answered;
                if (!matches) {
                    EXPECT_EQ(r.status, 204);
                    continue;
                }
                ASSERT_EQ(r.status, 200);
                const std::string path = url.substr(url.find('/', 7) + 1);
                EXPECT_EQ(changed_request(r),
                          (std::vector<std::string>{"GET http://x.example/" + path + " HTTP/1.1", "Host: x.example"}));
            }
        }
    }
    // The group whose backtracking would have no end: a match and a miss.
    for (const bool matches : {true, false}) {
        Reqmod q;
        const std::string url = "http://runaway.example/" + std::string(40, 'a') + (matches ? "" : "!");
        q.http_head = "GET " + url + " HTTP/1.1\r\nHost: runaway.example\r\n";
        q.allow = "204";
        const IcapReply r = connection.exchange(q);
        ASSERT_TRUE(r.complete) << r.error;
        ++answered;
        if (!matches) {
            EXPECT_EQ(r.status, 204);
            continue;
        }
        EXPECT_EQ(changed_request(r), (std::vector<std::string>{"GET http://x.example/ HTTP/1.1", "Host: x.example"}));
    }
    EXPECT_EQ(answered, 14);
    EXPECT_EQ(connection.finish(), "");
    EXPECT_TRUE(server->running());
}

// A query padded past a few thousand characters is rewritten like a short one.
TEST_F(UrlRewrite, PaddedQueryIsRewrittenLikeAShortOne) {
    testkit::IcapConnection connection(server->port());
    for (const std::size_t pad : {0u, 4100u, 60000u}) {
        const std::string query = "q=x&pad=" + std::string(pad, 'p');
        Reqmod q;
        q.http_head = "GET http://search.example/search?" + query + " HTTP/1.1\r\nHost: search.example\r\n";
        q.allow = "204";
        const IcapReply r = connection.exchange(q);
        ASSERT_TRUE(r.complete) << pad << ": " << r.error;
        ASSERT_EQ(r.status, 200) << pad;
        EXPECT_EQ(changed_request(r),
                  (std::vector<std::string>{"GET http://search.example/search?safe=active&" + query + " HTTP/1.1",
                                            "Host: search.example"}))
            << pad;
    }
    EXPECT_EQ(connection.finish(), "");
}

// A rewrite of a long URL writes at most 1,024 of its characters into each log line, and
// says how long it was: each such request once wrote the whole URL, twice, and at level 9
// the steps of the rewrite (the text before the match, the rest after it) wrote it too.
TEST(UrlRewriteLog, LongRewritesAreCutInTheLog) {
    IcapServer server(rewrite_config(9));
    ASSERT_TRUE(server.start()) << server.failure() << server.stdout_log();
    const std::string path = "/" + std::string(20000, 'l');
    const std::string old_url = "http://old.example" + path;
    const IcapReply r = send(server, {"GET " + old_url + " HTTP/1.1", "Host: old.example"});
    ASSERT_TRUE(r.complete) << r.error;
    const std::string new_url = "http://new.example" + path;
    ASSERT_EQ(changed_request(r), (std::vector<std::string>{"GET " + new_url + " HTTP/1.1", "Host: new.example"}));
    const auto cut = [](const std::string &text) {
        return text.substr(0, 1024) + "...(cut, " + std::to_string(text.size()) + " characters)\n";
    };
    for (const std::string &m :
         {"Rewritten url: " + cut(new_url), "New Request Line " + cut("GET " + new_url + " HTTP/1.1"),
          "Will Add 7 of " + cut(old_url),
          "I will add :" + std::to_string(path.size()) + " remaining bytes of " + cut(path)})
        EXPECT_TRUE(server.wait_for_log(m)) << m.substr(0, 60);
    // No line of either plug-in holds more of the URL.
    EXPECT_EQ(server.server_log().find(std::string(1025, 'l')), std::string::npos);
}

// A block after a rewrite that lets the list go on blocks the new URL: its page names it.
TEST(UrlRewriteThenBlock, BlockPageShowsTheNewUrl) {
    ServerConfig cfg;
    cfg.modules = module_line;
    cfg.extra = "url_category.Profile default url-rewrite /old\\.example\\/(.*)$/ new.example/x/$1 "
                "AbortOnRewrite=off\n"
                "url_category.Profile default block ALL\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    const IcapReply r = send(srv, {"GET http://old.example/page HTTP/1.1", "Host: old.example"});
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_NE(r.body.find("new.example/x/page"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("old.example"), std::string::npos) << r.body;
}

// A rewrite that copies request text into the host part, and lets the list go on, can make
// a line the service cannot read again: that request is blocked, not passed unchanged (the
// old URL would then be served), and the new line is logged once.
TEST(UrlRewriteThenBlock, LineThatCannotBeReadAfterARewriteIsBlocked) {
    ServerConfig cfg;
    cfg.modules = module_line;
    cfg.extra = "url_category.Profile default url-rewrite /^http:\\/\\/copy\\.example\\/([^\\/]*)\\// "
                "http://$1.example/ AbortOnRewrite=off\n"
                "url_category.Profile default pass ALL\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    testkit::IcapConnection connection(srv.port());
    Reqmod q;
    q.http_head = "GET http://copy.example/a:b/page HTTP/1.1\r\nHost: copy.example\r\n";
    q.allow = "204";
    const IcapReply blocked = connection.exchange(q);
    ASSERT_TRUE(blocked.complete) << blocked.error;
    EXPECT_EQ(blocked.status, 200);
    EXPECT_EQ(blocked.http_line(), "HTTP/1.0 403 Forbidden");
    // A rewrite into a line that reads is let through by the pass.
    q.http_head = "GET http://copy.example/fine/page HTTP/1.1\r\nHost: copy.example\r\n";
    const IcapReply passed = connection.exchange(q);
    ASSERT_TRUE(passed.complete) << passed.error;
    EXPECT_EQ(changed_request(passed),
              (std::vector<std::string>{"GET http://fine.example/page HTTP/1.1", "Host: fine.example"}));
    EXPECT_EQ(connection.finish(), "");
    EXPECT_EQ(srv.counter("Requests blocked"), 1);
    srv.stop();
    const std::string log = srv.server_log();
    const std::string message = "srv_url_category: Can not get required information to process request. "
                                "Firstline: GET http://a:b.example/page HTTP/1.1\n";
    const size_t at = log.find(message);
    EXPECT_NE(at, std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(log.find(message, at + 1), std::string::npos) << "logged once";
    EXPECT_EQ(log.find("Error searching in profile"), std::string::npos);
}

TEST(UrlRewriteLoad, ModuleBeforeServiceSaysSoAndStillWorks) {
    ServerConfig cfg;
    cfg.before_service = module_line;
    cfg.extra = "url_category.Profile default url-rewrite /old\\.example/ new.example\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    EXPECT_NE(srv.stdout_log().find("url_rewrite: rewrite_action_mod is loaded before the url_category "
                                    "service: its Service line should come before this Module line\n"),
              std::string::npos)
        << srv.stdout_log();
    const IcapReply r = send(srv, {"GET /a HTTP/1.1", "Host: old.example"});
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(changed_request(r), (std::vector<std::string>{"GET /a HTTP/1.1", "Host: new.example"}));
}

// No number of url-rewrite lines is refused for the memory their expressions could use:
// 2,000 lines start, the last one rewrites its URL, a URL none matches passes, and the log
// says once how many lines are matched without all the room they can use.
TEST(UrlRewriteLoad, TwoThousandLinesStartAndTheLastRewrites) {
    ServerConfig cfg;
    cfg.modules = module_line;
    for (int i = 0; i < 2000; ++i)
        cfg.extra += "url_category.Profile default url-rewrite /^(https?:\\/\\/([a-z0-9-]+\\.)*site" +
                     std::to_string(i) + "\\.[a-z.]+\\/search\\?)(.*)$/i $1safe=active&$3\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start(120000)) << srv.failure() << srv.stdout_log().substr(0, 3000);
    testkit::IcapConnection connection(srv.port());
    Reqmod q;
    q.http_head = "GET http://www.site1999.example.org/search?q=x HTTP/1.1\r\nHost: www.site1999.example.org\r\n";
    q.allow = "204";
    const IcapReply rewritten = connection.exchange(q, 30000);
    ASSERT_TRUE(rewritten.complete) << rewritten.error;
    ASSERT_EQ(rewritten.status, 200);
    EXPECT_EQ(changed_request(rewritten)[0], "GET http://www.site1999.example.org/search?safe=active&q=x HTTP/1.1");
    q.http_head = "GET http://www.site2000.example.org/search?q=x HTTP/1.1\r\nHost: www.site2000.example.org\r\n";
    const IcapReply passed = connection.exchange(q, 30000);
    ASSERT_TRUE(passed.complete) << passed.error;
    EXPECT_EQ(passed.status, 204);
    const std::string said = " of the 2000 url-rewrite lines get less room for DFA states than their expressions can"
                             " use (all lines may take 24.0 MiB): they are matched more slowly on long URLs\n";
    const std::string log = srv.server_log();
    const size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << log.substr(0, 2000);
}

// The lines' literals are indexed again at a reconfigure: the new lines rewrite the URLs
// they name, the old ones no longer do, several requests on one connection each time.
TEST(UrlRewriteLoad, ReconfiguredLinesRewriteWhatTheyName) {
    const std::string dir = testkit::make_temp_dir("rewrite-reconfigure");
    const std::string rules_file = dir + "/rules.conf";
    const auto rules_of = [](const std::vector<std::pair<std::string, std::string>> &from_to) {
        std::string text;
        for (const auto &[from, to] : from_to)
            text += "url_category.Profile default url-rewrite /^(http:\\/\\/)" + from + "\\.example\\// $1" + to +
                    ".example/\n";
        return text;
    };
    testkit::write_file(rules_file, rules_of({{"alpha", "one"}, {"gamma1", "two"}}));
    ServerConfig cfg;
    cfg.debug_level = 2;  // for IcapServer::reconfigure()
    cfg.modules = module_line;
    cfg.extra = "Include " + rules_file + "\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    const auto check = [&](const std::vector<std::pair<std::string, std::string>> &want) {
        testkit::IcapConnection connection(srv.port());
        for (const auto &[host, to] : want) {
            Reqmod q;
            q.http_head = "GET http://" + host + ".example/p HTTP/1.1\r\nHost: " + host + ".example\r\n";
            q.allow = "204";
            const IcapReply r = connection.exchange(q, 30000);
            ASSERT_TRUE(r.complete) << host << ": " << r.error;
            if (to.empty()) {
                EXPECT_EQ(r.status, 204) << host;
            } else {
                ASSERT_EQ(r.status, 200) << host;
                EXPECT_EQ(changed_request(r)[0], "GET http://" + to + ".example/p HTTP/1.1") << host;
            }
        }
    };
    check({{"alpha", "one"}, {"beta", ""}, {"gamma1", "two"}, {"alpha", "one"}});
    testkit::write_file(rules_file, rules_of({{"beta", "three"}, {"delta", "four"}, {"alpha2", "five"}}));
    ASSERT_TRUE(srv.reconfigure()) << srv.stdout_log().substr(0, 2000);
    // A child of the old configuration may still take a connection for a while.
    bool renewed = false;
    for (int i = 0; i < 200 && !renewed; ++i) {
        Reqmod q;
        q.http_head = "GET http://beta.example/p HTTP/1.1\r\nHost: beta.example\r\n";
        q.allow = "204";
        renewed = srv.raw(q).status == 200;
        if (!renewed)
            ::usleep(25 * 1000);
    }
    ASSERT_TRUE(renewed) << srv.server_log().substr(0, 2000);
    check({{"beta", "three"}, {"alpha", ""}, {"delta", "four"}, {"gamma1", ""}, {"alpha2", "five"}, {"beta", "three"}});
    testkit::remove_tree(dir);
}

TEST(UrlRewriteLoad, BadProfileWordsStopTheServer) {
    struct bad_case {
        const char *words;
        const char *message;
    } cases[] = {
        {"url-rewrite /a/ b Abort", "url_rewrite_cfg: Unknown parameter: Abort\n"},
        {"url-rewrite /a(/ b", "url_rewrite_cfg:Error parsing regex expression: a(\n"},
        {"url-rewrite /(a)\\1/ b", "url_rewrite_cfg:Error parsing regex expression: (a)\\1\n"
                                   "url_rewrite_cfg: /(a)\\1/: invalid escape sequence: \\1 (back-references"},
        {"url-rewrite /a/", "url_rewrite_cfg: Expected at least 2 parameters for 'url_rewrite' action\n"},
    };
    for (const bad_case &c : cases) {
        ServerConfig cfg;
        cfg.modules = module_line;
        cfg.extra = std::string("url_category.Profile default ") + c.words + "\n";
        IcapServer srv(cfg);
        EXPECT_FALSE(srv.start(3000)) << c.words;
        EXPECT_NE(srv.stdout_log().find(c.message), std::string::npos) << srv.stdout_log();
    }
}

}  // namespace
