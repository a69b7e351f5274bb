// unit_lookup_table.cc - LookupTableDB lines, the order of the key walks, their
// caps, and the comparison of table values with category lists.
//
// The walks run against a lookup-table type of this test ("record:"),
// registered with c-icap like any table module: it notes every key it is
// asked and holds the keys a case puts in it.
#include "actions.h"
#include "lookup_db.h"
#include "lookup_table.h"
#include "unit_support.h"

#include <c_icap/lookup_table.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- the recording table ----
std::vector<std::string> asked;
// Keys the recording table holds and their values; a key with an empty list is a hit that returns
// no values array.
std::map<std::string, std::vector<std::string>> held;  // key -> values
// Number of rec_release calls, one for each values array handed back.
int released = 0;

// There is no file to read: the open returns the table pointer itself.
void *rec_open(struct ci_lookup_table *t) { return t; }
void rec_close(struct ci_lookup_table *) {}
// Notes each key before looking it up, so `asked` lists misses and hits alike, in order. A miss
// returns null; a hit returns the key pointer and, where the key has values, a new null-terminated
// array of strdup copies that rec_release frees.
void *rec_search(struct ci_lookup_table *, void *key, void ***vals)
{
    const std::string k = static_cast<const char *>(key);
    asked.push_back(k);
    *vals = nullptr;
    auto it = held.find(k);
    if (it == held.end())
        return nullptr;
    if (!it->second.empty()) {
        auto **v = new char *[it->second.size() + 1];
        for (size_t i = 0; i < it->second.size(); ++i)
            v[i] = strdup(it->second[i].c_str());
        v[it->second.size()] = nullptr;
        *vals = reinterpret_cast<void **>(v);
    }
    return key;
}
// Frees every copied string, then the array, and counts the release.
void rec_release(struct ci_lookup_table *, void **vals)
{
    auto **v = reinterpret_cast<char **>(vals);
    for (char **p = v; *p; ++p)
        free(*p);
    delete[] v;
    ++released;
}
// Registered under the name "record", so a table spec "record:..." opens this type with the open,
// close, search and release above.
ci_lookup_table_type record_type = {rec_open,    rec_close, rec_search,
                                    rec_release, nullptr,   const_cast<char *>("record")};

// Fixture for walks over the recording table; SetUp empties the recorded keys, the held keys and
// the release count before each test.
class Walks : public ::testing::Test {
protected:
    // Registered once for the suite, before any LookupTableDB line names the type.
    static void SetUpTestSuite() { ci_lookup_table_type_register(&record_type); }
    void SetUp() override
    {
        asked.clear();
        held.clear();
        released = 0;
    }
    void TearDown() override { lookup_db_free_all(); }

    // Adds a LookupTableDB line over the recording table and returns its database; the path after
    // "record:" is never read. A second call in one test needs another name or a
    // lookup_db_free_all first, as lookup_db_find returns the first database of a name.
    struct lookup_db *table(const char *check, const char *name = "db")
    {
        const char *argv[] = {name, check, "record:/walks", nullptr};
        EXPECT_EQ(cfg_lookup_table_db("LookupTableDB", argv, nullptr), 1);
        return lookup_db_find(name);
    }
    // Searches the URL key once; the keys asked are left in `asked`.
    int search(struct lookup_db *db, http_request_info *info, category_match *m, ci_vector_t *filters = nullptr)
    {
        asked.clear();
        const std::string before = info->request_url;
        const int r = db->lookup_db(db, info, m, filters);
        EXPECT_EQ(before, info->request_url) << "the URL text must come back unchanged";
        return r;
    }
};

// One walk: the check word of the line, the URL key, and the keys expected to be asked, in order.
struct WalkCase {
    const char *check;
    const char *key;
    std::vector<std::string> tries;
};
void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.check << " " << c.key; }

class WalkOrder : public Walks, public ::testing::WithParamInterface<WalkCase> {};

