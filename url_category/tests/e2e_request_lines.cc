// e2e_request_lines.cc - no request line passes unread, inside a real c-icap: method words
// that begin with a known name, absolute targets of any scheme, blanks in the target,
// percent codes that origins decode, a raw "#" before dot segments, trailing dots and the
// version words of HTTP/2 proxies all reach the host, domain, url and category entries;
// a line that still cannot be read (a Host value with "@" or a blank, a URL or host too
// long to read whole, a last word that is no version), or that names no site, gets the
// block page, is counted as blocked and is logged once at level 1 with its control bytes
// as codes; an unknown method to an allowed site passes.
#include "e2e_support.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testkit::IcapReply;
using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

// Characters that origins decode in a path and a key holds as they are.
const std::string decoded_in_path = "!$&'()*+,;=@[]";

// The longest URL the service reads whole, in characters.
constexpr size_t url_max = 65535;

// A host of exactly 253 characters (the longest DNS name, in labels of at most 63) that
// ends in `site`.
std::string longest_host_under(const std::string &site)
{
    std::string host = site;
    while (host.size() < 253) {
        const size_t label = std::min<size_t>(63, 253 - host.size() - 1);
        host = std::string(label, 'l') + "." + host;
    }
    return host;
}

// "GET /" and a path of `url_length` characters in all once the Host value is put in front
// of it (http://HOST/...), ending in `end`.
std::string line_of_url_length(const std::string &host, size_t url_length, const std::string &end)
{
    const size_t fixed = std::string("http://").size() + host.size() + 1 + end.size();
    return "GET /" + std::string(url_length - fixed, 'a') + end + " HTTP/1.1";
}

// A block policy with one entry of each kind, the category one from the classification
// library: blocked.example (host), domain.example (domain), paths.example/secret and
// paths.example/a,b (url), category.example (category 1).
ServerConfig policy(int debug_level = 1)
{
    ServerConfig cfg;
    cfg.debug_level = debug_level;
    std::string urls = "paths.example/secret\npaths.example/a,b\n";
    for (const char c : decoded_in_path)
        urls += std::string("paths.example/p") + c + "\n";
    cfg.files["hosts.txt"] = "blocked.example\n";
    cfg.files["domains.txt"] = "domain.example\n";
    cfg.files["urls.txt"] = urls;
    cfg.files["categories"] = "standard 1 Adult\nhost category.example 1\n";
    cfg.extra = "url_category.CommtouchConfig db=@DIR@/categories\n"
                "url_category.LookupTableDB hosts host file:@DIR@/hosts.txt\n"
                "url_category.LookupTableDB domains domain file:@DIR@/domains.txt\n"
                "url_category.LookupTableDB urls url file:@DIR@/urls.txt\n"
                "url_category.Profile default block hosts domains urls 1\n";
    return cfg;
}

// The request as a proxy sends it: the line, a Host header unless `host` is empty, a body.
Reqmod request(const std::string &line, const std::string &host, const std::string &body = "")
{
    Reqmod q;
    q.http_head = line + "\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n");
    if (!body.empty()) {
        q.http_head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        q.body = body;
    }
    q.preview = 0;
    q.allow = "204";
    return q;
}

void expect_page(const IcapReply &r, const std::string &what, const std::string &database)
{
    ASSERT_TRUE(r.complete) << what << ": " << r.error;
    EXPECT_EQ(r.status, 200) << what;
    EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << what;
    EXPECT_NE(r.body.find("Blocked category: " + database + "</p>"), std::string::npos) << what << "\n" << r.body;
}

struct Target {
    std::string host;      // the Host header and the authority
    std::string database;  // the entry it meets
    bool has_path_entry;   // only a url entry needs the path
};

const Target targets[] = {
    {"blocked.example", "hosts", false},
    {"www.domain.example", "domains", false},
    {"paths.example", "urls", true},
    {"www.category.example", "1", false},
};

