// unit_regex_table.cc - the service's own regex: tables: each file is read as c-icap's
// own regex: table reads it (both are opened on the same files and asked the same keys),
// the set and the one-by-one search give the same answers, and the prefixes of a walk
// that are not scanned could not have matched.
#include "actions.h"
#include "lookup_db.h"
#include "lookup_table.h"
#include "regex_table.h"
#include "unit_support.h"

#include <c_icap/lookup_table.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// What a search gives: not found, or found with its values (none: no ":" on the line).
struct Found {
    bool found = false;
    bool has_values = false;
    std::vector<std::string> values;
    bool operator==(const Found &o) const
    {
        return found == o.found && has_values == o.has_values && values == o.values;
    }
};
std::ostream &operator<<(std::ostream &os, const Found &f)
{
    if (!f.found)
        return os << "not found";
    os << "found";
    if (!f.has_values)
        return os << " without values";
    for (const auto &v : f.values)
        os << " [" << v << "]";
    return os;
}

Found found_of(int hit, char **values)
{
    Found f;
    f.found = hit != 0;
    f.has_values = values != nullptr;
    for (char **v = values; v && *v; ++v)
        f.values.emplace_back(*v);
    return f;
}

class RegexTables : public unit::TableFileTest {
protected:
    // Opens the file both ways; both open or neither does, and every key gives the same.
    void same_as_cicap(const std::string &text, const std::vector<std::string> &keys, bool opens = true)
    {
        const std::string spec = "regex:" + file(text);
        struct ci_lookup_table *theirs = nullptr;
        {
            unit::LogCapture quiet(0);
            unit::CicapOwnLeaks leaks;  // c-icap keeps what it read of a table it failed to open
            theirs = ci_lookup_table_create(spec.c_str());
            ASSERT_NE(theirs, nullptr);
            if (!ci_lookup_table_open(theirs)) {
                ci_lookup_table_destroy(theirs);
                theirs = nullptr;
            }
        }
        struct regex_table *ours = nullptr;
        {
            unit::LogCapture quiet(0);
            ours = regex_table_open(spec.c_str());
        }
        ASSERT_EQ(theirs != nullptr, opens) << text;
        ASSERT_EQ(ours != nullptr, opens) << text;
        if (!opens)
            return;
        for (const auto &key : keys) {
            char **tv = nullptr;
            const bool theirs_hit = ci_lookup_table_search(theirs, key.c_str(), &tv) != nullptr;
            const Found t = found_of(theirs_hit, tv);
            if (tv)
                ci_lookup_table_release_result(theirs, reinterpret_cast<void **>(tv));
            char **ov = nullptr;
            regex_search state;
            const int ours_hit = regex_table_find(ours, key.c_str(), key.size(), state, false, &ov);
            const Found o = found_of(ours_hit, ov);
            EXPECT_EQ(o, t) << "key '" << key << "' in:\n" << text;
        }
        ci_lookup_table_destroy(theirs);
        regex_table_close(ours);
    }
};

TEST_F(RegexTables, ReadLikeCicap)
{
    same_as_cicap("# a comment\n"
                  "/^ads\\./i: ads:40, news\n"
                  "   \n"
                  "\t\n"
                  "\n"
                  "/tracker\\.example/\n"
                  "/^(a)(b)$/: g1 , g2,  g3  \n"
                  "/dup/: first\n"
                  "/dup/: second\n"
                  "#/commented/: c\n"
                  "   # indented comment\n"
                  "\t# tabbed comment\n"
                  "  /lead/: lead\n"
                  "\t/tab/:\tv1\t,\tv2\t\n"
                  "/sp ace/: space\n"
                  "/cas/I: case flag ignored\n"
                  "/def/ i: blank before the flag\n"
                  "/empty/:\n"
                  "/novals/\n"
                  "/a\\/b/: escaped slash\n"
                  "/x*/: empty first match\n"
                  "/q/: \"quoted, value\", x\n"
                  "/cr/: v1, v2\r\n"
                  "/crk/\r\n"
                  "/nul/: x\0y, z\n"
                  "/last/: no line end"s,
                  {"ads.example",
                   "ADS.x",
                   "tracker.example/x",
                   "ab",
                   "dup",
                   "lead",
                   "tab",
                   "sp ace",
                   "cas",
                   "CAS",
                   "DEF",
                   "empty",
                   "emptyv",
                   "novals",
                   "a/b",
                   "x",
                   "xabc",
                   "axbc",
                   "abc",
                   "q",
                   "cr",
                   "crk",
                   "nul",
                   "last",
                   "zzz",
                   "#/commented/",
                   "commented",
                   "# indented comment",
                   ""});
}

