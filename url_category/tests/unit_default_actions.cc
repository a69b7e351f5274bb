// Default actions: DefaultAction lines, what a hit adds (X-headers, filters, the used
// record) and the 403 answer with its page from the template "DENY".
#include "body_store.h"
#include "default_actions.h"
#include "format_codes.h"
#include "request_filters.h"
#include "request_fixture.h"

#include <c_icap/body.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Runs request_filters_init once after the library's setup and before any test, since the lines
// below parse filter options such as HttpHeaderRemove and HttpHeaderListAdd.
class DefaultActionsEnvironment : public CIcapLibrary {
public:
    void SetUp() override
    {
        CIcapLibrary::SetUp();
        request_filters_init();
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new DefaultActionsEnvironment);

// Feeds one DefaultAction line to cfg_default_action. The word list is ended with a null pointer,
// and in the cases below the result is 1 for an accepted line and 0 for a refused one.
int line(default_action **set, std::vector<const char *> words)
{
    words.push_back(nullptr);
    return cfg_default_action("DefaultAction", words.data(), set);
}

// Releases each of the ACTION_TYPES records and nulls its slot, so the array can be filled again.
// TearDown uses it on global_default_actions so no record carries over to the next test.
void release_set(default_action **set)
{
    for (int i = 0; i < ACTION_TYPES; ++i) {
        default_action_release(set[i]);
        set[i] = nullptr;
    }
}

// Copies the strings of a c-icap vector; a null vector gives an empty list.
std::vector<std::string> texts(const ci_vector_t *v)
{
    std::vector<std::string> out;
    for (int i = 0; v != nullptr && i < v->count; ++i)
        out.emplace_back(static_cast<const char *>(v->items[i]));
    return out;
}

class DefaultActions : public ::testing::Test {
protected:
    void TearDown() override { release_set(global_default_actions); }
};

// One DefaultAction line with its expected result and the only slot expected to hold a record
// afterwards.
struct cfg_case {
    std::vector<const char *> words;
    int result;
    int slot;  // slot that exists afterwards, -1 none
};

TEST_F(DefaultActions, LinesAcceptedAndRefused)
{
    // Slots are 0 for block, 1 for pass and 2 for match. In these cases the type word is taken
    // only in lower case, option names match in any case, and a type alone is refused. Once the
    // type is read its record exists even when the option is then refused: AddXHeader with no
    // value returns 0 yet leaves slot 0 set. Words past what an option needs are ignored.
    const cfg_case cases[] = {
        {{"block"}, 0, -1},
        {{"Block", "NoErrorPage"}, 0, -1},
        {{"blocked", "NoErrorPage"}, 0, -1},
        {{"block", "noerrorpage"}, 1, 0},
        {{"pass", "NoErrorPage"}, 1, 1},
        {{"match", "NODEFAULTXHEADERS", "extra"}, 1, 2},
        {{"block", "AddXHeader"}, 0, 0},
        {{"pass", "addxheader", "X-A: 1", "extra"}, 1, 1},
        {{"match", "HttpHeaderRemove", "Cookie"}, 1, 2},
        {{"match", "HttpHeaderReplace", "Cookie"}, 0, 2},
        {{"pass", "NoSuchOption"}, 0, 1},
    };
    for (const cfg_case &c : cases) {
        // A fresh empty set per case, so a slot can only come from that case's line.
        default_action *set[ACTION_TYPES] = {};
        EXPECT_EQ(line(set, c.words), c.result) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
        for (int i = 0; i < ACTION_TYPES; ++i)
            EXPECT_EQ(set[i] != nullptr, i == c.slot) << c.words[0] << " slot " << i;
        release_set(set);
    }
}

// Lines of one type add to a single record: X-headers append in order and are kept unexpanded
// ("%UB" stays as written), and flags set by earlier lines stay. A record has default_xheaders 1
// and error_page 1 until an option clears them, and a type with no line keeps a null slot.
TEST_F(DefaultActions, LinesFillOneRecordPerType)
{
    default_action *set[ACTION_TYPES] = {};
    ASSERT_EQ(line(set, {"block", "AddXHeader", "X-One: 1"}), 1);
    ASSERT_EQ(line(set, {"block", "AddXHeader", "X-Two: %UB"}), 1);
    ASSERT_EQ(line(set, {"block", "NoDefaultXHeaders"}), 1);
    ASSERT_EQ(line(set, {"block", "HttpHeaderRemove", "Cookie"}), 1);
    ASSERT_EQ(line(set, {"pass", "NoErrorPage"}), 1);
    EXPECT_EQ(texts(set[0]->xheaders), (std::vector<std::string>{"X-One: 1", "X-Two: %UB"}));
    EXPECT_EQ(set[0]->default_xheaders, 0);
    EXPECT_EQ(set[0]->error_page, 1);
    ASSERT_NE(set[0]->request_filters, nullptr);
    EXPECT_EQ(set[1]->default_xheaders, 1);
    EXPECT_EQ(set[1]->error_page, 0);
    EXPECT_EQ(set[1]->xheaders, nullptr);
    EXPECT_EQ(set[2], nullptr);
    release_set(set);
}

// Each of the three hits adds the record's X-headers again and runs its filters again, so X-Seen
// grows to "m, m, m". The result ACTION_HEADERS_CHANGED reports the HTTP header change, and a
// match builds no response.
TEST_F(DefaultActions, HitAddsXHeadersAndRunsFilters)
{
    ASSERT_EQ(line(global_default_actions, {"match", "AddXHeader", "X-Match: %UH"}), 1);
    ASSERT_EQ(line(global_default_actions, {"match", "AddXHeader", "X-Second: 2"}), 1);
    ASSERT_EQ(line(global_default_actions, {"match", "HttpHeaderListAdd", "X-Seen", "m"}), 1);
    test_request t;
    // %UH reads this host field, so X-Match expands to example.com.
    std::strcpy(t.data->http_info.host_header, "example.com");
    for (int hit = 0; hit < 3; ++hit)
        EXPECT_EQ(apply_default_action(t.req, ACTION_TYPE_MATCH), ACTION_HEADERS_CHANGED);
    EXPECT_EQ(t.xheaders(), (std::vector<std::string>{"X-Match: example.com", "X-Second: 2", "X-Match: example.com",
                                                      "X-Second: 2", "X-Match: example.com", "X-Second: 2"}));
    EXPECT_EQ(t.http_headers().back(), "X-Seen: m, m, m");
    EXPECT_EQ(t.data->default_action_used, global_default_actions[ACTION_TYPE_MATCH]);
    EXPECT_EQ(ci_http_response_headers(t.req), nullptr);
}

// The expanded text is cut at 1023 characters. A pass with only X-headers returns 0, since
// X-headers alone do not count as a change of the HTTP headers.
TEST_F(DefaultActions, XHeaderExpansionIsCutAt1023)
{
    std::string long_header = "X-Long: " + std::string(1500, 'v');
    ASSERT_EQ(line(global_default_actions, {"pass", "AddXHeader", long_header.c_str()}), 1);
    test_request t;
    EXPECT_EQ(apply_default_action(t.req, ACTION_TYPE_PASS), 0);
    ASSERT_EQ(t.xheaders().size(), 1u);
    EXPECT_EQ(t.xheaders()[0], long_header.substr(0, 1023));
}

// A profile's record replaces the global one of its type whole; other types stay global.
TEST_F(DefaultActions, ProfileRecordReplacesGlobal)
{
    // The global block record has NoErrorPage, but the profile's block record does not. Because
    // the profile's record replaces the global one whole, the block below answers with a response.
    ASSERT_EQ(line(global_default_actions, {"block", "NoErrorPage"}), 1);
    ASSERT_EQ(line(global_default_actions, {"pass", "AddXHeader", "X-Global-Pass: 1"}), 1);
    profile p{};
    p.name = const_cast<char *>("kids");
    ASSERT_EQ(line(p.default_actions, {"block", "AddXHeader", "X-Kids: 1"}), 1);

    test_request with_profile;
    with_profile.data->selected_profile = &p;
    with_profile.set_url(PROTO_HTTP, "http://example.com/", 7);
    EXPECT_EQ(apply_default_action(with_profile.req, ACTION_TYPE_BLOCK), ACTION_BLOCKED);
    EXPECT_NE(ci_http_response_headers(with_profile.req), nullptr);
    EXPECT_EQ(with_profile.data->default_action_used, p.default_actions[ACTION_TYPE_BLOCK]);
    // The profile has no pass record, so the global one applies and default_action_used moves to
    // it. Its X-header follows the one the profile's block added.
    EXPECT_EQ(apply_default_action(with_profile.req, ACTION_TYPE_PASS), 0);
    EXPECT_EQ(with_profile.xheaders(), (std::vector<std::string>{"X-Kids: 1", "X-Global-Pass: 1"}));
    EXPECT_EQ(with_profile.data->default_action_used, global_default_actions[ACTION_TYPE_PASS]);

    // Without a profile, the global block record with NoErrorPage applies: the result is 0, with
    // no response and no X-headers.
    test_request other;
    EXPECT_EQ(apply_default_action(other.req, ACTION_TYPE_BLOCK), 0);
    EXPECT_EQ(ci_http_response_headers(other.req), nullptr);
    EXPECT_TRUE(other.xheaders().empty());
    // TearDown releases only the global set, so the profile's records are released here.
    release_set(p.default_actions);
}

// No record at all: a block still answers with the page, and the used record is none.
TEST_F(DefaultActions, BlockWithoutRecordSendsThePage)
{
    test_request t;
    t.set_url(PROTO_HTTP, "http://bad.example/x", 7);
    std::strcpy(t.data->action_db_name, "adult");
    t.data->action_db_descr = "Adult sites";
    // Any non-null value will do; the check below shows the hit set the field to null when no
    // record exists.
    t.data->default_action_used = reinterpret_cast<default_action *>(&t);  // overwritten by the hit
    EXPECT_EQ(apply_default_action(t.req, ACTION_TYPE_BLOCK), ACTION_BLOCKED);
    EXPECT_EQ(t.data->default_action_used, nullptr);
    ASSERT_EQ(t.data->body.type, BODY_ERROR_PAGE);
    // The page lives in a c-icap memory buffer whose buf and endpos give its bytes.
    auto *page = static_cast<ci_membuf_t *>(t.data->body.store);
    ASSERT_NE(page, nullptr);
    const std::string body(page->buf, page->endpos);
    // The head gives the length of the page's text: c-icap's count of its terminators is
    // not sent.
    EXPECT_EQ(header_lines(ci_http_response_headers(t.req)),
              (std::vector<std::string>{"HTTP/1.0 403 Forbidden", "Server: C-ICAP", "Content-Type: text/html",
                                        "Connection: close", "Content-Language: en",
                                        "Content-Length: " + std::to_string(body.size())}));
    EXPECT_EQ(body.find('\0'), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 8), "</html>\n");
    EXPECT_NE(body.find("http://bad.example/x"), std::string::npos) << body;
    EXPECT_NE(body.find("Adult sites"), std::string::npos) << body;
    EXPECT_NE(body.find("adult"), std::string::npos) << body;
    EXPECT_EQ(body.find('%'), std::string::npos) << "every code expanded: " << body;
}

