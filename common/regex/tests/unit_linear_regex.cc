// unit_linear_regex.cc - the linear-time matcher: c-icap's "/PATTERN/FLAGS" form read as
// c-icap reads it, what RE2 refuses and why, matches with the offsets callers build on,
// hostile subjects that backtracking matchers could not finish, and sets.
#include "linear_regex.h"
#include "literal_index.h"

#include <c_icap/c-icap.h>
#include <c_icap/array.h>
#include <c_icap/ci_regex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using linear_regex::expression;
using linear_regex::expression_set;
using linear_regex::match;
using linear_regex::mib;
using linear_regex::program_pool;
using linear_regex::span;

std::unique_ptr<expression> compiled(const std::string &word, std::string *error = nullptr) {
    const auto p = linear_regex::parse(word);
    if (!p)
        return nullptr;
    return expression::compile(*p, error);
}

// PCRE's option bits as c-icap's parser returns them.
constexpr int pcre1_caseless = 0x1, pcre1_multiline = 0x2, pcre1_dotall = 0x4, pcre1_extended = 0x8,
              pcre1_anchored = 0x10, pcre1_ungreedy = 0x200;

TEST(LinearRegexParse, ReadsWordsAsCicapDoes) {
    const char *const words[] = {"/x/",    "/x/i",  "/x/m", "/x/g", "/x/s",   "/x/x",  "/x/igm", "/x/q",    "x",
                                 "/a/b/i", " /x/i", "/x",   "/x/I", "//",     "/x/ i", "/x/gg",  "/x\\/y/", "/x/ig ",
                                 "",       "/",     "/x/A", "/x/U", "/x/AUi", "/x/a",  "/x/u"};
    for (const char *w : words) {
        SCOPED_TRACE(w);
        int flags = 0, all = 0;
        char *theirs = ci_regex_parse(w, &flags, &all);
        const auto ours = linear_regex::parse(w);
        ASSERT_EQ(theirs != nullptr, ours.has_value());
        if (!theirs)
            continue;
        EXPECT_EQ(ours->pattern, theirs);
        EXPECT_EQ(ours->ignore_case, (flags & pcre1_caseless) != 0);
        EXPECT_EQ(ours->multi_line, (flags & pcre1_multiline) != 0);
        EXPECT_EQ(ours->dot_all, (flags & pcre1_dotall) != 0);
        EXPECT_EQ(ours->extended, (flags & pcre1_extended) != 0);
        EXPECT_EQ(ours->anchored, (flags & pcre1_anchored) != 0);
        EXPECT_EQ(ours->ungreedy, (flags & pcre1_ungreedy) != 0);
        EXPECT_EQ(ours->all, all == 1);
        free(theirs);
    }
}

