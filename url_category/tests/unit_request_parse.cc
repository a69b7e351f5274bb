// unit_request_parse.cc - request lines and Host values against what the parse makes of them:
// site, URL, lookup key, query, port, protocol, method and version.
#include "request_parse.h"
#include "unit_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using std::string;

struct Parsed {
    std::unique_ptr<http_request_info> info = std::make_unique<http_request_info>();
    int rc = 0;
    string key() const { return info->url_key ? info->url_key : "(null)"; }
    string query() const { return info->query ? info->query : "(null)"; }
};

Parsed parse(const string &line, const char *host)
{
    Parsed p;
    p.rc = parse_request_line(line.data(), line.size(), host, p.info.get());
    return p;
}

struct PercentSetting {
    explicit PercentSetting(int v) : saved(convert_percent_codes) { convert_percent_codes = v; }
    ~PercentSetting() { convert_percent_codes = saved; }
    int saved;
};

struct Case {
    const char *line;
    const char *host;  // null: no Host header
    const char *site;
    const char *url;
    const char *key;    // text from url_key on
    const char *query;  // text from query on, "(null)" when none
    int port;
    int protocol;
    int method = HTTP_GET;
    int from_host = 0;
};

// Requests that parse: every form a proxy sends, and the forms that once let a request
// be filed under the wrong site.
const Case parsed_cases[] = {
    {"GET http://Example.COM:880/a%2fb%41?x=%7e HTTP/1.1", nullptr, "example.com", "http://example.com:880/a%2fbA?x=~",
     "example.com:880/a%2fbA?x=~", "x=~", 880, PROTO_HTTP},
    {"GET http://a.example/a%20b%3Fc HTTP/1.1", nullptr, "a.example", "http://a.example/a%20b%3fc",
     "a.example/a%20b%3fc", "(null)", 0, PROTO_HTTP},
    {"GET http://a.example/%2541 HTTP/1.1", nullptr, "a.example", "http://a.example/%41", "a.example/%41", "(null)", 0,
     PROTO_HTTP},
    {"GET http://a.example/%4g%zz% HTTP/1.1", nullptr, "a.example", "http://a.example/%4g%zz%", "a.example/%4g%zz%",
     "(null)", 0, PROTO_HTTP},
    {"GET http://a.example/p?q=1?r=2 HTTP/1.1", nullptr, "a.example", "http://a.example/p?q=1?r=2",
     "a.example/p?q=1?r=2", "q=1?r=2", 0, PROTO_HTTP},
    // origin form: the URL comes from the Host header; the site never carries the port
    {"GET /index.html HTTP/1.0", "Shop.Example.org:81", "shop.example.org", "http://shop.example.org:81/index.html",
     "shop.example.org:81/index.html", "(null)", 81, PROTO_HTTP, HTTP_GET, 1},
    {"GET /index.html HTTP/1.0", nullptr, "", "http:///index.html", "/index.html", "(null)", 0, PROTO_HTTP, HTTP_GET,
     1},
    {"GET /x HTTP/1.1", " \tA.Example \t", "a.example", "http://a.example/x", "a.example/x", "(null)", 0, PROTO_HTTP,
     HTTP_GET, 1},
    {"GET /x HTTP/1.1", "www.example.com.:8080", "www.example.com", "http://www.example.com:8080/x",
     "www.example.com:8080/x", "(null)", 8080, PROTO_HTTP, HTTP_GET, 1},
    {"GET /x HTTP/1.1", "[::1]:8080", "[::1]", "http://[::1]:8080/x", "[::1]:8080/x", "(null)", 8080, PROTO_HTTP,
     HTTP_GET, 1},
    // "://" inside the path of an origin-form target is no scheme
    {"GET /?://good.example/ HTTP/1.1", "bad.example", "bad.example", "http://bad.example/?://good.example/",
     "bad.example/?://good.example/", "://good.example/", 0, PROTO_HTTP, HTTP_GET, 1},
    {"GET /redirect/http://good.example/ HTTP/1.1", "bad.example", "bad.example",
     "http://bad.example/redirect/http://good.example/", "bad.example/redirect/http://good.example/", "(null)", 0,
     PROTO_HTTP, HTTP_GET, 1},
    {"GET 1ab://good.example/ HTTP/1.1", "bad.example", "bad.example", "http://bad.example1ab://good.example/",
     "bad.example1ab://good.example/", "(null)", 0, PROTO_HTTP, HTTP_GET, 1},
    // any scheme makes the target absolute: the site is its own authority, never the Host's
    // (squid gateways whois:// itself, and sends no Host)
    {"GET whois://Casino.Example:4343/x HTTP/1.1", nullptr, "casino.example", "whois://casino.example:4343/x",
     "casino.example:4343/x", "(null)", 4343, PROTO_NONE},
    {"GET gopher://user@g.example/1/x?y HTTP/1.1", "other.example", "g.example", "gopher://g.example/1/x?y",
     "g.example/1/x?y", "y", 0, PROTO_NONE},
    {"GET cache_object://c.example/info HTTP/1.1", nullptr, "c.example", "cache_object://c.example/info",
     "c.example/info", "(null)", 0, PROTO_NONE},
    {"GET prospero://p.example/x HTTP/1.1", nullptr, "p.example", "prospero://p.example/x", "p.example/x", "(null)", 0,
     PROTO_NONE},
    {"GET foo://good.example/ HTTP/1.1", "bad.example", "good.example", "foo://good.example/", "good.example/",
     "(null)", 0, PROTO_NONE},
    {"GET A.very-Long+scheme://good.example/ HTTP/1.1", "bad.example", "good.example",
     "a.very-long+scheme://good.example/", "good.example/", "(null)", 0, PROTO_NONE},
    // the version word is the last word, searched after the target, not in it
    {"GET http://a.example/x ://b.example/ HTTP/1.1", nullptr, "a.example", "http://a.example/x%20://b.example/",
     "a.example/x%20://b.example/", "(null)", 0, PROTO_HTTP},
    // schemes match without regard to case and are written in lower case
    {"GET HTTP://Host.Example/ HTTP/1.1", nullptr, "host.example", "http://host.example/", "host.example/", "(null)", 0,
     PROTO_HTTP},
    {"GET HttpS://secure.example/a HTTP/1.1", nullptr, "secure.example", "https://secure.example/a", "secure.example/a",
     "(null)", 0, PROTO_HTTPS},
    {"GET ftp://files.example/pub HTTP/1.1", nullptr, "files.example", "ftp://files.example/pub", "files.example/pub",
     "(null)", 0, PROTO_FTP},
    // the host ends at "/", "?", "#", ":" or a blank; what may follow a port
    {"GET http://host.example:880?q HTTP/1.1", nullptr, "host.example", "http://host.example:880?q",
     "host.example:880?q", "q", 880, PROTO_HTTP},
    {"GET http://host.example:880 HTTP/1.1", nullptr, "host.example", "http://host.example:880", "host.example:880",
     "(null)", 880, PROTO_HTTP},
    {"GET http://host.example:880#frag HTTP/1.1", nullptr, "host.example", "http://host.example:880#frag",
     "host.example:880#frag", "(null)", 880, PROTO_HTTP},
    {"GET http://host.example?q=1/x HTTP/1.1", nullptr, "host.example", "http://host.example?q=1/x",
     "host.example?q=1/x", "q=1/x", 0, PROTO_HTTP},
    {"GET http://bad.example#@good.example/ HTTP/1.1", nullptr, "bad.example", "http://bad.example#@good.example/",
     "bad.example#@good.example/", "(null)", 0, PROTO_HTTP},
    {"GET http://bad.example?@good.example/ HTTP/1.1", nullptr, "bad.example", "http://bad.example?@good.example/",
     "bad.example?@good.example/", "@good.example/", 0, PROTO_HTTP},
    {"GET http://host.example:0000080/ HTTP/1.1", nullptr, "host.example", "http://host.example:0000080/",
     "host.example:0000080/", "(null)", 80, PROTO_HTTP},
    {"GET http://host.example:65535/ HTTP/1.1", nullptr, "host.example", "http://host.example:65535/",
     "host.example:65535/", "(null)", 65535, PROTO_HTTP},
    // user information is dropped
    {"GET http://user:pw@Good.Example/x HTTP/1.1", nullptr, "good.example", "http://good.example/x", "good.example/x",
     "(null)", 0, PROTO_HTTP},
    {"GET http://good.example@bad.example/ HTTP/1.1", nullptr, "bad.example", "http://bad.example/", "bad.example/",
     "(null)", 0, PROTO_HTTP},
    {"GET http://good.example/@bad.example/ HTTP/1.1", nullptr, "good.example", "http://good.example/@bad.example/",
     "good.example/@bad.example/", "(null)", 0, PROTO_HTTP},
    // bracketed IPv6 literal, trailing dot
    {"GET http://[2001:DB8::1]:8080/x HTTP/1.1", nullptr, "[2001:db8::1]", "http://[2001:db8::1]:8080/x",
     "[2001:db8::1]:8080/x", "(null)", 8080, PROTO_HTTP},
    {"GET http://[2001:db8::1]/x HTTP/1.1", nullptr, "[2001:db8::1]", "http://[2001:db8::1]/x", "[2001:db8::1]/x",
     "(null)", 0, PROTO_HTTP},
    {"GET http://www.example.com./x HTTP/1.1", nullptr, "www.example.com", "http://www.example.com/x",
     "www.example.com/x", "(null)", 0, PROTO_HTTP},
    // every trailing dot names the same host
    {"GET http://blocked.example../x HTTP/1.1", nullptr, "blocked.example", "http://blocked.example/x",
     "blocked.example/x", "(null)", 0, PROTO_HTTP},
    {"GET http://blocked.example...:81/x HTTP/1.1", nullptr, "blocked.example", "http://blocked.example:81/x",
     "blocked.example:81/x", "(null)", 81, PROTO_HTTP},
    {"GET /x HTTP/1.1", "blocked.example..:8080", "blocked.example", "http://blocked.example:8080/x",
     "blocked.example:8080/x", "(null)", 8080, PROTO_HTTP, HTTP_GET, 1},
    {"CONNECT blocked.example..:443 HTTP/1.1", nullptr, "blocked.example", "blocked.example:443", "blocked.example",
     "(null)", 443, PROTO_HTTPS, HTTP_CONNECT},
    // an IPv4-mapped or IPv4-compatible IPv6 literal names its IPv4 address, wherever the
    // site is read; other literals stay as written
    {"GET http://[::ffff:127.0.0.2]/ HTTP/1.1", nullptr, "127.0.0.2", "http://127.0.0.2/", "127.0.0.2/", "(null)", 0,
     PROTO_HTTP},
    {"GET http://[::FFFF:7f00:2]:8080/x HTTP/1.1", nullptr, "127.0.0.2", "http://127.0.0.2:8080/x", "127.0.0.2:8080/x",
     "(null)", 8080, PROTO_HTTP},
    {"GET http://[0:0:0:0:0:ffff:127.0.0.2]/ HTTP/1.1", nullptr, "127.0.0.2", "http://127.0.0.2/", "127.0.0.2/",
     "(null)", 0, PROTO_HTTP},
    {"GET http://[0000:0:0:0:0:FFFF:7F00:0002]/ HTTP/1.1", nullptr, "127.0.0.2", "http://127.0.0.2/", "127.0.0.2/",
     "(null)", 0, PROTO_HTTP},
    {"GET http://[::127.0.0.2]/ HTTP/1.1", nullptr, "127.0.0.2", "http://127.0.0.2/", "127.0.0.2/", "(null)", 0,
     PROTO_HTTP},
    {"GET http://[::7f00:2]/ HTTP/1.1", nullptr, "127.0.0.2", "http://127.0.0.2/", "127.0.0.2/", "(null)", 0,
     PROTO_HTTP},
    {"CONNECT [::ffff:127.0.0.2]:443 HTTP/1.1", nullptr, "127.0.0.2", "127.0.0.2:443", "127.0.0.2", "(null)", 443,
     PROTO_HTTPS, HTTP_CONNECT},
    {"GET /x HTTP/1.1", "[::ffff:127.0.0.2]", "127.0.0.2", "http://127.0.0.2/x", "127.0.0.2/x", "(null)", 0, PROTO_HTTP,
     HTTP_GET, 1},
    {"GET /x HTTP/1.1", "[::ffff:7f00:2]:81", "127.0.0.2", "http://127.0.0.2:81/x", "127.0.0.2:81/x", "(null)", 81,
     PROTO_HTTP, HTTP_GET, 1},
    {"GET http://[::1]/ HTTP/1.1", nullptr, "[::1]", "http://[::1]/", "[::1]/", "(null)", 0, PROTO_HTTP},
    {"GET http://[::]/ HTTP/1.1", nullptr, "[::]", "http://[::]/", "[::]/", "(null)", 0, PROTO_HTTP},
    {"GET http://[2001:db8::127.0.0.2]/ HTTP/1.1", nullptr, "[2001:db8::127.0.0.2]", "http://[2001:db8::127.0.0.2]/",
     "[2001:db8::127.0.0.2]/", "(null)", 0, PROTO_HTTP},
    {"GET http://[::fffe:127.0.0.2]/ HTTP/1.1", nullptr, "[::fffe:127.0.0.2]", "http://[::fffe:127.0.0.2]/",
     "[::fffe:127.0.0.2]/", "(null)", 0, PROTO_HTTP},
    // numeric IPv4 forms that inet_aton reads name the dotted-quad address
    {"GET http://2130706441/ HTTP/1.1", nullptr, "127.0.0.9", "http://127.0.0.9/", "127.0.0.9/", "(null)", 0,
     PROTO_HTTP},
    {"GET http://0x7f.0.0.9/ HTTP/1.1", nullptr, "127.0.0.9", "http://127.0.0.9/", "127.0.0.9/", "(null)", 0,
     PROTO_HTTP},
    {"GET http://0177.0.0.011/ HTTP/1.1", nullptr, "127.0.0.9", "http://127.0.0.9/", "127.0.0.9/", "(null)", 0,
     PROTO_HTTP},
    {"GET http://127.9/x?y HTTP/1.1", nullptr, "127.0.0.9", "http://127.0.0.9/x?y", "127.0.0.9/x?y", "y", 0,
     PROTO_HTTP},
    {"GET http://0X7F.0.0.9.:8080/x HTTP/1.1", nullptr, "127.0.0.9", "http://127.0.0.9:8080/x", "127.0.0.9:8080/x",
     "(null)", 8080, PROTO_HTTP},
    {"GET /x HTTP/1.1", "2130706441:81", "127.0.0.9", "http://127.0.0.9:81/x", "127.0.0.9:81/x", "(null)", 81,
     PROTO_HTTP, HTTP_GET, 1},
    {"CONNECT 0x7f000009:443 HTTP/1.1", nullptr, "127.0.0.9", "127.0.0.9:443", "127.0.0.9", "(null)", 443, PROTO_HTTPS,
     HTTP_CONNECT},
    {"GET http://1.2.3.4.5/ HTTP/1.1", nullptr, "1.2.3.4.5", "http://1.2.3.4.5/", "1.2.3.4.5/", "(null)", 0,
     PROTO_HTTP},
    {"GET http://4294967296/ HTTP/1.1", nullptr, "4294967296", "http://4294967296/", "4294967296/", "(null)", 0,
     PROTO_HTTP},
    {"GET http://08.0.0.1/ HTTP/1.1", nullptr, "08.0.0.1", "http://08.0.0.1/", "08.0.0.1/", "(null)", 0, PROTO_HTTP},
    {"GET http://0x1.example/ HTTP/1.1", nullptr, "0x1.example", "http://0x1.example/", "0x1.example/", "(null)", 0,
     PROTO_HTTP},
    // raw control and 8-bit bytes are percent-encoded like kept codes
    {"GET http://a.example/\x01z\x7f\xff HTTP/1.1", nullptr, "a.example", "http://a.example/%01z%7f%ff",
     "a.example/%01z%7f%ff", "(null)", 0, PROTO_HTTP},
    {"GET http://bad.example\x01.good.example/ HTTP/1.1", nullptr, "bad.example", "http://bad.example%01.good.example/",
     "bad.example%01.good.example/", "(null)", 0, PROTO_HTTP},
    {"GET http://B\xc3\x84"
     "d.example/ HTTP/1.1",
     nullptr, "b%c3%84d.example", "http://b%c3%84d.example/", "b%c3%84d.example/", "(null)", 0, PROTO_HTTP},
    {"GET http://a.example/%e2%82%ac HTTP/1.1", nullptr, "a.example", "http://a.example/%e2%82%ac",
     "a.example/%e2%82%ac", "(null)", 0, PROTO_HTTP},
    // blanks around the target, leading line space
    {"GET\thttp://a.example/x\tHTTP/1.1", nullptr, "a.example", "http://a.example/x", "a.example/x", "(null)", 0,
     PROTO_HTTP},
    {" \r\nGET   http://a.example/x  \t HTTP/1.1", nullptr, "a.example", "http://a.example/x", "a.example/x", "(null)",
     0, PROTO_HTTP},
    // CONNECT: the key is the site
    {"CONNECT Mail.Example.net:443 HTTP/1.1", nullptr, "mail.example.net", "mail.example.net:443", "mail.example.net",
     "(null)", 443, PROTO_HTTPS, HTTP_CONNECT},
    {"CONNECT mail.example.net HTTP/1.1", nullptr, "mail.example.net", "mail.example.net", "mail.example.net", "(null)",
     0, PROTO_HTTPS, HTTP_CONNECT},
    {"CONNECT [2001:db8::2]:443 HTTP/1.1", nullptr, "[2001:db8::2]", "[2001:db8::2]:443", "[2001:db8::2]", "(null)",
     443, PROTO_HTTPS, HTTP_CONNECT},
    {"CONNECT mail.example.net.:443 HTTP/1.1", nullptr, "mail.example.net", "mail.example.net:443", "mail.example.net",
     "(null)", 443, PROTO_HTTPS, HTTP_CONNECT},
    // a blank in the target (squid's uri_whitespace allow): the target runs to the version
    {"GET http://a.example/x y?q r HTTP/1.1", nullptr, "a.example", "http://a.example/x%20y?q%20r",
     "a.example/x%20y?q%20r", "q%20r", 0, PROTO_HTTP},
    {"GET /x y  HTTP/1.1 HTTP/1.0", "a.example", "a.example", "http://a.example/x%20y%20%20HTTP/1.1",
     "a.example/x%20y%20%20HTTP/1.1", "(null)", 0, PROTO_HTTP, HTTP_GET, 1},
    // method words: the whole word, compared without case; any other word is method 0
    {"post /x HTTP/1.0", "a.example", "a.example", "http://a.example/x", "a.example/x", "(null)", 0, PROTO_HTTP,
     HTTP_POST, 1},
    {"g /x HTTP/1.0", "a.example", "a.example", "http://a.example/x", "a.example/x", "(null)", 0, PROTO_HTTP,
     HTTP_UNKNOWN, 1},
    {"GETX http://blocked.example/secret HTTP/1.1", nullptr, "blocked.example", "http://blocked.example/secret",
     "blocked.example/secret", "(null)", 0, PROTO_HTTP, HTTP_UNKNOWN},
    {"get-it http://blocked.example/ HTTP/1.1", nullptr, "blocked.example", "http://blocked.example/",
     "blocked.example/", "(null)", 0, PROTO_HTTP, HTTP_UNKNOWN},
    {"POSTX /x HTTP/1.1", "blocked.example", "blocked.example", "http://blocked.example/x", "blocked.example/x",
     "(null)", 0, PROTO_HTTP, HTTP_UNKNOWN, 1},
    {"CONNECTX blocked.example:443 HTTP/1.1", "blocked.example:443", "blocked.example",
     "http://blocked.example:443blocked.example:443", "blocked.example:443blocked.example:443", "(null)", 443,
     PROTO_HTTP, HTTP_UNKNOWN, 1},
    {"connect blocked.example:443 HTTP/1.1", nullptr, "blocked.example", "blocked.example:443", "blocked.example",
     "(null)", 443, PROTO_HTTPS, HTTP_CONNECT},
    {"PATCH /x HTTP/1.1", "a.example", "a.example", "http://a.example/x", "a.example/x", "(null)", 0, PROTO_HTTP,
     HTTP_UNKNOWN, 1},
    {"DELETE /x HTTP/1.1", "a.example", "a.example", "http://a.example/x", "a.example/x", "(null)", 0, PROTO_HTTP,
     HTTP_DELETE, 1},
    {"OPTIONS * HTTP/1.1", "a.example", "a.example", "http://a.example*", "a.example*", "(null)", 0, PROTO_HTTP,
     HTTP_OPTIONS, 1},
};

