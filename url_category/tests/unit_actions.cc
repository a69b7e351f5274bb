// unit_actions.cc - database words and their category lists on action lines,
// and the walk of pass, block and match over their rules for one request.
#include "actions.h"
#include "lookup_db.h"
#include "lookup_table.h"
#include "unit_support.h"

#include <c_icap/request.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One category filter as the tests compare it: the entry's name, its operator code and its score.
// The defaulted equality compares all three, so an expected list must match in order as well as
// content.
struct Filter {
    std::string name;
    int op;
    int score;
    bool operator==(const Filter &) const = default;
};

// Copies a rule's filter vector into Filter values in index order. A null rule and a rule with no
// filter vector both give an empty list, which is why tests check the filters pointer separately
// when they expect none.
std::vector<Filter> filters_of(const struct db_rule *rule)
{
    std::vector<Filter> out;
    if (!rule || !rule->filters)
        return out;
    for (int i = 0; i < rule->filters->count; ++i) {
        auto *f = static_cast<const category_filter *>(ci_vector_get(rule->filters, i));
        out.push_back({f->name, f->op, f->score});
    }
    return out;
}

// Runs the configure operation of an action over a list of words.
struct Configured {
    // Head of the rule chain that db_action_cfg returns, null when the words fail to configure.
    struct db_rule *rules = nullptr;
    // The words are taken by value so the c_str pointers in argv stay valid for the whole
    // configure call. The argument list ends with a null pointer.
    explicit Configured(std::vector<std::string> words)
    {
        std::vector<const char *> argv;
        for (auto &w : words)
            argv.push_back(w.c_str());
        argv.push_back(nullptr);
        rules = static_cast<struct db_rule *>(db_action_cfg(argv.data()));
    }
    // Runs even when configuration failed and rules is null.
    ~Configured() { db_action_release(rules); }
};

class ActionWords : public ::testing::Test {
protected:
    // Each test's action words resolve against these three names. Any other database word counts
    // as unknown.
    void SetUp() override
    {
        lookup_db_append(lookup_db_new("ALL", "All (Internal DB)", 0, 1, nullptr, all_db_lookup, nullptr));
        lookup_db_append(lookup_db_new("12", nullptr, 2, CHECK_HOST, nullptr, all_db_lookup, nullptr));
        lookup_db_append(lookup_db_new("news", nullptr, 2, CHECK_HOST, nullptr, all_db_lookup, nullptr));
    }
    // Empties the registry so one test's databases never reach the next.
    void TearDown() override { lookup_db_free_all(); }
};

// One word placed after "block", the filters expected from it, and whether the line configures at
// all.
struct ListCase {
    const char *word;
    std::vector<Filter> filters;  // expected, when the word loads
    bool loads;
};
// Names each parameterized case by its word in gtest output.
void PrintTo(const ListCase &c, std::ostream *os) { *os << c.word; }

class CategoryLists : public ActionWords, public ::testing::WithParamInterface<ListCase> {};

// A failing word leaves no rules and exactly one level-1 log line naming the word. A loading word
// gives a single block rule on database "12".
TEST_P(CategoryLists, ParseIntoFiltersOrFailTheLine)
{
    const ListCase &c = GetParam();
    unit::LogCapture log(1);
    Configured cfg({"block", c.word});
    if (!c.loads) {
        EXPECT_EQ(cfg.rules, nullptr);
        EXPECT_EQ(log.text(),
                  std::string("srv_url_category: Configuration error or error allocation memory: block ... ") + c.word +
                      "\n");
        return;
    }
    ASSERT_NE(cfg.rules, nullptr) << log.text();
    EXPECT_STREQ(cfg.rules->database->name, "12");
    EXPECT_EQ(cfg.rules->type, ACTION_TYPE_BLOCK);
    EXPECT_EQ(cfg.rules->next, nullptr);
    EXPECT_EQ(filters_of(cfg.rules), c.filters);
    // An empty expected list must also mean no filter vector at all, which filters_of cannot show.
    if (c.filters.empty()) {
        EXPECT_EQ(cfg.rules->filters, nullptr);
    }
}

