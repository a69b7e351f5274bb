// unit_table_file.cc - the service reads c-icap's text table files as c-icap does: on
// random files, c-icap's file: and hash: tables hold exactly the keys the service reads,
// with the same values; and the longest key bounds the walks only when both agree.
#include "lookup_db.h"
#include "lookup_table.h"
#include "never_match.h"
#include "table_file.h"
#include "unit_support.h"
#include "walk_bounds.h"

#include <c_icap/lookup_table.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

using TableFiles = unit::TableFileTest;

struct opened {
    struct ci_lookup_table *table = nullptr;
    explicit opened(const std::string &spec)
    {
        unit::LogCapture quiet(0);
        table = ci_lookup_table_create(spec.c_str());
        if (table && !ci_lookup_table_open(table)) {
            ci_lookup_table_destroy(table);
            table = nullptr;
        }
    }
    ~opened()
    {
        if (table)
            ci_lookup_table_destroy(table);
    }
    // Found, with the values as c-icap gives them.
    bool find(const std::string &key, std::vector<std::string> &values) const
    {
        values.clear();
        char **v = nullptr;
        const bool found = ci_lookup_table_search(table, key.c_str(), &v) != nullptr;
        for (char **p = v; p && *p; ++p)
            values.emplace_back(*p);
        if (v)
            ci_lookup_table_release_result(table, reinterpret_cast<void **>(v));
        return found;
    }
};

// A random table text over the characters that matter to the reader.
std::string random_text(std::mt19937 &rng, bool nul = false)
{
    static const char alphabet[] = {'a', 'b', 'a', 'b', ' ', '\t', ':', ',', '#', '\r', '\n', '\n', '.', '/', '\0'};
    std::string t;
    const int n = static_cast<int>(rng() % 80);
    for (int i = 0; i < n; ++i)
        t += alphabet[rng() % (sizeof alphabet - (nul ? 0 : 1))];
    return t;
}

// Every piece of the text that could be a key: each run between line ends, cut and
// trimmed in every way, so that a key c-icap holds and the service missed shows up.
std::set<std::string> probes(const std::string &text)
{
    std::set<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        for (size_t a = 0; a <= line.size() && a < 4; ++a)
            for (size_t b = a; b <= line.size(); ++b)
                out.insert(line.substr(a, b - a));
        start = end + 1;
    }
    return out;
}

TEST_F(TableFiles, KeysAndValuesAsCicapReadsThem)
{
    std::mt19937 rng(29);
    int compared = 0;
    // The last 100 rounds hold NUL bytes too, where both readers end the line.
    for (int round = 0; round < 400; ++round) {
        const std::string text =
            round == 0 ? "a: x, y\n  b\n#c: z\n\td :  v  ,\n: e\nf,g: h\r\n"s : random_text(rng, round >= 300);
        const std::string path = file(text);
        std::map<std::string, std::vector<std::string>> read;
        std::map<std::string, int> times;
        ASSERT_TRUE(table_file_read(path.c_str(), [&](const table_file_entry &e) {
            const std::string key(e.key);
            if (!times[key]++)
                read[key] = e.has_values ? table_file_values(e.values) : std::vector<std::string>{};
            return true;
        }));
        for (const char *type : {"file:", "hash:"}) {
            SCOPED_TRACE(std::string(type) + " on '" + text + "'");
            const opened theirs(type + path);
            ASSERT_NE(theirs.table, nullptr);
            std::vector<std::string> values;
            for (const auto &[key, ours] : read) {
                // A line whose key is empty (its first character after the blanks is
                // ":") gives c-icap a key that is empty or begins with ":"; no walk asks
                // such a key (each begins with a host), so those lines bound nothing.
                if (key.empty())
                    continue;
                ASSERT_TRUE(theirs.find(key, values)) << "key '" << key << "'";
                if (times[key] == 1) {
                    EXPECT_EQ(values, ours) << "key '" << key << "'";
                }
                ++compared;
            }
            for (const std::string &p : probes(text)) {
                if (!p.empty() && p[0] != ':' && p.find('\0') == std::string::npos) {
                    EXPECT_EQ(theirs.find(p, values), read.count(p) == 1) << "probe '" << p << "'";
                }
            }
        }
    }
    EXPECT_GT(compared, 300);
}

