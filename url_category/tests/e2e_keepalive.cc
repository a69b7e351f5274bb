// e2e_keepalive.cc - the service's answers as a proxy sees them on one keep-alive
// connection: every request gets exactly one answer, nothing follows it, a body that goes
// back is the body that came in, and the next request on the connection gets its own answer.
//
// The matrix crosses bodies (none, empty, 100 B, 8 KB, 300 KB), previews (none, Preview: 0,
// Preview: 1024 with ieof when the body fits), Allow headers (204; 204, 206; 206; none) and what
// the profile does (pass, change a header, block).  After each request a bodiless GET that
// the profile blocks goes out on the same connection and must get its own 403 page.
// The block page itself shows hostile URLs as text, never as markup.
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <string>

namespace {

using testkit::IcapConnection;
using testkit::IcapReply;
using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

const char *const page_template = "<html><body><p>Blocked: %UU</p><p>Category: %UB (%UD)</p></body></html>\n";

std::string page_for(const std::string &url)
{
    return "<html><body><p>Blocked: " + url + "</p><p>Category: blocked (Blocked)</p></body></html>\n";
}

// blocked.example is blocked, change.example gets a header added, everything else passes.
ServerConfig matrix_config(bool early_responses = true)
{
    ServerConfig cfg;
    cfg.template_dir = "";
    cfg.files["templates/srv_url_category/en/DENY"] = page_template;
    cfg.files["blocked.txt"] = "blocked.example\n";
    cfg.files["changed.txt"] = "change.example\n";
    cfg.extra = std::string("url_category.EarlyResponses ") + (early_responses ? "on" : "off") + "\n" +
                "url_category.LookupTableDB blocked host hash:@DIR@/blocked.txt Blocked\n"
                "url_category.LookupTableDB changed host hash:@DIR@/changed.txt\n"
                "url_category.DefaultAction match HttpHeaderAddIfNone X-Changed yes\n"
                "url_category.Profile default block blocked\n"
                "url_category.Profile default match changed\n"
                "url_category.Profile default pass ALL\n";
    return cfg;
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7919 + i / 251) & 0xff);
    return s;
}

enum class Does { pass, change, block };
const char *name_of(Does d) { return d == Does::pass ? "pass" : d == Does::change ? "header change" : "block"; }
const char *host_of(Does d)
{
    return d == Does::pass ? "pass.example" : d == Does::change ? "change.example" : "blocked.example";
}

struct Case {
    Does does;
    std::optional<size_t> body;  // none: null-body
    std::optional<int> preview;
    std::string allow;

    std::string url() const { return std::string("http://") + host_of(does) + "/upload"; }
    Reqmod request() const
    {
        Reqmod q;
        q.http_head = std::string(body ? "POST " : "GET ") + url() + " HTTP/1.1\r\nHost: " + host_of(does) + "\r\n";
        if (body)
            q.http_head += "Content-Length: " + std::to_string(*body) + "\r\n";
        if (body)
            q.body = pattern(*body);
        q.preview = preview;
        q.allow = allow;
        q.chunk_size = 4000;
        return q;
    }
    // The answer the README promises: 204 when nothing changed and the client allows it
    // (a preview allows it), 206 only inside a preview that has not ended the body (ieof),
    // else the request (or the page).
    int expected_status() const
    {
        const bool allows204 = preview || allow.find("204") != std::string::npos;
        const bool allows206 = allow.find("206") != std::string::npos;
        const bool preview_open = preview && body && *body > size_t(*preview);
        switch (does) {
        case Does::pass: return allows204 ? 204 : 200;
        case Does::change: return preview_open && allows206 ? 206 : 200;
        case Does::block: return 200;
        }
        return 0;
    }
};

std::string describe(const Case &c)
{
    std::string s = std::string(name_of(c.does)) + ", body ";
    s += c.body ? std::to_string(*c.body) + " B" : "none";
    s += c.preview ? ", Preview: " + std::to_string(*c.preview) : ", no Preview";
    s += c.allow.empty() ? ", no Allow" : ", Allow: " + c.allow;
    return s;
}

