// unit_decision.cc - the decision taken for each request: profile choice, the action loop and
// the answer (204, 206 or 100 with a body store), with actions of the test's own that return
// chosen results, on requests built like c-icap builds them.
#include "profiles.h"
#include "request_parse.h"
#include "service.h"
#include "unit_env.h"

#include <c_icap/registry.h>
#include <c_icap/service.h>
#include <c_icap/simple_api.h>
#include <c_icap/stats.h>
#include <c_icap/txtTemplate.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" ci_service_module_t service;

namespace {

// An action that returns the int its data points to; with "garble" it also replaces the
// request line by one that cannot be parsed, as a rewrite gone wrong would.
int evaluations = 0;
int returning(ci_request_t *, const request_action *, void *data, http_request_info *)
{
    ++evaluations;
    return *static_cast<int *>(data);
}
int garbling(ci_request_t *req, const request_action *, void *data, http_request_info *)
{
    ++evaluations;
    ci_headers_list_t *h = ci_http_request_headers(req);
    ci_headers_reset(h);
    ci_headers_add(h, "GET /no-version");
    return *static_cast<int *>(data);
}
const request_action act_returning = {"test-returning", "RETURNING", returning, nullptr, nullptr};
const request_action act_garbling = {"test-garbling", "GARBLING", garbling, nullptr, nullptr};

struct ServiceFixture : testing::Test {
    static void SetUpTestSuite()
    {
        testkit::init_cicap_library();
        // A blocked request gets the page of the repo's template.
        ci_txt_template_init();
        ci_txt_template_set_dir(SOURCE_DIR "/templates");
        ci_txt_template_set_default_lang("en");
        static ci_service_xdata_t xdata{};
        ASSERT_EQ(service.mod_init_service(&xdata, nullptr), CI_OK);
        // The counters need c-icap's statistics memory, which a server attaches per child.
        static std::vector<uint64_t> stats_memory(static_cast<size_t>(ci_stat_memblock_size()) / 8 + 1);
        reinterpret_cast<stat_memblock *>(stats_memory.data())->sig = MEMBLOCK_SIG;
        ci_stat_attach_mem(stats_memory.data(), ci_stat_memblock_size(), nullptr);
        EXPECT_EQ(xdata.preview_size, 0);
        EXPECT_EQ(xdata.xopts, 27u);
        EXPECT_TRUE(xdata.allow_204);
        EXPECT_TRUE(xdata.allow_206);
    }

    // Nodes and results of the one profile the test sets up.
    std::vector<int> results;
    std::vector<profile_action> nodes;
    profile prof{};
    struct profile *saved_list = nullptr;
    int saved_early = 1;

    void SetUp() override
    {
        saved_list = profile_list;
        saved_early = early_responses;
        evaluations = 0;
    }
    void TearDown() override
    {
        profile_list = saved_list;
        early_responses = saved_early;
    }