TEST_F(TableFiles, LongLinesGoOnAsTheNextLine)
{
    const std::string key(65534, 'k');
    const std::string path = file(key + "tail: v\nshort\n");
    std::vector<std::string> keys;
    ASSERT_TRUE(table_file_read(path.c_str(), [&](const table_file_entry &e) {
        keys.emplace_back(e.key);
        return true;
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{key, "tail", "short"}));
    const opened theirs("hash:" + path);
    ASSERT_NE(theirs.table, nullptr);
    EXPECT_EQ(exact_table_longest_key(theirs.table), 65534u);
}

// Asked for the file's form, the reader stops at the first line of a form that leaves no
// key as written (CR LF or CR line ends, a byte-order mark, a NUL byte, UTF-16 or UTF-32
// text with or without a mark), having given the entries before it; a CR inside a line
// that a line feed ends, or a mark after line 1, is no such form.  Not asked, it reads on
// as c-icap does, the CR in the key, the line cut at its NUL.
TEST_F(TableFiles, FormsThatLeaveNoKeyEndTheReading)
{
    struct Case {
        std::string text;
        table_form_kind kind;
        int line;
        bool mark;
        std::vector<std::string> keys;  // given before the reading stopped
    } cases[] = {
        {"a\nb\n", FORM_FITS, 0, false, {"a", "b"}},
        {"a\n\nb\r\nc\r\n", FORM_CRLF, 3, false, {"a"}},
        {"a\r", FORM_CR, 1, false, {}},
        {"a\rb\rc\r", FORM_CR, 1, false, {}},
        {"a\nb\rc", FORM_CR, 2, false, {"a"}},
        {"a\nb.example\r", FORM_CR, 2, false, {"a"}},
        {"a\rb\n", FORM_FITS, 0, false, {"a\rb"}},
        {"\xEF\xBB\xBF"
         "a\nb\n",
         FORM_UTF8_MARK,
         1,
         false,
         {}},
        {"a\n\xEF\xBB\xBF"
         "b\n",
         FORM_FITS,
         0,
         false,
         {"a", "\xEF\xBB\xBF"
               "b"}},
        // NUL bytes: at the start of a line, inside a key, in a value
        {"a\n\0evil.example/bad\n"s, FORM_NUL, 2, false, {"a"}},
        {"a\nev\0il.example/bad\n"s, FORM_NUL, 2, false, {"a"}},
        {"ev\0il.example/bad\n"s, FORM_NUL, 1, false, {}},
        {"a\nb: x\0y\n"s, FORM_NUL, 2, false, {"a"}},
        // UTF-16 and UTF-32, with a byte-order mark and without one, LF and CR LF
        {"\xFF\xFE"
         "a\0\n\0"s,
         FORM_UTF16_LE,
         1,
         true,
         {}},
        {"\xFE\xFF\0a\0\n"s, FORM_UTF16_BE, 1, true, {}},
        {"a\0.\0b\0\r\0\n\0"s, FORM_UTF16_LE, 1, false, {}},
        {"\0a\0.\0b\0\n"s, FORM_UTF16_BE, 1, false, {}},
        {"\n\0a\0"s, FORM_UTF16_LE, 1, false, {}},
        {"\xFF\xFE\0\0a\0\0\0\n\0\0\0"s, FORM_UTF32_LE, 1, true, {}},
        {"\0\0\xFE\xFF\0\0\0a"s, FORM_UTF32_BE, 1, true, {}},
        {"a\0\0\0\n\0\0\0"s, FORM_UTF32_LE, 1, false, {}},
        {"\0\0\0a\0\0\0\n"s, FORM_UTF32_BE, 1, false, {}},
        {"\xFF\xFE"
         "x\n"s,
         FORM_UTF16_LE,
         1,
         true,
         {}},
    };
    for (const auto &c : cases) {
        const std::string path = file(c.text);
        std::vector<std::string> keys;
        table_file_form form;
        const bool read = table_file_read(
            path.c_str(),
            [&](const table_file_entry &e) {
                keys.emplace_back(e.key);
                return true;
            },
            &form);
        EXPECT_EQ(read, form.fits()) << c.text;
        EXPECT_EQ(form.kind, c.kind) << c.text;
        EXPECT_EQ(form.line, c.line) << c.text;
        EXPECT_EQ(form.mark, c.mark) << c.text;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
    std::vector<std::string> keys;
    ASSERT_TRUE(table_file_read(file("a\r\nb\r\n\0c\nd\0e: v\n"s).c_str(), [&](const table_file_entry &e) {
        keys.emplace_back(e.key);
        return true;
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"a\r", "b\r", "d"}));
}

// The bound is the longest key when c-icap holds every key read; no bound for the other
// table types, nor when c-icap does not hold a key the service read.
TEST_F(TableFiles, LongestKeyOnlyWhereBothReadersAgree)
{
    const std::string path = file("short.example\nlonger.example/path: v\n# a much longer comment line\n");
    for (const char *type : {"file:", "hash:"}) {
        const opened t(type + path);
        ASSERT_NE(t.table, nullptr);
        EXPECT_EQ(exact_table_longest_key(t.table), 19u) << type;
    }
    const opened rx("regex:" + file("/a/\n", "rx.txt"));
    ASSERT_NE(rx.table, nullptr);
    EXPECT_EQ(exact_table_longest_key(rx.table), 0u);

    // The file changes after c-icap read it: a key c-icap does not hold.
    const opened changed("hash:" + path);
    ASSERT_NE(changed.table, nullptr);
    file("short.example\nlonger.example/path: v\nnew.example/a/much/longer/path\n");
    unit::LogCapture log(1);
    EXPECT_EQ(exact_table_longest_key(changed.table), 0u);
    EXPECT_EQ(log.text(), "srv_url_category: lookup table " + path +
                              ": every key is searched: c-icap does not"
                              " hold the key 'new.example/a/much/longer/path' of line 3 as the service reads it\n");
}

// A file changed after c-icap read it: its keys are not trusted from the first key c-icap
// lacks, but its form is read on to the end, so that a CR LF line after that key still
// refuses the table.
TEST_F(TableFiles, FormIsReadToTheEndPastAKeyCicapLacks)
{
    const std::string path = file("a.example\n");
    const opened changed("hash:" + path);
    ASSERT_NE(changed.table, nullptr);
    file("a.example\nnew.example\nb.example\nc.example\r\n");
    table_file_report report;
    std::vector<std::string> keys;
    unit::LogCapture log(1);
    EXPECT_FALSE(exact_table_keys(
        changed.table, nullptr, [&](std::string_view key) { keys.emplace_back(key); }, &report));
    EXPECT_EQ(report.form.kind, FORM_CRLF);
    EXPECT_EQ(report.form.line, 4);
    EXPECT_EQ(keys, (std::vector<std::string>{"a.example"}));
}

// A url walk over an exact table skips the keys longer than its longest key: the walk
// still finds a short key behind a long URL, tries no key the table could hold less, and
// a table without a bound tries every key.
TEST_F(TableFiles, WalkSkipsOnlyKeysLongerThanTheLongest)
{
    const std::string path = file("evil.example\nother.example/a/b\n");
    const std::string spec = "hash:" + path;
    const char *argv[] = {"t", "url", spec.c_str(), nullptr};
    ASSERT_EQ(cfg_lookup_table_db("LookupTableDB", argv, nullptr), 1);
    struct lookup_db *db = lookup_db_find("t");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->longest_key, 17u);
    std::string path_part;
    for (int i = 0; i < 60; ++i)
        path_part += "/segment" + std::to_string(i);
    struct Case {
        std::string key;
        int found;
        int matched_length;
    } cases[] = {
        {"www.evil.example" + path_part, 1, 12},
        {"x.other.example/a/b" + path_part, 1, 17},
        {"x.other.example/a/c" + path_part, 0, 0},
    };
    for (const Case &c : cases) {
        category_match m = {};
        EXPECT_EQ(db->lookup_db(db, unit::request_info(c.key).get(), &m, nullptr), c.found) << c.key;
        EXPECT_EQ(m.matched_length, c.matched_length) << c.key;
    }
    lookup_db_free_all();
}

}  // namespace