// Each reason names what RE2 refused, and a hint in brackets only for that construct.
TEST(LinearRegexCompile, RefusedPatternsSayWhy) {
    std::string big;  // 250,000 instructions
    for (int i = 0; i < 250; ++i)
        big += "[a-z]{1000}";
    const struct {
        std::string word;
        std::string reason;
    } cases[] = {
        {"/(a)\\1/", "invalid escape sequence: \\1 (back-references are not supported)"},
        {"/(?P<n>a)(?P=n)/", "invalid perl operator: (?P (back-references are not supported)"},
        {"/a(?=b)/", "invalid perl operator: (?= (look-ahead is not supported)"},
        {"/a(?!b)/", "invalid perl operator: (?! (look-ahead is not supported)"},
        {"/(?<!a)b/", "invalid perl operator: (?< (look-behind is not supported)"},
        {"/(?<=a)b/", "invalid perl operator: (?< (look-behind is not supported)"},
        {"/(?<host>a)b/", "invalid perl operator: (?< (write named groups (?P<name>...))"},
        {"/(?>a+)b/", "invalid perl operator: (?> (atomic groups are not supported)"},
        {"/a*+b/", "bad repetition operator: *+ (possessive quantifiers are not supported)"},
        {"/a{2}+b/", "bad repetition operator: {2}+ (possessive quantifiers are not supported)"},
        {"/a**/", "bad repetition operator: **"},
        {"/(?(1)a|b)/", "invalid perl operator: (?( (conditionals are not supported)"},
        {"/(?R)/", "invalid perl operator: (?R (recursion is not supported)"},
        {"/(a)(?1)/", "invalid perl operator: (?1 (recursion is not supported)"},
        {"/(?#note)a/", "invalid perl operator: (?# (comments (?#...) are not supported)"},
        {"/(?x)a b/",
         "invalid perl operator: (?x (the flag x is not taken inside the pattern: write flags after the last /)"},
        {"/a\\Z/", "invalid escape sequence: \\Z (\\Z is not supported: write \\z)"},
        {"/\\e/", "invalid escape sequence: \\e (write \\x1b for the escape character)"},
        {"/\\cA/", "invalid escape sequence: \\c (write \\xHH for a control character)"},
        {"/a\\hb/", "invalid escape sequence: \\h (write a class such as [ \\t] for horizontal space)"},
        {"/a\\R/", "invalid escape sequence: \\R (write (\\r\\n|\\n|\\r) for a line break)"},
        // "\x3a" for the ":" of a group, which a table line would cut
        {"/(?\\x3acasino|poker)\\.example/",
         "invalid perl operator: (?\\ (" + std::string(linear_regex::colon_hint) + ")"},
        {"/a(?i\\x3ab)/", "invalid perl operator: (?i\\ (" + std::string(linear_regex::colon_hint) + ")"},
        {"/a\\Kb/", "invalid escape sequence: \\K (\\K is not supported)"},
        {"/\\Ga/", "invalid escape sequence: \\G (\\G is not supported)"},
        {"/a\\X/", "invalid escape sequence: \\X"},
        {"/a(b/", "missing ): a(b"},
        {"/a(b/i", "missing ): a(b"},
        {"/a{1001}/", "invalid repetition size: {1001}"},
        {"/^([a-z0-9-]{1,63}\\.){1,20}example\\.org\\//",
         "invalid repetition size: {1,20} (nested repeats multiply to 1260, over the limit of 1000)"},
        {"/" + big + "/", "pattern too large - compile failed (over the memory budget of 2 MiB that one expression"
                          " may take: write smaller repeat counts or fewer alternatives)"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(compiled(c.word, &error), nullptr) << c.word;
        EXPECT_EQ(error, c.reason) << c.word;
    }
    // What RE2 takes of Perl's syntax.
    for (const char *word : {"/(?P<host>[a-z]+)\\.example/", "/(?i:ab)c/", "/\\Qa.b\\E/", "/a{2,5}?/", "/[[:alpha:]]+/",
                             "/\\pL/", "/(?U)a+/"})
        EXPECT_NE(compiled(word), nullptr) << word;
}

struct search_case {
    const char *word;
    const char *subject;
    std::size_t start;
    bool found;
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // (npos, npos): took no part
};

TEST(LinearRegexSearch, OffsetsCountFromTheWholeSubject) {
    constexpr std::size_t none = std::string_view::npos;
    const search_case cases[] = {
        {"/b(c)?(d)/i", "abdxBCD", 0, true, {{1, 3}, {none, none}, {2, 3}, {none, none}}},
        {"/b(c)?(d)/i", "abdxBCD", 2, true, {{4, 7}, {5, 6}, {6, 7}}},
        {"/b(c)?(d)/i", "abdxBCD", 5, false, {}},
        {"/b/", "ab", 3, false, {}},  // start past the end
        {"/^a/", "aaa", 0, true, {{0, 1}}},
        {"/^a/", "aaa", 1, false, {}},  // "^" only at the start of the subject
        {"/b|^a/", "aaa", 1, false, {}},
        {"/^a/m", "x\na", 1, true, {{2, 3}}},
        {"/\\bb/", "ab", 1, false, {}},  // the text before the start counts
        {"/\\Bb/", "ab", 1, true, {{1, 2}}},
        {"/a$/", "aab", 0, false, {}},
        {"/x*/", "ab", 1, true, {{1, 1}}},  // empty matches count
        {"/(a)|(b)/", "b", 0, true, {{0, 1}, {none, none}, {0, 1}}},
        {"/\\xe9/i", "\xc9", 0, true, {{0, 1}}},  // bytes, Latin-1
        // "x": white space and comments outside classes do not count, escaped ones do
        {"/a b # the rest\n c/x", "xabc", 0, true, {{1, 4}}},
        {"/a\\ b/x", "ab a b", 0, true, {{3, 6}}},
        {"/a\\#b/x", "a#b", 0, true, {{0, 3}}},
        {"/[ #]b/x", "a b", 0, true, {{1, 3}}},
        {"/[]# ]x/x", "a#x", 0, true, {{1, 3}}},
        {"/[^] ]x/x", " xax", 0, true, {{2, 4}}},
        {"/[[:alpha:] ]x/x", "1 x", 0, true, {{1, 3}}},
        {"/\\Qa b\\E c/x", "a bc", 0, true, {{0, 4}}},
        {"/./s", "\n", 0, true, {{0, 1}}},
        {"/./", "\n", 0, false, {}},
        // "x" keeps what PCRE does not read as layout: "{2, 3}" is no repeat count, and "\x"
        // takes only the hex digits that follow it at once
        {"/a{2, 3}/x", "aaa a{2,3}", 0, true, {{4, 10}}},
        {"/a{2, 3}/x", "aaa", 0, false, {}},
        {"/a{2,3}/x", "aaa", 0, true, {{0, 3}}},
        {"/a{ 2}/x", "a{2}", 0, true, {{0, 4}}},
        {"/\\x 41/x", "A", 0, false, {}},
        {"/\\x 41/x", "x41", 0, false, {}},
        {"/\\x4 1/x",
         "\x04"
         "1",
         0,
         true,
         {{0, 2}}},
        {"/\\x41/x", "A", 0, true, {{0, 1}}},
        {"/\\x{41} b/x", "Ab", 0, true, {{0, 2}}},
        // "A": the match starts where the search starts
        {"/b/A", "ab", 0, false, {}},
        {"/a/A", "ab", 0, true, {{0, 1}}},
        {"/b/A", "ab", 1, true, {{1, 2}}},
        {"/b|a/A", "ab", 0, true, {{0, 1}}},
        // "U": repeats ungreedy, and greedy again with "?"
        {"/a+/U", "aaa", 0, true, {{0, 1}}},
        {"/a+?/U", "aaa", 0, true, {{0, 3}}},
        {"/<.*>/U", "<a><b>", 0, true, {{0, 3}}},
        {"/<.*>/", "<a><b>", 0, true, {{0, 6}}},
    };
    for (const search_case &c : cases) {
        SCOPED_TRACE(std::string(c.word) + " on " + c.subject + " from " + std::to_string(c.start));
        const auto e = compiled(c.word);
        ASSERT_TRUE(e);
        match m;
        ASSERT_EQ(e->search(c.subject, c.start, m), c.found);
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            EXPECT_EQ(m[g].start, c.groups[g].first) << g;
            EXPECT_EQ(m[g].end, c.groups[g].second) << g;
        }
    }
}