TEST(ParseRequestLine, FormsSitesAndKeys)
{
    for (const Case &c : parsed_cases) {
        SCOPED_TRACE(testing::Message() << "line [" << c.line << "] host [" << (c.host ? c.host : "(none)") << "]");
        const Parsed p = parse(c.line, c.host);
        EXPECT_EQ(p.rc, 1);
        if (p.rc != 1)
            continue;
        EXPECT_STREQ(p.info->site, c.site);
        EXPECT_STREQ(p.info->request_url, c.url);
        EXPECT_EQ(p.info->url_length, int(std::strlen(c.url)));
        EXPECT_EQ(p.key(), c.key);
        EXPECT_EQ(p.query(), c.query);
        EXPECT_EQ(p.info->port, c.port);
        EXPECT_EQ(p.info->protocol, c.protocol);
        EXPECT_EQ(p.info->method, c.method);
        EXPECT_EQ(p.info->url_from_host, c.from_host);
        if (c.method == HTTP_CONNECT)
            EXPECT_EQ(p.info->url_key, p.info->site);
        else
            EXPECT_EQ(p.info->url_key, std::strstr(p.info->request_url, "://") + 3);
    }
}

TEST(ParseRequestLine, VersionNumbers)
{
    const struct {
        const char *line;
        int major, minor;
    } cases[] = {
        {"GET /x HTTP/1.1", 1, 1}, {"GET /x HTTP/1.0", 1, 0}, {"GET /x HTTP/2.0", 2, 0},
        {"GET /x HTTP/2", 2, 0},   {"GET /x HTTP/3", 3, 0},   {"get /x http/1.1", 1, 1},
        {"GET /x HtTp/1.0", 1, 0}, {"GET /x HTTP/1", 1, 0},   {"GET /x HTTP/9.9", 9, 9},
    };
    for (const auto &c : cases) {
        const Parsed p = parse(c.line, "a.example");
        ASSERT_EQ(p.rc, 1) << c.line;
        EXPECT_EQ(p.info->http_major, c.major) << c.line;
        EXPECT_EQ(p.info->http_minor, c.minor) << c.line;
    }
}