// The forms of a request for /secret on `host` that once passed every policy.
std::vector<Reqmod> forms(const Target &t)
{
    const std::string url = "http://" + t.host + "/secret";
    std::vector<Reqmod> out;
    for (const char *method : {"GETX", "GET_", "GET-IT", "getx", "PUTX", "HEADX", "DELETEX", "OPTIONSX"})
        out.push_back(request(std::string(method) + " " + url + " HTTP/1.1", t.host));
    out.push_back(request("POSTX " + url + " HTTP/1.1", t.host, "name=value"));
    out.push_back(request("GETX /secret HTTP/1.1", t.host));
    if (!t.has_path_entry)
        out.push_back(request("CONNECTX " + t.host + ":443 HTTP/1.1", t.host + ":443"));
    // Absolute targets of schemes outside the table: squid gateways whois itself, without
    // a Host header.
    out.push_back(request("GET whois://" + t.host + ":4343/secret HTTP/1.1", ""));
    out.push_back(request("GET Gopher+x://" + t.host + "/secret HTTP/1.1", "other.example"));
    // Blanks in the target (squid's uri_whitespace allow).
    out.push_back(request("GET " + url + "?q=a b HTTP/1.1", t.host));
    out.push_back(request("GET " + url + "/ x HTTP/1.1", t.host));
    // A raw "#" before dot segments: squid forwards it, and Go's file server keeps it in
    // the path and serves /secret.
    const std::string site = "http://" + t.host;
    for (const char *path : {"/x#/../secret", "/x#/..%2Fsecret", "/dir/x#/../../secret", "/x#y/../../secret?q"})
        out.push_back(request("GET " + site + path + " HTTP/1.1", t.host));
    out.push_back(request("GET /x#/../secret HTTP/1.1", t.host));
    // Trailing dots, and the longest host that still ends in the site.
    out.push_back(request("GET " + site + "../secret HTTP/1.1", t.host + ".."));
    out.push_back(request("GET /secret HTTP/1.1", t.host + "..."));
    if (t.database != "hosts")  // a host entry names one site, not the sites under it
        out.push_back(request("GET http://" + longest_host_under(t.host) + "/secret HTTP/1.1", t.host));
    // Version words of HTTP/2 and HTTP/3 proxies, and lower case.
    for (const char *version : {"HTTP/2", "HTTP/2.0", "HTTP/3", "http/1.1"})
        out.push_back(request("GET " + url + " " + version, t.host));
    out.push_back(request("get " + url + " http/1.1", t.host));
    // The longest URL the service reads whole.
    out.push_back(request(line_of_url_length(t.host, url_max, "/../secret"), t.host));
    return out;
}

// Every form against every kind of entry gets the page, on one connection per kind (c-icap
// closes a connection after 100 requests).
TEST(RequestLines, EveryFormMeetsEveryKindOfEntry)
{
    IcapServer srv(policy());
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    for (const Target &t : targets) {
        testkit::IcapConnection connection(srv.port());
        for (const Reqmod &q : forms(t))
            expect_page(connection.exchange(q), q.http_head, t.database);
        EXPECT_EQ(connection.finish(), "");
    }
}

