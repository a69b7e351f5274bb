// unit_lookup_db.cc - the database list, the lookup by name, "ALL" and the
// rule by which hits are recorded in a request's category_match.
#include "lookup_db.h"
#include "unit_support.h"

#include <string>
#include <vector>

namespace {

// The default search of a database that `add` makes: it reports no hit for any request.
int never(struct lookup_db *, struct http_request_info *, struct category_match *, ci_vector_t *) { return 0; }

// Descriptions of the databases whose close function ran, in the order lookup_db_free_all called
// them; "?" stands for a null description.
std::vector<std::string> closed;
void record_close(struct lookup_db *db) { closed.push_back(db->description ? db->description : "?"); }

// TearDown empties the global database list, so no test sees another test's databases or closes.
class LookupDbList : public ::testing::Test {
protected:
    void TearDown() override { lookup_db_free_all(); }
    // Creates a database that record_close closes and appends it after every database already in
    // the list.
    struct lookup_db *add(const char *name, const char *descr, lookup_db_search_fn fn = never)
    {
        struct lookup_db *db = lookup_db_new(name, descr, 2, CHECK_HOST, nullptr, fn, record_close);
        lookup_db_append(db);
        return db;
    }
};

// ALL is made with a null close function, so the close record lists only the four added here.
// lookup_db_find compares whole names exactly, so "News" and the prefix "new" find nothing, and a
// second database of a name stays listed but is never found.
TEST_F(LookupDbList, KeepsCreationOrderAndTheFirstOfANameWins)
{
    unit::LogCapture log(5);
    struct lookup_db *all = lookup_db_new("ALL", "All (Internal DB)", 0, 1, nullptr, all_db_lookup, nullptr);
    ASSERT_NE(all, nullptr);
    lookup_db_append(all);
    struct lookup_db *shadow = add("ALL", "table named ALL");
    struct lookup_db *first = add("news", "first news");
    struct lookup_db *second = add("news", "second news");
    add("adult", nullptr);

    EXPECT_TRUE(log.has("srv_url_category: Add lookup db 'ALL'. Description: 'All (Internal DB)'\n"));
    EXPECT_TRUE(log.has("srv_url_category: Add lookup db 'adult'.\n"));
    EXPECT_EQ(lookup_db_list, all);
    EXPECT_EQ(all->next, shadow);
    EXPECT_EQ(lookup_db_find("ALL"), all);
    EXPECT_EQ(lookup_db_find("news"), first);
    EXPECT_NE(lookup_db_find("news"), second);
    EXPECT_EQ(lookup_db_find("News"), nullptr);
    EXPECT_EQ(lookup_db_find("new"), nullptr);
    EXPECT_EQ(lookup_db_find("adult")->description, nullptr);

    // Cleared so that only the closes of this free are compared, in list order.
    closed.clear();
    lookup_db_free_all();
    EXPECT_EQ(lookup_db_list, nullptr);
    EXPECT_EQ(closed, (std::vector<std::string>{"table named ALL", "first news", "second news", "?"}));
}

// Changing the caller's strings after lookup_db_new leaves the database's name and description as
// they were.
TEST_F(LookupDbList, NewCopiesItsTexts)
{
    std::string name = "mine", descr = "my words";
    struct lookup_db *db = add(name.c_str(), descr.c_str());
    name[0] = 'X';
    descr[0] = 'X';
    EXPECT_STREQ(db->name, "mine");
    EXPECT_STREQ(db->description, "my words");
    EXPECT_EQ(db->table, nullptr);
    EXPECT_EQ(db->next, nullptr);
}

TEST_F(LookupDbList, AllMatchesEveryRequestAndIgnoresItsCategoryList)
{
    struct lookup_db *all = lookup_db_new("ALL", nullptr, 0, 1, nullptr, all_db_lookup, nullptr);
    lookup_db_append(all);
    // A category list is given to ALL, yet each call below still answers 1 and appends "ALL" once,
    // and the sub-category set earlier is emptied.
    ci_vector_t *filters = ci_vector_create(1024);
    category_filter f = {const_cast<char *>("adult"), FILTER_OP_LESS, 5};
    ci_ptr_vector_add(filters, &f);
    category_match m = {};
    strcpy(m.subcategory, "earlier");
    auto info = unit::request_info("example.org/");
    EXPECT_EQ(all->lookup_db(all, info.get(), &m, filters), 1);
    EXPECT_EQ(all->lookup_db(all, info.get(), &m, nullptr), 1);
    EXPECT_STREQ(m.matched_categories, "ALL, ALL");
    EXPECT_STREQ(m.subcategory, "");
    EXPECT_EQ(m.matched_length, 0);
    ci_vector_destroy(filters);
}

// One hit appended to a text of a given length: what the text and the
// sub-category become.
struct AppendCase {
    const char *what;
    size_t before;  // characters already recorded ('x' each)
    const char *name;
    const char *sub;          // null: no category list
    std::string tail;         // expected text after the first `before` characters
    std::string subcategory;  // expected afterwards ("keep" stays as it was)
};
// Names each parameterized case by its `what` text in test output.
void PrintTo(const AppendCase &c, std::ostream *os) { *os << c.what; }

class CategoryMatchAppend : public ::testing::TestWithParam<AppendCase> {};

// The text starts as `before` 'x's and the sub-category as "keep", so each case sees both what was
// appended and whether the sub-category was touched; the text never exceeds 1,023 characters.
TEST_P(CategoryMatchAppend, RecordsOrCutsTheHit)
{
    const AppendCase &c = GetParam();
    category_match m = {};
    memset(m.matched_categories, 'x', c.before);
    m.matched_categories[c.before] = '\0';
    strcpy(m.subcategory, "keep");
    category_match_append(&m, c.name, c.sub);
    const std::string text = m.matched_categories;
    ASSERT_LE(text.size(), 1023u);
    ASSERT_GE(text.size(), c.before);
    EXPECT_EQ(text.substr(c.before), c.tail) << c.what;
    EXPECT_EQ(std::string(m.subcategory), c.subcategory) << c.what;
}

// Longer than the 127 characters a sub-category keeps.
const std::string long_sub(200, 's');

// The cut cases add up to 1,023: 1,020 'x's leave room for ", n", 1,021 for the separator alone,
// 1,000 for ", " plus 21 letters; at 1,022 nothing is written and "keep" stays, yet a list hit
// that writes only the separator still sets the sub-category.
INSTANTIATE_TEST_SUITE_P(
    Cases, CategoryMatchAppend,
    ::testing::Values(
        AppendCase{"first hit, plain", 0, "news", nullptr, "news", ""},
        AppendCase{"first hit through a list", 0, "12", "adult", "12{adult}", "adult"},
        AppendCase{"second hit gets a separator, plain hit empties the sub-category", 3, "news", nullptr, ", news", ""},
        AppendCase{"sub-category cut at 127", 0, "db", long_sub.c_str(), "db{" + long_sub + "}", std::string(127, 's')},
        AppendCase{"1,020 recorded: separator and one character", 1020, "news", nullptr, ", n", ""},
        AppendCase{"1,021 recorded: separator only", 1021, "news", nullptr, ", ", ""},
        AppendCase{"1,021 recorded, list hit: separator only, sub-category set", 1021, "12", "adult", ", ", "adult"},
        AppendCase{"1,022 recorded: nothing", 1022, "news", nullptr, "", "keep"},
        AppendCase{"1,023 recorded: nothing", 1023, "12", "adult", "", "keep"},
        AppendCase{"entry cut at the end", 1000, "abcdefghijklmnopqrstuvwxyz", nullptr, ", abcdefghijklmnopqrstu",
                   ""}));

// Each append adds its entry with a separator, even a repeated name, and a plain hit after a list
// hit empties the sub-category again.
TEST(CategoryMatchAppendOrder, ListsHitsInOrderOncePerHit)
{
    category_match m = {};
    category_match_append(&m, "ALL", nullptr);
    category_match_append(&m, "12", "adult");
    category_match_append(&m, "ALL", nullptr);
    EXPECT_STREQ(m.matched_categories, "ALL, 12{adult}, ALL");
    EXPECT_STREQ(m.subcategory, "");
}

}  // namespace