// Lines that are refused: the request then passes unchanged, so only lines that no proxy
// forwards belong here.
TEST(ParseRequestLine, RefusedLines)
{
    const char *lines[] = {
        "GET /x",                              // no version
        "GET /x ",                             // blank, then nothing
        "GET /x HTT",                          // too short to hold the slash
        "GET /x XTTP/1.1",                     // H first
        "GET /x HTTP-1.1",                     // slash fifth
        "GET /x HTTP/1000.1",                  // major out of bounds
        "GET /x HTTP/1.99999999999999999999",  // minor out of bounds
        // the version word: "HTTP/" in any case, a digit, optionally "." and a digit
        "GET /x Hxyz/1.1",
        "GET /x HXXX/3.7",
        "GET /x HTTP/",
        "GET /x HTTP/.5",
        "GET /x HTTP/1.",
        "GET /x HTTP/10",
        "GET /x HTTP/1.10",
        "GET /x HTTP/999.999",
        "GET /x HTTP/1.1x",
        "GET /x HTTP/1.1/2",
        "GET /x HTTP/1.1\r",
        "GET /x HTTP/1.1 trailing",  // the version is the last word
        "GET /x HXXX/3.7 trailing",
        "GET http://a.example/x HTTP/1.1 ://b.example/",
        "GET http://blocked.example/x\rHTTP/1.1",
        "GET http://a.example:65536/ HTTP/1.1",  // port out of bounds
        "GET http://a.example:99999999999999999999/ HTTP/1.1",
        "GET http://a.example:8x/ HTTP/1.1",  // port not a number
        "GET http://a.example:80:81/ HTTP/1.1",
        "GET http://[2001:db8::1/ HTTP/1.1",  // unclosed literal
        "GET http://[2001:db8::1]x/ HTTP/1.1",
        "CONNECT mail.example.net:70000 HTTP/1.1",
        "CONNECT mail.example.net:443x HTTP/1.1",
        "GET http://a b.example/ HTTP/1.1",  // a blank in the authority
        "GET http://a.example x HTTP/1.1",
        "CONNECT a b.example:443 HTTP/1.1",
        "GET /x y",  // a blank in the target and no version
        "GET HTTP/1.1",
        "GETX",
        "",
    };
    for (const char *l : lines) {
        const Parsed p = parse(l, "A.example");
        EXPECT_EQ(p.rc, 0) << "[" << l << "]";
        // Nothing of the line is left to show on a block page; the Host value is.
        EXPECT_EQ(p.info->url_key, nullptr) << "[" << l << "]";
        EXPECT_STREQ(p.info->request_url, "") << "[" << l << "]";
        EXPECT_STREQ(p.info->site, "") << "[" << l << "]";
        EXPECT_STREQ(p.info->host_header, "a.example") << "[" << l << "]";
    }
}

