// unit_never_match.cc - keys of a table file that no request key can equal: each kind is
// found in the lines that c-icap holds as written, and a LookupTableDB line logs each kind
// once, with the count and the first line, when the configuration has been read (the query
// kind for url lines only, once per table however many lines share it); a file of CR LF or CR
// line ends, a byte-order mark, a NUL byte or UTF-16 text is refused, for file:, hash: and
// regex: tables.
#include "lookup_db.h"
#include "lookup_table.h"
#include "never_match.h"
#include "request_parse.h"
#include "unit_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using NeverMatch = unit::TableFileTest;

TEST_F(NeverMatch, KindsOfEachLine)
{
    struct Case {
        std::string line;
        std::vector<never_match_kind> kinds;
    } cases[] = {
        {"www.example.com", {}},
        {"example.com/Path/Mixed?", {}},  // paths keep their case, a "?" at the end is tried
        {"shop.example/cart?", {}},
        {"Example.com", {NEVER_UPPER_HOST}},
        {"example.COM/x", {NEVER_UPPER_HOST}},
        {"x.Example?q: cat", {NEVER_UPPER_HOST, NEVER_QUERY}},
        {"[2001:db8::1]", {NEVER_IPV6}},
        {"[2001:db8::1]/path: cat", {NEVER_IPV6}},
        {"2001:db8::2", {NEVER_IPV6}},
        {"2001:DB8::2/x", {NEVER_IPV6}},
        {"::1", {NEVER_IPV6}},
        {"fe80::1: cat", {}},  // c-icap reads "fe80" and the values ":1", "cat": no address as written
        {"cafe: bad", {}},     // a key with a value
        {"[bracketed]", {}},   // no ":" cut it
        {"a.example/p?q=1", {NEVER_QUERY}},
        {"a.example?x", {NEVER_QUERY}},
        {"a.example/p?q=1: cat, other", {NEVER_QUERY}},
        // the first and the last capital letter alone
        {"Ads.example", {NEVER_UPPER_HOST}},
        {"x.Z", {NEVER_UPPER_HOST}},
        {"x.Z/a", {NEVER_UPPER_HOST}},
        {"x.@[/a", {}},
        // bytes outside ASCII: raw in a host; a path or query holds them (the walks decode their codes)
        {"b\xc3\xbc.example/x", {NEVER_RAW_HOST}},
        {"raw.example/\xc3\xbc"
         "ber/\xc3\xa4?",
         {}},
        // percent codes the parse keeps, by the case of their hex digits
        {"up.example/%C3%BCber", {NEVER_UPPER_CODE}},
        {"lo.example/%c3%bcber", {NEVER_LOWER_CODE}},
        {"mixed.example/%C3%bc", {NEVER_UPPER_CODE, NEVER_LOWER_CODE}},
        {"x.example/p?u=%2Fb", {NEVER_UPPER_CODE, NEVER_QUERY}},
        {"x.example/a%2Cb", {NEVER_UPPER_CODE}},
        {"x.example/%20%23%5b", {NEVER_LOWER_CODE}},
        {"x.example/a%2Fb", {}},   // the walks read "%2F" in a path as "/", in either case
        {"x.example/%7E%4a", {}},  // the parse decodes "~" and "J"
        {"x.example/%20%2", {}},
        {"X%C3.example/p", {NEVER_UPPER_HOST}},  // codes of a host part are no path codes
    };
    for (const auto &c : cases) {
        never_matching_keys keys;
        ASSERT_TRUE(table_file_read(file(c.line + "\n").c_str(), [&](const table_file_entry &e) {
            keys.add(e);
            return true;
        })) << c.line;
        for (int kind = 0; kind < NEVER_MATCH_KINDS; ++kind) {
            const bool wanted = std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end();
            EXPECT_EQ(keys.kinds[kind].count, wanted ? 1 : 0) << c.line << ", kind " << kind;
        }
    }
}

class NeverMatchLines : public unit::TableFileTest {
protected:
    void TearDown() override
    {
        lookup_db_free_all();
        unit::TableFileTest::TearDown();
    }
    static int line(const std::string &name, const std::string &check, const std::string &spec)
    {
        const char *argv[] = {name.c_str(), check.c_str(), spec.c_str(), nullptr};
        return cfg_lookup_table_db("LookupTableDB", argv, nullptr);
    }
};