TEST_F(DefaultActions, NoErrorPageBlockHasNoPage)
{
    // NoErrorPage makes a block return 0 with neither a response head nor a body.
    ASSERT_EQ(line(global_default_actions, {"block", "NoErrorPage"}), 1);
    test_request t;
    EXPECT_EQ(apply_default_action(t.req, ACTION_TYPE_BLOCK), 0);
    EXPECT_EQ(ci_http_response_headers(t.req), nullptr);
    EXPECT_EQ(t.data->body.type, BODY_NONE);
}

// A template folder of the test's own; restores the repo's templates afterwards.
class TemplateFolder : public DefaultActions {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so tmpl then holds the folder's real name.
        char tmpl[] = "/tmp/url-category-templates-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ci_txt_template_set_dir(dir.c_str());
        ci_txt_template_reset();  // c-icap caches templates by name, not by folder
    }
    // The real folder and an empty cache come back before the temporary folder is removed, so
    // later tests never see a page read from here. The global records are released last.
    void TearDown() override
    {
        ci_txt_template_set_dir(SOURCE_DIR "/templates");
        ci_txt_template_reset();
        std::filesystem::remove_all(dir);
        DefaultActions::TearDown();
    }
    void write_template(const char *lang, const char *text)
    {
        // Templates are looked up as <dir>/srv_url_category/<language>/DENY.
        std::filesystem::create_directories(dir / "srv_url_category" / lang);
        std::ofstream(dir / "srv_url_category" / lang / "DENY") << text;
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void.
    std::vector<std::string> block(test_request &t)
    {
        EXPECT_EQ(apply_default_action(t.req, ACTION_TYPE_BLOCK), ACTION_BLOCKED);
        return header_lines(ci_http_response_headers(t.req));
    }
};