// The table holds nothing, so every try misses: the walk must ask exactly the expected keys, none
// twice, and leave the match empty.
TEST_P(WalkOrder, TriesEachKeyOnceInOrder)
{
    const WalkCase &c = GetParam();
    struct lookup_db *db = table(c.check);
    ASSERT_NE(db, nullptr);
    auto info = unit::request_info(c.key);
    category_match m = {};
    EXPECT_EQ(search(db, info.get(), &m), 0);
    EXPECT_EQ(asked, c.tries);
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size());
    EXPECT_STREQ(m.matched_categories, "");
    EXPECT_EQ(m.matched_length, 0);
}

// As the cases show, url cuts the path back one segment at a time down to the host, and a key with
// a query first tries the path ending in "?"; full_url first tries the whole key and cuts back
// only where the key holds a "?". Both repeat over host suffixes of two labels or more, so a
// one-label host such as localhost gives them no key, while domain tries suffixes down to one
// label and host tries only the host. No key carries a port.
INSTANTIATE_TEST_SUITE_P(
    Keys, WalkOrder,
    ::testing::Values(
        // With a query, the path without its "?" follows the key that ends in "?".
        WalkCase{"url",
                 "h1.h2.h3/p1/p2?q",
                 {"h1.h2.h3/p1/p2?", "h1.h2.h3/p1/p2", "h1.h2.h3/p1", "h1.h2.h3", "h2.h3/p1/p2?", "h2.h3/p1/p2",
                  "h2.h3/p1", "h2.h3"}},
        WalkCase{"full_url",
                 "h1.h2.h3/p1/p2?q",
                 {"h1.h2.h3/p1/p2?q", "h1.h2.h3/p1/p2?", "h1.h2.h3/p1/p2", "h1.h2.h3/p1", "h1.h2.h3", "h2.h3/p1/p2?q",
                  "h2.h3/p1/p2?", "h2.h3/p1/p2", "h2.h3/p1", "h2.h3"}},
        WalkCase{"url",
                 "h1.h2.h3/p1/p2/",
                 {"h1.h2.h3/p1/p2/", "h1.h2.h3/p1/p2", "h1.h2.h3/p1", "h1.h2.h3", "h2.h3/p1/p2/", "h2.h3/p1/p2",
                  "h2.h3/p1", "h2.h3"}},
        WalkCase{"full_url", "h1.h2.h3/p1/p2/", {"h1.h2.h3/p1/p2/", "h2.h3/p1/p2/"}},
        WalkCase{"host", "h1.h2.h3/p1/p2?q", {"h1.h2.h3"}},
        WalkCase{"domain", "h1.h2.h3/p1/p2?q", {"h1.h2.h3", "h2.h3", "h3"}},
        WalkCase{"url_simple_check", "h1.h2.h3/p1/p2?q", {"h1.h2.h3/p1/p2?q"}}, WalkCase{"url", "localhost/a/b", {}},
        WalkCase{"full_url", "localhost/a?b", {}}, WalkCase{"domain", "localhost/a", {"localhost"}},
        WalkCase{"url", "a.b/p?x/y", {"a.b/p?", "a.b/p", "a.b"}},
        WalkCase{"full_url", "a.b/p?x/y", {"a.b/p?x/y", "a.b/p?", "a.b/p", "a.b"}},
        WalkCase{"url", "a.b.c", {"a.b.c", "b.c"}}, WalkCase{"full_url", "a.b?q", {"a.b?q", "a.b?", "a.b"}},
        WalkCase{"url", "evil.example/bad?x=1", {"evil.example/bad?", "evil.example/bad", "evil.example"}},
        WalkCase{"url", "evil.example/bad?", {"evil.example/bad?", "evil.example/bad", "evil.example"}},
        WalkCase{"full_url", "evil.example/bad?", {"evil.example/bad?", "evil.example/bad", "evil.example"}},
        WalkCase{"full_url",
                 "evil.example/bad?x=1",
                 {"evil.example/bad?x=1", "evil.example/bad?", "evil.example/bad", "evil.example"}},
        WalkCase{"url", "a.b/p/?x", {"a.b/p/?", "a.b/p/", "a.b/p", "a.b"}},
        WalkCase{"url",
                 "shop.example.org:8080/cart",
                 {"shop.example.org/cart", "shop.example.org", "example.org/cart", "example.org"}},
        WalkCase{"full_url",
                 "a.b.c:81/x?y",
                 {"a.b.c/x?y", "a.b.c/x?", "a.b.c/x", "a.b.c", "b.c/x?y", "b.c/x?", "b.c/x", "b.c"}},
        WalkCase{"url_simple_check", "a.b:81/x?y", {"a.b/x?y"}},
        // The path as origin servers read it: runs of "/" as one, dot segments removed;
        // "%2F" is a "/" of the path, and the query stays as it is.
        WalkCase{"url", "evil.example//bad", {"evil.example/bad", "evil.example"}},
        WalkCase{"url", "evil.example/./bad", {"evil.example/bad", "evil.example"}},
        WalkCase{"url", "evil.example/x/../bad", {"evil.example/bad", "evil.example"}},
        WalkCase{"url", "evil.example/x/y/../../bad/.", {"evil.example/bad/", "evil.example/bad", "evil.example"}},
        WalkCase{"url", "a.b/../../x", {"a.b/x", "a.b"}}, WalkCase{"url", "a.b/x/..", {"a.b/", "a.b"}},
        WalkCase{"url", "a.b//", {"a.b/", "a.b"}}, WalkCase{"url", "a.b/x%2f..%2fbad", {"a.b/bad", "a.b"}},
        WalkCase{"url", "a.b/x%2F..%2Fbad", {"a.b/bad", "a.b"}},
        WalkCase{"url", "evil.example/dir%2Fsecret", {"evil.example/dir/secret", "evil.example/dir", "evil.example"}},
        WalkCase{"url",
                 "evil.example/dir%2fsecret?q",
                 {"evil.example/dir/secret?", "evil.example/dir/secret", "evil.example/dir", "evil.example"}},
        WalkCase{"url", "a.b/%2F%2Fbad", {"a.b/bad", "a.b"}}, WalkCase{"url", "a.b/x%2", {"a.b/x%2", "a.b"}},
        WalkCase{"url", "a.b/x%2g", {"a.b/x%2g", "a.b"}},
        WalkCase{"url_simple_check", "a.b/x?u=%2f..%2fy", {"a.b/x?u=%2f..%2fy", "a.b/x?u=/../y"}},
        // A raw "#" ends the key: a fragment is no part of the resource, and a "?" in
        // it starts no query; "%23" is no fragment.  Then the walk of the same URL with
        // the "#" read as a path byte (as Go's file server reads it: "/x#/../bad" is
        // "/bad"), without the keys already tried; a "#" in the host part ends it.
        WalkCase{"url", "evil.example/bad#x", {"evil.example/bad", "evil.example", "evil.example/bad#x"}},
        WalkCase{"full_url", "evil.example/bad#x", {"evil.example/bad", "evil.example/bad#x"}},
        WalkCase{"url_simple_check", "evil.example/bad#x", {"evil.example/bad", "evil.example/bad#x"}},
        WalkCase{"url", "a.b/p#f?q", {"a.b/p", "a.b", "a.b/p#f?", "a.b/p#f"}},
        WalkCase{"full_url", "a.b/p?q#f", {"a.b/p?q", "a.b/p?", "a.b/p", "a.b", "a.b/p?q#f"}},
        WalkCase{"url", "a.b/p?#f", {"a.b/p?", "a.b/p", "a.b"}},
        WalkCase{"url_simple_check", "a.b/x#y?z", {"a.b/x", "a.b/x#y?z"}}, WalkCase{"url", "a.b#x/y", {"a.b"}},
        WalkCase{"url", "a.b:81#/../y", {"a.b"}},
        WalkCase{"url", "a.b/x/..#/y", {"a.b/", "a.b", "a.b/x/..#/y", "a.b/x/..#", "a.b/x"}},
        WalkCase{"url", "a.b/x%23y", {"a.b/x%23y", "a.b"}},
        WalkCase{"url", "evil.example/x#/../bad", {"evil.example/x", "evil.example", "evil.example/bad"}},
        WalkCase{"full_url", "evil.example/x#/../bad", {"evil.example/x", "evil.example/bad"}},
        WalkCase{"url_simple_check", "evil.example/x#/../bad", {"evil.example/x", "evil.example/bad"}},
        WalkCase{"url", "a.b/x#/..%2Fy", {"a.b/x", "a.b", "a.b/y"}},
        WalkCase{"url", "a.b:81/d/x#/../y", {"a.b/d/x", "a.b/d", "a.b", "a.b/d/y"}},
        WalkCase{"url", "h1.h2.h3/x#/../y", {"h1.h2.h3/x", "h1.h2.h3", "h2.h3/x", "h2.h3", "h1.h2.h3/y", "h2.h3/y"}},
        WalkCase{"full_url", "a.b/x/y#/../..", {"a.b/x/y", "a.b/"}},
        WalkCase{"full_url", "a.b/x#/../y?q", {"a.b/x", "a.b/y?q", "a.b/y?", "a.b/y", "a.b"}},
        WalkCase{"url", "a.b/x?q#/../y", {"a.b/x?", "a.b/x", "a.b"}},
        WalkCase{"full_url", "a.b/x?q#/../y", {"a.b/x?q", "a.b/x?", "a.b/x", "a.b", "a.b/x?q#/../y"}},
        WalkCase{"url_simple_check", "a.b/x/#/..", {"a.b/x/"}},
        // codes that origins decode, in each of the four spellings, each key once
        WalkCase{"url", "a.b/x%2c#/../x,", {"a.b/x%2c", "a.b", "a.b/x,"}},
        WalkCase{"url", "a.b/p%2c#/../q%2c", {"a.b/p%2c", "a.b", "a.b/p,", "a.b/q%2c", "a.b/q,"}},
        WalkCase{"url", "a.b/.../.x/..x", {"a.b/.../.x/..x", "a.b/.../.x", "a.b/...", "a.b"}},
        WalkCase{"url", "a.b:81//x//y", {"a.b/x/y", "a.b/x", "a.b"}},
        WalkCase{"url", "a.b/x/../y?q=/../z", {"a.b/y?", "a.b/y", "a.b"}},
        WalkCase{"full_url", "a.b//x/./y/../z?q=/../w", {"a.b/x/z?q=/../w", "a.b/x/z?", "a.b/x/z", "a.b/x", "a.b"}},
        WalkCase{"full_url", "a.b/x/../y", {"a.b/y"}},
        WalkCase{"url_simple_check", "a.b//x/../y?q=//z", {"a.b/y?q=//z"}},
        WalkCase{"url_simple_check", "a.b?q=/./z", {"a.b?q=/./z"}},
        // Codes that origins decode in a path: after the walk of the key as written, the
        // walk of the key with "!$&'()*+,;=@[]" decoded, without the keys already tried;
        // in a query "%2F" reads as "/" and "%20" as "+".  The blank, ":", "?", "#" and the
        // host part stay as written.
        WalkCase{"url", "a.b/x%2cy/z", {"a.b/x%2cy/z", "a.b/x%2cy", "a.b", "a.b/x,y/z", "a.b/x,y"}},
        WalkCase{"url",
                 "h1.h2.h3/a%2Cb",
                 {"h1.h2.h3/a%2Cb", "h1.h2.h3", "h2.h3/a%2Cb", "h2.h3", "h1.h2.h3/a,b", "h2.h3/a,b"}},
        WalkCase{"url",
                 "a.b/%21%24%26%27%28%29%2a%2b%2c%3b%3d%40%5b%5d",
                 {"a.b/%21%24%26%27%28%29%2a%2b%2c%3b%3d%40%5b%5d", "a.b", "a.b/!$&'()*+,;=@[]"}},
        WalkCase{"url", "a.b/x%20y%3a%3f%23%25%2", {"a.b/x%20y%3a%3f%23%25%2", "a.b"}},
        WalkCase{"url", "a.b/x/../y%2cz", {"a.b/y%2cz", "a.b", "a.b/y,z"}},
        WalkCase{"url",
                 "a.b/x%2c/y?q=%2c",
                 {"a.b/x%2c/y?", "a.b/x%2c/y", "a.b/x%2c", "a.b", "a.b/x,/y?", "a.b/x,/y", "a.b/x,"}},
        WalkCase{"url", "a.b/p?u=%2fv", {"a.b/p?", "a.b/p", "a.b"}},
        WalkCase{"full_url", "a.b/p?u=%2fv+w%20x", {"a.b/p?u=%2fv+w%20x", "a.b/p?", "a.b/p", "a.b", "a.b/p?u=/v+w+x"}},
        WalkCase{
            "full_url",
            "a.b/p%28q%29?u=%2Fv",
            {"a.b/p%28q%29?u=%2Fv", "a.b/p%28q%29?", "a.b/p%28q%29", "a.b", "a.b/p(q)?u=/v", "a.b/p(q)?", "a.b/p(q)"}},
        WalkCase{"full_url", "a.b/p%2c", {"a.b/p%2c", "a.b/p,"}},
        WalkCase{"full_url", "a.b/p?%2c", {"a.b/p?%2c", "a.b/p?", "a.b/p", "a.b"}},
        WalkCase{"url_simple_check", "a.b/a%2Cb?q=%20", {"a.b/a%2Cb?q=%20", "a.b/a,b?q=+"}},
        WalkCase{"url_simple_check", "a.b:81/a%2cb", {"a.b/a%2cb", "a.b/a,b"}},
        WalkCase{"url", "a%2cb.c/x", {"a%2cb.c/x", "a%2cb.c"}},
        // Codes of bytes outside ASCII are decoded in the path and the query, in either case
        // (a table holds such bytes raw); the others of the host part and below 0x80 stay.
        WalkCase{"url",
                 "raw.example/%c3%bcber",
                 {"raw.example/%c3%bcber", "raw.example",
                  "raw.example/\xc3\xbc"
                  "ber"}},
        WalkCase{"url_simple_check", "a.b/%C3%BC?q=%c3%a4%2f", {"a.b/%C3%BC?q=%c3%a4%2f", "a.b/\xc3\xbc?q=\xc3\xa4/"}},
        WalkCase{"url", "a.b/x%7f%80", {"a.b/x%7f%80", "a.b", "a.b/x%7f\x80"}},
        WalkCase{"url", "a.b/x%7f", {"a.b/x%7f", "a.b"}},
        WalkCase{"url", "%c3%bc.b.c/x", {"%c3%bc.b.c/x", "%c3%bc.b.c", "b.c/x", "b.c"}}));