TEST_F(RegexTables, ValuesSplitLikeCicap)
{
    // Hand-picked forms, then random ones over the characters that matter.
    std::vector<std::string> texts = {"a,,b, ,c,", "a, ,b", " , a", "a ,  , b",  "a,b ,, c",    ",a",
                                      "a,",        "  ",    "",     "a, b c ,d", "x,   ,   ,y", "\t,\t",
                                      ",",         ",,",    " ",    "a ,",       "a, "};
    std::mt19937 rng(17);
    const char alphabet[] = {'a', 'b', ' ', '\t', ',', ':'};
    for (int i = 0; i < 300; ++i) {
        std::string t;
        const int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k)
            t += alphabet[rng() % sizeof alphabet];
        texts.push_back(t);
    }
    std::string text;
    std::vector<std::string> keys;
    for (size_t i = 0; i < texts.size(); ++i) {
        text += "/^k" + std::to_string(i) + "$/:" + texts[i] + "\n";
        keys.push_back("k" + std::to_string(i));
    }
    same_as_cicap(text, keys);
}

TEST_F(RegexTables, LongLinesGoOnAsTheNextLine)
{
    // c-icap reads 65,534 characters of a line; the rest is a line of its own.
    const std::string fits = "/long/: " + std::string(65534 - 8, 'v') + "\n/after/: a\n";
    same_as_cicap(fits, {"long", "after"});
    const std::string over = "/long/: " + std::string(65535 - 8, 'v') + "\n/after/: a\n";
    same_as_cicap(over, {}, false);
    const std::string rest_is_a_key = "/long/: " + std::string(65534 - 8, 'v') + "/more/: m\n";
    same_as_cicap(rest_is_a_key, {"long", "more"});
}

TEST_F(RegexTables, BadLinesFailTheWholeTableSayingWhere)
{
    const std::string loading = "srv_url_category: Error loading regex table ";
    const std::string parsing = "srv_url_category: Error parsing regex expression in regex table ";
    const std::string colon =
        " (a \":\" ends the pattern in a table line: write (...) for (?:...), and \\x3a for a colon)";
    struct Case {
        std::string text;
        std::string prefix;
        std::string message;
        bool cicap_refuses;  // c-icap's PCRE takes what RE2 does not
    } cases[] = {
        {"/ok/: v\nplain: v\n", loading, "line 2: plain is not an expression /PATTERN/FLAGS\n", true},
        {"/b[/: broken\n", parsing, "line 1: /b[/: missing ]: [\n", true},
        {"/x:y/: colon\n", loading, "line 1: /x is not an expression /PATTERN/FLAGS" + colon + "\n", true},
        {"\r\n/a/: v\n", loading, "line 1: \r is not an expression /PATTERN/FLAGS\n", true},
        {"/unclosed: v\n", loading, "line 1: /unclosed is not an expression /PATTERN/FLAGS" + colon + "\n", true},
        // "(?:" cut at its ":", also where what is left reads as an expression with flags "(?"
        {"/(?:casino|poker)\\.example/\n", loading, "line 1: /(? is not an expression /PATTERN/FLAGS" + colon + "\n",
         true},
        {"/ok/\n/a/(?:b)/: v\n", loading, "line 2: /a/(? is not an expression /PATTERN/FLAGS" + colon + "\n", false},
        {"/ok/\n/(a)\\1/: backref\n", parsing,
         "line 2: /(a)\\1/: invalid escape sequence: \\1 (back-references are not supported)\n", false},
    };
    for (const auto &c : cases) {
        if (c.cicap_refuses)
            same_as_cicap(c.text, {}, false);
        const std::string path = file(c.text);
        unit::LogCapture log(1);
        EXPECT_EQ(regex_table_open(("regex:" + path).c_str()), nullptr);
        EXPECT_EQ(log.text(), c.prefix + path + ": " + c.message);
    }
    unit::LogCapture log(1);
    EXPECT_EQ(regex_table_open(("regex:" + dir + "/missing.txt").c_str()), nullptr);
    EXPECT_EQ(log.text(),
              "srv_url_category: Error opening regex table " + dir + "/missing.txt: No such file or directory\n");
}