// Without the template the user gets the 403 but never the server's path.
TEST_F(TemplateFolder, MissingTemplateShowsNoPath)
{
    // No DENY file exists in the new folder.
    test_request t;
    const std::vector<std::string> headers = block(t);
    EXPECT_EQ(headers.front(), "HTTP/1.0 403 Forbidden");
    ASSERT_GE(headers.size(), 2u);
    EXPECT_EQ(headers[headers.size() - 2], "Content-Language: en");
    // With no page the body is empty, so the length is 0.
    EXPECT_EQ(headers.back(), "Content-Length: 0");
    if (auto *page = static_cast<ci_membuf_t *>(t.data->body.store)) {
        const std::string body(page->buf, page->endpos);
        EXPECT_EQ(body.find(dir.string()), std::string::npos) << body;
    }
}

TEST_F(TemplateFolder, PageLanguageGivesContentLanguage)
{
    write_template("en", "english %UB");
    write_template("de", "deutsch %UB");
    // Accept-Language: de picks the German template, and its language is sent back in
    // Content-Language.
    test_request t({"GET http://example.com/ HTTP/1.1", "Host: example.com", "Accept-Language: de"});
    std::strcpy(t.data->action_db_name, "adult");
    const std::vector<std::string> headers = block(t);
    ASSERT_GE(headers.size(), 2u);
    EXPECT_EQ(headers[headers.size() - 2], "Content-Language: de");
    auto *page = static_cast<ci_membuf_t *>(t.data->body.store);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::string(page->buf, page->endpos), "deutsch adult");
    // "deutsch adult" is 7 + 1 + 5 = 13 bytes.
    EXPECT_EQ(headers.back(), "Content-Length: 13");
}

