// Decision X-headers and request attributes: which appear for which outcome, in
// which order, and that the default action applied last can turn the X-headers off.
#include "decision_headers.h"
#include "request_fixture.h"

#include <functional>
#include <ostream>

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CIcapLibrary);

// Action records for the cases: the second field is the text expected in X-Response-Info, in the
// url_category:action attribute and at the end of X-Response-Desc.
const request_action blocked{"block", "BLOCKED", nullptr, nullptr, nullptr};
const request_action matched{"match", "MATCHED", nullptr, nullptr, nullptr};
// The two default action records differ only in their second field. With 0 the run expects no
// X-headers at all while the attributes stay, and with 1 the X-headers stay. They are not const
// because run takes a non-const pointer.
default_action xheaders_off{nullptr, 0, 1, nullptr};
default_action xheaders_on{nullptr, 1, 1, nullptr};

// One outcome: setup fills the request's record, and xheaders lists the expected X-headers in
// their order. The three strings are the expected attributes, with "(none)" where nothing applies.
struct outcome {
    const char *name;
    std::function<void(url_category_data &)> setup;
    std::vector<std::string> xheaders;  // when X-headers are on
    std::string matched_cat, action, action_cat;
};

// The case's name in CTest's name of the test, not the bytes of the record.
void PrintTo(const outcome &c, std::ostream *os) { *os << c.name; }

// A blocked hit: matched_length 11 is the length of "news, adult" and comes back as
// X-Attribute-Prefix: 11. An empty sub gives the category "adult", and sub "games" gives
// "adult{games}".
void block_hit(url_category_data &d, const char *sub)
{
    std::strcpy(d.matched.matched_categories, "news, adult");
    d.matched.matched_length = 11;
    std::strcpy(d.matched.subcategory, sub);
    std::strcpy(d.action_db_name, "adult");
    d.applied_action = &blocked;
}

class Decision : public ::testing::TestWithParam<outcome> {
protected:
    profile prof{};
    void run(const outcome &o, default_action *used, bool expect_xheaders)
    {
        test_request t;
        t.set_url(PROTO_HTTP, "http://example.com/", 7);
        prof.name = const_cast<char *>("office");
        t.data->selected_profile = &prof;
        o.setup(*t.data);
        t.data->default_action_used = used;
        add_decision_headers(t.req);
        EXPECT_EQ(t.xheaders(), expect_xheaders ? o.xheaders : std::vector<std::string>{});
        EXPECT_EQ(t.attribute("url_category:matched_cat"), o.matched_cat);
        EXPECT_EQ(t.attribute("url_category:action"), o.action);
        EXPECT_EQ(t.attribute("url_category:action_cat"), o.action_cat);
    }
};

// Every outcome runs three ways: with no default action, with one that keeps the X-headers, and
// with one that turns them off.
TEST_P(Decision, WithoutDefaultAction) { run(GetParam(), nullptr, true); }
TEST_P(Decision, DefaultActionKeepsXHeaders) { run(GetParam(), &xheaders_on, true); }
TEST_P(Decision, NoDefaultXHeadersKeepsAttributes) { run(GetParam(), &xheaders_off, false); }

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Decision,
    ::testing::Values(
        outcome{
            "nothing_matched", [](url_category_data &) {}, {"X-ICAP-Profile: office"}, "(none)", "(none)", "(none)"},
        outcome{"match_without_change",
                [](url_category_data &d) { std::strcpy(d.matched.matched_categories, "ALL"); },
                {"X-ICAP-Profile: office", "X-Attribute: ALL"},
                "ALL",
                "(none)",
                "(none)"},
        outcome{"match_applied",
                [](url_category_data &d) {
                    std::strcpy(d.matched.matched_categories, "ALL");
                    // With an applied action and no matched_length, the expected list gains
                    // X-Response-Info but neither X-Attribute-Prefix nor X-Response-Desc.
                    // action_cat stays "(none)" with no action_db_name set.
                    d.applied_action = &matched;
                },
                {"X-ICAP-Profile: office", "X-Attribute: ALL", "X-Response-Info: MATCHED"},
                "ALL",
                "MATCHED",
                "(none)"},
        outcome{"prefix_without_categories",
                [](url_category_data &d) { d.matched.matched_length = 7; },
                {"X-ICAP-Profile: office", "X-Attribute-Prefix: 7"},
                "(none)",
                "(none)",
                "(none)"},
        outcome{"block",
                [](url_category_data &d) { block_hit(d, ""); },
                {"X-ICAP-Profile: office", "X-Attribute: news, adult", "X-Attribute-Prefix: 11",
                 "X-Response-Info: BLOCKED", "X-Response-Desc: URL category adult is BLOCKED"},
                "news, adult",
                "BLOCKED",
                "adult"},
        outcome{"block_subcategory",
                [](url_category_data &d) { block_hit(d, "games"); },
                {"X-ICAP-Profile: office", "X-Attribute: news, adult", "X-Attribute-Prefix: 11",
                 "X-Response-Info: BLOCKED", "X-Response-Desc: URL category adult{games} is BLOCKED"},
                "news, adult",
                "BLOCKED",
                "adult{games}"},
        outcome{"control_bytes",
                [](url_category_data &d) {
                    // CR and LF in the subcategory, and LF in the categories, are expected as
                    // %0D%0A and %0A, so the "X: y" text stays inside its own header line.
                    // matched_length stays 11 from block_hit although the categories are now three
                    // bytes.
                    block_hit(d, "g\r\nX: y");
                    std::strcpy(d.matched.matched_categories, "a\nb");
                },
                {"X-ICAP-Profile: office", "X-Attribute: a%0Ab", "X-Attribute-Prefix: 11", "X-Response-Info: BLOCKED",
                 "X-Response-Desc: URL category adult{g%0D%0AX: y} is BLOCKED"},
                "a%0Ab",
                "BLOCKED",
                "adult{g%0D%0AX: y}"}),
    [](const auto &info) { return std::string(info.param.name); });

// Uses a 2000-byte profile name and a full categories buffer. Each X-header line is expected cut
// to 1023 characters counting its "Name: " part, while the attribute keeps every category byte.
// Only two X-headers appear, since no prefix length or action is set.
TEST(DecisionText, LongTextsAreCutAt1023)
{
    test_request t;
    profile prof{};
    std::string name(2000, 'p');
    prof.name = name.data();
    t.data->selected_profile = &prof;
    // Fills all but the last byte, the longest text the buffer holds.
    std::memset(t.data->matched.matched_categories, 'c', MATCHED_CATEGORIES_SIZE - 1);
    add_decision_headers(t.req);
    const auto x = t.xheaders();
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[0], ("X-ICAP-Profile: " + name).substr(0, 1023));
    EXPECT_EQ(x[1], ("X-Attribute: " + std::string(MATCHED_CATEGORIES_SIZE - 1, 'c')).substr(0, 1023));
    EXPECT_EQ(t.attribute("url_category:matched_cat"), std::string(MATCHED_CATEGORIES_SIZE - 1, 'c'));
}

}  // namespace
