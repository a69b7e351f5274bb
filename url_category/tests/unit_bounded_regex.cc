// unit_bounded_regex.cc - the bounded matcher: c-icap's "/PATTERN/FLAGS" form read as c-icap
// reads it, matches with the offsets callers build on, and long hostile subjects that end
// in a result, never in a crash.
#include "bounded_regex.h"

#include <c_icap/c-icap.h>
#include <c_icap/array.h>
#include <c_icap/ci_regex.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using bounded_regex::expression;
using bounded_regex::match;
using bounded_regex::result;

// Returns null when the word does not parse and also when compile refuses the pattern, so each
// caller's ASSERT_TRUE covers both failures.
std::unique_ptr<expression> compiled(const std::string &word) {
    const auto p = bounded_regex::parse(word);
    if (!p)
        return nullptr;
    return expression::compile(*p);
}

// PCRE's option bits as c-icap's parser returns them.
constexpr int pcre1_caseless = 0x1, pcre1_multiline = 0x2, pcre1_dotall = 0x4,
              pcre1_extended = 0x8;

// Each word goes through both ci_regex_parse and bounded_regex::parse. The two must agree on
// whether the word is accepted, and where both accept it, on the pattern text and every flag.
TEST(BoundedRegexParse, ReadsWordsAsCicapDoes) {
    // The list mixes well-formed and malformed words on purpose; the test only needs both parsers
    // to agree on each one, whichever way that goes.
    const char *const words[] = {"/x/",    "/x/i",   "/x/m",      "/x/g",    "/x/s",
                                 "/x/x",   "/x/igm", "/x/q",      "x",       "/a/b/i",
                                 " /x/i",  "/x",     "/x/I",      "//",      "/x/ i",
                                 "/x/gg",  "/x\\/y/", "/x/ig ",   "",        "/"};
    for (const char *w : words) {
        SCOPED_TRACE(w);
        int flags = 0, all = 0;
        char *theirs = ci_regex_parse(w, &flags, &all);
        const auto ours = bounded_regex::parse(w);
        // When c-icap refuses a word there are no fields to compare, so the loop moves on after
        // checking that ours refused it too.
        ASSERT_EQ(theirs != nullptr, ours.has_value());
        if (!theirs)
            continue;
        EXPECT_EQ(ours->pattern, theirs);
        EXPECT_EQ(ours->ignore_case, (flags & pcre1_caseless) != 0);
        EXPECT_EQ(ours->multi_line, (flags & pcre1_multiline) != 0);
        EXPECT_EQ(ours->dot_all, (flags & pcre1_dotall) != 0);
        EXPECT_EQ(ours->extended, (flags & pcre1_extended) != 0);
        // c-icap reports this flag through its third out-parameter, and only a value of exactly 1
        // counts as set.
        EXPECT_EQ(ours->all, all == 1);
        // ci_regex_parse hands back heap memory, which is released with free.
        free(theirs);
    }
}

TEST(BoundedRegexCompile, RefusedPatternsSayWhy) {
    std::string error;
    const auto p = bounded_regex::parse("/a(b/");
    ASSERT_TRUE(p);
    // A refused pattern gives null and fills the error string, and the text names the offset where
    // compiling failed.
    EXPECT_EQ(expression::compile(*p, &error), nullptr);
    EXPECT_NE(error.find("offset"), std::string::npos) << error;
}

// Offsets are indexes into the whole subject, not into the part after the start. From 0 the match
// is "bd" at 1..3, group 1 is unset and group 2 starts at 2. From 2 it is "BCD" at 4..7, with
// group 1 at 5..6. From 5 only "CD" is left, with no b, so there is none.
TEST(BoundedRegexSearch, OffsetsCountFromTheWholeSubject) {
    const auto e = compiled("/b(c)?(d)/i");
    ASSERT_TRUE(e);
    match m;
    ASSERT_EQ(e->search("abdxBCD", 0, m), result::found);
    EXPECT_EQ(m[0].start, 1u);
    EXPECT_EQ(m[0].end, 3u);
    EXPECT_FALSE(m[1].set());  // took no part
    EXPECT_EQ(m[2].start, 2u);
    ASSERT_EQ(e->search("abdxBCD", 2, m), result::found);
    EXPECT_EQ(m[0].start, 4u);
    EXPECT_EQ(m[1].start, 5u);
    EXPECT_EQ(m[1].end, 6u);
    EXPECT_FALSE(m[3].set());  // beyond the pattern's groups
    EXPECT_EQ(e->search("abdxBCD", 5, m), result::none);
    // A start past the end ("ab" has length 2) gives none, not a failure.
    EXPECT_EQ(e->search("ab", 3, m), result::none);  // start past the end
}