    // A profile named `name` (no access list) whose actions return `rs` in order.
    void use_profile(const char *name, std::vector<int> rs, const request_action *last = &act_returning)
    {
        results = std::move(rs);
        nodes.assign(results.size(), profile_action{});
        for (size_t i = 0; i < results.size(); ++i) {
            nodes[i].action = i + 1 == results.size() ? last : &act_returning;
            nodes[i].data = &results[i];
            nodes[i].next = i + 1 < results.size() ? &nodes[i + 1] : nullptr;
        }
        prof = profile{};
        prof.name = const_cast<char *>(name);
        prof.actions = nodes.empty() ? nullptr : &nodes[0];
        profile_list = &prof;
    }
};

struct Request {
    testkit::FakeRequest req;
    url_category_data *data;
    Request(bool has_body, bool allow204, bool allow206, const char *line = "GET http://www.example.com/ HTTP/1.1")
        : req({line, "Host: www.example.com", "Content-Length: 5000"}, has_body)
    {
        ci_request_t *r = req.get();
        r->allow204 = allow204;
        r->allow206 = allow206;
        r->data_locked = 1;
        data = static_cast<url_category_data *>(service.mod_init_request_data(r));
        r->service_data = data;
    }
    ~Request() { service.mod_release_request_data(data); }
    int decide(bool preview)
    {
        char preview_buf[1] = {0};
        return service.mod_check_preview_handler(preview ? preview_buf : nullptr, 0, req.get());
    }
    bool unlocked() const { return req.get()->data_locked == 0; }
};

// The answer for each status and what the client allows.  206 only inside a preview that has
// not ended the body (c-icap 0.5.10 takes the rest of the body for a new request after one
// outside it, squid fails a 206 after ieof); the data is
// unlocked for every continue, and for a 204 only where c-icap echoes the body itself.
TEST_F(ServiceFixture, AnswerFollowsStatusAndWhatTheClientAllows)
{
    const struct Case {
        const char *name;
        int status;
        bool preview, allow204, allow206, body;
        int early;
        int answer;
        int store;
        bool unlocked;
        bool ieof = false;  // the preview held the whole body
    } cases[] = {
        {"nothing changed, preview", 0, true, false, false, true, 1, CI_MOD_ALLOW204, BODY_NONE, false},
        {"nothing changed, allow 204", 0, false, true, true, true, 1, CI_MOD_ALLOW204, BODY_NONE, false},
        {"nothing changed, nothing allowed, no body", 0, false, false, false, false, 1, CI_MOD_CONTINUE, BODY_NONE,
         true},
        {"nothing changed, 206 alone is not enough", 0, false, false, true, true, 1, CI_MOD_CONTINUE, BODY_RING_BUFFER,
         true},
        {"headers changed, 204 and 206 allowed, no preview", ACTION_HEADERS_CHANGED, false, true, true, true, 1,
         CI_MOD_CONTINUE, BODY_RING_BUFFER, true},
        {"headers changed in a preview, 206 alone", ACTION_HEADERS_CHANGED, true, false, true, true, 1, CI_MOD_ALLOW206,
         BODY_NONE, false},
        {"headers changed in a preview, 204 and 206", ACTION_HEADERS_CHANGED, true, true, true, true, 0,
         CI_MOD_ALLOW206, BODY_NONE, false},
        {"headers changed in a preview that ended the body, 204 and 206", ACTION_HEADERS_CHANGED, true, true, true,
         true, 1, CI_MOD_CONTINUE, BODY_RING_BUFFER, true, true},
        {"headers changed in a preview that ended the body, 206 alone", ACTION_HEADERS_CHANGED, true, false, true, true,
         0, CI_MOD_CONTINUE, BODY_CACHED_FILE, true, true},
        {"headers changed in a preview, no 206", ACTION_HEADERS_CHANGED, true, true, false, true, 1, CI_MOD_CONTINUE,
         BODY_RING_BUFFER, true},
        {"headers changed, ring buffer", ACTION_HEADERS_CHANGED, false, true, false, true, 1, CI_MOD_CONTINUE,
         BODY_RING_BUFFER, true},
        {"headers changed, cached file", ACTION_HEADERS_CHANGED, true, true, false, true, 0, CI_MOD_CONTINUE,
         BODY_CACHED_FILE, true},
        {"headers changed, no body", ACTION_HEADERS_CHANGED, true, true, true, false, 1, CI_MOD_CONTINUE, BODY_NONE,
         true},
        {"url rewritten, no body", ACTION_URL_REWRITTEN, false, true, false, false, 1, CI_MOD_CONTINUE, BODY_NONE,
         true},
        {"blocked, preview and 204", ACTION_BLOCKED | ACTION_FINAL, true, true, true, true, 1, CI_MOD_CONTINUE,
         BODY_NONE, true},
        {"blocked, no body", ACTION_BLOCKED, false, true, false, false, 0, CI_MOD_CONTINUE, BODY_NONE, true},
        {"final pass, allow 204", ACTION_FINAL, false, true, false, true, 1, CI_MOD_ALLOW204, BODY_NONE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_profile("default", {c.status});
        early_responses = c.early;
        Request r(c.body, c.allow204, c.allow206);
        ASSERT_NE(r.data, nullptr);
        r.req.get()->eof_received = c.ieof;
        EXPECT_EQ(r.decide(c.preview), c.answer);
        EXPECT_EQ(r.data->body.type, c.store);
        EXPECT_EQ(r.data->status, c.status);
        EXPECT_EQ(r.data->selected_profile, &prof);
        EXPECT_EQ(r.unlocked(), c.unlocked);
    }
}

// Every way to a 204 (no profile, an action error, a pass) unlocks the data exactly when the client sent no preview and
// allows no 204: only then does c-icap echo the body, which needs the unlock, while any other 204 unlocked makes c-icap
// 0.5.10 send a second answer after it read the body.
TEST_F(ServiceFixture, A204UnlocksOnlyWhereCicapEchoesTheBody)
{
    const struct Way {
        const char *name;
        const char *profile;
        int result;
        const char *line;
    } ways[] = {
        {"pass", "default", ACTION_FINAL, "GET http://www.example.com/ HTTP/1.1"},
        {"action error", "default", ACTION_ERROR, "GET http://www.example.com/ HTTP/1.1"},
        {"no profile", "other", 0, "GET http://www.example.com/ HTTP/1.1"},
        {"no profile, line not read", "other", 0, "GET /no-version"},
    };
    const struct Client {
        const char *what;
        bool preview, allow204;
        bool unlocked;  // after a 204
    } clients[] = {
        {"no preview, no Allow: 204 (c-icap echoes the body)", false, false, true},
        {"no preview, Allow: 204", false, true, false},
        {"Preview: 0, no Allow: 204", true, false, false},
        {"Preview: 0 and Allow: 204", true, true, false},
    };
    for (const Way &w : ways) {
        for (const Client &c : clients) {
            SCOPED_TRACE(testing::Message() << w.name << ", " << c.what);
            use_profile(w.profile, {w.result});
            Request r(true, c.allow204, false, w.line);
            const int answer = r.decide(c.preview);
            if (std::strcmp(w.name, "pass") == 0 && !c.preview && !c.allow204) {
                EXPECT_EQ(answer, CI_MOD_CONTINUE);  // nothing allowed: the body goes back through the store
                continue;
            }
            EXPECT_EQ(answer, CI_MOD_ALLOW204);
            EXPECT_EQ(r.unlocked(), c.unlocked);
        }
    }
}

TEST_F(ServiceFixture, ActionLoop)
{
    const struct Case {
        const char *name;
        std::vector<int> results;
        bool garble_last;  // the last action breaks the request line
        int answer;
        int evaluated;
        int status;
        const char *applied;  // title, or null
    } cases[] = {
        {"bits are ORed",
         {0, ACTION_HEADERS_CHANGED, 0},
         false,
         CI_MOD_CONTINUE,
         3,
         ACTION_HEADERS_CHANGED,
         "RETURNING"},
        {"final ends the list", {ACTION_FINAL, ACTION_BLOCKED}, false, CI_MOD_ALLOW204, 1, ACTION_FINAL, "RETURNING"},
        {"error drops earlier results",
         {ACTION_HEADERS_CHANGED, ACTION_ERROR, 0},
         false,
         CI_MOD_ALLOW204,
         2,
         ACTION_HEADERS_CHANGED,
         "RETURNING"},
        {"no actions", {}, false, CI_MOD_ALLOW204, 0, 0, nullptr},
        {"rewrite as last action parses again: failure blocks",
         {0, ACTION_URL_REWRITTEN},
         true,
         CI_MOD_CONTINUE,
         2,
         ACTION_URL_REWRITTEN | ACTION_BLOCKED | ACTION_FINAL,
         "BLOCKED"},
        {"rewrite with final does not parse again",
         {ACTION_URL_REWRITTEN | ACTION_FINAL},
         true,
         CI_MOD_CONTINUE,
         1,
         ACTION_URL_REWRITTEN | ACTION_FINAL,
         "GARBLING"},
        {"a result of 0 does not apply",
         {ACTION_HEADERS_CHANGED, 0},
         false,
         CI_MOD_CONTINUE,
         2,
         ACTION_HEADERS_CHANGED,
         "RETURNING"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        evaluations = 0;
        use_profile("default", c.results, c.garble_last ? &act_garbling : &act_returning);
        Request r(false, true, false);
        EXPECT_EQ(r.decide(false), c.answer);
        EXPECT_EQ(evaluations, c.evaluated);
        if (c.answer != CI_MOD_ALLOW204 || c.results.empty()) {
            EXPECT_EQ(r.data->status, c.status);
        }
        if (c.applied) {
            EXPECT_STREQ(r.data->applied_action ? r.data->applied_action->title : "(none)", c.applied);
        } else {
            EXPECT_EQ(r.data->applied_action, nullptr);
        }
        EXPECT_EQ(r.unlocked(), c.answer == CI_MOD_CONTINUE);  // a 204 to a client that allows it stays locked
    }
}

TEST_F(ServiceFixture, ProfileChoiceAndItsMessages)
{
    // Only the exact name "default" is the fallback.
    for (const char *name : {"Default", "defaults", "def", "other"}) {
        use_profile(name, {ACTION_BLOCKED});
        testkit::LogCapture log(1);
        Request r(false, true, false);
        EXPECT_EQ(r.decide(true), CI_MOD_ALLOW204) << name;
        EXPECT_EQ(evaluations, 0) << name;
        EXPECT_TRUE(log.contains("srv_url_category: No Profile configured! Allowing the request...\n")) << name;
    }
    use_profile("default", {0});
    testkit::LogCapture log(5);
    Request r(false, true, false);
    EXPECT_EQ(r.decide(true), CI_MOD_ALLOW204);
    EXPECT_TRUE(log.contains("url_category: Will check for profile default\n"));
    EXPECT_TRUE(log.contains("url_category: Default profile selected!\n"));
    EXPECT_TRUE(log.contains("Applied action: RETURNING\n"));
    EXPECT_FALSE(log.contains("srv_url_category: URL  to host"));  // above level 8 only
}

// A request line the service cannot read, or a request that names no site, is blocked by
// the profile's block default action without running the profile's actions (which would
// pass it): the page, the block counter, one message at level 1.
TEST_F(ServiceFixture, RequestsThatCannotBeReadAreBlocked)
{
    ASSERT_NE(STATS, nullptr);
    const auto counter = [](int i) { return STATS->mem_block->counters64[url_category_stats[i]]; };
    const struct Case {
        const char *name;
        std::vector<std::string> head;
    } cases[] = {
        {"no version", {"GET /no-version", "Host: www.example.com"}},
        {"bad port", {"GET http://www.example.com:8x/ HTTP/1.1", "Host: www.example.com"}},
        {"no Host", {"GET /index.html HTTP/1.1"}},
        {"empty Host", {"GET /index.html HTTP/1.1", "Host: :8080"}},
        {"no host in the target", {"GET http:///index.html HTTP/1.1", "Host: www.example.com"}},
        {"no name to CONNECT to", {"CONNECT :443 HTTP/1.1", "Host: www.example.com"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        use_profile("default", {ACTION_FINAL});  // the actions would pass it
        const uint64_t blocked = counter(ACTION_TYPE_BLOCK), processed = counter(STAT_PROCESSED);
        testkit::LogCapture log(1);
        testkit::FakeRequest req(c.head);
        ci_request_t *q = req.get();
        q->allow204 = 1;
        auto *d = static_cast<url_category_data *>(service.mod_init_request_data(q));
        q->service_data = d;
        EXPECT_EQ(service.mod_check_preview_handler(nullptr, 0, q), CI_MOD_CONTINUE);
        EXPECT_EQ(evaluations, 0);
        EXPECT_TRUE(d->status & ACTION_BLOCKED);
        EXPECT_EQ(d->body.type, BODY_ERROR_PAGE);
        ASSERT_NE(d->applied_action, nullptr);
        EXPECT_STREQ(d->applied_action->title, "BLOCKED");
        EXPECT_EQ(counter(ACTION_TYPE_BLOCK), blocked + 1);
        EXPECT_EQ(counter(STAT_PROCESSED), processed + 1);
        const std::string message =
            "srv_url_category: Can not get required information to process request. Firstline: " + c.head[0] + "\n";
        const size_t at = log.text().find(message);
        EXPECT_NE(at, std::string::npos) << log.text();
        EXPECT_EQ(log.text().find(message, at + 1), std::string::npos) << "logged once";
        service.mod_release_request_data(d);
    }
    // A rewrite that leaves a line the service cannot read: the same block, one message.
    use_profile("default", {ACTION_URL_REWRITTEN}, &act_garbling);
    {
        testkit::LogCapture log(1);
        Request r(false, true, false);
        EXPECT_EQ(r.decide(true), CI_MOD_CONTINUE);
        EXPECT_EQ(evaluations, 1);
        EXPECT_EQ(r.data->body.type, BODY_ERROR_PAGE);
        EXPECT_EQ(
            log.text(),
            "srv_url_category: Can not get required information to process request. Firstline: GET /no-version\n");
    }
}

TEST_F(ServiceFixture, RequestsThatCannotBeDecidedPass)
{
    use_profile("default", {ACTION_BLOCKED});
    {
        // No record from the pool: 204, and nothing is written through the null record.
        Request r(true, false, false);
        r.req.get()->service_data = nullptr;
        EXPECT_EQ(r.decide(false), CI_MOD_ALLOW204);
        EXPECT_TRUE(r.unlocked());
        r.req.get()->service_data = r.data;
    }
    {
        testkit::LogCapture log(9);
        Request r(false, true, false, "GET http://Www.Example.com/Page HTTP/1.1");
        EXPECT_EQ(r.decide(false), CI_MOD_CONTINUE);
        EXPECT_TRUE(log.contains("srv_url_category: URL  to host www.example.com\n"));
        EXPECT_TRUE(log.contains("srv_url_category: URL  page www.example.com/Page\n"));
    }
}

// Every field that init_request_data clears is dirtied before the record goes back to the
// pool, and the pool hands the same object out again: each clearing is needed.
TEST_F(ServiceFixture, RecordIsClearedForEachRequest)
{
    use_profile("default", {ACTION_HEADERS_CHANGED});
    Request r(true, true, false);
    ASSERT_EQ(r.decide(false), CI_MOD_CONTINUE);
    url_category_data *d = r.data;
    static const request_action other = {"other", "OTHER", returning, nullptr, nullptr};
    static int marker;
    d->status = ACTION_BLOCKED | ACTION_FINAL;
    d->default_action_used = reinterpret_cast<default_action *>(&marker);
    d->matched.matched_categories[0] = 'x';
    d->matched.matched_length = 7;
    d->matched.subcategory[0] = 'y';
    d->action_db_name[0] = 'z';
    d->applied_action = &other;
    d->action_db_descr = "description";
    // The ring buffer goes with the record; then the store fields are dirtied too.
    service.mod_release_request_data(d);
    d->body.store = &marker;
    d->body.type = BODY_CACHED_FILE;
    d->body.eof = 1;
    r.data = static_cast<url_category_data *>(service.mod_init_request_data(r.req.get()));
    r.req.get()->service_data = r.data;
    ASSERT_EQ(r.data, d) << "the pool gave another object: the test shows nothing";
    EXPECT_EQ(r.data->status, 0);
    EXPECT_EQ(r.data->default_action_used, nullptr);
    EXPECT_EQ(r.data->body.store, nullptr);
    EXPECT_EQ(r.data->body.type, BODY_NONE);
    EXPECT_EQ(r.data->body.eof, 0);
    EXPECT_STREQ(r.data->matched.matched_categories, "");
    EXPECT_EQ(r.data->matched.matched_length, 0);
    EXPECT_STREQ(r.data->matched.subcategory, "");
    EXPECT_STREQ(r.data->action_db_name, "");
    EXPECT_EQ(r.data->applied_action, nullptr);
    EXPECT_EQ(r.data->action_db_descr, nullptr);
}

// The decision's messages are written at their levels and not one level below.
TEST_F(ServiceFixture, DecisionMessagesAtTheirLevels)
{
    const struct Case {
        const char *profile;
        int result;
        const char *line;
        const char *message;
        int above;  // written when the debug level is above this
    } cases[] = {
        {"default", 0, "GET http://www.example.com/p HTTP/1.1", "srv_url_category: URL  to host www.example.com\n", 8},
        {"default", 0, "GET http://www.example.com/p HTTP/1.1", "srv_url_category: URL  page www.example.com/p\n", 8},
        {"default", 0, "GET http://www.example.com/p HTTP/1.1", "url_category: Will check for profile default\n", 4},
        {"default", 0, "GET http://www.example.com/p HTTP/1.1", "url_category: Default profile selected!\n", 4},
        {"default", 0, "GET http://www.example.com/p HTTP/1.1", "Applied action: RETURNING\n", 4},
        {"default", ACTION_ERROR, "GET http://www.example.com/p HTTP/1.1",
         "srv_url_category: Error searching in profile! Allow the request\n", 0},
        {"other", 0, "GET http://www.example.com/p HTTP/1.1",
         "srv_url_category: No Profile configured! Allowing the request...\n", 0},
        {"default", 0, "GET /no-version",
         "srv_url_category: Can not get required information to process request. Firstline: GET /no-version\n", 0},
    };
    for (const Case &c : cases) {
        for (const int level : {c.above + 1, c.above}) {
            SCOPED_TRACE(testing::Message() << c.message << " at debug level " << level);
            use_profile(c.profile, {c.result});
            testkit::LogCapture log(level);
            Request r(false, true, false, c.line);
            r.decide(false);
            EXPECT_EQ(log.contains(c.message), level > c.above) << log.text();
        }
    }
}

// "Requests processed" counts every request that reached the actions, also one that an
// action error then passes unchanged.
TEST_F(ServiceFixture, ProcessedCountsARequestThatAnActionErrorPasses)
{
    ASSERT_NE(STATS, nullptr);
    const auto processed = [] { return STATS->mem_block->counters64[url_category_stats[STAT_PROCESSED]]; };
    const uint64_t before = processed();
    use_profile("default", {ACTION_HEADERS_CHANGED, ACTION_ERROR});
    Request r(false, true, false);
    EXPECT_EQ(r.decide(false), CI_MOD_ALLOW204);
    EXPECT_EQ(evaluations, 2);
    EXPECT_EQ(processed(), before + 1);
    use_profile("other", {0});  // no profile applies: not counted
    Request n(false, true, false);
    EXPECT_EQ(n.decide(false), CI_MOD_ALLOW204);
    EXPECT_EQ(processed(), before + 1);
}

// After a reconfiguration the registry of actions still exists: its id is taken again.
TEST_F(ServiceFixture, InitAgainFindsTheExistingRegistry)
{
    const int id = action_registry_id;
    ASSERT_GE(id, 0);
    service.mod_close_service();
    ci_service_xdata_t xdata{};
    ASSERT_EQ(service.mod_init_service(&xdata, nullptr), CI_OK);
    EXPECT_EQ(action_registry_id, id);
    EXPECT_EQ(ci_registry_get_id(URL_CATEGORY_ACTIONS_REGISTRY), id);
}

}  // namespace
