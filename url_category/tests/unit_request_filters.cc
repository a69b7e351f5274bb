// Request filters: the header lines they leave, their results, their configuration,
// and the walk of a shared filter list from many threads at once.
#include "format_codes.h"
#include "request_filters.h"
#include "request_fixture.h"

#include <c_icap/registry.h>

#include <initializer_list>
#include <ostream>
#include <thread>

namespace {

// Registered as a global environment, so its SetUp runs once before any test: c-icap's library
// setup first, then request_filters_init, so every registry lookup and filter list in the tests
// below runs after both.
class FiltersEnvironment : public CIcapLibrary {
public:
    void SetUp() override
    {
        CIcapLibrary::SetUp();
        request_filters_init();
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new FiltersEnvironment);

// A filter list built from configuration words, released at the end.
struct filter_list {
    // Stays null until request_filter_add accepts a line; FilterConfig checks that a refused first
    // line leaves it null.
    ci_list_t *list = nullptr;
    // Runs at the end of every test scope, including scopes where every add was refused and the
    // list is still null.
    ~filter_list() { request_filters_free(list); }
    // Takes the words by value, so appending the null terminator that request_filter_add expects
    // never changes the caller's vector; {"HttpHeaderRemove", "Cookie"} is passed as three
    // pointers, the last one null.
    int add(std::vector<const char *> words)
    {
        words.push_back(nullptr);
        return request_filter_add(&list, words.data());
    }
};

// The two lines every fresh test_request holds; tests that expect no change compare against this.
const std::vector<std::string> base = {"GET http://example.com/ HTTP/1.1", "Host: example.com"};

// Appends extra lines after the base ones: with({"X-List: new"}) gives three lines, and with({})
// gives base itself.
std::vector<std::string> with(std::initializer_list<const char *> extra)
{
    std::vector<std::string> v = base;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

// One row of the parameterized suite: words is a configuration line whose second word is the
// header name, before is added to a fresh request, and after is the whole expected header list,
// base lines included.
struct filter_case {
    const char *name;
    std::vector<const char *> words;
    std::vector<const char *> before;  // header lines after the base ones
    std::vector<std::string> after;
    int result;  // of request_filters_apply
};

// The case's name in CTest's name of the test, not the bytes of the record.
void PrintTo(const filter_case &c, std::ostream *os) { *os << c.name; }

// Holds no state; each test instance reads its row through GetParam.
class FilterEffect : public ::testing::TestWithParam<filter_case> {};

TEST_P(FilterEffect, LeavesHeaders)
{
    const filter_case &c = GetParam();
    filter_list f;
    ASSERT_EQ(f.add(c.words), 1);
    test_request t;
    // The cases that use %UH expect this value, such as "site=example.com".
    std::strcpy(t.data->http_info.host_header, "example.com");
    // Added in order after the two base lines, so after can show where a filter moves or merges
    // them.
    for (const char *line : c.before)
        ci_headers_add(ci_http_request_headers(t.req), line);
    EXPECT_EQ(request_filters_apply(t.req, f.list), c.result);
    EXPECT_EQ(t.http_headers(), c.after);
    // Whatever the filter wrote, c-icap finds it again by name.
    const char *header = c.words[1];
    for (const std::string &line : c.after) {
        if (strncasecmp(line.c_str(), header, std::strlen(header)) == 0 && line[std::strlen(header)] == ':') {
            EXPECT_NE(ci_headers_search(ci_http_request_headers(t.req), header), nullptr) << line;
        }
    }
}

// Worked cases: a lowercase "x-site" already present stops AddIfNone and returns 0; ListAdd merges
// "X-List: a" and "x-list: b" into one line in the first line's spelling, then appends "c";
// Replace drops every User-Agent line and appends one at the end; Replace with an empty value only
// removes.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterEffect,
    ::testing::Values(
        filter_case{"add_if_none_absent",
                    {"HttpHeaderAddIfNone", "X-Site", "site=%UH"},
                    {},
                    with({"X-Site: site=example.com"}),
                    4},
        filter_case{
            "add_if_none_present", {"HttpHeaderAddIfNone", "X-Site", "new"}, {"x-site: old"}, with({"x-site: old"}), 0},
        filter_case{"add_if_none_empty_value", {"HttpHeaderAddIfNone", "X-Site", ""}, {}, with({}), 4},
        filter_case{"list_add_absent", {"HttpHeaderListAdd", "X-List", "new"}, {}, with({"X-List: new"}), 4},
        filter_case{"list_add_empty", {"HttpHeaderListAdd", "X-List", "new"}, {"X-List:"}, with({"X-List: new"}), 4},
        filter_case{"list_add_present",
                    {"HttpHeaderListAdd", "X-List", "new"},
                    {"X-List: a", "Accept: */*"},
                    with({"Accept: */*", "X-List: a, new"}),
                    4},
        filter_case{"list_add_two_lines",
                    {"HttpHeaderListAdd", "X-List", "c"},
                    {"X-List: a", "x-list: b"},
                    with({"X-List: a, b, c"}),
                    4},
        filter_case{"list_add_empty_value", {"HttpHeaderListAdd", "X-List", ""}, {"X-List: a"}, with({"X-List: a"}), 4},
        filter_case{"remove_present",
                    {"HttpHeaderRemove", "Cookie"},
                    {"Cookie: a", "Accept: */*", "cookie: b"},
                    with({"Accept: */*"}),
                    4},
        filter_case{"remove_absent", {"HttpHeaderRemove", "Cookie"}, {"Accept: */*"}, with({"Accept: */*"}), 0},
        filter_case{"replace_absent", {"HttpHeaderReplace", "User-Agent", "gw"}, {}, with({"User-Agent: gw"}), 4},
        filter_case{"replace_every_line",
                    {"HttpHeaderReplace", "User-Agent", "gw"},
                    {"User-Agent: a", "Accept: */*", "user-agent: b"},
                    with({"Accept: */*", "User-Agent: gw"}),
                    4},
        filter_case{"replace_empty_value", {"HttpHeaderReplace", "User-Agent", ""}, {"User-Agent: a"}, with({}), 4},
        filter_case{
            "value_control_bytes", {"HttpHeaderReplace", "X-Host", "%UH"}, {}, with({"X-Host: example.com"}), 4}),
    [](const auto &info) { return std::string(info.param.name); });

// The CR and LF in the URL must come out as %0D%0A, so the value stays on one header line and no
// separate "X-Evil" header appears.
TEST(FilterValue, ControlBytesOfTheRequestAreEscaped)
{
    filter_list f;
    ASSERT_EQ(f.add({"HttpHeaderAddIfNone", "X-Url", "%UU"}), 1);
    test_request t;
    t.set_url(PROTO_HTTP, "http://h/a\r\nX-Evil: 1", 7);
    EXPECT_EQ(request_filters_apply(t.req, f.list), ACTION_HEADERS_CHANGED);
    EXPECT_EQ(t.http_headers(), with({"X-Url: http://h/a%0D%0AX-Evil: 1"}));
}

// Once a response exists, Replace writes into the response headers and leaves the request's lines
// equal to base.
TEST(FilterValue, ReplaceEditsTheResponseWhenOneExists)
{
    filter_list f;
    ASSERT_EQ(f.add({"HttpHeaderReplace", "X-R", "v"}), 1);
    test_request t;
    ASSERT_TRUE(ci_http_response_create(t.req, 1, 1));
    ci_http_response_add_header(t.req, "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(request_filters_apply(t.req, f.list), ACTION_HEADERS_CHANGED);
    EXPECT_EQ(header_lines(ci_http_response_headers(t.req)),
              (std::vector<std::string>{"HTTP/1.0 403 Forbidden", "X-R: v"}));
    EXPECT_EQ(t.http_headers(), base);
}

// A header name that leaves no room in the 1,024-byte line changes nothing.
TEST(FilterValue, LongHeaderNames)
{
    for (const char *filter : {"HttpHeaderAddIfNone", "HttpHeaderReplace"}) {
        // 1021 is the longest name tested that still returns ACTION_HEADERS_CHANGED, yet even that
        // adds no line; 1022 and 1500 return 0.
        for (size_t n : {1021u, 1022u, 1500u}) {
            const std::string name(n, 'N');
            filter_list f;
            ASSERT_EQ(f.add({filter, name.c_str(), "v"}), 1);
            test_request t;
            const int r = request_filters_apply(t.req, f.list);
            if (n == 1021u) {
                EXPECT_EQ(r, ACTION_HEADERS_CHANGED) << filter;  // the line fits, the value does not
                EXPECT_EQ(t.http_headers(), base) << filter;
            } else {
                EXPECT_EQ(r, 0) << filter << " " << n;
                EXPECT_EQ(t.http_headers(), base) << filter << " " << n;
            }
        }
    }
}

struct cfg_case {
    std::vector<const char *> words;
    int result;
};

// Accepted lines return 1 and ignore words after the value; a missing name or value, or an unknown
// filter name, returns 0.
TEST(FilterConfig, AcceptsAndRefuses)
{
    const cfg_case cases[] = {
        {{"HttpHeaderAddIfNone", "X", "v"}, 1},
        {{"HttpHeaderListAdd", "X", "v", "ignored"}, 1},
        {{"HttpHeaderRemove", "X"}, 1},
        {{"HttpHeaderReplace", "X", "v"}, 1},
        {{"HttpHeaderAddIfNone", "X"}, 0},
        {{"HttpHeaderReplace"}, 0},
        {{"HttpHeaderRemove"}, 0},
        {{"NoSuchFilter", "X", "v"}, 0},
    };
    for (const cfg_case &c : cases) {
        filter_list f;
        EXPECT_EQ(f.add(c.words), c.result) << c.words[0] << " with " << c.words.size() << " words";
        EXPECT_EQ(f.list != nullptr, c.result == 1) << c.words[0];
    }
    // A null list pointer is refused with 0.
    EXPECT_EQ(request_filter_add(nullptr, std::vector<const char *>{"HttpHeaderRemove", "X", nullptr}.data()), 0);
}

TEST(FilterConfig, RegistryHoldsTheFourFilters)
{
    int id = ci_registry_get_id(URL_CATEGORY_FILTERS_REGISTRY);
    ASSERT_GE(id, 0);
    for (const char *name : {"HttpHeaderAddIfNone", "HttpHeaderListAdd", "HttpHeaderRemove", "HttpHeaderReplace"}) {
        // Each name is the registry key, and the filter it returns carries the same name.
        auto *f = static_cast<const request_filter *>(ci_registry_id_get_item(id, name));
        ASSERT_NE(f, nullptr) << name;
        EXPECT_STREQ(f->name, name);
    }
}

// Filters run in line order: the second sees what the first did.
TEST(FilterList, RunsInOrder)
{
    filter_list f;
    ASSERT_EQ(f.add({"HttpHeaderListAdd", "X-Order", "one"}), 1);
    ASSERT_EQ(f.add({"HttpHeaderListAdd", "X-Order", "two"}), 1);
    ASSERT_EQ(f.add({"HttpHeaderRemove", "Host"}), 1);
    // Each entry is kept whole: descriptor and data.
    EXPECT_EQ(f.list->obj_size, sizeof(request_filter_entry));
    std::vector<std::string> kept;
    for (const ci_list_item_t *it = f.list->items; it != nullptr; it = it->next) {
        auto *e = static_cast<const request_filter_entry *>(it->item);
        // Remove keeps the bare header name as its data; the other filters keep a
        // header_filter_data whose value_format is the configured value.
        if (std::strcmp(e->filter->name, "HttpHeaderRemove") == 0)
            kept.push_back(std::string(e->filter->name) + " " + static_cast<const char *>(e->data));
        else
            kept.push_back(std::string(e->filter->name) + " " +
                           static_cast<const header_filter_data *>(e->data)->value_format);
    }
    EXPECT_EQ(kept,
              (std::vector<std::string>{"HttpHeaderListAdd one", "HttpHeaderListAdd two", "HttpHeaderRemove Host"}));
    test_request t;
    EXPECT_EQ(request_filters_apply(t.req, f.list), ACTION_HEADERS_CHANGED);
    // The two ListAdd lines merge as "one, two" in line order, and the Remove that follows deletes
    // Host.
    EXPECT_EQ(t.http_headers(), (std::vector<std::string>{"GET http://example.com/ HTTP/1.1", "X-Order: one, two"}));
    // A null request with a null list returns 0.
    EXPECT_EQ(request_filters_apply(nullptr, nullptr), 0);
}

// Shared by both evaluators and reset before use; only the single-threaded test touches it.
int calls;
int stopping_evaluate(request_filter_entry *, ci_request_t *)
{
    ++calls;
    return -1;
}
int counting_evaluate(request_filter_entry *, ci_request_t *)
{
    ++calls;
    return 0;
}

// A negative result ends the walk; what ran before it stays done.
TEST(FilterList, NegativeResultStopsTheRest)
{
    // Static, because the list holds entries that point at these descriptors for as long as f
    // lives.
    static const request_filter stopper{"Stop", stopping_evaluate, nullptr, nullptr};
    static const request_filter counter{"Count", counting_evaluate, nullptr, nullptr};
    filter_list f;
    ASSERT_EQ(f.add({"HttpHeaderAddIfNone", "X-First", "1"}), 1);
    request_filter_entry stop{&stopper, nullptr}, count{&counter, nullptr};
    // Pushed straight onto the list, so the walk meets the configured AddIfNone, then the stopper,
    // then the counter.
    ci_list_push_back(f.list, &stop);
    ci_list_push_back(f.list, &count);
    test_request t;
    calls = 0;
    // The result still reports the first filter's change even though the walk stopped; calls equal
    // to 1 shows the counter never ran.
    EXPECT_EQ(request_filters_apply(t.req, f.list), ACTION_HEADERS_CHANGED);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.http_headers(), with({"X-First: 1"}));
}

// Eight threads apply one shared list to their own requests: each answer carries each
// filter's effect exactly once, and the walk leaves the list's own cursor untouched.
TEST(FilterList, SharedListFromEightThreads)
{
    filter_list f;
    ASSERT_EQ(f.add({"HttpHeaderListAdd", "X-Tag", "a"}), 1);
    ASSERT_EQ(f.add({"HttpHeaderAddIfNone", "X-Once", "b"}), 1);
    // Snapshot of the list's own iteration fields, compared after the threads finish.
    const ci_list_item_t *cursor = f.list->cursor, *tmp = f.list->tmp;
    constexpr int threads = 8, rounds = 2000;
    // One slot per thread, so no two threads write the same counter.
    std::vector<int> bad(threads, 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        // Captures f and bad by reference and i by value; 8 threads times 2000 rounds gives 16,000
        // walks of the one list.
        pool.emplace_back([&, i] {
            for (int n = 0; n < rounds; ++n) {
                test_request t;
                // Each round builds its own request, so any extra or missing tag can only come
                // from the shared list walk.
                if (request_filters_apply(t.req, f.list) != ACTION_HEADERS_CHANGED ||
                    t.http_headers() != with({"X-Tag: a", "X-Once: b"}))
                    ++bad[i];
            }
        });
    }
    for (std::thread &th : pool)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(threads, 0));
    EXPECT_EQ(f.list->cursor, cursor);
    EXPECT_EQ(f.list->tmp, tmp);
}

}  // namespace