// A Host value that holds "@", a blank or a control byte names no host an origin agrees on
// (a Host header has no user information; c-icap writes a NUL as a blank): the request is
// not read, whatever its target.  Blanks around the value are no part of it.
TEST(ParseRequestLine, RefusedHostValues)
{
    const struct {
        const char *line;
        const char *host;
    } cases[] = {
        {"GET /x HTTP/1.1", "blocked.example:80@open.example"},
        {"GET /x HTTP/1.1", "blocked.example:@open.example"},
        {"GET /x HTTP/1.1", "@open.example"},
        {"GET /x HTTP/1.1", "blocked.example@"},
        {"GET /x HTTP/1.1", "blocked.example open"},
        {"GET /x HTTP/1.1", "127.0.0.9 evil.example"},
        {"GET /x HTTP/1.1", "blocked.example\topen"},
        {"GET /x HTTP/1.1", "a.example\x01.evil.example"},
        {"GET /x HTTP/1.1", "a.example\r"},
        {"GET /x HTTP/1.1", "a.example\x7f"},
        {"GET http://open.example/x HTTP/1.1", "blocked.example@open.example"},
        {"CONNECT open.example:443 HTTP/1.1", "blocked.example open:443"},
    };
    for (const auto &c : cases) {
        const Parsed p = parse(c.line, c.host);
        EXPECT_EQ(p.rc, 0) << "[" << c.line << "] host [" << c.host << "]";
        EXPECT_EQ(p.info->url_key, nullptr) << c.host;
        EXPECT_STREQ(p.info->site, "") << c.host;
    }
    // The twins: the value alone, with a port, with blanks around it.
    for (const char *host : {"blocked.example:80", " blocked.example \t", "blocked.example"}) {
        const Parsed p = parse("GET /x HTTP/1.1", host);
        EXPECT_EQ(p.rc, 1) << host;
        EXPECT_STREQ(p.info->site, "blocked.example") << host;
    }
}

