// unit_request_parse.cc - request lines and Host values against what the parse makes of them.
#include "request_parse.h"
#include "unit_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<http_request_info> fresh() { return std::make_unique<http_request_info>(); }

// The glue: the request line and Host header come from c-icap's header list.
TEST(ParseRequest, ReadsTheEncapsulatedRequestHead) {
    testkit::FakeRequest req({"GET /index.html HTTP/1.0", "Host: Shop.Example.org:81", "Accept: */*"});
    auto info = fresh();
    ASSERT_EQ(parse_http_request_info(req.get(), info.get()), 1);
    EXPECT_STREQ(info->site, "shop.example.org");
    EXPECT_STREQ(info->host_header, "shop.example.org:81");
    EXPECT_STREQ(info->request_url, "http://shop.example.org:81/index.html");
    EXPECT_EQ(info->url_from_host, 1);
    EXPECT_EQ(info->http_major, 1);
    EXPECT_EQ(info->http_minor, 0);
}

}  // namespace