// The walk asks the four keys of h1.h2.h3 and stops at the fifth, "h2.h3/p1/p2?", so the held
// "h2.h3" is never asked; 12 is that key's length. Without a category list the hit is recorded as
// the bare name "db" and the sub-category is emptied.
TEST_F(Walks, StopsAtTheFirstKeyTheTableHolds)
{
    struct lookup_db *db = table("url");
    held["h2.h3/p1/p2?"] = {};
    held["h2.h3"] = {};
    auto info = unit::request_info("h1.h2.h3/p1/p2?q");
    category_match m = {};
    strcpy(m.subcategory, "earlier");
    EXPECT_EQ(search(db, info.get(), &m), 1);
    EXPECT_EQ(asked.back(), "h2.h3/p1/p2?");
    EXPECT_EQ(asked.size(), 5u);
    EXPECT_EQ(m.matched_length, 12);
    EXPECT_STREQ(m.matched_categories, "db");
    EXPECT_STREQ(m.subcategory, "");
}

// The site field is given a port here, and host and domain walks still start from the host without
// it. Each round frees the databases so that the name "db" is found anew.
TEST_F(Walks, SiteIsTriedWithoutItsPort)
{
    for (const char *check : {"host", "domain"}) {
        lookup_db_free_all();
        struct lookup_db *db = table(check);
        auto info = unit::request_info("shop.example.org:8080/");
        strcpy(info->site, "shop.example.org:8080");
        category_match m = {};
        search(db, info.get(), &m);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), "shop.example.org") << check;
    }
}