// As the table fixes them: "12{adult<5,news}" gives adult with op 2, score 5, and news with op 0,
// score 0. ">" gives op 3. Only the first operator counts ("a>5<3" gives op 3, score 5), and text
// after the digits is dropped ("<7x" gives 7). An empty entry ends the list ("adult,,news" keeps
// only adult). Scores from 1 to 2147483647 load; 0, negative, missing, non-numeric or larger
// scores fail the line.
INSTANTIATE_TEST_SUITE_P(
    Words, CategoryLists,
    ::testing::Values(
        ListCase{"12", {}, true}, ListCase{"12{adult<5,news}", {{"adult", 2, 5}, {"news", 0, 0}}, true},
        ListCase{"12{}", {}, true}, ListCase{"12{,adult}", {}, true},
        ListCase{"12{adult,,news}", {{"adult", 0, 0}}, true}, ListCase{"12{ ,adult}", {{"adult", 0, 0}}, true},
        ListCase{"12{ adult ,news }", {{"adult", 0, 0}, {"news", 0, 0}}, true},
        ListCase{"12{adult <5}", {{"adult ", 2, 5}}, true},
        ListCase{"12{adult}news", {{"adult", 0, 0}, {"news", 0, 0}}, true},
        ListCase{"12{adult", {{"adult", 0, 0}}, true}, ListCase{"12{<5}", {{"<5", 0, 0}}, true},
        ListCase{"12{a<5}", {{"a", 2, 5}}, true}, ListCase{"12{a>5<3}", {{"a", 3, 5}}, true},
        ListCase{"12{adult<7x}", {{"adult", 2, 7}}, true}, ListCase{"12{adult> +9}", {{"adult", 3, 9}}, true},
        ListCase{"12{adult<2147483647}", {{"adult", 2, INT_MAX}}, true}, ListCase{"12{adult<0}", {}, false},
        ListCase{"12{adult<}", {}, false}, ListCase{"12{adult>-3}", {}, false}, ListCase{"12{news,adult<x}", {}, false},
        ListCase{"12{adult>2147483648}", {}, false}, ListCase{"12{adult<99999999999999999999}", {}, false}));

// At level 5 a bad score logs the category, the operator code and the score text. A negative score
// and one beyond the range get different messages.
TEST_F(ActionWords, ScoreErrorsNameTheEntryAtLevelFive)
{
    unit::LogCapture log(5);
    {
        Configured cfg({"pass", "12{adult>-3}"});
        EXPECT_EQ(cfg.rules, nullptr);
    }
    EXPECT_TRUE(log.has("srv_url_category: Parse error: cat: adult, op: 3, score: -3 (in -3)\n")) << log.text();
    // Cleared so the second has() check can only be met by the second call's message.
    unit::captured().clear();
    {
        Configured cfg({"pass", "12{adult<4294967296}"});
        EXPECT_EQ(cfg.rules, nullptr);
    }
    EXPECT_TRUE(log.has("srv_url_category: Parse error: cat: adult, op: 2, score out of range (in 4294967296)\n"))
        << log.text();
}

// Odd i gets "<i+1", so the last entry, c399, carries op 2 and score 400. The trailing comma adds
// no 401st entry.
TEST_F(ActionWords, LongListsKeepEveryCategory)
{
    // A fixed 1,024-byte vector of 8-byte pointers would hold about a hundred.
    std::string word = "12{";
    for (int i = 0; i < 400; ++i)
        word += "c" + std::to_string(i) + (i % 2 ? "<" + std::to_string(i + 1) : "") + ",";
    Configured cfg({"match", word});
    ASSERT_NE(cfg.rules, nullptr);
    const auto f = filters_of(cfg.rules);
    ASSERT_EQ(f.size(), 400u);
    EXPECT_EQ(f[399], (Filter{"c399", 2, 400}));
}

// Each of these lists yields no named category, so the rule loads with a null filter vector and a
// warning quoting the word. The final check shows a list with a name logs nothing at level 1.
TEST_F(ActionWords, EmptyListsWidenTheRuleWithAWarning)
{
    for (const char *word : {"12{}", "12{,adult}", "12{ }"}) {
        unit::LogCapture log(1);
        Configured cfg({"block", word});
        ASSERT_NE(cfg.rules, nullptr);
        EXPECT_EQ(cfg.rules->filters, nullptr);
        EXPECT_EQ(log.text(), std::string("srv_url_category: WARNING the category list of ") + word +
                                  " names no category: the rule matches any category\n");
    }
    unit::LogCapture quiet(1);
    Configured cfg({"block", "12{adult}"});
    EXPECT_EQ(quiet.text(), "");
}