// Hosts made of dots alone name no site: the request is then blocked as one without a site.
TEST(ParseRequestLine, HostsOfDotsNameNoSite)
{
    for (const char *line : {"GET http://.../x HTTP/1.1", "GET http://.:80/x HTTP/1.1", "CONNECT ..:443 HTTP/1.1"}) {
        const Parsed p = parse(line, "a.example");
        EXPECT_STREQ(p.info->site, "") << line;
    }
    const Parsed origin = parse("GET /x HTTP/1.1", "..");
    EXPECT_STREQ(origin.info->site, "");
}

TEST(ParseRequestLine, ResetsTheRecordOnEveryRun)
{
    Parsed p = parse("GET http://a.example/x?y HTTP/1.1", "h.example");
    ASSERT_EQ(p.rc, 1);
    const string line = "CONNECT b.example HTTP/1.0";
    ASSERT_EQ(parse_request_line(line.data(), line.size(), nullptr, p.info.get()), 1);
    EXPECT_STREQ(p.info->host_header, "");
    EXPECT_EQ(p.info->query, nullptr);
    EXPECT_EQ(p.info->port, 0);
    const string bad = "GET /x";
    ASSERT_EQ(parse_request_line(bad.data(), bad.size(), nullptr, p.info.get()), 0);
    EXPECT_EQ(p.info->http_major, -1);
    EXPECT_EQ(p.info->http_minor, -1);
}