// The held key has only the value "other", which the list "c}" refuses. url and full_url keep its
// length 5, url_simple_check keeps 0; the url walk also tries "a.b", the other two only the whole
// key, as it has no "?". Each of the three walks releases the values once, hence 3.
TEST_F(Walks, LengthOfAFoundKeyIsKeptOnlyByUrlWalks)
{
    held["a.b/p"] = {"other"};
    auto filters = [] {
        ci_vector_t *f = nullptr;
        EXPECT_EQ(category_list_parse("c}", &f), 1);
        return f;
    }();
    for (const char *check : {"url", "full_url", "url_simple_check"}) {
        lookup_db_free_all();
        struct lookup_db *db = table(check);
        auto info = unit::request_info("a.b/p");
        category_match m = {};
        // Found, refused by the list: the walk goes on, the length stays.
        EXPECT_EQ(search(db, info.get(), &m, filters), 0) << check;
        EXPECT_EQ(m.matched_length, strcmp(check, "url_simple_check") ? 5 : 0) << check;
        EXPECT_EQ(asked.size(), strcmp(check, "url") ? 1u : 2u) << check;
    }
    EXPECT_EQ(released, 3);
    category_filters_free(filters);
}

// 60 labels give 59 suffixes of two labels or more, 32 walked and 27 logged as left out. The 65th
// key of each host is the host alone, which is why asked[64] is the full host and the last key
// asked is the shortest suffix, "evil.com".
TEST_F(Walks, CapsKeepTheShortKeysOfAnAdversarialUrl)
{
    // 60 host labels and 200 path segments, about 10,000 characters.
    std::string host, path;
    for (int i = 0; i < 58; ++i)
        host += "l" + std::to_string(i) + ".";
    host += "evil.com";
    for (int i = 0; i < 200; ++i)
        path += "/segment-" + std::to_string(i) + "-padding-padding";
    const std::string key = host + path + "/";
    ASSERT_GT(key.size(), 5000u);

    struct lookup_db *db = table("url");
    auto info = unit::request_info(key);
    category_match m = {};
    // Level 5 is enough to capture the two cap messages checked below.
    unit::LogCapture log(5);
    EXPECT_EQ(search(db, info.get(), &m), 0);
    // The full host and the 31 shortest suffixes, each with the whole key and
    // the 64 shortest cuts.
    EXPECT_EQ(asked.size(), 32u * 65u);
    EXPECT_EQ(asked.front(), key);
    EXPECT_EQ(asked[64], host);
    EXPECT_EQ(asked.back(), "evil.com");
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size());
    EXPECT_TRUE(log.has("srv_url_category: URL walk capped: 137 path cuts left out\n")) << log.text().substr(0, 300);
    EXPECT_TRUE(log.has("srv_url_category: URL walk capped: 27 host suffixes left out\n"));

    // Both held keys lie on the last host's walk; the longer cut comes first, so the search stops
    // there and never asks "evil.com" alone.
    held["evil.com"] = {};
    held["evil.com/segment-0-padding-padding"] = {};
    EXPECT_EQ(search(db, info.get(), &m), 1);
    EXPECT_EQ(asked.back(), "evil.com/segment-0-padding-padding");

    // The domain walk of the same URL, with nothing held, keeps the same 32 host tries and ends at
    // the one-label "com".
    lookup_db_free_all();
    db = table("domain");
    held.clear();
    EXPECT_EQ(search(db, info.get(), &m), 0);
    EXPECT_EQ(asked.size(), 32u);
    EXPECT_EQ(asked.back(), "com");
}

