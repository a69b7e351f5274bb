// unit_key_filter.cc - the membership filter of file: and hash: tables: its one-pass slice
// hashes, that no key the table holds is ever ruled out (every try of every walk, random
// tables), that misses stop asking c-icap below DebugLevel 8 and not from it, that a
// table whose file the service cannot read as c-icap did gets no filter, that the check at
// open takes linear time, and that lines over one table share it.
#include "key_filter.h"
#include "lookup_db.h"
#include "lookup_table.h"
#include "never_match.h"
#include "unit_support.h"
#include "walk_bounds.h"
#include "fifo_writer.h"

#include <c_icap/lookup_table.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- the keys c-icap is asked: the opened table's search, counted ----
using search_fn = void *(*)(struct ci_lookup_table *, void *, void ***);
std::vector<std::string> asked;
std::map<const struct ci_lookup_table *, search_fn> cicap_searches;

void *counted_search(struct ci_lookup_table *table, void *key, void ***values)
{
    asked.emplace_back(static_cast<const char *>(key));
    return cicap_searches.at(table)(table, key, values);
}

// From now on (once for a table that several databases share).
void count_searches(struct ci_lookup_table *table)
{
    if (table->search == counted_search)
        return;
    cicap_searches[table] = table->search;
    table->search = counted_search;
}

void count_searches(struct lookup_db *db) { count_searches(static_cast<struct ci_lookup_table *>(db->table)); }

struct outcome {
    int found;
    int matched_length;
    std::string matched;
    std::vector<std::string> asked;
    bool operator==(const outcome &o) const
    {
        return found == o.found && matched_length == o.matched_length && matched == o.matched;
    }
};

// One search of the URL key at a debug level; the URL text comes back unchanged.
outcome search_at(int level, struct lookup_db *db, const std::string &key)
{
    auto info = unit::request_info(key);
    const std::string before = info->request_url;
    category_match m = {};
    asked.clear();
    unit::LogCapture quiet(level);
    outcome o;
    o.found = db->lookup_db(db, info.get(), &m, nullptr);
    o.matched_length = m.matched_length;
    o.matched = m.matched_categories;
    o.asked = asked;
    EXPECT_EQ(before, info->request_url) << key;
    return o;
}

const char *const checks[] = {"host", "domain", "url", "full_url", "url_simple_check"};

class KeyFilters : public unit::TableFileTest {
protected:
    void TearDown() override
    {
        lookup_db_free_all();
        unit::TableFileTest::TearDown();
    }
    // A LookupTableDB line over the file, its database with c-icap's searches counted.
    struct lookup_db *table(const char *check, const std::string &spec, const char *name = "t")
    {
        const char *argv[] = {name, check, spec.c_str(), nullptr};
        EXPECT_EQ(cfg_lookup_table_db("LookupTableDB", argv, nullptr), 1) << spec;
        struct lookup_db *db = lookup_db_find(name);
        if (db)
            count_searches(db);
        return db;
    }
    // The keys the walk tries, as c-icap is asked them where no filter is used (before
    // the test's own tables are made: it frees every database).
    std::vector<std::string> tries(const char *check, const std::string &key)
    {
        // A long key, so that no try is left out for its length.
        const std::string spec = "hash:" + file("unrelated.example\n" + std::string(60000, 'z') + "\n", "tries.txt");
        struct lookup_db *db = table(check, spec, "tries");
        const outcome o = search_at(9, db, key);
        lookup_db_free_all();
        return o.asked;
    }
};