// The patterns of the usual forms and the nested ones that backtracking matchers could
// only stop by a limit, on subjects up to the URL buffer, on a thread with a c-icap
// worker's stack: each search gives its answer.
TEST(LinearRegexSearch, LongHostileSubjectsGiveTheirAnswer) {
    struct Case {
        const char *word;
        std::string prefix, unit, suffix;
        bool want;
    };
    const std::vector<Case> cases = {
        {"/^http:\\/\\/n4\\.example\\/(((((a|b)|d)|e)|f)*z)/", "http://n4.example/", "abdef", "z", true},
        {"/^([a-z0-9-]+\\.)*tracker\\.example\\//i", "", "a.", "tracker.example/", true},
        {"/^(?:(a)|b)*$/", "", "ab", "", true},
        {"/^(a|b)*c$/", "", "ab", "d", false},
        {"/^(a+)+$/", "", "a", "b", false},
        {"/([a-z0-9]+-?)*casino\\.example/", "", "a", ".casino.example/", true},
        {"/([a-z0-9]+-?)*casino\\.example/", "", "a", ".example/", false},
        {"/(?:a|a){0,18}b/", "", "a", "", false},
    };
    for (const Case &c : cases) {
        const auto e = compiled(c.word);
        ASSERT_TRUE(e) << c.word;
        for (const std::size_t length : {40u, 3500u, 65535u}) {
            std::string s = c.prefix;
            while (s.size() + c.unit.size() + c.suffix.size() <= length)
                s += c.unit;
            s += c.suffix;
            bool got = !c.want;
            std::thread worker([&] {
                span m;
                got = e->first(s, m);
            });
            worker.join();
            EXPECT_EQ(got, c.want) << c.word << " on " << s.size() << " characters";
        }
    }
}

