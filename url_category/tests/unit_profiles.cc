// unit_profiles.cc - Profile and ProfileAccess lines, the profile list and its
// release, against c-icap's real registry and acl definitions.
#include "actions.h"
#include "config_line.h"
#include "lookup_db.h"
#include "profiles.h"
#include "service.h"
#include "unit_support.h"

#include <c_icap/access.h>
#include <c_icap/acl.h>
#include <c_icap/registry.h>

#include <string>
#include <vector>

namespace {

// An action of this test: its data is a counter, its release counts calls.
int releases = 0;
// Gives data only when argv[1] is set. The release test nulls one data pointer by hand and expects
// that action not to be counted.
void *counted_cfg(const char **argv) { return argv[1] ? new int(1) : nullptr; }
void counted_release(void *data)
{
    delete static_cast<int *>(data);
    ++releases;
}
int counted_evaluate(ci_request_t *, const request_action *, void *, http_request_info *) { return 0; }
// Registered beside the service's own actions so Profile lines can name "counted". Its evaluate
// always answers 0; only its cfg and release matter to these tests.
request_action counted = {"counted", "COUNTED", counted_evaluate, counted_cfg, counted_release};

class Profiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set up once for the whole suite: registry items are looked up by the action name a
        // Profile line gives.
        action_registry_id = ci_registry_create(URL_CATEGORY_ACTIONS_REGISTRY);
        for (const request_action *a : {&db_action_pass, &db_action_block, &db_action_match, &counted})
            ci_registry_add_item(URL_CATEGORY_ACTIONS_REGISTRY, a->name, a);
        // Only "lo" and "net10" are defined, so "nosuch" in the access tests is an unknown spec.
        ci_acl_add_data("lo", "src", "127.0.0.1/255.255.255.255");
        ci_acl_add_data("net10", "src", "10.0.0.0/255.0.0.0");
    }
    void SetUp() override
    {
        // Each test gets a fresh "ALL" db for Profile lines to name. TearDown frees it again.
        lookup_db_append(lookup_db_new("ALL", nullptr, 0, 1, nullptr, all_db_lookup, nullptr));
        releases = 0;
    }
    void TearDown() override
    {
        // Profiles are released before the lookup dbs their actions name.
        free_profiles();
        lookup_db_free_all();
    }
    // Builds a null-terminated argv from words that stay alive until the handler returns.
    // "Profile" is passed as the directive name even when the handler is cfg_profile_access.
    static int line(int (*handler)(const char *, const char **, void *), std::vector<std::string> words)
    {
        std::vector<const char *> argv;
        for (auto &w : words)
            argv.push_back(w.c_str());
        argv.push_back(nullptr);
        return handler("Profile", argv.data(), nullptr);
    }
    // Walks from the list head, so the result shows insertion order reversed.
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (profile *p = profile_list; p; p = p->next)
            out.push_back(p->name);
        return out;
    }
    static std::vector<std::string> actions_of(const char *name)
    {
        std::vector<std::string> out;
        // Dereferences profile_find directly, so callers must name an existing profile.
        for (profile_action *a = profile_find(name)->actions; a; a = a->next)
            out.push_back(a->action->name);
        return out;
    }
};

