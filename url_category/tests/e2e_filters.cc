// e2e_filters.cc - the service's decisions inside a real c-icap: every answer shape for
// pass, block, match and header changes, the block page, the filters under parallel
// clients, the counters of the info service and the attributes in the access log.
#include "e2e_support.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

using testkit::IcapReply;
using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

// Lookup files in a folder of the test's own, so the configuration can name them.
using DataDir = e2e::Folder;

// One profile "default" that blocks bad.example, matches news.example and passes the
// rest; a profile "editing" for the HTTP client 127.0.0.2 whose pass hits edit headers.
std::string filter_config(const DataDir &data, const std::string &more = "")
{
    return "acl editors http_client_ip 127.0.0.2/255.255.255.255\n"
           "url_category.LookupTableDB blocked host hash:" +
           data.file("blocked.txt", "bad.example\n") +
           " Blocked\n"
           "url_category.LookupTableDB news host hash:" +
           data.file("news.txt", "news.example\n") +
           "\n"
           "url_category.Profile default block blocked\n"
           "url_category.Profile default match news\n"
           "url_category.Profile default pass ALL\n"
           "url_category.Profile editing pass ALL\n"
           "url_category.ProfileAccess editing editors\n"
           "url_category.Profile editing DefaultAction pass HttpHeaderReplace X-Edited yes\n" +
           more;
}

// A started server with that configuration (and the lines of cfg.extra before it).
std::unique_ptr<IcapServer> filter_server(const DataDir &data, const std::string &more = "", ServerConfig cfg = {})
{
    cfg.extra += filter_config(data, more);
    auto srv = std::make_unique<IcapServer>(cfg);
    EXPECT_TRUE(srv->start()) << srv->failure() << srv->stdout_log();
    return srv;
}

std::string http_head(const std::string &host, bool body)
{
    std::string h =
        std::string(body ? "POST" : "GET") + " http://" + host + "/page?q=1 HTTP/1.1\r\nHost: " + host + "\r\n";
    if (body)
        h += "Content-Type: text/plain\r\n";
    return h;
}

std::string pattern_body(size_t n)
{
    std::string b(n, 'x');
    for (size_t i = 0; i < n; i += 7)
        b[i] = static_cast<char>('a' + i % 26);
    return b;
}

enum class Outcome { pass, block, match, edit };

struct Shape {
    bool preview, allow204, allow206, body;
};

std::string describe(Outcome o, const Shape &s)
{
    static const char *names[] = {"pass", "block", "match", "edit"};
    return std::string(names[static_cast<int>(o)]) + (s.preview ? " preview" : "") + (s.allow204 ? " 204" : "") +
           (s.allow206 ? " 206" : "") + (s.body ? " body" : "");
}

class FilterMatrix : public ::testing::Test {
protected:
    static inline std::unique_ptr<DataDir> data;
    static inline std::unique_ptr<IcapServer> server;

    static void SetUpTestSuite()
    {
        data = std::make_unique<DataDir>();
        server = filter_server(*data);
    }
    static void TearDownTestSuite()
    {
        server.reset();
        data.reset();
    }
};