// The page is HTML: what the codes bring in from the request is shown as text, never as
// markup, and the page still names the URL.  X-header texts keep the plain URL.
TEST_F(TemplateFolder, CodesOnThePageAreHtmlEscaped)
{
    // Each code sits in its own paragraph, so the expected page shows each code's escaping apart.
    write_template("en", "<p>%UU</p><p>%UH</p><p>%UM</p><p>%UB</p><p>%UD</p>");
    ASSERT_EQ(line(global_default_actions, {"block", "AddXHeader", "X-Url: %UU"}), 1);
    test_request t({"GET http://example.com/ HTTP/1.1", "Host: a\"b'c"});
    t.set_url(PROTO_HTTP, "http://bad.example/<script>alert(1)</script>?q=\"><img src=x onerror=alert(2)>&x='", 7);
    // %UH reads host_header, which is filled here directly.
    std::strcpy(t.data->http_info.host_header, "a\"b'c");
    std::strcpy(t.data->matched.matched_categories, "<b>m</b>");
    std::strcpy(t.data->action_db_name, "a&b");
    t.data->action_db_descr = "<i>sites</i>";
    block(t);
    auto *page = static_cast<ci_membuf_t *>(t.data->body.store);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::string(page->buf, page->endpos),
              "<p>http://bad.example/&lt;script&gt;alert(1)&lt;/script&gt;?q=&quot;&gt;&lt;img src=x "
              "onerror=alert(2)&gt;&amp;x=&#39;</p><p>a&quot;b&#39;c</p><p>&lt;b&gt;m&lt;/b&gt;</p>"
              "<p>a&amp;b</p><p>&lt;i&gt;sites&lt;/i&gt;</p>");
    EXPECT_EQ(t.xheaders(), (std::vector<std::string>{"X-Url: http://bad.example/<script>alert(1)</script>?q=\">"
                                                      "<img src=x onerror=alert(2)>&x='"}));
}

}  // namespace
