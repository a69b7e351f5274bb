// unit_rewrite_url.cc - the match loop and the new URL, against c-icap's own matcher.
#include "rewrite_test_env.h"

#include <utility>

using rewrite_test::configure;
using url_rewrite::rewrite_result;

namespace {

struct rewrite_case {
    const char *name;
    const char *expression;
    const char *replacement;
    const char *url;
    const char *want;   // null: nothing is rewritten
};

const rewrite_case rewrite_cases[] = {
    {"host", "/example\\.com/", "example.org", "http://example.com/a/b", "http://example.org/a/b"},
    {"groups", "/^http:\\/\\/([^\\/]+)\\/(.*)$/", "https://$1/x/$2", "http://h.example/p?q=1",
     "https://h.example/x/p?q=1"},
    {"whole match", "/b+/", "[$0]", "http://h/abbbc", "http://h/a[bbb]c"},
    {"group the pattern lacks", "/(a)/", "<$2>", "http://h/xa", "http://h/x<>"},
    {"group that took no part", "/(z)?t/", "<$1>", "http://h/t", "h<>tp://h/t"},
    {"dollar without digit", "/a/", "$x$", "http://h/a", "http://h/$x$"},
    {"escaped reference kept", "/(a)/", "\\$1", "http://h/a", "http://h/\\$1"},
    {"one digit only", "/(a)/", "$12", "http://h/a", "http://h/a2"},
    {"first match only", "/a/", "X", "http://h/banana", "http://h/bXnana"},
    {"every match", "/a/g", "X", "http://h/banana", "http://h/bXnXnX"},
    {"every match with groups", "/(a)(n)/g", "$2$1", "http://h/banana", "http://h/bnanaa"},
    {"anchored, every match", "/^http:/g", "https:", "http://h/http:", "https://h/http:"},
    {"case flag", "/EXAMPLE/i", "x", "http://example/", "http://x/"},
    {"no match", "/zzz/g", "x", "http://h/a", nullptr},
    // c-icap's matcher reports an empty match as none, and its own "g" loop never
    // leaves one: these must end, and rewrite nothing.
    {"empty match everywhere", "/x*/g", "Y", "http://h/abc", nullptr},
    {"start of text", "/^/g", "Y", "http://h/abc", nullptr},
    {"match then empty at end", "/a|$/g", "X", "http://h/ba", "http://h/bX"},
};

void PrintTo(const rewrite_case &c, std::ostream *os) { *os << c.expression << " " << c.replacement; }

class RewriteUrl : public ::testing::TestWithParam<rewrite_case> {};

TEST_P(RewriteUrl, GivesTheNewUrl) {
    const rewrite_case &c = GetParam();
    auto data = configure({"url-rewrite", c.expression, c.replacement});
    ASSERT_TRUE(data);
    std::string out;
    const rewrite_result r = url_rewrite::rewrite_url(*data, c.url, out);
    if (!c.want) {
        EXPECT_EQ(r, rewrite_result::no_match);
        return;
    }
    ASSERT_EQ(r, rewrite_result::rewritten);
    EXPECT_EQ(out, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteUrl, ::testing::ValuesIn(rewrite_cases),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

using span = std::pair<std::size_t, std::size_t>;

std::vector<std::vector<span>> groups_of(const std::vector<ci_regex_replace_part_t> &matches,
                                         int groups) {
    std::vector<std::vector<span>> out;
    for (const auto &m : matches) {
        std::vector<span> g;
        for (int i = 0; i < groups; ++i)
            g.emplace_back(m.matches[i].s, m.matches[i].e);
        out.push_back(g);
    }
    return out;
}

TEST(FindMatches, OffsetsCountFromTheStartOfTheUrlInTextOrder) {
    auto data = configure({"url-rewrite", "/(a)(b)/g", "x"});
    ASSERT_TRUE(data);
    std::vector<ci_regex_replace_part_t> matches;
    ASSERT_EQ(url_rewrite::find_matches(data->regex, "xababyab", true, matches),
              rewrite_result::rewritten);
    const std::vector<std::vector<span>> want = {
        {{1, 3}, {1, 2}, {2, 3}},
        {{3, 5}, {3, 4}, {4, 5}},
        {{6, 8}, {6, 7}, {7, 8}},
    };
    EXPECT_EQ(groups_of(matches, 3), want);
    ASSERT_EQ(url_rewrite::find_matches(data->regex, "xababyab", false, matches),
              rewrite_result::rewritten);
    EXPECT_EQ(groups_of(matches, 3), std::vector<std::vector<span>>(want.begin(), want.begin() + 1));
}

TEST(FindMatches, EveryCharacterMatchedStepsThroughTheWholeUrl) {
    auto data = configure({"url-rewrite", "/./g", "x"});
    ASSERT_TRUE(data);
    const std::string url(url_rewrite::match_input_max, 'q');
    std::vector<ci_regex_replace_part_t> matches;
    ASSERT_EQ(url_rewrite::find_matches(data->regex, url, true, matches), rewrite_result::rewritten);
    ASSERT_EQ(matches.size(), url.size());
    EXPECT_EQ(matches.back().matches[0].s, url.size() - 1);
    EXPECT_EQ(matches.back().matches[0].e, url.size());
}

// A backtracking group takes stack per character: on tens of thousands of characters the
// matcher would crash this process, so the URL must never reach it.
TEST(MatcherBound, LongUrlsAreNotHandedToTheMatcher) {
    auto data = configure({"url-rewrite", "/(a|b)*c/", "x"});
    ASSERT_TRUE(data);
    std::string url = "http://h/";
    while (url.size() < 60000)
        url += "ab";
    std::string out;
    EXPECT_EQ(url_rewrite::rewrite_url(*data, url, out), rewrite_result::input_too_long);

    auto plain = configure({"url-rewrite", "/z$/", "y"});
    ASSERT_TRUE(plain);
    std::string at_bound(url_rewrite::match_input_max, 'z');
    EXPECT_EQ(url_rewrite::rewrite_url(*plain, at_bound, out), rewrite_result::rewritten);
    EXPECT_EQ(out, std::string(url_rewrite::match_input_max - 1, 'z') + "y");
    at_bound += 'z';
    EXPECT_EQ(url_rewrite::rewrite_url(*plain, at_bound, out), rewrite_result::input_too_long);
}

TEST(OutputBound, NewUrlFitsTheUrlBufferOrFails) {
    const std::string url = "http://h/z";
    struct bound_case {
        std::size_t replacement_length;
        rewrite_result want;
    } cases[] = {
        {url_rewrite::url_max - (url.size() - 1), rewrite_result::rewritten},
        {url_rewrite::url_max - (url.size() - 1) + 1, rewrite_result::output_too_long},
    };
    for (const bound_case &c : cases) {
        const std::string replacement(c.replacement_length, 'r');
        auto data = configure({"url-rewrite", "/z/", replacement.c_str()});
        ASSERT_TRUE(data);
        std::string out;
        EXPECT_EQ(url_rewrite::rewrite_url(*data, url, out), c.want) << c.replacement_length;
        if (c.want == rewrite_result::rewritten) {
            EXPECT_EQ(out.size(), url_rewrite::url_max);
        }
    }

    // Growth through group references: 16 copies of each of 4,096 characters.
    auto grow = configure({"url-rewrite", "/(.)/g", "$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1"});
    ASSERT_TRUE(grow);
    std::string out;
    EXPECT_EQ(url_rewrite::rewrite_url(*grow, std::string(url_rewrite::match_input_max, 'g'), out),
              rewrite_result::output_too_long);
    EXPECT_EQ(url_rewrite::rewrite_url(*grow, std::string(url_rewrite::match_input_max - 1, 'g'), out),
              rewrite_result::rewritten);
    EXPECT_EQ(out.size(), (url_rewrite::match_input_max - 1) * 16);
}

TEST(ExpandReplacement, GroupsOutsideTheUrlAreRefused) {
    ci_regex_replace_part_t match{};
    match.matches[0] = {0, 3};
    match.matches[1] = {2, 9};   // ends past the URL
    match.matches[2] = {3, 1};   // ends before it starts
    std::string out;
    EXPECT_EQ(url_rewrite::expand_replacement("<$0>", "abcd", match, out), rewrite_result::rewritten);
    EXPECT_EQ(out, "<abc>");
    for (const char *replacement : {"$1", "$2"}) {
        out.clear();
        EXPECT_EQ(url_rewrite::expand_replacement(replacement, "abcd", match, out),
                  rewrite_result::bad_offsets)
            << replacement;
        EXPECT_EQ(out, "");
    }
}

}  // namespace