// A path that origins decode reaches the entry written with the character: each code of
// the set in either case, and the character itself; the codes that stay encoded do not.
TEST(RequestLines, PercentCodesThatOriginsDecodeMeetTheUrlEntry)
{
    IcapServer srv(policy());
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    testkit::IcapConnection connection(srv.port());
    static const char hex[] = "0123456789abcdef";
    for (const char c : decoded_in_path) {
        const std::string lower = {'%', hex[c >> 4], hex[c & 15]};
        const std::string upper = {'%', hex[c >> 4], char(std::toupper(hex[c & 15]))};
        for (const std::string &spelling : {lower, upper, std::string(1, c)}) {
            const std::string line = "GET http://www.paths.example/p" + spelling + " HTTP/1.1";
            expect_page(connection.exchange(request(line, "www.paths.example")), line, "urls");
        }
    }
    for (const std::string path : {"/a%2Cb", "/a%2cb?x=1", "/a,b", "/x/../a%2Cb/", "/secret%2Fx"}) {
        const std::string line = "GET http://paths.example" + path + " HTTP/1.1";
        expect_page(connection.exchange(request(line, "paths.example")), line, "urls");
    }
    for (const std::string path : {"/a%2Cc", "/a%252Cc", "/secret%20"}) {
        const std::string line = "GET http://paths.example" + path + " HTTP/1.1";
        const IcapReply r = connection.exchange(request(line, "paths.example"));
        ASSERT_TRUE(r.complete) << line << ": " << r.error;
        EXPECT_EQ(r.status, 204) << line;
    }
    EXPECT_EQ(connection.finish(), "");
}

// What the service reads it decides on: an unknown method to an allowed site passes, like
// a known one, and so do the twins of the forms that meet an entry or cannot be read: a raw
// "#" before dot segments that name no entry, a Host value with a port, trailing dots, the
// longest host and URL, HTTP/2 and lower-case version words.
TEST(RequestLines, UnknownMethodsAndSchemesToAnAllowedSitePass)
{
    IcapServer srv(policy());
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    testkit::IcapConnection connection(srv.port());
    const std::vector<Reqmod> allowed = {
        request("GETX http://allowed.example/secret HTTP/1.1", "allowed.example"),
        request("PROPFIND /dav/ HTTP/1.1", "allowed.example"),
        request("POSTX /form HTTP/1.1", "allowed.example", "name=value"),
        request("GET whois://allowed.example:4343/blocked.example HTTP/1.1", ""),
        request("GET http://allowed.example/a b HTTP/1.1", "allowed.example"),
        request("GET /x HTTP/1.1", "blocked.example.allowed.example"),
        // the twins of the forms that are blocked or unreadable elsewhere
        request("GET http://allowed.example/x#/../secret HTTP/1.1", "allowed.example"),
        request("GET http://paths.example/x#/../public HTTP/1.1", "paths.example"),
        request("GET http://paths.example/secret.html#/../x HTTP/1.1", "paths.example"),
        request("GET /x HTTP/1.1", "allowed.example:80"),
        request("GET http://allowed.example../x HTTP/1.1", "allowed.example.."),
        request("GET http://" + longest_host_under("allowed.example") + "/ HTTP/1.1", "allowed.example"),
        request("GET http://allowed.example/ HTTP/2", "allowed.example"),
        request("get http://allowed.example/ http/1.1", "allowed.example"),
        request(line_of_url_length("paths.example", url_max, "/../public"), "paths.example"),
    };
    for (const Reqmod &q : allowed) {
        const IcapReply r = connection.exchange(q);
        ASSERT_TRUE(r.complete) << q.http_head << ": " << r.error;
        EXPECT_EQ(r.status, 204) << q.http_head;
    }
    EXPECT_EQ(connection.finish(), "");
    EXPECT_EQ(srv.counter("Requests blocked"), 0);
}