// Every combination of preview, Allow 204, Allow 206 and body, for each outcome.
TEST_F(FilterMatrix, AnswerShapes)
{
    const std::string body = pattern_body(70000);
    for (Outcome o : {Outcome::pass, Outcome::block, Outcome::match, Outcome::edit}) {
        for (int bits = 0; bits < 16; ++bits) {
            const Shape s{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
            const std::string what = describe(o, s);
            const std::string host = o == Outcome::block   ? "bad.example"
                                     : o == Outcome::match ? "news.example"
                                                           : "www.example.com";
            Reqmod q;
            q.http_head = http_head(host, s.body);
            if (s.body)
                q.body = body;
            if (s.preview)
                q.preview = 0;
            q.allow = s.allow204 && s.allow206 ? "204, 206" : s.allow204 ? "204" : s.allow206 ? "206" : "";
            if (o == Outcome::edit)
                q.icap_headers.push_back("X-Client-IP: 127.0.0.2");
            const IcapReply r = server->raw(q);
            ASSERT_TRUE(r.complete) << what << ": " << r.error;

            if (o == Outcome::block) {
                EXPECT_EQ(r.status, 200) << what;
                EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << what;
                EXPECT_NE(r.http_head.find("Content-Language: en\r\n"), std::string::npos) << what;
                EXPECT_NE(r.body.find("http://bad.example/page?q=1"), std::string::npos) << what << ": " << r.body;
                EXPECT_EQ(r.header("X-Response-Desc"), "URL category blocked is BLOCKED") << what;
                continue;
            }
            const bool changed = o == Outcome::edit;
            EXPECT_EQ(r.header("X-ICAP-Profile"), changed ? "editing" : "default") << what;
            EXPECT_EQ(r.header("X-Response-Info"), "ALLOWED") << what;
            if (o == Outcome::match) {
                EXPECT_EQ(r.header("X-Attribute"), "news, ALL") << what;
            }
            // c-icap 0.5.10 handles a 206 only inside a preview.
            int want;
            if ((s.preview || s.allow204) && !changed)
                want = 204;
            else if (s.body && s.preview && s.allow206)
                want = 206;
            else
                want = 200;
            EXPECT_EQ(r.status, want) << what;
            if (want == 204)
                continue;
            EXPECT_EQ(r.http_line(), std::string(s.body ? "POST" : "GET") + " http://" + host + "/page?q=1 HTTP/1.1")
                << what;
            EXPECT_EQ(r.http_head.find("X-Edited: yes\r\n") != std::string::npos, changed) << what << "\n"
                                                                                           << r.http_head;
            if (want == 206) {
                EXPECT_TRUE(r.use_original_body) << what;
                EXPECT_EQ(r.original_body_offset, 0) << what;
            } else if (s.body) {
                EXPECT_TRUE(r.body == body) << what << ": body of " << r.body.size() << " bytes";
            }
        }
    }
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// Two filters on one default action, eight clients at once: every answer carries each
// filter's effect exactly once (the shared filter list is only read while requests run).
TEST(FilterParallel, EightClientsSeeEachFilterOnce)
{
    DataDir data;
    const auto srv = filter_server(data, "url_category.DefaultAction pass HttpHeaderListAdd X-Tag a\n"
                                         "url_category.DefaultAction pass HttpHeaderAddIfNone X-Once b\n");
    ASSERT_TRUE(srv->running());
    constexpr int clients = 8, rounds = 150;
    std::atomic<int> good{0};
    std::vector<std::string> failures(clients);
    std::vector<std::thread> pool;
    for (int c = 0; c < clients; ++c) {
        pool.emplace_back([&, c] {
            for (int i = 0; i < rounds; ++i) {
                Reqmod q;
                q.http_head = "GET http://www.example.com/" + std::to_string(c) + "/" + std::to_string(i) +
                              " HTTP/1.1\r\nHost: www.example.com\r\nX-Tag: client\r\n";
                q.allow = "204";
                const IcapReply r = srv->raw(q);
                if (r.complete && r.status == 200 && occurrences(r.http_head, "\r\nX-Tag: client, a\r\n") == 1 &&
                    occurrences(r.http_head, "X-Tag") == 1 && occurrences(r.http_head, "\r\nX-Once: b\r\n") == 1)
                    ++good;
                else if (failures[c].empty())
                    failures[c] = std::to_string(r.status) + " " + r.error + "\n" + r.http_head;
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(good.load(), clients * rounds);
    for (const std::string &f : failures)
        EXPECT_EQ(f, "");
}

// The counters of the info service follow the hits of each type.
TEST(FilterCounters, InfoServiceCountsHitsByType)
{
    DataDir data;
    const auto srv = filter_server(data);
    ASSERT_TRUE(srv->running());
    struct Sent {
        const char *host;
        int times;
    };
    for (const Sent &s : {Sent{"www.example.com", 3}, Sent{"bad.example", 2}, Sent{"news.example", 4}}) {
        for (int i = 0; i < s.times; ++i) {
            Reqmod q;
            q.http_head = http_head(s.host, false);
            q.preview = 0;
            ASSERT_TRUE(srv->raw(q).complete);
        }
    }
    EXPECT_EQ(srv->counter("Requests blocked"), 2);
    EXPECT_EQ(srv->counter("Requests allowed"), 3 + 4);  // news.example goes on to "pass ALL"
    EXPECT_EQ(srv->counter("Requests matched"), 4);
    EXPECT_EQ(srv->counter("Requests processed"), 9);
}

// The three request attributes reach c-icap's access log through a LogFormat, and the
// X-headers of DefaultAction lines carry the format codes.
TEST(FilterAttributes, AccessLogAndXHeaders)
{
    DataDir data;
    const std::string log = data.path + "/access.log";
    ServerConfig cfg;
    cfg.access_log = false;
    cfg.extra = "LogFormat catfmt \"seq=%{X-Seq}>ih action=%{url_category:action}Sa cat=%{url_category:matched_cat}Sa "
                "acat=%{url_category:action_cat}Sa\"\n"
                "AccessLog " +
                log + " catfmt\n";
    const auto srv = filter_server(data,
                                   "url_category.DefaultAction block AddXHeader \"X-Blocked-Url: %UU\"\n"
                                   "url_category.DefaultAction block AddXHeader \"X-Blocked-Cat: %UB/%UD\"\n"
                                   "url_category.DefaultAction match AddXHeader \"X-Match-Host: %UH\"\n",
                                   cfg);
    ASSERT_TRUE(srv->running());

    Reqmod q;
    q.preview = 0;
    q.http_head = http_head("bad.example", false);
    q.icap_headers = {"X-Seq: 1"};
    IcapReply r = srv->raw(q);
    EXPECT_EQ(r.header("X-Blocked-Url"), "http://bad.example/page?q=1");
    EXPECT_EQ(r.header("X-Blocked-Cat"), "blocked/Blocked");
    EXPECT_EQ(r.header("X-Attribute"), "blocked");
    q.http_head = http_head("news.example", false);
    q.icap_headers = {"X-Seq: 2"};
    r = srv->raw(q);
    EXPECT_EQ(r.header("X-Match-Host"), "news.example");
    q.http_head = http_head("www.example.com", false);
    q.icap_headers = {"X-Seq: 3"};
    r = srv->raw(q);
    EXPECT_EQ(r.status, 204);

    // c-icap writes a request's line after its answer, each thread its own, in any order:
    // wait for all three as long as for an answer (the 20 s of each exchange), which a loaded
    // machine may need.
    const auto logged = [&] {
        const std::string text = testkit::read_file(log);
        return text.find("seq=1") != std::string::npos && text.find("seq=2") != std::string::npos &&
               text.find("seq=3") != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!logged() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string lines = testkit::read_file(log);
    EXPECT_NE(lines.find("seq=1 action=BLOCKED cat=blocked acat=blocked\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("seq=2 action=ALLOWED cat=news, ALL acat=ALL\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("seq=3 action=ALLOWED cat=ALL acat=ALL\n"), std::string::npos) << lines;
}

// With NoDefaultXHeaders the decision X-headers go, the attributes and AddXHeader stay.
TEST(FilterAttributes, NoDefaultXHeaders)
{
    DataDir data;
    const auto srv = filter_server(data, "url_category.DefaultAction block NoDefaultXHeaders\n"
                                         "url_category.DefaultAction block AddXHeader X-Kept:1\n");
    ASSERT_TRUE(srv->running());
    Reqmod q;
    q.http_head = http_head("bad.example", false);
    const IcapReply r = srv->raw(q);
    EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(r.header("X-Kept"), "1");
    for (const char *h : {"X-ICAP-Profile", "X-Attribute", "X-Response-Info", "X-Response-Desc"})
        EXPECT_FALSE(r.has_header(h)) << h;
    EXPECT_TRUE(srv->wait_for_log("action=BLOCKED", testkit::Log::access));
}

// A page template that c-icap cannot find: the 403 still goes out, and the user never
// sees where the server keeps its templates.
TEST(FilterBlockPage, MissingTemplateKeepsPathPrivate)
{
    DataDir data;
    ServerConfig cfg;
    cfg.template_dir = data.path + "/no-templates";
    const auto srv = filter_server(data, "", cfg);
    ASSERT_TRUE(srv->running());
    Reqmod q;
    q.http_head = http_head("bad.example", false);
    const IcapReply r = srv->raw(q);
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_NE(r.http_head.find("Content-Language: en\r\n"), std::string::npos);
    EXPECT_EQ(r.body.find("no-templates"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("ERROR"), std::string::npos) << r.body;
}

// Each refused line stops c-icap with its messages, in order (debug level 8 shows the
// filter's set-up line).
TEST(FilterConfigLines, RefusedLinesStopTheServer)
{
    struct Case {
        std::string line;
        std::string messages;
    } cases[] = {
        {"url_category.DefaultAction Block NoErrorPage\n", "ERROR: wrong action: Block\n"},
        {"url_category.DefaultAction block AddXHeader\n", "ERROR: missing argument after: AddXHeader\n"},
        {"url_category.DefaultAction pass NoSuchFilter X v\n", "ERROR: wrong argument: NoSuchFilter\n"},
        {"url_category.DefaultAction pass HttpHeaderReplace X\n",
         "Request filter HttpHeaderReplace matched configure it\n"
         "ERROR: wrong arguments after: HttpHeaderReplace\n"
         "ERROR: wrong argument: HttpHeaderReplace\n"},
    };
    for (const auto &c : cases) {
        ServerConfig cfg;
        cfg.debug_level = 8;
        cfg.extra = c.line;
        IcapServer srv(cfg);
        EXPECT_FALSE(srv.start()) << c.line;
        EXPECT_TRUE(srv.exited()) << c.line;
        EXPECT_NE(srv.stdout_log().find(c.messages), std::string::npos) << c.line << srv.stdout_log();
    }
}

// A filter that accepts its words says so at debug level 8; a block hit says it denies
// at debug level 9, a pass hit does not.
TEST(FilterConfigLines, SetUpAndDenyMessages)
{
    DataDir data;
    ServerConfig cfg;
    cfg.debug_level = 9;
    const auto srv = filter_server(data, "", cfg);
    ASSERT_TRUE(srv->running());
    EXPECT_NE(srv->stdout_log().find("Request filter HttpHeaderReplace matched configure it\n"), std::string::npos);
    Reqmod q;
    q.preview = 0;
    q.allow = "204";
    q.http_head = http_head("www.example.com", false);
    EXPECT_EQ(srv->raw(q).status, 204);
    q.http_head = http_head("bad.example", false);
    EXPECT_EQ(srv->raw(q).http_line(), "HTTP/1.0 403 Forbidden");
    const std::string deny = "srv_url_category: Oh!!! we are going to deny this site.....\n";
    ASSERT_TRUE(srv->wait_for_log(deny));
    const std::string log = srv->server_log();
    EXPECT_EQ(log.find(deny), log.rfind(deny)) << "once, for the block only";
}

}  // namespace
