// e2e_body.cc - request bodies through a real c-icap: both body stores give every byte back
// (and the end-of-data handler lets c-icap finish the answer), 206 (inside a preview) leaves
// the body with the client, and a store that cannot be made fails the request.
#include "testkit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7919 + i / 4093) & 0xff);
    return s;
}

// A profile that matches everything and changes nothing: the body then goes back through
// the store whenever the client allows neither 204 nor a preview.
ServerConfig store_config(bool early)
{
    ServerConfig cfg;
    cfg.debug_level = 9;  // the cached file's wait message is logged above level 8
    cfg.access_log = false;
    cfg.extra = std::string("url_category.EarlyResponses ") + (early ? "on" : "off") +
                "\nurl_category.Profile default match ALL\n";
    return cfg;
}

const char *const wait_message = "srv_url_category: Does not allow early responses, wait for eof before send data";

struct Store {
    const char *name;
    bool early;
};
const Store stores[] = {{"ring buffer", true}, {"cached file", false}};
const size_t sizes[] = {0, 100 * 1024, 10 * 1024 * 1024};

TEST(BodyStores, CicapClientGetsItsBodyBackByteForByte)
{
    for (const Store &s : stores) {
        IcapServer srv(store_config(s.early));
        ASSERT_TRUE(srv.start()) << srv.failure();
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << s.name << ", " << size << " bytes");
            const std::string in = srv.path("in-" + std::to_string(size));
            const std::string out = srv.path("out-" + std::to_string(size));
            testkit::write_file(in, pattern(size));
            const auto r = srv.client(
                {"-req", "http://upload.example/put", "-method", "POST", "-f", in, "-o", out, "-nopreview", "-no204"},
                "url_category", 60);
            ASSERT_EQ(r.icap_status, 200) << r.proc.err;
            EXPECT_EQ(r.request_headers.empty() ? "" : r.request_headers[0], "POST http://upload.example/put HTTP/1.0");
            const std::string got = testkit::read_file(out);
            EXPECT_EQ(got.size(), size);
            EXPECT_TRUE(got == pattern(size));
        }
        const bool waited = srv.server_log().find(wait_message) != std::string::npos;
        EXPECT_EQ(waited, !s.early) << s.name;
    }
}

// Our own client sends the body in odd chunk sizes and reads while it sends, as a proxy does.
TEST(BodyStores, RawClientChunksComeBackByteForByte)
{
    for (const Store &s : stores) {
        IcapServer srv(store_config(s.early));
        ASSERT_TRUE(srv.start()) << srv.failure();
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << s.name << ", " << size << " bytes");
            Reqmod q;
            q.http_head = "PUT http://upload.example/f HTTP/1.1\r\nHost: upload.example\r\nContent-Length: " +
                          std::to_string(size) + "\r\n";
            q.body = pattern(size);
            q.chunk_size = 12345;
            const auto r = srv.raw(q, 60000);
            ASSERT_TRUE(r.complete) << r.error;
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.http_line(), "PUT http://upload.example/f HTTP/1.1");
            EXPECT_EQ(r.body.size(), size);
            EXPECT_TRUE(r.body == *q.body);
        }
    }
}

// Changed headers with a body: inside a preview the client that allows 206 keeps its own
// body; outside a preview (where c-icap 0.5.10 mishandles a 206) every client gets the
// body back through the store.
TEST(BodyStores, ChangedHeadersUse206OnlyInsideAPreview)
{
    ServerConfig cfg;
    cfg.extra = "url_category.DefaultAction match HttpHeaderAddIfNone X-Filtered yes\n"
                "url_category.Profile default match ALL\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const struct {
        const char *allow;
        std::optional<int> preview;
        int status;
    } cases[] = {{"204, 206", 0, 206},
                 {"206", 0, 206},
                 {"206", 1024, 206},
                 {"204", 0, 200},
                 {"204, 206", std::nullopt, 200},
                 {"206", std::nullopt, 200},
                 {"204", std::nullopt, 200},
                 {"", std::nullopt, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "Allow: " << c.allow << ", Preview: " << (c.preview ? *c.preview : -1));
        Reqmod q;
        q.http_head = "POST http://form.example/send HTTP/1.1\r\nHost: form.example\r\n";
        q.body = pattern(200 * 1000);
        q.allow = c.allow;
        q.preview = c.preview;
        const auto r = srv.raw(q, 30000);
        ASSERT_TRUE(r.complete) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.http_head.find("X-Filtered: yes"), std::string::npos) << r.http_head;
        if (c.status == 206) {
            EXPECT_TRUE(r.use_original_body);
            EXPECT_EQ(r.original_body_offset, 0);
        } else {
            EXPECT_TRUE(r.body == *q.body);
        }
    }
}

// A cached file that cannot be created (c-icap's temporary folder does not exist) fails
// the request: the body is never dropped on the way.
TEST(BodyStores, StoreThatCannotBeCreatedFailsTheRequest)
{
    ServerConfig cfg = store_config(false);
    cfg.extra += "TmpDir @DIR@/no-such-folder\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    Reqmod q;
    q.http_head = "POST http://upload.example/big HTTP/1.1\r\nHost: upload.example\r\nContent-Length: 20000000\r\n";
    q.body = pattern(20 * 1000 * 1000);
    const auto r = srv.raw(q, 60000);
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.body == *q.body);
    EXPECT_TRUE(srv.wait_for_log("srv_url_category: Can not create the store of the request body\n"))
        << srv.server_log().substr(0, 3000);
}

// "Requests processed" counts every request that a profile took, also one whose line
// cannot be read (it is blocked instead of running the actions); without a profile none.
TEST(ServiceCounters, ProcessedCountsRequestsThatAProfileTook)
{
    for (const bool profile : {true, false}) {
        ServerConfig cfg;
        cfg.extra = profile ? "url_category.Profile default match ALL\n" : "";
        IcapServer srv(cfg);
        ASSERT_TRUE(srv.start()) << srv.failure();
        const struct {
            const char *line;
            int status;  // with the profile
        } cases[] = {{"GET http://a.example/ HTTP/1.1", 204}, {"GET /x", 200}, {"GET /y HTTP/1.0", 204}};
        for (const auto &c : cases) {
            Reqmod q;
            q.http_head = std::string(c.line) + "\r\nHost: a.example\r\n";
            q.preview = 0;
            const auto r = srv.raw(q);
            ASSERT_TRUE(r.complete) << r.error;
            EXPECT_EQ(r.status, profile ? c.status : 204) << c.line;
        }
        EXPECT_EQ(srv.counter("Requests processed"), profile ? 3 : 0);
        EXPECT_EQ(srv.counter("Requests blocked"), profile ? 1 : 0);
    }
}

}  // namespace
