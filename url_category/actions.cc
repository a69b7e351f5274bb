// actions.cc - the actions "pass", "block" and "match": database words with
// their category lists at configuration, the walk over the rules per request.
//
// A rule list is built once from a Profile line and only read afterwards.
// Evaluate allocates nothing: it asks each rule's database in line order and
// stops at the first hit of a pass or block.
#include "actions.h"

#include "action_types.h"
#include "default_actions.h"
#include "linked_list.h"
#include "lookup_db.h"
#include "service.h"
#include "service_log.h"
#include "text_scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The action's own name, ignoring case; only the three descriptors call configure, so any
// other word is block (action_types.h).
int action_type_of(const char *name)
{
    const int type = action_type_named(name, ACTION_WORD_ANY_CASE);
    return type < 0 ? ACTION_TYPE_BLOCK : type;
}

// Only the level-4 trace of each parsed item uses this; an item without an operator prints as '=',
// so a bare "c9" logs as "{c9=0}".
char operator_char(int op) { return op == FILTER_OP_LESS ? '<' : op == FILTER_OP_GREATER ? '>' : '='; }

// The most entries a list text can give: every "," and "}" may end one.
size_t entry_bound(std::string_view list)
{
    // Starts at 1 because the last entry may end at the end of the text without a separator:
    // "c7>20,c9}" gives 1 + 1 + 1 = 3, one more than its two entries, so the vector sized from
    // this never runs short.
    size_t n = 1;
    for (char c : list)
        n += (c == ',' || c == '}');
    return n;
}

// Room in bytes for a pointer vector of n items: c-icap keeps its own record
// and the item pointers in the same block, so the fixed part stays on top.
size_t filter_vector_size(size_t n) { return 1024 + n * sizeof(struct category_filter *); }