// "nope" is skipped with a warning while the other three rules keep their order. The line with
// "nope" and "News" resolves no database and yields null rules.
TEST_F(ActionWords, UnknownDatabasesAreSkippedAndAllUnknownFails)
{
    unit::LogCapture log(2);
    {
        Configured cfg({"Match", "nope{adult}", "news", "ALL{x}", "12"});
        ASSERT_NE(cfg.rules, nullptr);
        std::vector<std::string> names;
        for (auto *r = cfg.rules; r; r = r->next) {
            names.push_back(r->database->name);
            EXPECT_EQ(r->type, ACTION_TYPE_MATCH);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"news", "ALL", "12"}));
        // The second rule is ALL's, whose list {x} becomes one bare filter.
        EXPECT_EQ(filters_of(cfg.rules->next), (std::vector<Filter>{{"x", 0, 0}}));
    }
    EXPECT_TRUE(log.has("srv_url_category: WARNING the lookup db nope does not exists!\n"));
    // After the warning, the level-2 log lists the kept database names, each followed by a blank.
    EXPECT_TRUE(log.has("nope does not exists!\nnews ALL 12 \n")) << log.text();
    Configured none({"PASS", "nope", "News"});
    EXPECT_EQ(none.rules, nullptr);
}

// Without a list pointer or a database, db_rule_append returns null and leaves head unset. Later
// appends go to the tail, so head stays the first rule.
TEST(DbRuleAppend, NeedsAListAndADatabase)
{
    struct lookup_db *db = lookup_db_new("x", nullptr, 2, 1, nullptr, all_db_lookup, nullptr);
    struct db_rule *head = nullptr;
    EXPECT_EQ(db_rule_append(nullptr, db, 0, nullptr), nullptr);
    EXPECT_EQ(db_rule_append(&head, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(head, nullptr);
    struct db_rule *a = db_rule_append(&head, db, 1, nullptr);
    struct db_rule *b = db_rule_append(&head, db, 2, nullptr);
    EXPECT_EQ(head, a);
    EXPECT_EQ(a->next, b);
    db_action_release(head);
    lookup_db_free(db);
}

// ---- evaluate: real databases (ALL and file: tables) for one request ----

class Evaluate : public ::testing::Test {
protected:
    std::string dir;
    ci_request_t *req = nullptr;
    url_category_data *rec = nullptr;

    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, giving each test its own directory for the table
        // files.
        char tmpl[] = "/tmp/unit_actions.XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/hosts.txt") << "example.org\nshop.example.org\n";
        std::ofstream(dir + "/other.txt") << "elsewhere.net\n";
        lookup_db_append(lookup_db_new("ALL", "All (Internal DB)", 0, 1, nullptr, all_db_lookup, nullptr));
        table("hosts", "Known hosts", "hosts.txt");
        table("other", nullptr, "other.txt");
        // A second table on hosts.txt under a 200-character name, used by the name-cutting test.
        table(std::string(200, 'L').c_str(), "long name", "hosts.txt");
        req = ci_request_alloc(nullptr);
        // The record is zeroed so matched categories and the action database start empty for every
        // test.
        rec = static_cast<url_category_data *>(calloc(1, sizeof(url_category_data)));
        req->service_data = rec;
    }
    void TearDown() override
    {
        // The record is detached before the request is destroyed and freed here, since calloc
        // allocated it.
        req->service_data = nullptr;
        ci_request_destroy(req);
        free(rec);
        lookup_db_free_all();
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Registers a file: table of host keys through the LookupTableDB directive handler, which must
    // return 1.
    void table(const char *name, const char *descr, const char *file)
    {
        std::string spec = "file:" + dir + "/" + file;
        const char *argv[] = {name, "host", spec.c_str(), descr, nullptr};
        ASSERT_EQ(cfg_lookup_table_db("LookupTableDB", argv, nullptr), 1);
    }
    // Always evaluates under the block descriptor. The log in the first Evaluate test reads
    // ALLOWED for "pass" words, so the rule type from the words decides the outcome.
    int run(std::vector<std::string> words, const std::string &url)
    {
        Configured cfg(std::move(words));
        auto info = unit::request_info(url);
        const struct request_action *action = &db_action_block;
        return db_action_evaluate(req, action, cfg.rules, info.get());
    }
};

TEST_F(Evaluate, PassAndBlockEndAtTheFirstHit)
{
    unit::LogCapture log(5);
    // "other" misses and "hosts" hits shop.example.org, so ALL is never tried and the record names
    // hosts and its description.
    EXPECT_EQ(run({"pass", "other", "hosts", "ALL"}, "shop.example.org/cart"), ACTION_FINAL);
    EXPECT_STREQ(rec->matched.matched_categories, "hosts");
    EXPECT_STREQ(rec->action_db_name, "hosts");
    EXPECT_STREQ(rec->action_db_descr, "Known hosts");
    EXPECT_EQ(log.text(), "srv_url_category: Add dbs to action\n"
                          "other hosts ALL \n"
                          "srv_url_category: Going to check the db other for ALLOWED request\n"
                          "srv_url_category: Going to check the db hosts for ALLOWED request\n"
                          "srv_url_category: The db 'hosts' ALLOWED! \n"
                          "srv_url_category: Build info for db :hosts/Known hosts\n")
        << log.text();
}

// Block hits build the block page, which needs c-icap's templates: the end-to-end
// tests cover them.
TEST_F(Evaluate, HitRecordsTheDatabaseThatHit)
{
    // ALL comes before hosts and hits first, so its name and description are recorded.
    EXPECT_EQ(run({"pass", "other", "ALL", "hosts"}, "example.org/"), ACTION_FINAL);
    EXPECT_STREQ(rec->matched.matched_categories, "ALL");
    EXPECT_STREQ(rec->action_db_name, "ALL");
    EXPECT_STREQ(rec->action_db_descr, "All (Internal DB)");
}

TEST_F(Evaluate, MatchAppliesEveryHitAndNeverEnds)
{
    // Match applies every hit, including hosts twice, joined by ", ". It returns 0 and records no
    // action database.
    EXPECT_EQ(run({"match", "hosts", "other", "ALL", "hosts"}, "example.org/"), 0);
    EXPECT_STREQ(rec->matched.matched_categories, "hosts, ALL, hosts");
    EXPECT_STREQ(rec->action_db_name, "");
    EXPECT_EQ(rec->action_db_descr, nullptr);
}

TEST_F(Evaluate, NoHitAndNoRulesGiveZero)
{
    EXPECT_EQ(run({"block", "other"}, "example.org/"), 0);
    // A null rule chain returns 0 without touching the record.
    EXPECT_EQ(db_action_evaluate(req, &db_action_pass, nullptr, unit::request_info("example.org/").get()), 0);
    EXPECT_STREQ(rec->matched.matched_categories, "");
}

TEST_F(Evaluate, LongDatabaseNameIsCutTo127)
{
    EXPECT_EQ(run({"pass", std::string(200, 'L')}, "example.org/"), ACTION_FINAL);
    // Of the 200-character name, action_db_name keeps the first 127 characters.
    EXPECT_EQ(std::string(rec->action_db_name), std::string(127, 'L'));
}

TEST_F(Evaluate, BrokenRulesAreErrors)
{
    // A database with no lookup function: reaching it after "other" misses makes the evaluation an
    // error.
    struct lookup_db *bare = lookup_db_new("bare", nullptr, 2, 1, nullptr, nullptr, nullptr);
    struct db_rule *rules = nullptr;
    db_rule_append(&rules, lookup_db_find("other"), ACTION_TYPE_PASS, nullptr);
    db_rule_append(&rules, bare, ACTION_TYPE_PASS, nullptr);
    auto info = unit::request_info("example.org/");
    unit::LogCapture log(1);
    EXPECT_EQ(db_action_evaluate(req, &db_action_pass, rules, info.get()), ACTION_ERROR);
    EXPECT_EQ(log.text(), "srv_url_category: The db bare has not an lookup_db method implemented!\n");
    // With the database pointer cleared, the evaluation also fails, with its own message.
    rules->next->database = nullptr;
    unit::captured().clear();
    EXPECT_EQ(db_action_evaluate(req, &db_action_pass, rules, info.get()), ACTION_ERROR);
    EXPECT_EQ(log.text(), "srv_url_category: Empty access DB in access db list! is this possible????\n");
    db_action_release(rules);
    lookup_db_free(bare);
}

TEST(Descriptors, ShareOneSetOfOperations)
{
    // All three descriptors share one set of operations and differ only in their titles.
    for (const request_action *a : {&db_action_pass, &db_action_block, &db_action_match}) {
        EXPECT_EQ(a->evaluate, db_action_evaluate);
        EXPECT_EQ(a->configure, db_action_cfg);
        EXPECT_EQ(a->release, db_action_release);
    }
    EXPECT_STREQ(db_action_pass.title, "ALLOWED");
    EXPECT_STREQ(db_action_block.title, "BLOCKED");
    EXPECT_STREQ(db_action_match.title, "MATCHED");
}

}  // namespace