// A line the service cannot read, or a request that names no site, gets the page to an
// allowed site too: it is counted as blocked and processed, and logged once at level 1
// with the line cut as the log cuts request text.  At level 0 nothing is logged.
TEST(RequestLines, LinesThatCannotBeReadAreBlocked)
{
    const std::string long_line = "POST http://allowed.example:99999/" + std::string(3000, 'p') + " HTTP/1.1";
    const auto cut = [](const std::string &line) {
        return line.substr(0, 1024) + "...(cut, " + std::to_string(line.size()) + " characters)";
    };
    // One character more than the service reads whole: cut, it would be /../secre.
    const std::string over = line_of_url_length("allowed.example", url_max + 1, "/../secret");
    const std::string long_host = "GET http://l" + longest_host_under("allowed.example") + "/ HTTP/1.1";
    const std::string long_label = "GET http://" + std::string(64, 'l') + ".allowed.example/ HTTP/1.1";
    const std::vector<std::pair<Reqmod, std::string>> lines = {
        {request("GET /no-version", "allowed.example"), "GET /no-version"},
        {request("GET http://allowed.example:8x/ HTTP/1.1", "allowed.example"),
         "GET http://allowed.example:8x/ HTTP/1.1"},
        {request("GET http://allowed example/ HTTP/1.1", "allowed.example"), "GET http://allowed example/ HTTP/1.1"},
        {request("GET /index.html HTTP/1.1", ""), "GET /index.html HTTP/1.1"},
        {request("GET http:///index.html HTTP/1.1", "allowed.example"), "GET http:///index.html HTTP/1.1"},
        {request("CONNECT :443 HTTP/1.1", "allowed.example"), "CONNECT :443 HTTP/1.1"},
        {request(long_line, "allowed.example", "name=value"), cut(long_line)},
        // a Host value with user information, a blank or a NUL (c-icap makes it a blank)
        {request("GET /at HTTP/1.1", "allowed.example:80@allowed.example"), "GET /at HTTP/1.1"},
        {request("GET /at-no-port HTTP/1.1", "allowed.example:@allowed.example"), "GET /at-no-port HTTP/1.1"},
        {request("GET /blank HTTP/1.1", "allowed.example open"), "GET /blank HTTP/1.1"},
        {request("GET /nul HTTP/1.1", std::string("allowed.example\0open", 20)), "GET /nul HTTP/1.1"},
        // a URL longer than the service reads whole, hosts that no DNS name spells
        {request(over, "allowed.example"), cut(over)},
        {request(long_host, "allowed.example"), long_host},
        {request(long_label, "allowed.example"), long_label},
        // a last word that is no version; control bytes are logged as codes
        {request("GET http://allowed.example/ Hxyz/1.1", "allowed.example"), "GET http://allowed.example/ Hxyz/1.1"},
        {request("GET http://allowed.example/x\rHTTP/1.1", "allowed.example"),
         "GET http://allowed.example/x%0dHTTP/1.1"},
        {request("GET http://allowed.example/x\x0b\x0cHTTP/1.1", "allowed.example"),
         "GET http://allowed.example/x%0b%0cHTTP/1.1"},
    };
    for (const int level : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "DebugLevel " << level);
        IcapServer srv(policy(level));
        ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
        testkit::IcapConnection connection(srv.port());
        for (const auto &[q, logged] : lines) {
            const IcapReply r = connection.exchange(q);
            expect_page(r, q.http_head, "-");  // no database: c-icap writes "-" for an empty code
            EXPECT_EQ(r.header("X-Response-Info"), "BLOCKED") << q.http_head;
        }
        // The connection serves on.
        const IcapReply open = connection.exchange(request("GET http://allowed.example/ HTTP/1.1", "allowed.example"));
        ASSERT_TRUE(open.complete) << open.error;
        EXPECT_EQ(open.status, 204);
        EXPECT_EQ(connection.finish(), "");
        EXPECT_EQ(srv.counter("Requests blocked"), int(lines.size()));
        EXPECT_EQ(srv.counter("Requests processed"), int(lines.size()) + 1);
        srv.stop();
        const std::string log = srv.server_log();
        for (const auto &[q, logged] : lines) {
            const std::string message =
                "srv_url_category: Can not get required information to process request. Firstline: " + logged + "\n";
            const size_t at = log.find(message);
            if (level == 0) {
                EXPECT_EQ(at, std::string::npos) << message;
                continue;
            }
            EXPECT_NE(at, std::string::npos) << message << "\n" << log.substr(0, 3000);
            EXPECT_EQ(log.find(message, at + 1), std::string::npos) << "logged once: " << message;
        }
    }
}

}  // namespace