TEST_F(KeyFilters, SlicesHashAsTheTextAlone)
{
    std::mt19937 rng(28);
    for (int round = 0; round < 50; ++round) {
        std::string text;
        const size_t n = rng() % 300;
        for (size_t i = 0; i < n; ++i)
            text += static_cast<char>(1 + rng() % 255);
        const size_t limit = n / 2;
        for (size_t s = 0; s <= limit; s += 1 + rng() % 7) {
            key_slices slices(text.c_str(), limit);
            const key_slices::mark from = slices.at(s);
            for (size_t e = s; e <= n; e += 1 + rng() % 11) {
                const key_text_hash h = key_slices::slice(from, slices.at(e));
                const key_text_hash whole = key_text_hash_of(text.c_str() + s, e - s);
                ASSERT_EQ(h.value, whole.value) << "slice " << s << ".." << e << " of " << n;
                ASSERT_EQ(h.length, e - s);
            }
        }
    }
}

// URL keys whose walks cover every kind of try: hosts without a path, "?" with and
// without a query, ports, fragments, encoded slashes and dot segments, a single label.
const char *const walk_keys[] = {
    "h1.h2.h3/p1/p2?q",
    "h1.h2.h3/p1/p2/",
    "a.b/p?x/y",
    "a.b.c",
    "a.b?q",
    "evil.example/bad?x=1",
    "evil.example/bad?",
    "a.b/p/?x",
    "shop.example.org:8080/cart",
    "a.b.c:81/x?y",
    "evil.example//bad",
    "evil.example/x/y/../../bad/.",
    "a.b/x%2f..%2fbad",
    "evil.example/dir%2fsecret?q",
    "evil.example/bad#x",
    "a.b/p?q#f",
    "a.b#x/y",
    "a.b:81//x//y",
    "a.b//x/./y/../z?q=/../w",
    "localhost/a",
    "a.b/:c",
    "x.y/a?b:c",
};

// Each key a walk tries, alone in a file: or hash: table, is found by the walk that uses
// the filter, as the first hit and with its length.
TEST_F(KeyFilters, EveryTryOfEveryWalkIsFound)
{
    std::string long_key;
    for (int i = 0; i < 40; ++i)
        long_key += "l" + std::to_string(i) + ".";
    long_key += "evil.com";
    for (int i = 0; i < 80; ++i)
        long_key += "/s" + std::to_string(i);
    std::vector<std::string> keys(std::begin(walk_keys), std::end(walk_keys));
    keys.push_back(long_key + "?q=1");
    int found = 0;
    for (const char *check : checks) {
        const bool keeps_length = !strcmp(check, "url") || !strcmp(check, "full_url");
        for (const std::string &key : keys) {
            const std::vector<std::string> all = tries(check, key);
            const std::set<std::string> known(all.begin(), all.end());
            for (size_t i = 0; i<all.size(); i += all.size()> 100 ? 97 : 1) {
                const std::string &t = all[i];
                if (t.find(':') != std::string::npos)
                    continue;  // a table key ends at its first ":"
                const std::string spec = (i % 2 ? "file:" : "hash:") + file(t + "\nunrelated.example\n");
                struct lookup_db *db = table(check, spec);
                ASSERT_NE(db->key_filter, nullptr);
                const outcome o = search_at(0, db, key);
                EXPECT_EQ(o.found, 1) << check << " " << key << ": try " << t;
                EXPECT_EQ(o.matched_length, keeps_length ? static_cast<int>(t.size()) : 0) << check << " " << t;
                ASSERT_FALSE(o.asked.empty()) << check << " " << key << ": try " << t;
                EXPECT_EQ(o.asked.back(), t);
                for (const std::string &a : o.asked)
                    EXPECT_EQ(known.count(a), 1u) << "asked " << a << ", which the walk does not try";
                lookup_db_free_all();
                ++found;
            }
        }
    }
    EXPECT_GT(found, 300);
}