// A URL that does not fit the buffer whole is not read: a key cut from it could name
// another page ("/../secret" without its "t").  One that fits exactly is read whole.
TEST(ParseRequestLine, OverlongUrlIsRefusedNotCut)
{
    const size_t url_max = HTTP_URL_BUFFER - 1;
    const string open = "http://open.example/";  // 20 characters
    const struct {
        const char *name;
        string line;
        const char *host;
    } refused[] = {
        {"plain", "GET http://big.example/" + string(100000, 'a') + " HTTP/1.1", nullptr},
        {"kept codes at the edge",
         "GET http://big.example/" + string(65535 - 18, 'a') + string(3000, '/') + "%2f%2f%2f HTTP/1.1", nullptr},
        {"raw bytes", "GET http://big.example/" + string(70000, '\x01') + " HTTP/1.1", nullptr},
        {"query", "GET http://big.example/?" + string(70000, 'q') + " HTTP/1.1", nullptr},
        {"one character over", "GET /" + string(65506, 'a') + "/../secret HTTP/1.1", "open.example"},
        {"a code over", "GET /" + string(url_max - open.size() - 2, 'a') + "%2f HTTP/1.1", "open.example"},
    };
    for (const auto &c : refused) {
        const Parsed p = parse(c.line, c.host);
        EXPECT_EQ(p.rc, 0) << c.name;
        EXPECT_EQ(p.info->url_key, nullptr) << c.name;
        EXPECT_STREQ(p.info->request_url, "") << c.name;
    }
    const struct {
        const char *name;
        string line;
        string url;
    } whole[] = {
        {"exactly the buffer", "GET /" + string(65505, 'a') + "/../secret HTTP/1.1",
         open + string(65505, 'a') + "/../secret"},
        {"a code at the end", "GET /" + string(url_max - open.size() - 3, 'a') + "%2F HTTP/1.1",
         open + string(url_max - open.size() - 3, 'a') + "%2f"},
        {"codes read shorter", "GET /" + string(65511, 'a') + "%41%41%41%41 HTTP/1.1",
         open + string(65511, 'a') + "AAAA"},
    };
    for (const auto &c : whole) {
        const Parsed p = parse(c.line, "open.example");
        ASSERT_EQ(p.rc, 1) << c.name;
        EXPECT_EQ(p.info->url_length, int(url_max)) << c.name;
        EXPECT_TRUE(string(p.info->request_url) == c.url) << c.name;
        EXPECT_EQ(p.info->http_minor, 1) << c.name;
    }
}