TEST_F(RegexTables, PathEndsAtABrace)
{
    const std::string path = file("/a/: v\n");
    for (const std::string &spec : {"regex:" + path, "regex:" + path + "{x}", "regex:" + path + "{y"}) {
        struct regex_table *t = regex_table_open(spec.c_str());
        ASSERT_NE(t, nullptr) << spec;
        EXPECT_EQ(regex_table_path(t), path);
        regex_table_close(t);
    }
}

// Walks random keys of up to `longest` of `pieces` over `t` as the url walk asks them, in its order and cut
// in place as it cuts them: each host suffix (after a "."), then its cuts, the cuts left out
// included; every answer is the one of asking each expression in file order.  The hits.
int walks_agree(const struct regex_table *t, const std::vector<std::string> &pieces, unsigned seed, int keys,
                int longest)
{
    std::mt19937 rng(seed);
    int hits = 0;
    for (int i = 0; i < keys; ++i) {
        std::string head;
        const int n = static_cast<int>(rng() % static_cast<unsigned>(longest));
        for (int k = 0; k < n; ++k)
            head += pieces[rng() % pieces.size()];
        regex_search state;
        for (size_t start = 0; start <= head.size(); ++start) {
            if (start > 0 && head[start - 1] != '.')
                continue;
            const char *key = head.data() + start;
            for (size_t cut = head.size() + 1; cut-- > start;) {
                const size_t length = cut - start;
                char **set_values = nullptr, **each_values = nullptr;
                const char kept = head[cut];
                head[cut] = '\0';
                const int by_set = regex_table_find(t, key, length, state, cut < head.size(), &set_values);
                head[cut] = kept;
                const int by_each = regex_table_find_each(t, key, length, &each_values);
                EXPECT_EQ(by_set, by_each) << "key '" << std::string(key, length) << "' of '" << head << "'";
                EXPECT_EQ(found_of(by_set, set_values), found_of(by_each, each_values)) << std::string(key, length);
                if (by_set != by_each)
                    return hits;
                hits += by_set;
            }
        }
    }
    return hits;
}

// The sets and the one-by-one search agree on every key a walk asks, over expressions of
// every kind (empty first matches, both ends' assertions, flags, windowed ones, tails a set
// leaves out, literals an index finds) and random keys.
TEST_F(RegexTables, SetAndOneByOneAgree)
{
    unit::LogCapture log(1);
    struct regex_table *t = regex_table_open(("regex:" + file("/x*/: empty first\n"
                                                              "/b$/: end\n"
                                                              "/\\ba\\b/: word\n"
                                                              "/^ab/i: start\n"
                                                              "/c.?a/: middle\n"
                                                              "/(a|b)*c$/: tail\n"
                                                              "/^x.*a$/: both\n"
                                                              "/b\\.c/A: anchored\n"
                                                              "/(ab|ca)[^\\/]{0,16}(cb|xa)/: window\n"
                                                              "/a[a-c]{1,20}b\\/$/: window end\n"
                                                              "/\\bc[^.]{0,16}x/: window word\n"
                                                              "/(b.a)+\\/c/: plain\n"
                                                              "/(^|\\.)ab\\..*$/: dot tail\n"
                                                              "/\\/c[ab]\\/.*\\.x$/: slash tail\n"
                                                              "/ca(x|\\/)?$/: optional tail\n"))
                                                 .c_str());
    ASSERT_NE(t, nullptr) << log.text();
    EXPECT_GT(walks_agree(t, {"a", "b", "c", "x", "/", ".", "A"}, 23, 4000, 24), 1000);
    regex_table_close(t);
}

// The same for expressions found by their literals, which are asked near a key's ends only,
// and windows of fewer places than a set holds, each line alone in its table so that none
// hides another's answer.
TEST_F(RegexTables, LiteralsAndWindowsAgree)
{
    const char *const lines[] = {
        "/(^|\\.)abc(\\/|$)/",
        "/(^|x)bca/",
        "/\\bbca\\b/i",
        "/[ab]{1,3}\\.cab\\/$/",
        "/c(ab|xb)ca?$/",
        "/\\bxab[^\\/]{0,15}(cba|acb)\\b/",
        "/(abc|cab).{0,10}(xa|ax)/i",
        "/(xa|bc)[a-c]{0,12}(cab|bca)/",
        "/[0-9]{0,20}aba[0-9]/",
        "/^([a-c]+\\.)*abc\\.x?(\\/|$)/i",
        "/bca\\.?/A",
        // Found by their literal, a bounded part before it, no bound after.
        "/(^|x)bca.*$/",
        "/(^|\\.)abc\\..*$/i",
        "/[ab]{1,3}cab(x|\\/).*/",
    };
    for (const char *line : lines) {
        unit::LogCapture log(1);
        struct regex_table *t = regex_table_open(("regex:" + file(std::string(line) + ": hit\n")).c_str());
        ASSERT_NE(t, nullptr) << log.text();
        EXPECT_GT(walks_agree(t, {"abc", "bca", "cab", "xab", "aba", "ABC", "acb", "cba", "xa", "bc",   "a",
                                  "b",   "c",   "x",   "/",   "/",   ".",   ".",   "1",   "9",  ".cab/"},
                              29, 2000, 16),
                  50)
            << line;
        regex_table_close(t);
    }
}