// Random tables made of the walks' own keys and near misses, random URLs: below and at
// DebugLevel 8 every search gives the same hit, length and record.
TEST_F(KeyFilters, SameResultsWithAndWithoutTheFilter)
{
    std::mt19937 rng(1107);
    const char *labels[] = {"a", "b", "ab", "x", "www"};
    const char *segments[] = {"p", "q", "..", ".", "%2f", "p?x", "#f", "", "p:1", "x?"};
    auto random_key = [&] {
        std::string k;
        const int nl = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < nl; ++i)
            k += std::string(i ? "." : "") + labels[rng() % 5];
        if (rng() % 5 == 0)
            k += ":8" + std::to_string(rng() % 3);
        const int ns = static_cast<int>(rng() % 5);
        for (int i = 0; i < ns; ++i)
            k += std::string("/") + segments[rng() % 10];
        if (rng() % 3 == 0)
            k += "?" + std::string(labels[rng() % 5]);
        return k;
    };
    int hits = 0, compared = 0;
    for (int round = 0; round < 40; ++round) {
        // A table of tries of some keys, and of texts that look like them.
        std::string text;
        for (int i = 0; i < 6; ++i) {
            const std::string k = random_key();
            const std::vector<std::string> t = tries(checks[rng() % 5], k);
            if (!t.empty())
                text += t[rng() % t.size()] + (rng() % 2 ? ": v\n" : "\n");
            text += random_key() + "\n";
        }
        const std::string spec = (round % 2 ? "file:" : "hash:") + file(text);
        for (const char *check : checks) {
            struct lookup_db *db = table(check, spec);
            ASSERT_NE(db->key_filter, nullptr) << text;
            for (int u = 0; u < 30; ++u) {
                const std::string key = random_key();
                const outcome with = search_at(0, db, key), without = search_at(8, db, key);
                EXPECT_EQ(with, without) << check << " " << key << " over\n" << text;
                hits += without.found;
                ++compared;
            }
            lookup_db_free_all();
        }
    }
    EXPECT_GT(hits, compared / 20);
}

// A big table: misses ask c-icap (almost) nothing below DebugLevel 8, and every try from
// it on, where the url walk logs each one; a hit is asked for.
TEST_F(KeyFilters, MissesAreNotAskedBelowDebugLevelEight)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "site" + std::to_string(i) + ".example/path" + std::to_string(i) + "\n";
    const std::string spec = "hash:" + file(text);
    std::string long_path;
    for (int i = 0; i < 50; ++i)
        long_path += "/segment" + std::to_string(i);
    const std::string misses[] = {
        "www.example.com/news/today/index.html?id=42&lang=en", "cdn.www.example.com" + long_path + "?q=1",
        "www.site7.example/path8/x",  // its host part is in the table, no key is
    };
    for (const char *check : checks) {
        std::vector<std::vector<std::string>> walks;
        for (const std::string &key : misses)
            walks.push_back(tries(check, key));
        struct lookup_db *db = table(check, spec);
        ASSERT_NE(db->key_filter, nullptr);
        EXPECT_EQ(key_filter_entries(db->key_filter), 200000u);
        for (size_t i = 0; i < std::size(misses); ++i) {
            const std::string &key = misses[i];
            const outcome all = search_at(8, db, key);
            const outcome some = search_at(7, db, key);
            EXPECT_EQ(some, all);
            std::vector<std::string> bounded;
            for (const std::string &t : walks[i])
                if (t.size() <= db->longest_key)
                    bounded.push_back(t);
            EXPECT_EQ(all.asked, bounded) << check << " " << key;
            EXPECT_LE(some.asked.size(), 1u) << check << " " << key;
        }
        const outcome hit = search_at(0, db, "www.site7.example/path7/x");
        EXPECT_EQ(hit.found, strcmp(check, "url") == 0 ? 1 : 0) << check;
        lookup_db_free_all();
    }
    // The url walk's log at level 9 names every try, as without a filter.
    struct lookup_db *db = table("url", spec);
    unit::LogCapture log(9);
    category_match m = {};
    db->lookup_db(db, unit::request_info("a.www.example.com/x/y").get(), &m, nullptr);
    EXPECT_EQ(log.text(), "srv_url_category: Going to check url: a.www.example.com/x/y\n"
                          "srv_url_category: Going to check url: a.www.example.com/x\n"
                          "srv_url_category: Going to check url: a.www.example.com\n"
                          "srv_url_category: Going to check url: www.example.com/x/y\n"
                          "srv_url_category: Going to check url: www.example.com/x\n"
                          "srv_url_category: Going to check url: www.example.com\n"
                          "srv_url_category: Going to check url: example.com/x/y\n"
                          "srv_url_category: Going to check url: example.com/x\n"
                          "srv_url_category: Going to check url: example.com\n");
}