// No DNS name is longer than 253 characters or has a label longer than 63: such a host is
// not read (its site would be cut).  At the bounds the site is whole, from the target and
// from a Host value with a port alike; trailing dots do not count.
TEST(ParseRequestLine, OverlongHostsAreRefusedNotCut)
{
    const string l63(63, 'h');
    const string h253 = l63 + "." + l63 + "." + l63 + "." + string(61, 'h');  // 253 characters
    ASSERT_EQ(h253.size(), 253u);
    for (const string &host : {h253, h253 + ".", h253 + "..", l63 + ".example", l63}) {
        const Parsed abs = parse("GET http://" + host + "/x HTTP/1.1", nullptr);
        ASSERT_EQ(abs.rc, 1) << host;
        string written = host;
        while (written.back() == '.')
            written.pop_back();
        EXPECT_EQ(string(abs.info->site), written);
        EXPECT_EQ(string(abs.info->request_url), "http://" + written + "/x");
        const Parsed connect = parse("CONNECT " + host + ":443 HTTP/1.1", nullptr);
        ASSERT_EQ(connect.rc, 1) << host;
        EXPECT_EQ(string(connect.info->site), written);
        const Parsed origin = parse("GET /x HTTP/1.1", (host + ":65535").c_str());
        ASSERT_EQ(origin.rc, 1) << host;
        EXPECT_EQ(string(origin.info->site), written);
        EXPECT_EQ(string(origin.info->request_url), "http://" + written + ":65535/x");
        EXPECT_EQ(origin.info->port, 65535);
    }
    const string wide(30, '\xa4');  // each byte a percent code in the site: 270 characters
    const string upper_h253 = string(63, 'H') + "." + l63 + "." + l63 + "." + string(61, 'h');
    EXPECT_EQ(string(parse("GET /x HTTP/1.1", upper_h253.c_str()).info->site), h253);
    for (const string &host : {h253 + "h", "h." + h253, string(300, 'h') + ".example", l63 + "h.example",
                               "www." + l63 + "h", string(3000, 'h'), wide + "." + wide + "." + wide + ".example"}) {
        EXPECT_EQ(parse("GET http://" + host + "/x HTTP/1.1", nullptr).rc, 0) << host;
        EXPECT_EQ(parse("CONNECT " + host + ":443 HTTP/1.1", nullptr).rc, 0) << host;
        EXPECT_EQ(parse("GET /x HTTP/1.1", host.c_str()).rc, 0) << host;
        EXPECT_EQ(parse("GET /x HTTP/1.1", (host + ":80").c_str()).rc, 0) << host;
    }
}

