// unit_new_request.cc - what a new URL may hold, its Host value and the new request line.
#include "rewrite_test_env.h"

#include <string>

using url_rewrite::split_result;

namespace {

TEST(NewUrlBytes, BlanksAndControlBytesAreRefused) {
    struct byte_case {
        std::string url;
        bool refused;
    } cases[] = {
        {"http://h/a?b=c&d=%20", false},
        {"http://h/caf\xc3\xa9", false},
        {"http://h/a b", true},
        {"http://h/a\tb", true},
        {"http://h/a\r\nX-Injected: 1", true},
        {"http://h/a\nb", true},
        {"http://h/\x01", true},
        {"http://h/\x7f", true},
        {std::string("http://h/\0x", 10), true},
        {"http://h/a ", true},
    };
    for (const byte_case &c : cases)
        EXPECT_EQ(url_rewrite::has_control_bytes(c.url), c.refused) << c.url;
}

TEST(SplitNewUrl, HostIsTheHostPartOnly) {
    struct split_case {
        const char *url;
        split_result want;
        const char *host;
        const char *path;
    } cases[] = {
        {"http://example.org/a/b", split_result::ok, "example.org", "/a/b"},
        {"http://example.org:8080/", split_result::ok, "example.org:8080", "/"},
        {"http://user:secret@example.org/x", split_result::ok, "example.org", "/x"},
        {"http://a@b@example.org:81/x", split_result::ok, "example.org:81", "/x"},
        {"ftp://[2001:db8::1]:21/f", split_result::ok, "[2001:db8::1]:21", "/f"},
        {"http://h/p://q/", split_result::ok, "h", "/p://q/"},
        {"http://example.org", split_result::no_path, nullptr, nullptr},
        {"http://example.org?x", split_result::no_path, nullptr, nullptr},
        {"example.org/a", split_result::no_path, nullptr, nullptr},
        {"http:///a", split_result::bad_host, nullptr, nullptr},
        {"http://user@/a", split_result::bad_host, nullptr, nullptr},
        {"http://:80/a", split_result::bad_host, nullptr, nullptr},
    };
    for (const split_case &c : cases) {
        url_rewrite::url_parts parts;
        ASSERT_EQ(url_rewrite::split_new_url(c.url, parts), c.want) << c.url;
        if (c.want != split_result::ok)
            continue;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(SplitNewUrl, HostLengthIsWhatTheServiceKeeps) {
    url_rewrite::url_parts parts;
    const std::string longest(url_rewrite::host_max, 'h');
    EXPECT_EQ(url_rewrite::split_new_url("http://u@" + longest + "/", parts), split_result::ok);
    EXPECT_EQ(parts.host.size(), url_rewrite::host_max);
    EXPECT_EQ(url_rewrite::split_new_url("http://" + longest + "h/", parts), split_result::bad_host);
}

TEST(BuildRequestLine, MethodNewTargetAndTheRestOfTheOldLine) {
    struct line_case {
        const char *old_line;
        const char *target;
        const char *want;  // null: refused
    } cases[] = {
        {"GET http://example.com/a/b HTTP/1.1", "http://example.org/a/b", "GET http://example.org/a/b HTTP/1.1"},
        {"GET /a/b HTTP/1.1", "/c", "GET /c HTTP/1.1"},
        {"POST   /a   HTTP/1.0 extra", "/b", "POST /b   HTTP/1.0 extra"},
        {" /a HTTP/1.0", "/b", " /b HTTP/1.0"},
        {"get /a HTTP/1.1", "/b", "get /b HTTP/1.1"},
        // A target that holds blanks ends at the last word of a version's form.
        {"GET /a b  HTTP/1.1", "/c", "GET /c  HTTP/1.1"},
        {"GET /a HTTP/1.1 b HTTP/1.0 ", "/c", "GET /c HTTP/1.0 "},
        {"GET /a b", "/c", nullptr},
        {"GET /a", "/b", nullptr},
        {"GET /a\tHTTP/1.1", "/b", nullptr},
        {"GET", "/b", nullptr},
        {"GET   ", "/b", nullptr},
        {"", "/b", nullptr},
    };
    for (const line_case &c : cases) {
        std::string line;
        const bool built = url_rewrite::build_request_line(c.old_line, c.target, line);
        ASSERT_EQ(built, c.want != nullptr) << "'" << c.old_line << "'";
        if (built) {
            EXPECT_EQ(line, c.want);
        }
    }
}

TEST(BuildRequestLine, LongTargetsLeaveRoomOrFail) {
    const std::string method = "GET ";
    const std::size_t last_fitting = url_rewrite::request_line_target_end_max - 1 - method.size();
    struct long_case {
        std::size_t target_length;
        std::string version;
        bool built;
    } cases[] = {
        {last_fitting, " HTTP/1.1", true},
        {last_fitting + 1, " HTTP/1.1", false},
        // Room for 32 more characters after the target, and the version is never cut.
        {last_fitting, " HTTP/1.1" + std::string(32 - 9, 'v'), true},
        {last_fitting, " HTTP/1.1" + std::string(33 - 9, 'v'), false},
    };
    for (const long_case &c : cases) {
        const std::string target(c.target_length, 't');
        std::string line;
        const bool built = url_rewrite::build_request_line("GET /old" + c.version, target, line);
        EXPECT_EQ(built, c.built) << c.target_length << " + " << c.version.size();
        if (built) {
            EXPECT_EQ(line, method + target + c.version);
            EXPECT_LE(line.size(), url_rewrite::request_line_max);
        }
    }
}

}  // namespace

namespace {

using lines = std::vector<std::string>;

TEST(SetUrl, NewRequestLineAndHostOtherHeadersInOrder) {
    struct set_case {
        lines before;
        const char *new_url;
        int url_from_host;
        lines after;
    } cases[] = {
        {{"GET http://example.com/a/b HTTP/1.1", "Host: example.com", "Accept: */*", "X-A: 1"},
         "http://example.org/a/b",
         0,
         {"GET http://example.org/a/b HTTP/1.1", "Host: example.org", "Accept: */*", "X-A: 1"}},
        {{"GET /a/b HTTP/1.1", "User-Agent: t", "host: example.com", "Accept: x", "HOST: again"},
         "http://example.org/a/b",
         1,
         {"GET /a/b HTTP/1.1", "Host: example.org", "User-Agent: t", "Accept: x"}},
        {{"POST  /a  HTTP/1.0", "Content-Length: 3"},
         "http://u:pw@example.org:8080/x?y",
         1,
         {"POST /x?y  HTTP/1.0", "Host: example.org:8080", "Content-Length: 3"}},
        {{"GET http://a/ HTTP/1.1"}, "https://b/c", 0, {"GET https://b/c HTTP/1.1", "Host: b"}},
    };
    for (const set_case &c : cases) {
        testkit::FakeRequest req(c.before);
        ASSERT_EQ(url_rewrite::url_rewrite_set_url(req.get(), c.new_url, c.url_from_host), 1) << c.new_url;
        EXPECT_EQ(req.lines(), c.after) << c.new_url;
    }
}

TEST(SetUrl, FailuresLeaveTheRequestAsItWas) {
    struct failure_case {
        lines before;
        const char *new_url;
        std::string message;
    } cases[] = {
        {{"GET /a HTTP/1.1", "Host: h"},
         "http://example.org",
         "Failed to extract path info and host info for : 'GET /a HTTP/1.1'\n"},
        {{"GET /a HTTP/1.1", "Host: h"},
         "example.org/a",
         "Failed to extract path info and host info for : 'GET /a HTTP/1.1'\n"},
        {{"GET /a HTTP/1.1", "Host: h"},
         "http://user@/a",
         "url_rewrite: empty or too long host in the rewritten url for : 'GET /a HTTP/1.1'\n"},
        {{"GET /a", "Host: h"}, "http://example.org/b", "Failed to build new request line for : 'GET /a'\n"},
    };
    for (const failure_case &c : cases) {
        testkit::FakeRequest req(c.before);
        rewrite_test::log_lines().clear();
        EXPECT_EQ(url_rewrite::url_rewrite_set_url(req.get(), c.new_url, 1), 0) << c.new_url;
        EXPECT_EQ(req.lines(), c.before) << c.new_url;
        EXPECT_TRUE(rewrite_test::logged(c.message)) << c.message;
    }
}

}  // namespace
