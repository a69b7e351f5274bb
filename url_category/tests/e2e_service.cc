// e2e_service.cc - the service inside a real c-icap: loading, options, and the answers
// taken before any profile applies.
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

TEST(ServiceLoad, OptionsAdvertisePreviewZeroAnd204And206)
{
    ServerConfig cfg;
    cfg.debug_level = 2;
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const auto r = srv.raw_bytes("OPTIONS icap://127.0.0.1/url_category ICAP/1.0\r\nHost: 127.0.0.1\r\n"
                                 "Encapsulated: null-body=0\r\n\r\n");
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Methods"), "REQMOD");
    EXPECT_EQ(r.header("Preview"), "0");
    EXPECT_EQ(r.header("Allow"), "204, 206");
    const std::string xi = r.header("X-Include");
    for (const char *h : {"X-Client-IP", "X-Server-IP", "X-Authenticated-User", "X-Authenticated-Groups"})
        EXPECT_NE(xi.find(h), std::string::npos) << xi;
    EXPECT_NE(srv.stdout_log().find("Initialization of url_category module......"), std::string::npos);
    EXPECT_EQ(srv.counter("Requests processed"), 0);
    EXPECT_EQ(srv.counter("Requests blocked"), 0);
}

// c-icap 0.5.10 takes a pool registered again after an unregister for one pool more, and at
// its exit destroys the slot it never filled: the service keeps its pool for the life of the
// process, so a stop after a reconfiguration ends c-icap cleanly.  Memory that malloc hands
// out filled with a pattern (MALLOC_PERTURB_) makes that slot a wild pointer.
TEST(ServiceLoad, StopAfterAReconfigurationEndsCleanly)
{
    ServerConfig cfg;
    cfg.debug_level = 2;
    cfg.extra = "url_category.Profile default block ALL\n";
    IcapServer srv(cfg);
    ::setenv("MALLOC_PERTURB_", "85", 1);
    const bool started = srv.start();
    ::unsetenv("MALLOC_PERTURB_");
    ASSERT_TRUE(started) << srv.failure();
    ASSERT_TRUE(srv.reconfigure()) << srv.stdout_log().substr(0, 2000);
    Reqmod q;
    q.http_head = "GET http://a.example/ HTTP/1.1\r\nHost: a.example\r\n";
    q.preview = 0;
    q.allow = "204";
    EXPECT_EQ(srv.raw(q).http_line(), "HTTP/1.0 403 Forbidden") << "the profile after the reconfiguration";
    srv.stop();
    EXPECT_TRUE(srv.exited());
    EXPECT_EQ(srv.exit_status(), 0);
}

// Without any profile every request passes unchanged with 204 and is not counted,
// whatever the client sent.  A client that allows no 204 gets c-icap's copy of its own
// request instead, body and all: the data must have been unlocked for bodies over 32 KB.
TEST(ServiceNoProfile, EveryRequestPassesUnchanged)
{
    IcapServer srv;
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        const char *name;
        std::optional<int> preview;
        const char *allow;
        std::optional<size_t> body;
        int status;
    };
    const Case cases[] = {
        {"preview 0, no body", 0, "204", std::nullopt, 204},
        {"allow 204, no preview", std::nullopt, "204", std::nullopt, 204},
        {"allow 204 and 206, body 100 KB", std::nullopt, "204, 206", 100 * 1024, 204},
        {"preview 0 with body 100 KB", 0, "", 100 * 1024, 204},
        {"allow 204, body 1 MB", std::nullopt, "204", 1024 * 1024, 204},
        {"no 204 allowed, body 200 KB", std::nullopt, "", 200 * 1000, 200},
        {"no 204 allowed, no body", std::nullopt, "", std::nullopt, 200},
    };
    for (const auto &c : cases) {
        Reqmod q;
        q.http_head = "POST http://www.example.com/page HTTP/1.1\r\nHost: www.example.com\r\n";
        q.preview = c.preview;
        q.allow = c.allow;
        if (c.body) {
            q.body = std::string(*c.body, 'x');
            for (size_t i = 0; i < q.body->size(); i += 7)
                (*q.body)[i] = char('a' + i % 26);
        }
        const auto r = srv.raw(q);
        ASSERT_TRUE(r.complete) << c.name << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_FALSE(r.has_header("X-ICAP-Profile")) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(r.http_line(), "POST http://www.example.com/page HTTP/1.1") << c.name;
            EXPECT_TRUE(r.body == q.body.value_or("")) << c.name << ": body of " << r.body.size() << " bytes";
        }
    }
    EXPECT_TRUE(srv.wait_for_log("srv_url_category: No Profile configured! Allowing the request...\n"));
    EXPECT_EQ(srv.counter("Requests processed"), 0);
}

TEST(ServiceNoProfile, ThroughCicapClient)
{
    IcapServer srv;
    ASSERT_TRUE(srv.start()) << srv.failure();
    const auto r = srv.client({"-req", "http://www.example.com/x"});
    EXPECT_EQ(r.icap_status, 204) << r.proc.err;
    EXPECT_NE(r.request_headers.size(), 0u);
}

}  // namespace