// ---- values against category lists ----

struct ValueCase {
    std::vector<std::string> values;  // the key's values
    const char *list;                 // category list text
    bool passes;
    const char *subcategory;
    const char *message;  // a line the comparison logs, or ""
};
// Names a case by its values and its list text in test output.
void PrintTo(const ValueCase &c, std::ostream *os)
{
    for (auto &v : c.values)
        *os << v << " ";
    *os << "against {" << c.list;
}

class CategoryValues : public ::testing::TestWithParam<ValueCase> {};

// The values become a null-terminated array, as c-icap hands them back. category_filter_values
// answers the number it is given (7) when a value passes and 0 otherwise, and leaves the category
// that passed in `sub`.
TEST_P(CategoryValues, PassOrFailTheList)
{
    const ValueCase &c = GetParam();
    ci_vector_t *filters = nullptr;
    ASSERT_EQ(category_list_parse(c.list, &filters), 1);
    ASSERT_NE(filters, nullptr);
    std::vector<char *> v;
    for (auto &s : c.values)
        v.push_back(const_cast<char *>(s.c_str()));
    v.push_back(nullptr);
    char sub[SUBCATEGORY_BUFFER] = "";
    unit::LogCapture log(5);
    EXPECT_EQ(category_filter_values(7, v.data(), filters, sub), c.passes ? 7 : 0);
    EXPECT_STREQ(sub, c.subcategory);
    EXPECT_TRUE(log.has(c.message)) << log.text();
    category_filters_free(filters);
}