// Texts the table lacks are rarely "maybe": the filter is sized for about 0.1 %.
TEST_F(KeyFilters, FewFalseMaybes)
{
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "host" + std::to_string(i) + ".example/p" + std::to_string(i % 100) + "\n";
    struct lookup_db *db = table("url", "hash:" + file(text));
    ASSERT_NE(db->key_filter, nullptr);
    EXPECT_EQ(key_filter_entries(db->key_filter), 100000u);
    EXPECT_LE(key_filter_bytes(db->key_filter), 100000u * 16 / 8 + 4096);
    int maybe = 0, hosts = 0;
    for (int i = 50000; i < 150000; ++i) {
        const std::string k = "host" + std::to_string(i) + ".example/p1";
        maybe += key_filter_may_hold(db->key_filter, k.c_str(), key_text_hash_of(k.c_str(), k.size()));
        hosts += key_filter_may_hold_host(db->key_filter, k.c_str(), key_text_hash_of(k.c_str(), k.size() - 3));
    }
    EXPECT_LT(maybe, 500);
    EXPECT_LT(hosts, 500);
    // A host part is not a key: "hostN.example" alone was never listed.
    const std::string h = "host5.example";
    EXPECT_TRUE(key_filter_may_hold_host(db->key_filter, h.c_str(), key_text_hash_of(h.c_str(), h.size())));
    EXPECT_FALSE(key_filter_may_hold(db->key_filter, h.c_str(), key_text_hash_of(h.c_str(), h.size())));
}

// A file the service does not read as c-icap did gets no filter (and no bound), says why
// above level 0, and every key is asked.
TEST_F(KeyFilters, NoFilterWhereTheReadersDiffer)
{
    const std::string path = file("old.example/a\nkept.example\nremoved.example/longer/path\n");
    auto open = [&](const std::string &spec, table_file_stamp *before) {
        struct ci_lookup_table *t = ci_lookup_table_create(spec.c_str());
        *before = table_file_stamp_take(t);
        EXPECT_TRUE(ci_lookup_table_open(t));
        return t;
    };
    for (const char *type : {"file:", "hash:"}) {
        SCOPED_TRACE(type);
        // The file as the service reads it now lacks a key c-icap holds: the check of
        // every key cannot see that, the stamp does.
        table_file_stamp before;
        struct ci_lookup_table *t = open(type + path, &before);
        file("old.example/a\nkept.example\n");
        size_t longest = 1;
        {
            unit::LogCapture log(1);
            EXPECT_EQ(key_filter_build(t, &before, &longest), nullptr);
            EXPECT_EQ(longest, 0u);
            EXPECT_EQ(log.text(), "srv_url_category: lookup table " + path +
                                      ": every key is searched: the file changed while c-icap and the service read"
                                      " it\n");
        }
        struct key_filter *blind = key_filter_build(t, nullptr, &longest);
        ASSERT_NE(blind, nullptr) << "the fixture must be one that only the stamp sees";
        const std::string removed = "removed.example/longer/path";
        EXPECT_FALSE(key_filter_may_hold(blind, removed.c_str(), key_text_hash_of(removed.c_str(), removed.size())));
        key_filter_free(blind);
        ci_lookup_table_destroy(t);

        // A key c-icap does not hold.
        file("old.example/a\nkept.example\nremoved.example/longer/path\n");
        t = open(type + path, &before);
        file("old.example/a\nkept.example\nnew.example\n");
        {
            unit::LogCapture log(1);
            EXPECT_EQ(key_filter_build(t, nullptr, &longest), nullptr);
            EXPECT_EQ(log.text(), "srv_url_category: lookup table " + path +
                                      ": every key is searched: c-icap does not hold the key 'new.example' of line 3"
                                      " as the service reads it\n");
        }
        ci_lookup_table_destroy(t);
        file("old.example/a\nkept.example\nremoved.example/longer/path\n");
    }
    // Other table types: none, without a message.
    unit::LogCapture log(1);
    struct ci_lookup_table *rx = ci_lookup_table_create(("regex:" + file("/a/\n", "rx.txt")).c_str());
    ASSERT_TRUE(ci_lookup_table_open(rx));
    size_t longest = 1;
    EXPECT_EQ(key_filter_build(rx, nullptr, &longest), nullptr);
    EXPECT_EQ(longest, 0u);
    EXPECT_EQ(log.text(), "");
    ci_lookup_table_destroy(rx);
}