// Three lines over one shared table, the url lines after a host line: each kind once, the
// query kind by the first url line; a table without such keys says nothing.
TEST_F(NeverMatchLines, EachKindIsLoggedOnceWithItsFirstLine)
{
    const std::string path = file("# list\n"
                                  "ok.example\n"
                                  "Bad.example\n"
                                  "[2001:db8::1]\n"
                                  "shop.example/p?id=1\n"
                                  "WWW.other.example/x\n"
                                  "2001:db8::9\n"
                                  "shop.example/q?\n"
                                  "shop.example/r?a=b\n");
    const std::string spec = "hash:" + path;
    const std::string at = "srv_url_category: LookupTableDB ";
    unit::LogCapture log(1);
    ASSERT_EQ(line("hosts", "host", spec), 1);
    EXPECT_EQ(log.text(), "") << "kept until the configuration is read";
    never_match_log_pending();
    EXPECT_EQ(log.text(), at + "hosts: " + path +
                              " line 3: 2 keys can never match (the first on this line, 'Bad.example'): upper-case "
                              "letters in its host part, which request keys never have: write hosts in lower case\n" +
                              at + "hosts: " + path +
                              " line 4: 2 keys can never match (the first on this line, '[2001:db8::1]'): an IPv6 "
                              "address, which c-icap ends at its first \":\" (a key cannot hold one)\n");
    unit::captured().clear();
    ASSERT_EQ(line("urls", "url", spec), 1);
    never_match_log_pending();
    EXPECT_EQ(log.text(),
              at + "urls: " + path +
                  " line 5: 2 keys can never match (the first on this line, 'shop.example/p?id=1'): a query "
                  "after its \"?\", which a url walk never tries: end the key at the \"?\", or use full_url\n");
    unit::captured().clear();
    ASSERT_EQ(line("urls2", "url", spec), 1);
    ASSERT_EQ(line("full", "full_url", spec), 1);
    ASSERT_EQ(line("plain", "host", "file:" + file("ok.example\nshop.example/p?\n", "plain.txt")), 1);
    never_match_log_pending();
    EXPECT_EQ(log.text(), "");
}

// Percent codes in the other case than the parse writes are logged as the setting read
// with the whole configuration says, with the spelling that matches; under "none" both
// cases may match.  A raw byte outside ASCII in a host is logged whatever the setting.
TEST_F(NeverMatchLines, CodesInTheOtherCaseAreLoggedWithTheSpellingThatMatches)
{
    const std::string path = file("ok.example/%c3%bc\n"
                                  "up.example/%C3%BCber\n"
                                  "b\xc3\xbc.example\n"
                                  "x.example/p?u=%2Fx\n"
                                  "lo.example/%5b%2F\n");
    const std::string at = "srv_url_category: LookupTableDB t: " + path;
    const std::string raw = at + " line 3: 1 key can never match (the first on this line, 'b\xc3\xbc.example'): a "
                                 "byte outside ASCII in its host part, which request keys hold as percent codes: write "
                                 "the host in punycode (xn--...), as browsers send it\n";
    const int before = convert_percent_codes;
    struct Case {
        int setting;
        std::string codes;  // the message of the codes' kind, "" for none
    } cases[] = {
        {PERCENT_LOWER, at + " line 2: 2 keys can never match (the first on this line, 'up.example/%C3%BCber'): "
                             "percent codes in upper case, which request keys hold in lower case "
                             "(ConvertPercentCodesTo lowercase): write 'up.example/%c3%bcber'\n"},
        {PERCENT_UPPER, at + " line 1: 2 keys can never match (the first on this line, 'ok.example/%c3%bc'): percent "
                             "codes in lower case, which request keys hold in upper case (ConvertPercentCodesTo "
                             "uppercase): write 'ok.example/%C3%BC'\n"},
        {PERCENT_AS_WRITTEN, ""},
    };
    for (const auto &c : cases) {
        unit::LogCapture log(1);
        ASSERT_EQ(line("t", "url_simple_check", "hash:" + path), 1);
        convert_percent_codes = c.setting;  // read after the table, as the configuration may give it
        never_match_log_pending();
        convert_percent_codes = before;
        EXPECT_EQ(log.text(), raw + c.codes) << c.setting;
        lookup_db_free_all();
    }
}