// As the cases show, a value without a score passes a plain entry and "c<50" but not "c>50". A
// score of 0, one that is not a number, or one too large fails a plain entry. Names compare
// case-sensitively, an entry "c:0" matches the value text "c:0" whole, and a blank after the colon
// is allowed. Any one value passing any one entry passes, and an empty value list fails.
INSTANTIATE_TEST_SUITE_P(
    Values, CategoryValues,
    ::testing::Values(ValueCase{{"c:30"},
                                "c<50}",
                                true,
                                "c",
                                "srv_url_category: Matches sub category: c, requires score: 30<50  matches\n"},
                      ValueCase{{"c:30"},
                                "c>50}",
                                false,
                                "",
                                "srv_url_category: Matches sub category: c, requires score: 30>50 not matches\n"},
                      ValueCase{{"c"}, "c<50}", true, "c", ""}, ValueCase{{"c"}, "c>50}", false, "", ""},
                      ValueCase{{"c"}, "c}", true, "c", "srv_url_category: Matches sub category: c\n"},
                      ValueCase{{"c:0"}, "c}", false, "", ""}, ValueCase{{"c:0"}, "c:0}", true, "c:0", ""},
                      ValueCase{{"c:-4"}, "c:-4}", true, "c:-4", ""}, ValueCase{{"c:x"}, "c}", false, "", ""},
                      ValueCase{{"c:99999999999"}, "c}", false, "", ""}, ValueCase{{"c: 12"}, "c>11}", true, "c", ""},
                      ValueCase{{"C:5"}, "c}", false, "", ""},
                      ValueCase{{"x:5", "c:70", "c:30"}, "c<50}", true, "c", "30<50  matches"},
                      ValueCase{{"c:30"}, "c>50,c}", true, "c", "30>50 not matches"},
                      ValueCase{{}, "c}", false, "", ""}));