// A table of many lines, checked as it opens: c-icap's file: table (searched line by line) is
// walked in one search, a hash: table asked for each key; the filter is kept and holds every
// key.  The file has lines c-icap reads as keys the service does not (":" first) and
// duplicates, so the walk's entries are not the keys read one for one.  A key c-icap does not
// hold, deep in the file, still drops the filter.
TEST_F(KeyFilters, ManyLinesAreCheckedInLinearTime)
{
    const int lines = 30000;
    std::string text;
    std::vector<std::string> keys;
    size_t longest = 0;
    for (int i = 0; i < lines; ++i) {
        keys.push_back("site" + std::to_string(i) + ".example" + (i % 3 ? "/p" + std::to_string(i % 7) : ""));
        text += keys.back() + (i % 2 ? ": v, w\n" : "\n");
        longest = std::max(longest, keys.back().size());
        if (i % 5000 == 17)
            text += ": c-icap reads a key here\n";
        if (i % 9000 == 5)
            text += keys[i / 2] + "\n";
    }
    const std::string path = file(text);
    for (const char *type : {"file:", "hash:"}) {
        SCOPED_TRACE(type);
        struct ci_lookup_table *t = ci_lookup_table_create((type + path).c_str());
        const table_file_stamp before = table_file_stamp_take(t);
        ASSERT_TRUE(ci_lookup_table_open(t));
        count_searches(t);
        asked.clear();
        size_t bound = 0;
        struct key_filter *filter = key_filter_build(t, &before, &bound);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(bound, longest);
        if (!strcmp(type, "file:"))
            EXPECT_EQ(asked.size(), 1u) << "c-icap's file: table was searched for each key";
        else
            EXPECT_EQ(asked.size(), lines + 4u);
        for (const std::string &k : keys)
            ASSERT_TRUE(key_filter_may_hold(filter, k.c_str(), key_text_hash_of(k.c_str(), k.size()))) << k;
        key_filter_free(filter);

        // Read again with one more line, before the key of line 20,004.
        std::string changed = text;
        const size_t at = changed.find("\n" + keys[19996] + "\n") + 1;
        ASSERT_EQ(std::count(text.begin(), text.begin() + at, '\n'), 20003);
        file(changed.insert(at, "inserted.example/x\n"));
        unit::LogCapture log(1);
        EXPECT_EQ(key_filter_build(t, nullptr, &bound), nullptr);
        EXPECT_EQ(bound, 0u);
        EXPECT_EQ(log.text(), "srv_url_category: lookup table " + path +
                                  ": every key is searched: c-icap does not hold the key 'inserted.example/x' of line "
                                  "20004 as the service reads it\n");
        ci_lookup_table_destroy(t);
        file(text);
    }
}