// Checks a block answer: the 403 head with its Content-Length and exactly the page.
void expect_block_page(const IcapReply &r, const std::string &url)
{
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden");
    const std::string page = page_for(url);
    EXPECT_NE(r.http_head.find("\r\nContent-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos)
        << r.http_head;
    EXPECT_EQ(r.body, page);
}

// What the proxy forwards after the answer: the body it got back, or its own for 204 and 206.
std::string forwarded_body(const IcapReply &r, const std::string &sent)
{
    if (r.status == 204)
        return sent;
    if (r.use_original_body && r.original_body_offset >= 0 && size_t(r.original_body_offset) <= sent.size())
        return r.body + sent.substr(size_t(r.original_body_offset));
    return r.body;
}

void check_case(int port, const Case &c)
{
    SCOPED_TRACE(describe(c));
    IcapConnection conn(port);
    ASSERT_TRUE(conn.connected());
    const Reqmod q = c.request();
    const IcapReply r = conn.exchange(q, 30000);
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, c.expected_status()) << r.status_line;
    switch (c.does) {
    case Does::block: expect_block_page(r, c.url()); break;
    case Does::pass:
    case Does::change:
        if (r.status == 204) {
            EXPECT_TRUE(r.http_head.empty());
        } else {
            EXPECT_EQ(r.http_line(), q.http_head.substr(0, q.http_head.find("\r\n")));
            EXPECT_EQ(r.http_head.find("X-Changed: yes") != std::string::npos, c.does == Does::change) << r.http_head;
            EXPECT_EQ(r.use_original_body, r.status == 206);
            const std::string back = forwarded_body(r, q.body.value_or(""));
            EXPECT_EQ(back.size(), q.body.value_or("").size());
            EXPECT_TRUE(back == q.body.value_or("")) << "the body that goes on differs from the one sent";
        }
        break;
    }

    // The next request on the connection: a bodiless GET that the profile blocks.
    Reqmod next;
    next.http_head = "GET http://blocked.example/next HTTP/1.1\r\nHost: blocked.example\r\n";
    next.preview = c.preview;
    next.allow = c.allow;
    const IcapReply b = conn.exchange(next);
    ASSERT_TRUE(b.complete) << "the next request on the connection: " << b.error << " (" << b.status_line << ")";
    expect_block_page(b, "http://blocked.example/next");
    EXPECT_EQ(conn.finish(), "") << "bytes after the last answer";
}

TEST(KeepAliveAnswers, EveryCaseOfTheMatrixGetsOneWholeAnswer)
{
    IcapServer srv(matrix_config());
    ASSERT_TRUE(srv.start()) << srv.failure();
    const std::optional<size_t> bodies[] = {std::nullopt, 0, 100, 8 * 1024, 300 * 1024};
    const std::optional<int> previews[] = {std::nullopt, 0, 1024};
    const char *const allows[] = {"204", "204, 206", "206", ""};
    for (Does does : {Does::pass, Does::change, Does::block})
        for (const auto &body : bodies)
            for (const auto &preview : previews)
                for (const char *allow : allows)
                    check_case(srv.port(), Case{does, body, preview, allow});
    // Each case of a kind reached the service once and was decided by its kind, and so was the
    // blocked request after every case: the pass cases and the header changes end at
    // "pass ALL", the changes match first.
    const int per_kind = std::size(bodies) * std::size(previews) * std::size(allows);
    EXPECT_EQ(srv.counter("Requests processed"), 2 * 3 * per_kind);
    EXPECT_EQ(srv.counter("Requests blocked"), per_kind + 3 * per_kind);
    EXPECT_EQ(srv.counter("Requests matched"), per_kind);
    EXPECT_EQ(srv.counter("Requests allowed"), 2 * per_kind);
    EXPECT_EQ(srv.server_log().find("Bad request"), std::string::npos) << srv.server_log().substr(0, 4000);
}

// The store takes the preview bytes first with either store, also a preview larger than
// the ring buffer, and a body that ended inside the preview (ieof: no 206, whatever the
// client allows).
TEST(KeepAliveAnswers, PreviewBytesGoBackWithTheBody)
{
    for (bool early : {true, false}) {
        IcapServer srv(matrix_config(early));
        ASSERT_TRUE(srv.start()) << srv.failure();
        const struct {
            size_t body;
            int preview;
        } cases[] = {{500, 1024}, {10000, 1024}, {300 * 1024, 40000}, {40000, 40000}, {1024, 1024}, {5, 5}};
        for (const auto &k : cases)
            for (const char *allow : {"204", "204, 206", "206", ""}) {
                SCOPED_TRACE(testing::Message() << (early ? "ring buffer" : "cached file") << ", body " << k.body
                                                << ", Preview: " << k.preview);
                check_case(srv.port(), Case{Does::change, k.body, k.preview, allow});
            }
    }
}

std::string html_unescape(std::string s)
{
    const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto &[entity, c] : entities)
        for (size_t p = 0; (p = s.find(entity, p)) != std::string::npos; ++p)
            s.replace(p, std::strlen(entity), c);
    return s;
}

// URLs that carry markup, encoded or raw, in the path and the query: the page shows the URL
// (the same text that the X-header carries unescaped) and no markup at all.
TEST(BlockPage, HostileUrlsShowNoMarkup)
{
    ServerConfig cfg;
    cfg.template_dir = "";
    cfg.files["templates/srv_url_category/en/DENY"] = "<p>%UU</p>\n";
    cfg.extra = "url_category.DefaultAction block AddXHeader \"X-Blocked-Url: %UU\"\n"
                "url_category.Profile default block ALL\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const char *const targets[] = {
        "http://casino.example/%3Cscript%3Ealert(1)%3C/script%3E",
        "http://casino.example/<script>alert(1)</script>",
        "http://casino.example/a\"><img/src=x/onerror=alert(1)>",
        "http://casino.example/?q=\"><img/src=x/onerror=alert(2)>&r='x'",
        "http://casino.example/?q=%22%3E%3Cimg/src=x/onerror=alert(3)%3E",
        "/%3Cscript%3Ealert(4)%3C/script%3E?x=\"'&amp;",
    };
    IcapConnection conn(srv.port());
    ASSERT_TRUE(conn.connected());
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        Reqmod q;
        q.http_head = std::string("GET ") + target + " HTTP/1.1\r\nHost: casino.example\r\n";
        q.preview = 0;
        q.allow = "204";
        const IcapReply r = conn.exchange(q);
        ASSERT_TRUE(r.complete) << r.error;
        ASSERT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden");
        ASSERT_GE(r.body.size(), 9u);
        EXPECT_EQ(r.body.substr(0, 3), "<p>");
        EXPECT_EQ(r.body.substr(r.body.size() - 5), "</p>\n");
        const std::string shown = r.body.substr(3, r.body.size() - 8);
        EXPECT_EQ(shown.find_first_of("<>\"'"), std::string::npos) << shown;
        const std::string url = r.header("X-Blocked-Url");
        EXPECT_EQ(url.substr(0, 22), "http://casino.example/");
        EXPECT_NE(url.find_first_of("<>\""), std::string::npos) << "the X-header keeps the plain URL: " << url;
        EXPECT_EQ(html_unescape(shown), url);
    }
    EXPECT_EQ(conn.finish(), "");
}

}  // namespace
