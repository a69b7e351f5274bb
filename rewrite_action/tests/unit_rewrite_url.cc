// unit_rewrite_url.cc - the match loop (as Perl's s///g walks a text), the new URL, and
// long hostile URLs that a backtracking matcher could only stop by a limit.
#include "rewrite_test_env.h"

#include <thread>
#include <utility>

using rewrite_test::configure;
using url_rewrite::rewrite_result;

namespace {

struct rewrite_case {
    const char *name;
    const char *expression;
    const char *replacement;
    const char *url;
    const char *want;  // null: nothing is rewritten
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
    // Empty matches count, as in Perl: after one the next match is non-empty at the same
    // place or starts one character on.  (c-icap 0.5.10 reported empty matches as none.)
    {"empty match first", "/x*/", "Y", "http://h/abc", "Yhttp://h/abc"},
    {"empty match everywhere", "/x*/g", "Y", "http://h/abc", "YhYtYtYpY:Y/Y/YhY/YaYbYcY"},
    {"start of text", "/^/g", "Y", "http://h/abc", "Yhttp://h/abc"},
    {"match then empty at end", "/a|$/g", "X", "http://h/ba", "http://h/bXX"},
    // The one step where Perl goes further: after an empty match it looks for a non-empty
    // one at the same place ("-----b-"); RE2 cannot, so the search moves on.
    {"lazy empty then the next place", "/a*?/g", "-", "http://h/aab", "-h-t-t-p-:-/-/-h-/-a-a-b-"},
    {"word boundaries", "/\\b/g", "|", "http://h.x/a-b", "|http|://|h|.|x|/|a|-|b|"},
    // Every search sees the whole URL: "^" is its start, "\B" sees the text before the
    // previous match's end.  (c-icap 0.5.10's rest-of-text loop did not.)
    {"caret only at the start", "/^./g", "X", "http://h/", "Xttp://h/"},
    {"boundary after the previous match", "/\\Bb/g", "X", "http://h/bbb", "http://h/bXX"},
    // Each group as it matched.  (c-icap 0.5.10 gave every group after an empty one as empty.)
    {"group after an empty group", "/(a*)(b)/", "[$1][$2]", "http://h/b", "http://h/[][b]"},
    {"group after one that took no part", "/(x)(z)?(a)/", "[$1][$2][$3]", "http://h/xay", "http://h/[x][][a]y"},
    // Every reference from $1 to $9, each group its own: the last ones are no less asked for.
    {"nine groups backwards", "/(a)(b)(c)(d)(e)(f)(g)(h)(i)/", "$9$8$7$6$5$4$3$2$1", "http://h/abcdefghi",
     "http://h/ihgfedcba"},
    {"ninth group of ten", "/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)/", "<$9>", "http://h/abcdefghij", "http://h/<i>"},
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

INSTANTIATE_TEST_SUITE_P(Cases, RewriteUrl, ::testing::ValuesIn(rewrite_cases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

using span = std::pair<std::size_t, std::size_t>;

// Every match the loop gives, with the first `groups` groups; (npos, npos) for a group
// that took no part.
std::vector<std::vector<span>> steps_of(const url_rewrite_data &d, std::string_view url, bool all, int groups,
                                        url_rewrite::step *end = nullptr) {
    url_rewrite::match_steps steps(*d.regex, url, all);
    std::vector<std::vector<span>> out;
    linear_regex::match m;
    url_rewrite::step r;
    while ((r = steps.next(m)) == url_rewrite::step::found) {
        std::vector<span> g;
        for (int i = 0; i < groups; ++i)
            g.emplace_back(m[i].start, m[i].end);
        out.push_back(g);
    }
    if (end)
        *end = r;
    EXPECT_NE(steps.next(m), url_rewrite::step::found) << "the loop gives nothing after its end";
    return out;
}

TEST(MatchSteps, OffsetsCountFromTheStartOfTheUrlInTextOrder) {
    auto data = configure({"url-rewrite", "/(a)(b)/g", "x"});
    ASSERT_TRUE(data);
    const std::vector<std::vector<span>> want = {
        {{1, 3}, {1, 2}, {2, 3}},
        {{3, 5}, {3, 4}, {4, 5}},
        {{6, 8}, {6, 7}, {7, 8}},
    };
    EXPECT_EQ(steps_of(*data, "xababyab", true, 3), want);
    EXPECT_EQ(steps_of(*data, "xababyab", false, 3), std::vector<std::vector<span>>(want.begin(), want.begin() + 1));
}

TEST(MatchSteps, EmptyMatchesStepOnByOneCharacter) {
    auto data = configure({"url-rewrite", "/x*/g", "x"});
    ASSERT_TRUE(data);
    const std::vector<std::vector<span>> want = {{{0, 0}}, {{1, 2}}, {{2, 2}}, {{3, 3}}};
    EXPECT_EQ(steps_of(*data, "axb", true, 1), want);
    EXPECT_EQ(steps_of(*data, "", true, 1), (std::vector<std::vector<span>>{{{0, 0}}}));
}

TEST(MatchSteps, EveryCharacterMatchedStepsThroughTheWholeUrl) {
    auto data = configure({"url-rewrite", "/./g", "x"});
    ASSERT_TRUE(data);
    const std::string url(url_rewrite::url_max, 'q');
    const auto found = steps_of(*data, url, true, 1);
    ASSERT_EQ(found.size(), url.size());
    EXPECT_EQ(found.back()[0], span(url.size() - 1, url.size()));
}

// The patterns that ran c-icap's matcher out of a worker's stack or a backtracking one
// into its limits, on URLs up to the URL buffer, each on a thread of its own as in c-icap:
// each gives its answer.
TEST(HostileUrls, LongUrlsGiveTheirAnswer) {
    struct limit_case {
        const char *expression;
        std::string unit;
        std::string suffix;
        rewrite_result want;
    } cases[] = {
        {"/^http:\\/\\/n4\\.example\\/(((((a|b)|d)|e)|f)*z)/", "abdef", "z", rewrite_result::rewritten},
        {"/^http:\\/\\/n4\\.example\\/((((((((((a|b)|d)|e)|f)|g)|h)|i)|j)|k)*z)/", "abdefghijk", "z",
         rewrite_result::rewritten},
        {"/^http:\\/\\/n4\\.example\\/((a|b)*z)/g", "ab", "z", rewrite_result::rewritten},
        {"/^http:\\/\\/n4\\.example\\/(a+)+$/", "a", "!", rewrite_result::no_match},
        {"/^http:\\/\\/n4\\.example\\/(a+)+$/", "a", "", rewrite_result::rewritten},
    };
    for (const limit_case &c : cases) {
        auto data = configure({"url-rewrite", c.expression, "http://x.example/$1"});
        ASSERT_TRUE(data) << c.expression;
        for (const std::size_t length : {3500u, 20000u, 60000u, 65535u}) {
            std::string url = "http://n4.example/";
            while (url.size() + c.unit.size() + c.suffix.size() <= length)
                url += c.unit;
            url += c.suffix;
            std::string out;
            rewrite_result got = rewrite_result::no_match;
            std::thread worker([&] { got = url_rewrite::rewrite_url(*data, url, out); });
            worker.join();
            EXPECT_EQ(got, c.want) << c.expression << " on " << url.size() << " characters";
            if (c.want == rewrite_result::rewritten) {
                EXPECT_EQ(out, "http://x.example/" + url.substr(18)) << url.size();
            }
        }
    }
}

// Later searches of the "g" loop over a nested group give their answer too.
TEST(HostileUrls, LaterSearchesOfTheLoopGiveTheirAnswer) {
    auto data = configure({"url-rewrite", "/x|(a+)+$/g", "y"});
    ASSERT_TRUE(data);
    std::string out;
    const std::string as(40, 'a');
    EXPECT_EQ(url_rewrite::rewrite_url(*data, "http://h/x" + as + "!", out), rewrite_result::rewritten);
    EXPECT_EQ(out, "http://h/y" + as + "!");
    EXPECT_EQ(url_rewrite::rewrite_url(*data, "http://h/x" + as, out), rewrite_result::rewritten);
    EXPECT_EQ(out, "http://h/yy");
    // A bounded repeat of an ambiguous group before every character of a long URL: each
    // character is its own match and comes back as it was.
    auto every = configure({"url-rewrite", "/(?:a|a){0,18}b|./g", "$0"});
    ASSERT_TRUE(every);
    const std::string url = "http://h/" + std::string(65000, 'a');
    CI_DEBUG_LEVEL = 1;  // each match logs the rest of the url above level 8
    EXPECT_EQ(url_rewrite::rewrite_url(*every, url, out), rewrite_result::rewritten);
    CI_DEBUG_LEVEL = 10;
    EXPECT_EQ(out, url);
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
    EXPECT_EQ(url_rewrite::rewrite_url(*grow, std::string(4096, 'g'), out), rewrite_result::output_too_long);
    EXPECT_EQ(url_rewrite::rewrite_url(*grow, std::string(4095, 'g'), out), rewrite_result::rewritten);
    EXPECT_EQ(out.size(), 4095u * 16);
}

TEST(ExpandReplacement, GroupsOutsideTheUrlAreRefused) {
    linear_regex::match match{};
    match[0] = {0, 3};
    match[1] = {2, 9};  // ends past the URL
    match[2] = {3, 1};  // ends before it starts
    std::string out;
    EXPECT_EQ(url_rewrite::expand_replacement("<$0|$3>", "abcd", match, out), rewrite_result::rewritten);
    EXPECT_EQ(out, "<abc|>");  // group 3 took no part
    for (const char *replacement : {"$1", "$2"}) {
        out.clear();
        EXPECT_EQ(url_rewrite::expand_replacement(replacement, "abcd", match, out), rewrite_result::bad_offsets)
            << replacement;
        EXPECT_EQ(out, "");
    }
}

}  // namespace