// The same for a large table of the shapes block lists use (sites, subdomains, domains with
// any tail, keywords, script paths, keyword windows), 1,200 lines found by the index, the
// sets and the windows together, over keys that name its lines and their near misses.
TEST_F(RegexTables, LargeTablesAgree)
{
    std::string text;
    for (int i = 0; i < 1200; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 60 == 59 ? 5 : i % 5) {
        case 0: text += "/(^|\\.)s" + n + "\\.com(\\/|$)/i: site\n"; break;
        case 1: text += "/^([a-z0-9-]+\\.)*s" + n + "\\.org(\\/|$)/i: subdomain\n"; break;
        case 2: text += "/(^|\\.)d" + n + "\\..*$/: domain\n"; break;
        case 3: text += "/p" + n + "x/: keyword\n"; break;
        case 4: text += "/\\/c" + n + "\\/.*\\.pl$/: script\n"; break;
        default: text += "/\\b(s|p)" + n + "[^\\/]{0,12}(cam|live)\\b/: window\n"; break;
        }
    }
    unit::LogCapture log(1);
    struct regex_table *t = regex_table_open(("regex:" + file(text, "large.txt")).c_str());
    ASSERT_NE(t, nullptr) << log.text();
    std::vector<std::string> pieces = {".", ".", "/", "/", "x", "a", ".com", ".org", ".pl", "cam", "live", "q", "-"};
    std::mt19937 rng(31);
    for (int k = 0; k < 40; ++k) {
        const std::string n = std::to_string(rng() % 1300);
        for (const std::string &w : {"s" + n, "d" + n, "p" + n, "/c" + n + "/", "xs" + n, "S" + n, "s" + n + ".com",
                                     "d" + n + ".", "p" + n + "x", "p" + n + "-cam"})
            pieces.push_back(w);
    }
    EXPECT_GT(walks_agree(t, pieces, 37, 150, 12), 100);
    regex_table_close(t);
}

// A prefix whose first key matched nowhere is left unscanned only where no expression
// can match at its end: the expressions that look past their end still match there.
TEST_F(RegexTables, PrefixesMatchAtTheirEnd)
{
    struct regex_table *t = regex_table_open(
        ("regex:" + file("/casino\\.example\\/bad$/: end\n/\\bslots\\b/: word\n/poker/: plain\n")).c_str());
    ASSERT_NE(t, nullptr);
    const struct {
        std::string head;
        std::string prefix;
        std::vector<std::string> values;  // empty: no match
    } cases[] = {
        {"www.casino.example/bad/more", "www.casino.example/bad", {"end"}},
        {"www.casino.example/badge", "www.casino.example/bad", {"end"}},
        {"a.example/slotsx/y", "a.example/slots", {"word"}},
        {"a.example/slotsx/y", "a.example/slot", {}},
        {"a.example/pokex/y", "a.example/poke", {}},
    };
    for (const auto &c : cases) {
        regex_search state;
        char **values = nullptr;
        EXPECT_EQ(regex_table_find(t, c.head.c_str(), c.head.size(), state, false, &values), 0) << c.head;
        ASSERT_EQ(c.head.compare(0, c.prefix.size(), c.prefix), 0);
        // The cut is a prefix of the same text, as the walk asks it.
        const int hit = regex_table_find(t, c.head.c_str(), c.prefix.size(), state, true, &values);
        EXPECT_EQ(hit, c.values.empty() ? 0 : 1) << c.prefix;
        if (hit) {
            EXPECT_EQ(found_of(hit, values).values, c.values) << c.prefix;
        }
    }
    regex_table_close(t);
}