// Without a list any values pass and the number comes back; with a list, null values fail. A
// 1,500-character name with a score passes a list naming its first 1,023 characters, and the
// sub-category written holds those 1,023.
TEST(CategoryValuesEdges, NoListPassesAndNoValuesFail)
{
    char sub[SUBCATEGORY_BUFFER] = "";
    char *values[] = {const_cast<char *>("c"), nullptr};
    EXPECT_EQ(category_filter_values(1, values, nullptr, sub), 1);
    ci_vector_t *filters = nullptr;
    ASSERT_EQ(category_list_parse("c}", &filters), 1);
    EXPECT_EQ(category_filter_values(1, nullptr, filters, sub), 0);
    category_filters_free(filters);
    std::string longname(1500, 'n');
    std::string value = longname + ":3";
    char *lv[] = {value.data(), nullptr};
    ASSERT_EQ(category_list_parse((longname.substr(0, 1023) + "}").c_str(), &filters), 1);
    EXPECT_EQ(category_filter_values(1, lv, filters, sub), 1);
    EXPECT_EQ(strlen(sub), 1023u);
    category_filters_free(filters);
}

// ---- LookupTableDB lines over real c-icap tables ----

class TableLines : public ::testing::Test {
protected:
    // A fresh directory under /tmp for each test, removed in TearDown.
    std::string dir;
    // The table file has one key with two scored values and one key with none.
    void SetUp() override
    {
        char tmpl[] = "/tmp/unit_lookup_table.XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/t.txt") << "example.org: news:40, adult:80\nplain.example.net\n";
    }
    // The databases, and so their tables, are freed before their directory is removed.
    void TearDown() override
    {
        lookup_db_free_all();
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    // Passes the words as a null-terminated argument list, as the configuration parser would, and
    // returns its answer: 1 added, 0 refused.
    int line(std::vector<std::string> words)
    {
        std::vector<const char *> argv;
        for (auto &w : words)
            argv.push_back(w.c_str());
        argv.push_back(nullptr);
        return cfg_lookup_table_db("LookupTableDB", argv.data(), nullptr);
    }
};