// A start offset of 1 does not make "^" match there, because the subject is still the whole
// string.
TEST(BoundedRegexSearch, CaretHoldsOnlyAtTheStartOfTheSubject) {
    const auto e = compiled("/^a/");
    ASSERT_TRUE(e);
    match m;
    EXPECT_EQ(e->search("aaa", 0, m), result::found);
    EXPECT_EQ(e->search("aaa", 1, m), result::none);
}

TEST(BoundedRegexSearch, EmptyMatchesAndTheStepAfterThem) {
    const auto e = compiled("/x*/");
    ASSERT_TRUE(e);
    match m;
    ASSERT_EQ(e->search("ab", 1, m), result::found);
    EXPECT_EQ(m[0].start, 1u);
    EXPECT_EQ(m[0].end, 1u);
    // With not_empty_at_start the empty match at 1 is refused, so the search moves on to the empty
    // match at 2. A caller stepping through matches needs this to get past an empty match instead
    // of finding it again.
    ASSERT_EQ(e->search("ab", 1, m, {.not_empty_at_start = true}), result::found);
    EXPECT_EQ(m[0].start, 2u);  // the next empty match, one further
    const auto x = compiled("/x/");
    ASSERT_TRUE(x);
    // Anchored means the match must begin at the start offset: at 0 the character is 'a', and at 1
    // it is the x.
    EXPECT_EQ(x->search("axb", 0, m, {.anchored = true}), result::none);
    EXPECT_EQ(x->search("axb", 1, m, {.anchored = true}), result::found);
}

// Patterns of the usual forms on subjects up to the URL buffer, on a thread with the
// 8 MB stack of a c-icap worker: each search ends with a result.
TEST(BoundedRegexLimits, LongSubjectsEndInAResult) {
    struct Case {
        const char *word;
        std::string prefix, unit, suffix;
        result want;
    };
    const std::vector<Case> cases = {
        {"/^http:\\/\\/n4\\.example\\/(((((a|b)|d)|e)|f)*z)/", "http://n4.example/", "abdef", "z",
         result::found},
        {"/^http:\\/\\/n4\\.example\\/((((((((((a|b)|d)|e)|f)|g)|h)|i)|j)|k)*z)/",
         "http://n4.example/", "abdef", "z", result::found},
        {"/^([a-z0-9-]+\\.)*tracker\\.example\\//i", "", "a.", "tracker.example/", result::found},
        {"/^(?:(a)|b)*$/", "", "ab", "", result::found},
        {"/^(a|b)*c$/", "", "ab", "d", result::none},
    };
    for (const Case &c : cases) {
        const auto e = compiled(c.word);
        ASSERT_TRUE(e) << c.word;
        for (const std::size_t length : {3500u, 20000u, 60000u, 65535u}) {
            std::string s = c.prefix;
            // Units are added while another unit plus the suffix still fits, so the subject never
            // exceeds the target length. For example, the 18-character prefix, 5-character units
            // and 1-character suffix stay within 3500.
            while (s.size() + c.unit.size() + c.suffix.size() <= length)
                s += c.unit;
            s += c.suffix;
            // Starts as failed, so a search that never assigns a result cannot pass as found or
            // none.
            result got = result::failed;
            std::thread worker([&] {
                match m;
                got = e->search(s, 0, m);
            });
            worker.join();
            EXPECT_EQ(got, c.want) << c.word << " on " << s.size() << " characters";
        }
    }
}

// The nested quantifier on 40 a's followed by "b" backtracks exponentially, so the search must
// stop with limit rather than run on. After that stop, no offsets are reported.
TEST(BoundedRegexLimits, RunawayBacktrackingStopsAtTheLimit) {
    const auto e = compiled("/^(a+)+$/");
    ASSERT_TRUE(e);
    const std::string s = std::string(40, 'a') + "b";
    match m;
    EXPECT_EQ(e->search(s, 0, m), result::limit);
    EXPECT_FALSE(m[0].set());
    // The thread's scratch is fit for the next search.
    EXPECT_EQ(e->search("aaa", 0, m), result::found);
    EXPECT_STREQ(bounded_regex::describe(result::limit), "match limit reached");
}

TEST(BoundedRegexLimits, ManyThreadsShareOneExpression) {
    const auto e = compiled("/^([a-z]+\\.)*example\\//");
    ASSERT_TRUE(e);
    // "ab." is repeated 20000 times (60000 characters) before "example/" is added.
    std::string longest;
    while (longest.size() < 60000)
        longest += "ab.";
    longest += "example/";
    std::vector<std::thread> threads;
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            match m;
            for (int i = 0; i < 50; ++i) {
                // Every fifth search uses the long subject, so 10 of each thread's 50 searches are
                // long ones.
                const std::string &s = (i % 5 == 0) ? longest : std::string("www.example/");
                // Each thread adds only to its own slot of found, so the counts need no lock.
                found[t] += e->search(s, 0, m) == result::found;
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (const int f : found)
        EXPECT_EQ(f, 50);
}

}  // namespace