TEST(LinearRegexSearch, ManyThreadsShareOneExpression) {
    const auto e = compiled("/^([a-z]+\\.)*example\\//");
    ASSERT_TRUE(e);
    std::string longest;
    while (longest.size() < 60000)
        longest += "ab.";
    longest += "example/";
    std::vector<std::thread> threads;
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            span m;
            for (int i = 0; i < 50; ++i) {
                const std::string s = (i % 5 == 0) ? longest : std::string("www.example/");
                found[t] += e->first(s, m);
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (const int f : found)
        EXPECT_EQ(f, 50);
}

// Which expressions can match a prefix of a text where they match nowhere in the text,
// and whether a match ends at the end.
TEST(LinearRegexEnds, WhatLooksPastTheEnd) {
    const struct {
        const char *word;
        bool looks;
        const char *subject;
        bool at_end;
    } cases[] = {
        {"/casino/", false, "a/casino", true},
        {"/\\.(exe|zip)$/i", true, "a/b.ZIP", true},
        {"/\\.(exe|zip)$/i", true, "a/b.zip/c", false},
        {"/\\bcasino\\b/", true, "a/casino", true},
        {"/\\bcasino\\b/", true, "a/casinos", false},
        {"/x\\Bcasino/", true, "xcasino", true},
        {"/[$]/", false, "a", true},
        {"/a\\z/", true, "ba", true},
        {"/(a|$)/", true, "b", true},  // an empty match at the end
        {"/\\Qa$/", false, "a$", true},
    };
    for (const auto &c : cases) {
        const auto e = compiled(c.word);
        ASSERT_TRUE(e) << c.word;
        EXPECT_EQ(e->looks_past_its_end(), c.looks) << c.word;
        if (c.looks) {
            EXPECT_EQ(e->may_end_at_end(c.subject), c.at_end) << c.word << " on " << c.subject;
        }
    }
}

// Which expressions can match a suffix of a text where they match nowhere in the text.
TEST(LinearRegexEnds, WhatLooksBeforeTheStart) {
    const struct {
        const char *word;
        bool looks;
    } cases[] = {
        {"/casino/", false}, {"/^a/", true},      {"/a|^b/", true},  {"/\\Aa/", true}, {"/\\bx/", true},
        {"/x\\B/", true},    {"/[\\^]a/", false}, {"/\\^a/", false}, {"/a/A", true},   {"/a$/", false},
    };
    for (const auto &c : cases) {
        const auto e = compiled(c.word);
        ASSERT_TRUE(e) << c.word;
        EXPECT_EQ(e->looks_before_its_start(), c.looks) << c.word;
    }
}

// Windowed expressions are searched from their literal; every answer is the one of a
// plain search, over random texts made of the pieces that matter.
TEST(LinearRegexWindowed, SearchFromTheLiteralAgreesWithAPlainOne) {
    const struct {
        const char *word;
        bool windowed;
    } forms[] = {
        {"/(sex|porn|xxx)[^\\/]{0,30}(chat|live|cam)/", true},
        {"/(sex|porn|xxx)[^\\/]{0,30}(chat|live|cam)/i", true},
        {"/x[a-z]{1,20}y5/", true},
        {"/x[a-z]{1,20}y5$/", true},
        {"/\\bsex[^\\/]{0,20}(chat|cam)\\b/", true},
        {"/(cam|came)[a-z]{0,16}x?/", false},  // a set holds "(cam|came)" alone
        {"/\\b(sex|porn|xxx5)[^\\/]{0,15}(chat|live|cam5)\\b/", true},
        {"/(sex|porn|xxx5).{0,10}(chat|live|cam5)/i", true},
        {"/(sex|porn|xxx5)[a-z0-9]{0,12}(chat|live|cam5)/i", true},
        {"/[0-9]{0,20}aba[0-9]/", true},
        {"/[a-z]{2,20}\\.(chat|cam)[0-9]?/", true},
        {"/(?i:SEX)[a-z]{0,16}(?:live)/", true},
        {"/[^\\/]{0,30}chat/", true},
        {"/^x[a-z]{1,900}y/", false},
        {"/x[a-z]{1,900}y/A", false},
        {"/(sex)[^\\/]{0,3}(chat)/", false},
    };
    const char *const pieces[] = {"sex", "SEX", "porn", "chat", "cam", "came", "live", "x",
                                  "y5",  "a",   "q",    "/",    ".",   "5",    "aba",  "1"};
    std::mt19937 rng(7);
    for (const auto &f : forms) {
        const auto e = compiled(f.word);
        ASSERT_TRUE(e) << f.word;
        EXPECT_EQ(e->windowed(), f.windowed) << f.word;
        int found = 0;
        for (int i = 0; i < 5000; ++i) {
            std::string text;
            const int n = static_cast<int>(rng() % 14);
            for (int k = 0; k < n; ++k)
                text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
            span m;
            const bool plain = e->first(text, m);
            ASSERT_EQ(e->matches(text), plain) << f.word << " on " << text;
            ASSERT_EQ(e->first_not_empty(text), plain && m.end > m.start) << f.word << " on " << text;
            found += plain;
        }
        EXPECT_GT(found, 10) << f.word;  // the texts reach the matches
    }
    // A literal that overlaps itself: the place after "ab" of the first "aba" is the one.
    const auto overlap = compiled("/[0-9]{0,20}aba[0-9]/");
    ASSERT_TRUE(overlap && overlap->windowed() && overlap->split());
    EXPECT_TRUE(overlap->matches("s/ababa1"));
    EXPECT_FALSE(overlap->matches("s/ababa"));
}

// The members of a set for the expressions of `words`.
std::vector<expression_set::member> members_of(const std::vector<std::string> &words) {
    std::vector<expression_set::member> members;
    for (const std::string &w : words) {
        const auto e = compiled(w);
        EXPECT_TRUE(e) << w;
        if (e)
            members.push_back({e->set_form(), e->program_size()});
    }
    return members;
}

// A set holds the head of each pattern: up to its first unbounded repeat after a piece
// that cannot match empty, without its tail of pieces that can.  Where the pattern matches,
// so does its head, and the set's DFA keeps no thread running on for each expression whose
// head a text held.
TEST(LinearRegexSet, FormsAreTheHeadsOfThePatterns) {
    const struct {
        const char *word;
        const char *form;
    } cases[] = {
        {"/(^|\\.)ads\\..*$/", "(^|\\.)ads\\."},
        {"/\\/cgi-bin\\/.*\\.pl$/", "\\/cgi-bin\\/"},
        {"/.*casino.*\\.php/i", "(?i).*casino"},
        {"/x[a-z]+y/", "x"},
        {"/\\bslots\\b/i", "(?i)\\bslots"},
        {"/casino(\\/|$)?/", "casino"},
        {"/^a.*$/A", "\\A(?:^a)"},
        {"/^([a-z0-9-]+\\.)*tracker\\.example\\//i", "(?i)^([a-z0-9-]+\\.)*tracker\\.example\\/"},
        {"/(a.*)$/", "(a.*)"},
        {"/a$|b.*/", "a$|b.*"},
        {"/x*$/", "x*$"},
    };
    for (const auto &c : cases) {
        const auto e = compiled(c.word);
        ASSERT_TRUE(e) << c.word;
        EXPECT_EQ(e->set_form(), c.form) << c.word;
    }
    // The relaxed form keeps its repeats: its earliest end is the expression's.
    const auto cgi = compiled("/\\/cgi-bin\\/.*\\.pl$/");
    EXPECT_EQ(cgi->relaxed_form(), "\\/cgi-bin\\/.*\\.pl");
    EXPECT_EQ(cgi->relaxed_set_form(), "\\/cgi-bin\\/");
}

TEST(LinearRegexSet, CandidatesInOrderEmptyMatchesIncluded) {
    const auto members = members_of({"/zzz/", "/b$/", "/x*/", "/^A/i", "/a.c/s"});
    const auto set = expression_set::compile(members);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 5u);
    const struct {
        const char *subject;
        std::vector<int> want;
    } cases[] = {
        {"a\nc b", {1, 2, 3, 4}},
        {"ba", {1, 2}},  // /b$/ is held as "b"
        {"zzzab", {0, 1, 2}},
        {"", {2}},
    };
    std::vector<int> got;
    for (const auto &c : cases) {
        ASSERT_TRUE(set->candidates(c.subject, got)) << c.subject;
        EXPECT_EQ(got, c.want) << c.subject;
    }
    const auto empty = expression_set::compile(std::vector<expression_set::member>{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->candidates("abc", got));
    EXPECT_TRUE(got.empty());
}

// A pool gives every program what it needs to compile, whatever its room, and then the
// room: sets first, then the other programs in the order added, each what it can use while
// room is left.  A set answers with all the room it can use, some and none, and so does an
// expression; fit() again gives the room out anew.
TEST(LinearRegexSet, RoomIsGivenOutNeverRefused) {
    std::vector<std::string> words;
    for (int i = 0; i < 1000; ++i)
        words.push_back("/^([a-z0-9-]+\\.)*site" + std::to_string(i) + "\\.example(\\/|$)/i");
    const auto members = members_of(words);
    const std::string hit = "a.b.site777.example/x", miss = "a.b.site1777.example/x";
    for (const double share : {1.2, 1.0, 0.3, 0.0}) {
        program_pool pool;
        std::string error;
        const auto set = expression_set::compile(members, pool, &error);
        ASSERT_NE(set, nullptr) << error;
        const auto room = static_cast<std::int64_t>(share * static_cast<double>(pool.wanted()));
        pool.fit(room);
        EXPECT_EQ(pool.room(), std::min(room, pool.wanted())) << share;
        EXPECT_EQ(pool.short_of_room(), share >= 1 ? 0u : 1u) << share;
        std::vector<int> got;
        ASSERT_TRUE(set->candidates(hit, got)) << share;
        EXPECT_EQ(got, std::vector<int>{777}) << share;
        ASSERT_TRUE(set->candidates(miss, got)) << share;
        EXPECT_TRUE(got.empty()) << share;
    }
    program_pool pool;
    const auto e =
        expression::compile(*linear_regex::parse("/(sex|porn)[^\\/]{0,3}(chat|cam)$/"), pool, linear_regex::use::table);
    const auto plain =
        expression::compile(*linear_regex::parse("/\\bcasino\\.example\\b/i"), pool, linear_regex::use::table);
    ASSERT_TRUE(e && plain);
    for (const std::int64_t room : {pool.wanted(), std::int64_t{0}, pool.wanted() / 3}) {
        pool.fit(room);
        EXPECT_LE(pool.room(), room);
        EXPECT_EQ(pool.short_of_room() == 0, room == pool.wanted());
        EXPECT_TRUE(e->matches("x/sexy/pornxcam"));
        EXPECT_FALSE(e->matches("x/sexy/pornxcam/"));
        EXPECT_TRUE(e->may_end_at_end("pornxcam"));
        EXPECT_TRUE(plain->matches("www.CASINO.example/x"));
        EXPECT_FALSE(plain->matches("www.casino.examplex/x"));
    }
}

// The index reports every place of every literal, those inside others and overlapping
// ones included ("he" in "she", "his" and "hers"), folded ones in either case and exact
// ones as written, as a plain search of each finds them; and find_literal agrees.
// The texts a search's every match holds: runs of literal characters and groups of literal
// alternatives at the top, also inside groups that every match holds once; nothing from a
// piece that may be left out or repeated, and no text under three characters.
TEST(LinearRegexHeld, TextsEveryMatchHolds) {
    using held = std::vector<std::vector<std::string>>;
    const struct {
        const char *word;
        held want;
    } cases[] = {
        {"/^(https?:\\/\\/([a-z0-9-]+\\.)*site12\\.[a-z.]+\\/search\\?)(.*)$/i",
         {{"/search?"}, {"://"}, {"http"}, {"site12."}}},
        {"/porn12/", {{"porn12"}}},
        {"/(abc)?def(ghi|jkl)x(mno(pqr)+)/", {{"def"}, {"ghi", "jkl"}, {"mno"}}},
        {"/(foo)(bar)?baz/", {{"baz"}, {"foo"}}},
        {"/(ab(c|d)efg)/", {{"efg"}}},
        {"/(zz(yy)xxx)+www/", {{"www"}}},
        {"/(abcd|efgh)/", {{"abcd", "efgh"}}},
        {"/(abcd|x(efgh))/", {}},
        {"/abcd|efgh/", {}},
        {"/zz(?:abc[)]defg)/", {{"abc"}, {"defg"}}},
        {"/zz(?:abc[^]]defg)/", {{"abc"}, {"defg"}}},
        {"/(?P<n>host\\.example)/", {{"host.example"}}},
        {"/(?i:abcd)/", {}},
        {"/ABCdef/i", {{"abcdef"}}},
        {"/x(yz(abc|d)ee)w/", {}},
        {"/a\\Q(bc)\\Edef/", {{"a(bc)def"}}},
        {"/a b c d # the word/x", {{"abcd"}}},
    };
    for (const auto &c : cases) {
        const auto p = linear_regex::parse(c.word);
        ASSERT_TRUE(p) << c.word;
        program_pool pool;
        std::string why;
        const auto e = expression::compile(*p, pool, linear_regex::use::search, &why);
        ASSERT_TRUE(e) << c.word << ": " << why;
        EXPECT_EQ(e->held_literals(), c.want) << c.word;
    }
}

TEST(LiteralIndex, FindsEveryPlaceOfEveryLiteral) {
    const struct {
        const char *text;
        bool fold;
    } literals[] = {{"he", false},  {"she", false}, {"his", true},  {"hers", false}, {"e", false},
                    {"abab", true}, {"bab", false}, {"HeR", false}, {"x.y", true},   {"\x80z", false}};
    linear_regex::literal_index index;
    for (std::uint32_t k = 0; k < sizeof literals / sizeof *literals; ++k)
        index.add(literals[k].text, k, literals[k].fold);
    index.build();
    const char *const pieces[] = {"h", "e", "s", "r", "i", "a", "b", "H", "E", "S", "x", ".", "y", "X", "\x80", "z"};
    std::mt19937 rng(5);
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        for (unsigned k = rng() % 20; k > 0; --k)
            text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        std::vector<std::pair<std::uint32_t, std::size_t>> got, want;
        index.search(text, [&](std::uint32_t id, std::size_t at, std::size_t length) {
            EXPECT_EQ(length, std::strlen(literals[id].text));
            got.emplace_back(id, at);
        });
        for (std::uint32_t k = 0; k < sizeof literals / sizeof *literals; ++k) {
            std::string lower = literals[k].text;
            if (literals[k].fold)
                for (char &c : lower)
                    c = static_cast<char>(linear_regex::literal_index::fold(static_cast<unsigned char>(c)));
            for (std::size_t at = linear_regex::find_literal(text, lower, 0, literals[k].fold); at != std::string::npos;
                 at = linear_regex::find_literal(text, lower, at + 1, literals[k].fold)) {
                want.emplace_back(k, at);
                std::string seen = text.substr(at, lower.size());
                if (literals[k].fold)
                    for (char &c : seen)
                        c = static_cast<char>(linear_regex::literal_index::fold(static_cast<unsigned char>(c)));
                EXPECT_EQ(seen, lower) << text;
            }
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got, want) << text;
    }
}

}  // namespace