// The vector is created only on the first item, so a list that yields no item leaves *filters
// null, which a rule reads as any category. On a false return the item is still the caller's to
// free.
bool filter_vector_add(ci_vector_t **filters, size_t bound, struct category_filter *item)
{
    if (!*filters)
        *filters = ci_vector_create(filter_vector_size(bound));
    if (!*filters)
        return false;
    if (!ci_ptr_vector_add(*filters, item)) {
        log_above(0, "srv_url_category: Too many categories in one list, '%s' does not fit\n", item->name);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Null is accepted; the walk stops at the first null slot. Each item's name and the item itself
// are freed before the vector.
void category_filters_free(ci_vector_t *filters)
{
    if (!filters)
        return;
    for (int i = 0; i < filters->count; ++i) {
        auto *f = static_cast<struct category_filter *>(filters->items[i]);
        if (!f)
            break;
        free(f->name);
        free(f);
    }
    ci_vector_destroy(filters);
}

// Parsing stops at the end of the text, or where an entry would begin with ',' or '}', so the
// closing brace ends the list. On any failure every item parsed so far is freed and *filters is
// reset to null, so the caller never holds a partial list.
int category_list_parse(const char *list, ci_vector_t **filters)
{
    *filters = nullptr;
    const std::string_view all(list);
    const size_t bound = entry_bound(all);
    size_t pos = 0;
    while (pos < all.size() && all[pos] != ',' && all[pos] != '}') {
        size_t end = all.find_first_of(",}", pos + 1);
        const bool last = end == std::string_view::npos;
        if (last)
            end = all.size();
        // Only the blank character is trimmed here: a tab stays part of the name.
        const std::string_view entry = trim(all.substr(pos, end - pos), " ");
        pos = end + 1;
        if (!entry.empty()) {
            std::string name(entry);
            int op = FILTER_OP_NONE;
            int score = 0;
            // The operator is searched from the second character, and not at all when the entry
            // starts with '<' or '>', so "<5" stays a plain name with no score. "c7>20" splits
            // into name "c7", FILTER_OP_GREATER and score 20.
            const size_t at =
                entry.front() == '<' || entry.front() == '>' ? std::string_view::npos : entry.find_first_of("<>", 1);
            if (at != std::string_view::npos) {
                name.assign(entry.substr(0, at));
                op = entry[at] == '<' ? FILTER_OP_LESS : FILTER_OP_GREATER;
                const std::string after(entry.substr(at + 1));
                // A score that read_int cannot take refuses the whole list, not only this entry.
                if (!read_int(after.c_str(), &score)) {
                    log_above(4, "srv_url_category: Parse error: cat: %s, op: %d, score out of range (in %s)\n",
                              name.c_str(), op, after.c_str());
                    category_filters_free(*filters);
                    *filters = nullptr;
                    return 0;
                }
                // Only positive scores are kept: "c7>0" and "c7<-3" refuse the list.
                if (score <= 0) {
                    log_above(4, "srv_url_category: Parse error: cat: %s, op: %d, score: %d (in %s)\n", name.c_str(),
                              op, score, after.c_str());
                    category_filters_free(*filters);
                    *filters = nullptr;
                    return 0;
                }
            }
            auto *item = static_cast<struct category_filter *>(malloc(sizeof(struct category_filter)));
            if (item) {
                item->name = strdup(name.c_str());
                item->op = op;
                item->score = score;
            }
            // A failed strdup, a failed vector allocation or a full vector all take this path; a
            // partly built item is freed along with the whole vector.
            if (!item || !item->name || !filter_vector_add(filters, bound, item)) {
                if (item)
                    free(item->name);
                free(item);
                category_filters_free(*filters);
                *filters = nullptr;
                return 0;
            }
            log_above(4, "{%s%c%d}", item->name, operator_char(op), score);
        }
        if (last)
            break;
    }
    // Success is reported even when no item was kept, for example for "{}" or "{ }"; *filters is
    // then null.
    return 1;
}

struct db_rule *db_rule_append(struct db_rule **head, struct lookup_db *db, int type, ci_vector_t *filters)
{
    // With a null head or db nothing is allocated, and the filters stay owned by the caller.
    if (!head || !db)
        return nullptr;
    auto *rule = static_cast<struct db_rule *>(malloc(sizeof(struct db_rule)));
    if (!rule)
        return nullptr;
    rule->database = db;
    rule->filters = filters;
    rule->type = type;
    list_append(head, rule);
    return rule;
}

// Only the rules and their filter lists are freed; the lookup databases they point to are left
// alone.
void db_action_release(void *data)
{
    auto *rule = static_cast<struct db_rule *>(data);
    while (rule) {
        struct db_rule *next = rule->next;
        category_filters_free(rule->filters);
        rule->filters = nullptr;
        free(rule);
        rule = next;
    }
}

// argv[0] is the action's name and each later word is "db" or "db{list}". An unknown database is
// warned about and skipped, and the line is still accepted. A bad list or a failed allocation
// frees the rules built so far and returns null. A line with no known database also returns null,
// because no rule was built.
void *db_action_cfg(const char **argv)
{
    if (!argv || !argv[0])
        return nullptr;
    const int type = action_type_of(argv[0]);
    struct db_rule *rules = nullptr;
    log_above(1, "srv_url_category: Add dbs to action\n");
    for (int i = 1; argv[i]; ++i) {
        std::string word(argv[i]);
        ci_vector_t *filters = nullptr;
        const size_t brace = word.find('{');
        if (brace != std::string::npos) {
            if (!category_list_parse(word.c_str() + brace + 1, &filters)) {
                log_above(0, "srv_url_category: Configuration error or error allocation memory: %s ... %s\n", argv[0],
                          argv[i]);
                db_action_release(rules);
                return nullptr;
            }
            // The database name is the text before the first '{': "adult{c7>20,c9}" looks up
            // "adult" with filters c7>20 and c9.
            word.resize(brace);
            if (!filters)
                log_above(0,
                          "srv_url_category: WARNING the category list of %s names no category:"
                          " the rule matches any category\n",
                          argv[i]);
        }
        struct lookup_db *db = lookup_db_find(word.c_str());
        if (!db) {
            log_above(0, "srv_url_category: WARNING the lookup db %s does not exists!\n", word.c_str());
            category_filters_free(filters);
            continue;
        }
        log_above(1, "%s ", db->name);
        if (!db_rule_append(&rules, db, type, filters)) {
            log_above(0, "srv_url_category: Configuration error or error allocation memory: %s ... %s\n", argv[0],
                      argv[i]);
            category_filters_free(filters);
            db_action_release(rules);
            return nullptr;
        }
    }
    log_above(1, "\n");
    return rules;
}

// Rules are tried in line order, and every lookup adds to the request's matched record. A match
// hit applies its default action and the walk goes on. The first pass or block hit ORs in its own
// default action and returns at once with ACTION_FINAL. With no hit the result is 0.
int db_action_evaluate(ci_request_t *req, const struct request_action *, void *data, struct http_request_info *info)
{
    struct url_category_data *rec = request_record(req);
    int result = 0;
    for (auto *rule = static_cast<struct db_rule *>(data); rule; rule = rule->next) {
        struct lookup_db *db = rule->database;
        if (!db) {
            log_above(0, "srv_url_category: Empty access DB in access db list! is this possible????\n");
            return ACTION_ERROR;
        }
        if (!db->lookup_db) {
            log_above(0, "srv_url_category: The db %s has not an lookup_db method implemented!\n", db->name);
            return ACTION_ERROR;
        }
        const char *title = action_types[rule->type].title;
        log_above(4, "srv_url_category: Going to check the db %s for %s request\n", db->name, title);
        if (!db->lookup_db(db, info, &rec->matched, rule->filters))
            continue;
        log_above(4, "srv_url_category: The db '%s' %s! \n", db->name, title);
        const bool final = rule->type != ACTION_TYPE_MATCH;
        if (final) {
            log_above(4, "srv_url_category: Build info for db :%s/%s\n", db->name,
                      db->description ? db->description : "(null)");
            // The name is cut to fit ACTION_DB_NAME_SIZE; the description pointer is kept as is,
            // not copied.
            snprintf(rec->action_db_name, ACTION_DB_NAME_SIZE, "%s", db->name);
            rec->action_db_descr = db->description;
        }
        result |= apply_default_action(req, rule->type);
        if (final)
            return result | ACTION_FINAL;
    }
    return result;
}

// All three descriptors share the same functions. The name is both the registry key and what
// db_action_cfg maps back to a type, so each rule knows which row of action_types it belongs to.
struct request_action db_action_pass = {action_types[ACTION_TYPE_PASS].name, action_types[ACTION_TYPE_PASS].title,
                                        db_action_evaluate, db_action_cfg, db_action_release};
struct request_action db_action_block = {action_types[ACTION_TYPE_BLOCK].name, action_types[ACTION_TYPE_BLOCK].title,
                                         db_action_evaluate, db_action_cfg, db_action_release};
struct request_action db_action_match = {action_types[ACTION_TYPE_MATCH].name, action_types[ACTION_TYPE_MATCH].title,
                                         db_action_evaluate, db_action_cfg, db_action_release};

}  // extern "C"