TEST(ParseRequestLine, PercentCodeCase)
{
    const struct {
        int setting;
        const char *url;
    } cases[] = {
        {PERCENT_AS_WRITTEN, "http://a.example/%2F%2fA%3f%01%ff"},
        {PERCENT_LOWER, "http://a.example/%2f%2fA%3f%01%ff"},
        {PERCENT_UPPER, "http://a.example/%2F%2FA%3F%01%FF"},
    };
    for (const auto &c : cases) {
        PercentSetting s(c.setting);
        const Parsed p = parse("GET http://a.example/%2F%2f%41%3f\x01\xff HTTP/1.1", nullptr);
        ASSERT_EQ(p.rc, 1);
        EXPECT_STREQ(p.info->request_url, c.url) << "setting " << c.setting;
    }
}

TEST(ConvertPercentCodesTo, KeywordsAndRefusals)
{
    const struct {
        std::vector<const char *> words;
        int rc;
        int setting;  // after the line, starting from upper case
    } cases[] = {
        {{"lowercase"}, 1, PERCENT_LOWER}, {{"UPPERCASE"}, 1, PERCENT_UPPER},
        {{"None"}, 1, PERCENT_AS_WRITTEN}, {{"lowercase", "extra"}, 1, PERCENT_LOWER},
        {{"mixed"}, 0, PERCENT_UPPER},     {{}, 0, PERCENT_UPPER},
    };
    for (const auto &c : cases) {
        PercentSetting s(PERCENT_UPPER);
        std::vector<const char *> argv = c.words;
        argv.push_back(nullptr);
        EXPECT_EQ(cfg_convert_percent_codes("ConvertPercentCodesTo", argv.data(), nullptr), c.rc);
        EXPECT_EQ(convert_percent_codes, c.setting);
    }
}

// The glue: the request line and Host header come from c-icap's header list.
TEST(ParseRequest, ReadsTheEncapsulatedRequestHead)
{
    testkit::FakeRequest req({"GET /index.html HTTP/1.0", "Host: Shop.Example.org:81", "Accept: */*"});
    Parsed p;
    ASSERT_EQ(parse_http_request_info(req.get(), p.info.get()), 1);
    EXPECT_STREQ(p.info->site, "shop.example.org");
    EXPECT_STREQ(p.info->host_header, "shop.example.org:81");
    EXPECT_STREQ(p.info->request_url, "http://shop.example.org:81/index.html");
    EXPECT_EQ(p.info->url_from_host, 1);
    EXPECT_EQ(p.info->http_major, 1);
    EXPECT_EQ(p.info->http_minor, 0);

    testkit::FakeRequest no_host({"GET http://a.example/ HTTP/1.1"});
    ASSERT_EQ(parse_http_request_info(no_host.get(), p.info.get()), 1);
    EXPECT_STREQ(p.info->host_header, "");
}

}  // namespace