// A file of a form that leaves no key as written is refused, naming the line and the
// form; none of its databases is listed.
TEST_F(NeverMatchLines, FormsThatLeaveNoKeyAreRefused)
{
    using namespace std::string_literals;
    const std::string crlf = "the line ends in CR LF, and c-icap keeps the CR in the line's key or last value; save "
                             "it with LF line ends\n";
    const std::string cr = "the line ends in CR without LF, and c-icap ends lines only at LF: it reads the lines that "
                           "CR ends as one, CR included; save it with LF line ends\n";
    const std::string bom = "the file begins with a UTF-8 byte-order mark, which c-icap keeps in the first key; save "
                            "it without the mark, with LF line ends\n";
    const std::string nul = "the line holds a NUL byte: c-icap reads the line only up to it, and drops its key or "
                            "values; remove it\n";
    const std::string wide = "), which c-icap reads as bytes, so that no key matches; save it in UTF-8 without a "
                             "byte-order mark, with LF line ends\n";
    struct Case {
        std::string text;   // of the file: and hash: tables
        std::string regex;  // of the regex: table
        int line;
        std::string message;
    } cases[] = {
        {"a.example\nb.example\r\nc.example\r\n", "/a/\n/b/\r\n/c/\r\n", 2, crlf},
        {"a.example: cat\r\n", "/a/: cat\r\n", 1, crlf},
        {"# comment\r\n", "# comment\r\n", 1, crlf},
        {"a.example\nb.example\r", "/a/\n/b/\r", 2, cr},
        {"a.example\rb.example\rc.example\r", "/a/\r/b/\r", 1, cr},
        {"\xEF\xBB\xBF"
         "a.example\nb.example\n",
         "\xEF\xBB\xBF"
         "/a/\n",
         1, bom},
        {"a.example\n\0evil.example/bad\n"s, "/a/\n\0/evil/\n"s, 2, nul},
        {"a.example\nev\0il.example/bad\n"s, "/a/\n/ev\0il/\n"s, 2, nul},
        {"\xFF\xFE"
         "a\0.\0e\0x\0\n\0"s,
         "\xFF\xFE/\0a\0/\0\n\0"s, 1, "the file is in UTF-16 LE (it begins with the byte-order mark FF FE" + wide},
        {"\xFE\xFF\0a\0.\0e\0x\0\r\0\n"s, "\xFE\xFF\0/\0a\0/\0\n"s, 1,
         "the file is in UTF-16 BE (it begins with the byte-order mark FE FF" + wide},
        {"a\0.\0e\0x\0\r\0\n\0"s, "/\0a\0/\0\n\0"s, 1,
         "the file is in UTF-16 LE (a NUL byte after each ASCII character" + wide},
        {"\0a\0.\0e\0x\0\n"s, "\0/\0a\0/\0\n"s, 1,
         "the file is in UTF-16 BE (a NUL byte before each ASCII character" + wide},
    };
    for (const auto &c : cases) {
        for (const std::string type : {"file", "hash", "regex"}) {
            const std::string path = file(type == "regex" ? c.regex : c.text);
            unit::LogCapture log(1);
            EXPECT_EQ(line("t", "url", type + ":" + path), 0) << type << " " << c.text;
            EXPECT_EQ(log.text(), "srv_url_category: LookupTableDB t: " + path + " line " + std::to_string(c.line) +
                                      ": " + c.message)
                << type << " " << c.text;
            EXPECT_EQ(lookup_db_list, nullptr);
        }
    }
    // The same keys with LF line ends open.
    unit::LogCapture log(1);
    EXPECT_EQ(line("t", "url", "hash:" + file("a.example\nb.example\n")), 1);
    EXPECT_EQ(line("r", "url", "regex:" + file("/a/\n/b/\n", "r.txt")), 1);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
