// unit_literals.cc - the index that leaves out the url-rewrite lines a URL cannot match.
#include "rewrite_test_env.h"

#include <c_icap/module.h>

#include <random>

extern "C" common_module_t module;

using rewrite_test::configure;
using rewrite_test::data_owner;

namespace {

// The lines' literals are indexed at post-init; a line is left out only when its rewrite
// finds no match, over random URLs made of the texts the lines hold and their near misses.
TEST(Literals, LinesLeftOutFindNoMatch) {
    const char *const expressions[] = {
        "/^(https?:\\/\\/([a-z0-9-]+\\.)*site3\\.[a-z.]+\\/search\\?)(.*)$/i",
        "/(abc)?def(ghi|jkl)/",
        "/x(yz(abc|d)eee)w/",
        "/(?:Porn|Sex)[0-9]{1,3}/i",
        "/a(?:b[)]cdef)g/",
        "/(ab(c|d)efg)/",
        "/\\Qab(cd\\E/",
        "/tracking=[^&]*&?/g",
        "/(?P<n>host\\.example)/",
        "/zz(a|bcd)?qqq/",
        "/(foo)(bar)?baz/",
        "/(foo(bar)*)baz/i",
        "/(zz(yy)xxx)+www/",
    };
    std::vector<data_owner> lines;
    for (const char *e : expressions) {
        lines.push_back(configure({"url-rewrite", e, "r"}));
        ASSERT_TRUE(lines.back()) << e;
    }
    ASSERT_EQ(module.post_init_module(nullptr), 1);
    for (const data_owner &d : lines)
        EXPECT_GT(d->indexed, 0) << d->pattern;
    const std::vector<std::string> pieces = {
        "http://",  "https://", "www.", "site3.", "SITE3.", "site33.", "example.",    "com",          "/search?",
        "/Search?", "q=1",      "abc",  "def",    "ghi",    "jkl",     "yz",          "eee",          "w",
        "x",        "porn12",   "SEX7", "b)cdef", "ab(c",   "d",       "tracking=1&", "host.example", "zz",
        "bcd",      "qqq",      "a",    "foo",    "bar",    "BAZ",     "baz",         "efg",          "/",
        ".",        "e",        "yy",   "xxx",    "g"};
    std::mt19937 rng(7);
    int left_out = 0, rewritten = 0;
    for (int k = 0; k < 4000; ++k) {
        std::string url;
        for (int n = static_cast<int>(rng() % 12); n >= 0; --n)
            url += pieces[rng() % pieces.size()];
        for (const data_owner &d : lines) {
            std::string out;
            const url_rewrite::rewrite_result r = url_rewrite::rewrite_url(*d, url, out);
            if (!url_rewrite::may_match(*d, url)) {
                ++left_out;
                EXPECT_EQ(r, url_rewrite::rewrite_result::no_match) << d->pattern << " on " << url;
            } else {
                rewritten += r == url_rewrite::rewrite_result::rewritten;
            }
        }
    }
    EXPECT_GT(left_out, 20000);
    EXPECT_GT(rewritten, 2000);
}

// Each text a line needs must be there: the host, the path and the scheme of the shape
// SafeSearch lines use are three of them.
TEST(Literals, EveryTextALineNeeds) {
    auto line = configure({"url-rewrite", "/^(https?:\\/\\/([a-z0-9-]+\\.)*site3\\.[a-z.]+\\/search\\?)(.*)$/i", "r"});
    ASSERT_TRUE(line);
    auto unindexed = configure({"url-rewrite", "/[a-z]{2}/", "r"});
    ASSERT_TRUE(unindexed);
    ASSERT_EQ(module.post_init_module(nullptr), 1);
    const struct {
        const char *url;
        bool may_match;
    } cases[] = {
        {"http://www.site3.example/search?q=1", true},  {"HTTPS://WWW.SITE3.EXAMPLE/SEARCH?Q=1", true},
        {"http://www.site4.example/search?q=1", false}, {"http://www.site3.example/find?q=1", false},
        {"ftp:/www.site3.example/search?q=1", false},   {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(url_rewrite::may_match(*line, c.url), c.may_match) << c.url;
    EXPECT_TRUE(url_rewrite::may_match(*unindexed, "1"));
    // A line configured after the index was built is asked until the next one is.
    auto later = configure({"url-rewrite", "/site4\\.example/", "r"});
    ASSERT_TRUE(later);
    EXPECT_TRUE(url_rewrite::may_match(*later, "http://h/"));
    ASSERT_EQ(module.post_init_module(nullptr), 1);
    EXPECT_FALSE(url_rewrite::may_match(*later, "http://h/"));
    EXPECT_TRUE(url_rewrite::may_match(*later, "http://site4.example/"));
}

}  // namespace
