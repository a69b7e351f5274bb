// The format codes: the texts they produce, their cuts, their return values
// (the bytes written, which c-icap uses to move on) and escaped control bytes.
#include "format_codes.h"
#include "request_fixture.h"

#include <functional>
#include <ostream>

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CIcapLibrary);

using format_fn = int (*)(ci_request_t *, char *, int, const char *);

// One case: setup fills the request, fn is the format function called, and expected is its whole
// text.
struct code_case {
    const char *name;
    std::function<void(test_request &)> setup;
    format_fn fn;
    std::string expected;
};

// The case's name in CTest's name of the test, not the bytes of the record.
void PrintTo(const code_case &c, std::ostream *os) { *os << c.name; }

// A hit on category "kids" with subcategory "games". The blocked category reads "kids{games}", and
// the description reads descr followed by "{games}", or the name again when descr is null.
void kids_hit(test_request &t, const char *descr)
{
    std::strcpy(t.data->action_db_name, "kids");
    t.data->action_db_descr = descr;
    std::strcpy(t.data->matched.subcategory, "games");
}

class FormatCode : public ::testing::TestWithParam<code_case> {};

TEST_P(FormatCode, ProducesText)
{
    const code_case &c = GetParam();
    test_request t;
    c.setup(t);
    char buf[4096];
    // The buffer is prefilled with '#', so a missing terminator would show as trailing '#' in the
    // string. The return value must equal the text's length.
    std::memset(buf, '#', sizeof buf);
    int n = c.fn(t.req, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf), c.expected);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FormatCode,
    ::testing::Values(
        code_case{"url_http", [](test_request &t) { t.set_url(PROTO_HTTP, "http://example.com/a?b", 7); },
                  format_http_url, "http://example.com/a?b"},
        code_case{"url_connect",
                  [](test_request &t) {
                      t.set_url(PROTO_HTTPS, "mail.example.net", 0);
                      t.data->http_info.method = HTTP_CONNECT;
                  },
                  format_http_url, "https://mail.example.net"},
        code_case{"url_unknown_scheme", [](test_request &t) { t.set_url(PROTO_NONE, "gopher://h/x", 9); },
                  format_http_url, "://h/x"},
        code_case{"url_control_bytes",
                  [](test_request &t) { t.set_url(PROTO_HTTP, "http://h/a\r\nSet-Cookie: x\x7f\t", 7); },
                  format_http_url, "http://h/a%0D%0ASet-Cookie: x%7F%09"},
        code_case{"host", [](test_request &t) { std::strcpy(t.data->http_info.host_header, "www.example.org"); },
                  format_http_host, "www.example.org"},
        code_case{"host_control_bytes", [](test_request &t) { std::strcpy(t.data->http_info.host_header, "a\nb"); },
                  format_http_host, "a%0Ab"},
        code_case{"matched",
                  [](test_request &t) { std::strcpy(t.data->matched.matched_categories, "news, kids{games}"); },
                  format_matched_categories, "news, kids{games}"},
        code_case{"matched_none", [](test_request &) {}, format_matched_categories, ""},
        code_case{"blocked_none", [](test_request &) {}, format_blocked_category, ""},
        code_case{"descr_none", [](test_request &) {}, format_blocked_category_descr, ""},
        code_case{"blocked_sub", [](test_request &t) { kids_hit(t, "Kids sites"); }, format_blocked_category,
                  "kids{games}"},
        code_case{"descr_sub", [](test_request &t) { kids_hit(t, "Kids sites"); }, format_blocked_category_descr,
                  "Kids sites{games}"},
        code_case{"descr_missing_is_name", [](test_request &t) { kids_hit(t, nullptr); }, format_blocked_category_descr,
                  "kids{games}"},
        code_case{"blocked_plain", [](test_request &t) { std::strcpy(t.data->action_db_name, "adult"); },
                  format_blocked_category, "adult"},
        code_case{"blocked_control_bytes",
                  [](test_request &t) {
                      // Control bytes in both the name and the subcategory are escaped, each as %
                      // and two upper-case hex digits.
                      std::strcpy(t.data->action_db_name, "a\rb");
                      std::strcpy(t.data->matched.subcategory, "c\nd");
                  },
                  format_blocked_category, "a%0Db{c%0Ad}"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every function, at every buffer size: it returns exactly what it wrote, keeps a
// terminator inside the buffer and leaves the bytes after it alone.
TEST(FormatCodeBounds, ReturnsBytesWrittenAtEverySize)
{
    // CR LF in the URL and a tab in the description put escapes into the texts, so some sizes fall
    // inside an escape.
    test_request t;
    t.set_url(PROTO_HTTP, "http://example.com/\r\npath", 7);
    std::strcpy(t.data->http_info.host_header, "example.com");
    std::strcpy(t.data->matched.matched_categories, "news, kids");
    kids_hit(t, "Kids\tsites");
    for (format_fn fn : {format_http_url, format_http_host, format_matched_categories, format_blocked_category,
                         format_blocked_category_descr}) {
        char full[256];
        // The whole text, with room to spare, is the reference every cut is compared with.
        const int whole = fn(t.req, full, sizeof full, nullptr);
        // Tries every size from 1, where only the terminator fits, to two past the whole text.
        for (int len = 1; len <= whole + 2; ++len) {
            char buf[300];
            std::memset(buf, '#', sizeof buf);
            const int n = fn(t.req, buf, len, nullptr);
            ASSERT_GE(n, 0);
            // An n below len leaves room for the terminator, so at len 1 the only valid answer is
            // 0 with an empty string.
            ASSERT_LT(n, len) << "len " << len;
            ASSERT_EQ(std::strlen(buf), static_cast<size_t>(n)) << "len " << len;
            ASSERT_EQ(std::string(full, n), std::string(buf, n)) << "a cut text is a prefix";
            ASSERT_EQ(buf[len], '#') << "wrote past len " << len;
            // A cut never splits an escape.
            ASSERT_FALSE(n >= 1 && buf[n - 1] == '%');
            // With room for two more characters, "%0" would fit but "%0D" would not, so none of
            // the escape is written.
            ASSERT_FALSE(n >= 2 && buf[n - 2] == '%');
        }
    }
}

// Expects FORMAT_URL_MAX - 1 characters even though the buffer is far larger; the start shows the
// text is cut at its end.
TEST(FormatCodeBounds, UrlStopsAt511Characters)
{
    test_request t;
    t.set_url(PROTO_HTTP, "http://example.com/" + std::string(600, 'a'), 7);
    char buf[4096];
    const int n = format_http_url(t.req, buf, sizeof buf, nullptr);
    EXPECT_EQ(n, FORMAT_URL_MAX - 1);
    EXPECT_EQ(std::strlen(buf), static_cast<size_t>(FORMAT_URL_MAX - 1));
    EXPECT_EQ(std::string(buf, 19), "http://example.com/");
}

TEST(FormatCodeBounds, RequestWithoutRecordGivesEmptyText)
{
    test_request t;
    // With no service record the functions write an empty text and return 0.
    t.req->service_data = nullptr;
    char buf[64] = "x";
    EXPECT_EQ(format_http_url(t.req, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
}

// Through c-icap's own expansion, as X-headers and filter values use the codes: c-icap
// cuts each piece to its room, and no byte that a function did not write gets in.
TEST(FormatCodeExpansion, CutTextCarriesNoUnwrittenBytes)
{
    // expand_format gives the whole expansion. ci_format_text then runs at every size from 1 to
    // three past it, with eight '#' after the given size to catch writes past it.
    test_request t;
    t.set_url(PROTO_HTTP, "http://example.com/" + std::string(100, 'p'), 7);
    std::strcpy(t.data->action_db_name, "adult");
    const char *format = "U=%UU B=%UB end";
    char whole[1024];
    const size_t full = expand_format(t.req, format, whole, sizeof whole);
    ASSERT_EQ(std::string(whole), "U=http://example.com/" + std::string(100, 'p') + " B=adult end");
    for (size_t size = 1; size < full + 4; ++size) {
        std::vector<char> buf(size + 8, '#');
        const int r = ci_format_text(t.req, format, buf.data(), static_cast<int>(size), service_format_table);
        const size_t len = std::strlen(buf.data());
        ASSERT_LT(len, size);
        const std::string got(buf.data(), len);
        // A '#' here would mean c-icap counted bytes past a function's terminator and copied them.
        ASSERT_EQ(got.find('#'), std::string::npos) << "size " << size << ": " << got;
        // c-icap counts what the functions say they wrote: the count must not reach
        // past the text that is really there.
        ASSERT_LE(static_cast<size_t>(r), len + 1) << "size " << size;
        ASSERT_EQ(buf[size], '#');
    }
}

// Both tables hold the same five codes in this order, closed by an entry with a null directive and
// a null function. PageFormatCodes below picks codes by these indexes.
TEST(FormatCodeTable, CodesInOrderWithEndMark)
{
    const char *codes[] = {"%UU", "%UH", "%UM", "%UB", "%UD"};
    for (const ci_fmt_entry *table : {service_format_table, page_format_table}) {
        for (size_t i = 0; i < 5; ++i)
            EXPECT_STREQ(table[i].directive, codes[i]);
        EXPECT_EQ(table[5].directive, nullptr);
        EXPECT_EQ(table[5].format, nullptr);
    }
}

// The page's codes: each gives its code's text with & < > " ' as entities, and a cut never
// splits an entity or an escape.
TEST(PageFormatCodes, EscapedAndCutWhole)
{
    // Every code's text holds characters that need an entity, and the URL also ends in CR LF to
    // mix escapes with entities.
    test_request t;
    t.set_url(PROTO_HTTP, "http://h/<a href=\"x\">'&'</a>\r\n", 7);
    std::strcpy(t.data->http_info.host_header, "<h>");
    std::strcpy(t.data->matched.matched_categories, "m&m");
    std::strcpy(t.data->action_db_name, "\"db\"");
    std::strcpy(t.data->matched.subcategory, "'s'");
    // Indexes follow the table order. %UB and %UD give the same text here because no description
    // is set, so the description falls back to the name.
    const struct {
        int index;
        std::string expected;
    } cases[] = {
        {0, "http://h/&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;%0D%0A"},
        {1, "&lt;h&gt;"},
        {2, "m&amp;m"},
        {3, "&quot;db&quot;{&#39;s&#39;}"},
        {4, "&quot;db&quot;{&#39;s&#39;}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(page_format_table[c.index].directive);
        char buf[512];
        const int n = page_format_table[c.index].format(t.req, buf, sizeof buf, nullptr);
        EXPECT_EQ(std::string(buf), c.expected);
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        // Tries every size up to one past the whole text.
        for (int len = 1; len <= n + 1; ++len) {
            char cut[512];
            std::memset(cut, '#', sizeof cut);
            const int m = page_format_table[c.index].format(t.req, cut, len, nullptr);
            ASSERT_LT(m, len);
            ASSERT_EQ(std::strlen(cut), static_cast<size_t>(m));
            ASSERT_EQ(c.expected.substr(0, m), std::string(cut, m)) << "len " << len;
            ASSERT_EQ(cut[len], '#');
            // What was left out begins at an entity or escape, or at a plain character.
            const size_t amp = std::string(cut, m).rfind('&');
            ASSERT_TRUE(amp == std::string::npos || std::string(cut, m).find(';', amp) != std::string::npos)
                << "len " << len << ": " << std::string(cut, m);
            ASSERT_FALSE(m >= 1 && cut[m - 1] == '%');
            ASSERT_FALSE(m >= 2 && cut[m - 2] == '%');
        }
    }
}

}  // namespace