// Two cuts that a walk must still ask: where a "$" inside an alternation can match at the
// cut's end, and where a window's literal overlaps itself (its next place is one byte on,
// not past the literal).
TEST_F(RegexTables, CutsThatOnlyTheirEndsMatch)
{
    const struct {
        const char *line;
        std::string head;
        std::string prefix;
        bool hit;
    } cases[] = {
        {"/(x|track$)/", "site/track/y", "site/track", true},
        {"/(x|track$)/", "site/track/y", "site/trac", false},
        {"/[0-9]{0,20}aba[0-9]{1,3}$/", "s/ababa1/y", "s/ababa1", true},
        {"/[0-9]{0,20}aba[0-9]{1,3}$/", "s/ababa1/y", "s/ababa", false},
    };
    for (const auto &c : cases) {
        struct regex_table *t = regex_table_open(("regex:" + file(std::string(c.line) + ": hit\n")).c_str());
        ASSERT_NE(t, nullptr) << c.line;
        regex_search state;
        char **values = nullptr;
        EXPECT_EQ(regex_table_find(t, c.head.c_str(), c.head.size(), state, false, &values), 0) << c.line;
        EXPECT_EQ(regex_table_find(t, c.head.c_str(), c.prefix.size(), state, true, &values), c.hit ? 1 : 0)
            << c.line << " " << c.prefix;
        regex_table_close(t);
    }
}

// The nested quantifier that made a backtracking matcher give up from about 25
// characters: every length matches, and the shorter key is never needed.
TEST_F(RegexTables, NestedQuantifierMatchesAtEveryLength)
{
    struct regex_table *t = regex_table_open(("regex:" + file("/([a-z0-9]+-?)*casino\\.example/: gambling\n")).c_str());
    ASSERT_NE(t, nullptr);
    for (const size_t n : {0u, 20u, 25u, 40u, 1000u, 60000u}) {
        const std::string hit = std::string(n, 'a') + (n ? "." : "") + "casino.example";
        const std::string miss = std::string(n, 'a') + ".casino.exampl";
        regex_search state;
        char **values = nullptr;
        EXPECT_EQ(regex_table_find(t, hit.c_str(), hit.size(), state, false, &values), 1) << n;
        EXPECT_EQ(regex_table_find(t, miss.c_str(), miss.size(), state, false, &values), 0) << n;
    }
    regex_table_close(t);
}

// The pattern that killed c-icap's children, on keys up to the longest URL, on a thread
// with a c-icap worker's 8 MB stack.
TEST_F(RegexTables, LongKeysEndInAResult)
{
    struct regex_table *t =
        regex_table_open(("regex:" + file("/^([a-z0-9-]+\\.)*tracker\\.example\\//i: tracking\n")).c_str());
    ASSERT_NE(t, nullptr);
    for (const size_t length : {20000u, 30000u, 65535u}) {
        std::string miss;
        while (miss.size() + 10 <= length)
            miss += "a.";
        const std::string hit = miss + "tracker.example/";
        miss += "example/";
        int got_miss = -1, got_hit = -1;
        std::thread worker([&] {
            char **values = nullptr;
            regex_search s1, s2;
            got_miss = regex_table_find(t, miss.c_str(), miss.size(), s1, false, &values);
            got_hit = regex_table_find(t, hit.c_str(), hit.size(), s2, false, &values);
        });
        worker.join();
        EXPECT_EQ(got_miss, 0) << length;
        EXPECT_EQ(got_hit, 1) << length;
    }
    regex_table_close(t);
}