// Every line here is refused and adds no database. A check word must match in case and spelling,
// and a missing file or an unknown table type is refused without its message being compared.
TEST_F(TableLines, RefusedLines)
{
    const std::string file = "file:" + dir + "/t.txt";
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{}, "srv_url_category: Missing arguments in directive:LookupTableDB\n"},
        {{"t", "host"}, "srv_url_category: Missing arguments in directive:LookupTableDB\n"},
        {{"t", "Host", file}, "srv_url_category: Wrong argument Host for directive LookupTableDB\n"},
        {{"t", "urls", file}, "srv_url_category: Wrong argument urls for directive LookupTableDB\n"},
        {{"t", "host", "file:" + dir + "/missing.txt"}, ""},
        {{"t", "host", "nosuchtype:" + dir + "/t.txt"}, ""},
    };
    for (auto &c : cases) {
        unit::LogCapture log(1);
        unit::CicapOwnLeaks leaks;  // c-icap 0.5.10 keeps a record of a table it failed to open
        EXPECT_EQ(line(c.words), 0);
        if (!c.message.empty()) {
            EXPECT_EQ(log.text(), c.message);
        }
        EXPECT_EQ(lookup_db_list, nullptr);
    }
}

// A fourth word is the description and a fifth is ignored. The same file opened as hash: and as
// file: makes two tables, hence two destroy lines at the end.
TEST_F(TableLines, OpenSearchAndClose)
{
    unit::LogCapture log(5);
    ASSERT_EQ(line({"t", "domain", "hash:" + dir + "/t.txt", "Test table", "ignored"}), 1);
    ASSERT_EQ(line({"plain", "host", "file:" + dir + "/t.txt"}), 1);
    struct lookup_db *db = lookup_db_find("t");
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db->description, "Test table");
    EXPECT_EQ(db->type, 2);
    EXPECT_EQ(db->check, static_cast<unsigned>(CHECK_DOMAIN));
    EXPECT_EQ(lookup_db_find("plain")->description, nullptr);

    auto info = unit::request_info("www.example.org/x");
    category_match m = {};
    ci_vector_t *adult_low = nullptr, *news = nullptr;
    ASSERT_EQ(category_list_parse("adult<50}", &adult_low), 1);
    ASSERT_EQ(category_list_parse("adult<90,news}", &news), 1);
    // The values news:40 and adult:80 fail "adult<50}", which has no news entry; "adult<90,news}"
    // passes and is recorded with the sub-category news. The domain check keeps no length.
    EXPECT_EQ(db->lookup_db(db, info.get(), &m, adult_low), 0);
    EXPECT_EQ(db->lookup_db(db, info.get(), &m, news), 1);
    EXPECT_EQ(db->lookup_db(db, info.get(), &m, nullptr), 1);
    EXPECT_STREQ(m.matched_categories, "t{news}, t");  // the first value that passes wins
    EXPECT_EQ(m.matched_length, 0);
    struct lookup_db *plain = lookup_db_find("plain");
    // plain.example.net has no values, so a category list refuses it, while no list lets it pass.
    EXPECT_EQ(plain->lookup_db(plain, unit::request_info("plain.example.net/").get(), &m, news), 0);
    EXPECT_EQ(plain->lookup_db(plain, unit::request_info("plain.example.net/").get(), &m, nullptr), 1);
    category_filters_free(adult_low);
    category_filters_free(news);

    // Emptied so that only the messages of freeing are compared.
    unit::captured().clear();
    lookup_db_free_all();
    EXPECT_EQ(log.text(), "srv_url_category: Destroy lookup table " + dir +
                              "/t.txt\n"
                              "srv_url_category: Destroy lookup table " +
                              dir + "/t.txt\n");
}

}  // namespace