// Lines whose tables have one definition (type, path and arguments) share one opened
// table, one check and one filter; the table stays while any of them uses it; once all are
// closed (as before a reconfigure) the same lines read the changed file again, all of them.
TEST_F(KeyFilters, LinesOverOneTableShareOneFilter)
{
    const std::string path = file("listed.example\nother.example/p\n");
    const std::string spec = "file:" + path;
    struct lookup_db *url = table("url", spec, "url");
    struct lookup_db *domain = table("domain", spec, "domain");
    struct lookup_db *host = table("host", "hash:" + path, "host");
    struct lookup_db *args = table("url", spec + "{x}", "args");
    ASSERT_TRUE(url && domain && host && args);
    EXPECT_EQ(url->table, domain->table);
    ASSERT_NE(url->key_filter, nullptr);
    EXPECT_EQ(url->key_filter, domain->key_filter);
    EXPECT_EQ(url->longest_key, 15u);
    EXPECT_EQ(domain->longest_key, 15u);
    for (const struct lookup_db *other : {host, args}) {
        EXPECT_NE(other->table, url->table) << other->name;
        EXPECT_NE(other->key_filter, nullptr) << other->name;
        EXPECT_NE(other->key_filter, url->key_filter) << other->name;
    }
    // The table goes with the last database that uses it.
    url->db_close(url);
    EXPECT_EQ(url->table, nullptr);
    EXPECT_EQ(search_at(0, domain, "www.listed.example/x").found, 1);

    lookup_db_free_all();
    file("new.example\n");
    url = table("url", spec, "url");
    domain = table("domain", spec, "domain");
    ASSERT_TRUE(url && domain);
    EXPECT_EQ(url->key_filter, domain->key_filter);
    EXPECT_EQ(url->longest_key, 11u);
    for (struct lookup_db *db : {url, domain}) {
        EXPECT_EQ(search_at(0, db, "www.new.example/a").found, 1) << db->name;
        EXPECT_EQ(search_at(0, db, "www.listed.example/x").found, 0) << db->name;
    }
}

// A table that c-icap read from a FIFO (a LookupTableDB line refuses one before the open,
// unit_table_check.cc): the service does not read it again (a second open would wait for a
// writer for ever), and keeps no filter and no bound.
TEST_F(KeyFilters, FifoTableGetsNoFilter)
{
    const std::string path = dir + "/fifo.txt";
    testkit::FifoWriter fifo(path, "evil.example/bad\nother.example\n");
    ASSERT_TRUE(fifo.made());
    unit::LogCapture log(1);
    struct ci_lookup_table *t = ci_lookup_table_create(("hash:" + path).c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(ci_lookup_table_open(t), nullptr);
    size_t longest = 1;
    table_file_report report;
    EXPECT_EQ(key_filter_build(t, nullptr, &longest, &report), nullptr);
    fifo.done();
    EXPECT_TRUE(fifo.wrote());
    EXPECT_FALSE(fifo.reopened()) << "the FIFO was opened again";
    EXPECT_EQ(longest, 0u);
    EXPECT_EQ(log.text(),
              "srv_url_category: lookup table " + path + ": every key is searched: it is not a regular file\n");
    char **values = nullptr;
    EXPECT_NE(ci_lookup_table_search(t, "other.example", &values), nullptr);
    ci_lookup_table_destroy(t);
}

// A LookupTableDB line over a FIFO without a writer is refused before anything opens it,
// so that the start does not wait for ever.
TEST_F(KeyFilters, FifoWithoutWriterIsRefusedWithoutWaiting)
{
    const std::string path = dir + "/fifo.txt";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (const std::string type : {"file", "hash", "regex"}) {
        unit::LogCapture log(1);
        const std::string spec = type + ":" + path;
        const char *argv[] = {"t", "url", spec.c_str(), nullptr};
        EXPECT_EQ(cfg_lookup_table_db("LookupTableDB", argv, nullptr), 0) << type;
        EXPECT_EQ(log.text(), "srv_url_category: LookupTableDB t: cannot open the table " + spec +
                                  ": it is a FIFO, whose open waits for a writer at every start and reconfigure, and "
                                  "whose lines the service cannot check: write the table to a regular file\n");
        EXPECT_EQ(lookup_db_list, nullptr);
    }
}

}  // namespace