// No memory budget refuses a table, however many lines it has or however many tables there
// are: when the configuration has been read the tables share the room of all (each an equal
// part, or what it can use when that is less), one that gets less than it can use is logged
// once, and every table still gives every answer.  A closed table leaves the room to the
// others.
TEST_F(RegexTables, RoomIsSharedNeverRefused)
{
    const auto lines = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "/(^|\\.)domain" + std::to_string(i) + "\\..*$/: d" + std::to_string(i) + "\n";
        return text;
    };
    const std::string hit = "a.b.domain1499.example/x", miss = "a.b.xdomain1499.example/domain1499q.x";
    // The room a table may take, but for what is left when the next program would get less
    // than a quarter of what it can use.
    const auto takes_the_most_a_table_may = [](const struct regex_table *t) {
        return regex_table_room(t) <= REGEX_TABLE_ROOM && regex_table_room(t) > REGEX_TABLE_ROOM - (64 << 10);
    };
    const auto answers = [&](const struct regex_table *t) {
        char **values = nullptr;
        regex_search s1, s2;
        EXPECT_EQ(regex_table_find(t, hit.c_str(), hit.size(), s1, false, &values), 1);
        EXPECT_EQ(found_of(1, values), (Found{true, true, {"d1499"}}));
        EXPECT_EQ(regex_table_find(t, miss.c_str(), miss.size(), s2, false, &values), 0);
    };
    unit::LogCapture log(1);
    struct regex_table *big = regex_table_open(("regex:" + file(lines(20000), "big.txt")).c_str());
    ASSERT_NE(big, nullptr) << log.text();
    answers(big);
    // Six tables that could each use more than a table may take, and a small one.
    std::vector<struct regex_table *> open;
    for (int k = 0; k < 6; ++k) {
        open.push_back(regex_table_open(("regex:" + file(lines(1500), "t" + std::to_string(k) + ".txt")).c_str()));
        ASSERT_NE(open.back(), nullptr) << log.text();
        EXPECT_TRUE(takes_the_most_a_table_may(open.back())) << regex_table_room(open.back());
    }
    struct regex_table *small = regex_table_open(("regex:" + file(lines(1), "small.txt")).c_str());
    ASSERT_NE(small, nullptr);
    const int64_t small_room = regex_table_room(small);
    const size_t logged = log.text().size();
    regex_tables_share_room();
    const std::string shared = log.text().substr(logged);
    EXPECT_EQ(regex_table_room(small), small_room);
    int64_t all = regex_table_room(small) + regex_table_room(big);
    for (const struct regex_table *t : open) {
        EXPECT_NEAR(static_cast<double>(regex_table_room(t)), static_cast<double>(regex_table_room(open[0])), 8);
        all += regex_table_room(t);
        answers(t);
    }
    EXPECT_LE(all, REGEX_TABLES_ROOM);
    EXPECT_GT(all, REGEX_TABLES_ROOM - REGEX_TABLE_ROOM / 4);
    answers(big);
    // Each table short of room is named once; the small one is not.
    for (const struct regex_table *t : open)
        EXPECT_NE(shared.find("regex table "s + regex_table_path(t) + ": 1500 expressions in "), std::string::npos)
            << shared;
    EXPECT_EQ(shared.find(regex_table_path(small)), std::string::npos) << shared;
    EXPECT_NE(shared.find(" more slowly where a key asks them: plain sites and URLs are best listed in a hash:"
                          " table\n"),
              std::string::npos)
        << shared;
    regex_table_close(big);
    for (size_t k = 1; k < open.size(); ++k)
        regex_table_close(open[k]);
    regex_tables_share_room();
    EXPECT_TRUE(takes_the_most_a_table_may(open[0])) << regex_table_room(open[0]);
    answers(open[0]);
    regex_table_close(open[0]);
    regex_table_close(small);
}

// A LookupTableDB line naming a regex: table gets the service's table, walked like the
// others; its close names the path.
TEST_F(RegexTables, LookupTableDbWalksTheServiceTable)
{
    const std::string path = file("/^evil\\.example\\/bad$/: malware:80, ads\n");
    const std::string spec = "regex:" + path;
    const char *argv[] = {"rx", "url", spec.c_str(), "Regex", nullptr};
    ASSERT_EQ(cfg_lookup_table_db("LookupTableDB", argv, nullptr), 1);
    struct lookup_db *db = lookup_db_find("rx");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->type, DB_TYPE_REGEX_TABLE);
    EXPECT_EQ(db->db_open, regex_table_db_open);
    EXPECT_EQ(db->db_close, regex_table_db_close);

    ci_vector_t *filters = nullptr;
    ASSERT_EQ(category_list_parse("malware>50}", &filters), 1);
    auto info = unit::request_info("www.evil.example/bad/page?q=1");
    category_match m = {};
    EXPECT_EQ(db->lookup_db(db, info.get(), &m, filters), 1);
    EXPECT_STREQ(m.matched_categories, "rx{malware}");
    EXPECT_EQ(m.matched_length, 16);
    EXPECT_EQ(db->lookup_db(db, unit::request_info("www.evil.example/good").get(), &m, nullptr), 0);
    category_filters_free(filters);

    unit::LogCapture log(5);
    lookup_db_free_all();
    EXPECT_EQ(log.text(), "srv_url_category: Destroy lookup table " + path + "\n");

    const std::string bad = "regex:" + file("nope\n", "bad.txt");
    const char *refused[] = {"bad", "host", bad.c_str(), nullptr};
    unit::LogCapture quiet(0);
    EXPECT_EQ(cfg_lookup_table_db("LookupTableDB", refused, nullptr), 0);
    EXPECT_EQ(lookup_db_list, nullptr);
}

}  // namespace