TEST_F(Profiles, NewestFirstAndLinesAddInOrder)
{
    unit::LogCapture log(2);
    // Each new name goes to the list head, while repeated names append actions in line order. "A"
    // and "Default" are separate from "a" and "default" because names are case-sensitive.
    EXPECT_EQ(line(cfg_profile, {"a", "block", "ALL"}), 1);
    EXPECT_EQ(line(cfg_profile, {"b", "pass", "ALL"}), 1);
    EXPECT_EQ(line(cfg_profile, {"c", "match", "ALL"}), 1);
    EXPECT_EQ(line(cfg_profile, {"a", "pass", "ALL"}), 1);
    EXPECT_EQ(line(cfg_profile, {"a", "block", "ALL"}), 1);
    EXPECT_EQ(line(cfg_profile, {"A", "counted", "x"}), 1);
    EXPECT_EQ(line(cfg_profile, {"Default", "counted", "x"}), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Default", "A", "c", "b", "a"}));
    EXPECT_EQ(actions_of("a"), (std::vector<std::string>{"block", "pass", "block"}));
    // The first action kept is the one from the first "a" line, not the latest.
    EXPECT_EQ(profile_find("a")->actions->action, &db_action_block);
    EXPECT_EQ(profile_find("default"), nullptr);
    EXPECT_TRUE(log.has("srv_url_category: Add profile :a\n"));
    // "a" has three lines but is announced once: find and rfind land on the same offset.
    EXPECT_EQ(log.text().find("Add profile :a\n"), log.text().rfind("Add profile :a\n"));
}

TEST_F(Profiles, RefusedProfileLines)
{
    std::vector<std::string> too_long = {"big", "match"};
    // Fills the line up to CFG_LINE_MAX_WORDS. One word is popped before it is used below.
    while (too_long.size() < CFG_LINE_MAX_WORDS)
        too_long.push_back("ALL");
    struct Case {
        std::vector<std::string> words;
        std::string message;
        bool creates;
    } cases[] = {
        {{"p", "block"}, "", false},
        {{"p"}, "", false},
        {{"p", "deny", "ALL"}, "srv_url_category: Parse error while parsing parameter 'p': wrong action: deny\n", true},
        {{"p", "Block", "ALL"},
         "srv_url_category: Parse error while parsing parameter 'p': wrong action: Block\n",
         true},
        {{"p", "block", "nope"},
         "srv_url_category: WARNING the lookup db nope does not exists!\n"
         "srv_url_category: Parse error while parsing parameter 'p'\n",
         true},
        {{"p", "block", "ALL{x<0}"},
         "srv_url_category: Configuration error or error allocation memory: block ... ALL{x<0}\n"
         "srv_url_category: Parse error while parsing parameter 'p'\n",
         true},
    };
    // `creates` records whether the profile already existed when parsing failed. free_profiles
    // resets the list between cases.
    for (auto &c : cases) {
        unit::LogCapture log(1);
        EXPECT_EQ(line(cfg_profile, c.words), 0) << c.message;
        EXPECT_EQ(log.text(), c.message);
        EXPECT_EQ(profile_find(c.words[0].c_str()) != nullptr, c.creates) << c.message;
        free_profiles();
    }
    // The word limit is the configuration table's (config_line.h): the handler takes
    // every word c-icap hands it.
    too_long.pop_back();
    // One word under the table's limit is accepted. Its many "ALL" names still make a single
    // "match" action.
    EXPECT_EQ(line(cfg_profile, too_long), 1);
    EXPECT_EQ(actions_of("big").size(), 1u);
}

TEST_F(Profiles, AccessLines)
{
    // Access lines need "p" to exist first.
    ASSERT_EQ(line(cfg_profile, {"p", "block", "ALL"}), 1);
    struct Case {
        std::vector<std::string> words;
        int result;
        std::string message;
    } cases[] = {
        {{"p"}, 0, ""},
        {{"q", "lo"}, 0, "srv_url_category: Error: Unknown profile q!\n"},
        {{"P", "lo"}, 0, "srv_url_category: Error: Unknown profile P!\n"},
        {{"p", "lo", "nosuch", "net10"},
         0,
         "\tAdding acl spec: lo in profile p\n"
         "The acl spec nosuch does not exists!\n"  // c-icap's own line
         "srv_url_category: Error adding acl spec: nosuch in profile p. Probably does not exist!\n"
         "\tAdding acl spec: net10 in profile p\n"},
        {{"p", "net10"}, 1, "\tAdding acl spec: net10 in profile p\n"},
    };
    // Cases share profile "p", so their entries accumulate in this order. A line with a bad spec
    // returns 0 yet still adds the specs before and after it.
    for (auto &c : cases) {
        unit::LogCapture log(2);
        EXPECT_EQ(line(cfg_profile_access, c.words), c.result);
        EXPECT_EQ(log.text(), c.message);
    }
    // An access line for an unknown profile does not create that profile.
    EXPECT_EQ(profile_find("q"), nullptr);
    // One allow entry per line that got that far, holding the names it added.
    std::vector<std::vector<std::string>> entries;
    for (ci_access_entry_t *e = profile_find("p")->access; e; e = e->next) {
        EXPECT_EQ(e->type, CI_ACCESS_ALLOW);
        entries.emplace_back();
        for (ci_specs_list_t *s = e->spec_list; s; s = s->next)
            entries.back().push_back(s->spec->name);
    }
    // Trace of the cases: "p" with no spec adds no entry, and "q" and "P" add none. The mixed line
    // gives {lo, net10}, skipping nosuch, and the last gives {net10}.
    EXPECT_EQ(entries, (std::vector<std::vector<std::string>>{{"lo", "net10"}, {"net10"}}));
}

TEST_F(Profiles, WithoutAccessListNeverMatches)
{
    // The profile has actions but no ProfileAccess line, so its access list is empty.
    ASSERT_EQ(line(cfg_profile, {"default", "block", "ALL"}), 1);
    ci_request_t *req = ci_request_alloc(nullptr);
    EXPECT_EQ(profile_matches(profile_find("default"), req), 0);
    ci_request_destroy(req);
}

// After the configuration: profiles but none named default (names are case-sensitive)
// mean that what no ProfileAccess selects passes, and that is said once.
TEST_F(Profiles, MissingDefaultIsLogged)
{
    const std::string pass =
        "srv_url_category: no profile is named default: requests that no ProfileAccess selects pass";
    struct Case {
        std::vector<std::string> profiles;
        std::string message;
    } cases[] = {
        {{}, ""},
        {{"default"}, ""},
        {{"staff", "default"}, ""},
        {{"staff"}, pass + "\n"},
        {{"Default", "staff"},
         pass + " (profile names are case-sensitive: Default is not the fallback profile default)\n"},
    };
    // Each case builds its own profile set and frees it afterwards, so the check sees only that
    // case's names.
    for (const auto &c : cases) {
        for (const std::string &name : c.profiles)
            ASSERT_EQ(line(cfg_profile, {name, "block", "ALL"}), 1);
        unit::LogCapture log(1);
        profiles_check_fallback();
        // The profile count identifies the failing case.
        EXPECT_EQ(log.text(), c.message) << c.profiles.size();
        free_profiles();
    }
}

TEST_F(Profiles, ReleaseCallsEachDescriptorOncePerData)
{
    // "a" gets two counted data and "b" gets one, plus a block action and an access entry that
    // free_profiles must also release.
    ASSERT_EQ(line(cfg_profile, {"a", "counted", "1"}), 1);
    ASSERT_EQ(line(cfg_profile, {"a", "counted", "2"}), 1);
    ASSERT_EQ(line(cfg_profile, {"b", "counted", "3"}), 1);
    ASSERT_EQ(line(cfg_profile, {"b", "block", "ALL"}), 1);
    ASSERT_EQ(line(cfg_profile_access, {"b", "lo"}), 1);
    // Actions keep line order, so this is the data from the "counted 2" line. Deleting and nulling
    // it leaves two data for counted_release to count.
    profile_action *second = profile_find("a")->actions->next;
    delete static_cast<int *>(second->data);
    second->data = nullptr;
    free_profiles();
    EXPECT_EQ(releases, 2);
    // free_profiles leaves the list head empty.
    EXPECT_EQ(profile_list, nullptr);
}

}  // namespace
