// regex_table.cc - the service's own regex: tables: the file read as c-icap reads it, the
// expressions compiled by linear_regex into sets, and the search in file order with what a
// walk's earlier keys tell about its later ones (regex_table.h).
#include "regex_table.h"

#include "linear_regex.h"
#include "service_log.h"
#include "table_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct entry {
    std::string word;  // the key as written, for messages
    std::unique_ptr<linear_regex::expression> expression;
    bool has_values = false;
    std::vector<std::string> values;
    std::vector<char *> value_list;  // null-terminated, into values
};

}  // namespace

// What one set member stands for: an entry, its relaxed form, or both (one form).
struct set_member {
    size_t entry;
    bool match;
    bool relaxed;
};

struct scan_set {
    std::unique_ptr<linear_regex::expression_set> set;
    std::vector<set_member> members;
};

struct regex_table {
    std::string path;
    std::vector<entry> entries;
    scan_set all;                           // every entry that is not windowed, and the relaxed forms
    scan_set before_start;                  // of those, the ones that look before their start
    const scan_set *before_scan = nullptr;  // before_start, or all when they hold the same
    std::vector<size_t> windowed;           // the others, asked one by one
    std::vector<size_t> asked_at_cuts;      // entries that look past their end without a relaxed form in a set
    int64_t budget = 0;                     // what its programs may take (linear_regex.h)
    mutable std::atomic<bool> fallback_logged{false};
};

using linear_regex::mib;

namespace {

// What the tables open now may take, together.
int64_t tables_budget = 0;

// The most a new table may take: its own budget, or what is left of all tables'.
int64_t table_limit(std::string &named)
{
    const int64_t left = std::max<int64_t>(0, REGEX_TABLES_MAX_MEM - tables_budget);
    named = left < REGEX_TABLE_MAX_MEM
                ? "the " + mib(left) + " left of the " + mib(REGEX_TABLES_MAX_MEM) + " that all regex tables may take"
                : "its memory budget of " + mib(REGEX_TABLE_MAX_MEM);
    return std::min<int64_t>(left, REGEX_TABLE_MAX_MEM);
}

// The members of the table's sets as the file is read: every entry that is not windowed,
// and the relaxed form of each that looks past its end (one member when the two forms are
// the same); and those that look before their start once more, for their own set.
struct set_forms {
    struct one {
        std::vector<linear_regex::expression_set::member> members;
        int64_t size = 0;   // of their programs
        size_t length = 0;  // of their forms
        void add(const std::string &form, int program_size)
        {
            members.push_back({form, program_size});
            size += program_size;
            length += form.size();
        }
        int64_t least() const { return members.empty() ? 0 : linear_regex::expression_set::least(size, length); }
    } all, before_start;
};

void add_to_sets(regex_table &t, size_t i, set_forms &forms)
{
    const linear_regex::expression &x = *t.entries[i].expression;
    if (x.looks_past_its_end() && (x.windowed() || x.relaxed_form().empty()))
        t.asked_at_cuts.push_back(i);
    if (x.windowed()) {
        t.windowed.push_back(i);
        return;
    }
    const bool one_form = x.relaxed_set_form() == x.set_form();
    for (const bool before : {false, true}) {
        if (before && !x.looks_before_its_start())
            continue;
        scan_set &s = before ? t.before_start : t.all;
        auto &f = before ? forms.before_start : forms.all;
        s.members.push_back({i, true, one_form});
        f.add(x.set_form(), x.program_size());
        if (!x.relaxed_form().empty() && !one_form) {
            s.members.push_back({i, false, true});
            f.add(x.relaxed_set_form(), x.relaxed_program_size());
        }
    }
}

// Whether the before-start set would hold every member: then the one set serves both.
bool one_set(const regex_table &t) { return t.before_start.members.size() == t.all.members.size(); }

int64_t sets_least(const regex_table &t, const set_forms &forms)
{
    return forms.all.least() + (one_set(t) ? 0 : forms.before_start.least());
}

bool compile_sets(regex_table &t, const set_forms &forms, linear_regex::program_pool &pool, std::string *error)
{
    t.all.set = linear_regex::expression_set::compile(forms.all.members, pool, error);
    if (!t.all.set)
        return false;
    if (one_set(t)) {
        t.before_start.members.clear();
        t.before_scan = &t.all;
        return true;
    }
    t.before_start.set = linear_regex::expression_set::compile(forms.before_start.members, pool, error);
    t.before_scan = &t.before_start;
    return t.before_start.set != nullptr;
}

// One entry of the file, its programs in `pool`, its set members in `forms`; false
// (logged) when it fails the table.
bool read_entry(regex_table &t, const table_file_entry &line, linear_regex::program_pool &pool, set_forms &forms,
                int64_t limit, const std::string &limit_named)
{
    entry e;
    e.word.assign(line.key);
    const auto parsed = linear_regex::parse(e.word);
    // A ":" inside the pattern ended the key: what is left of the expression is none, or
    // ends in the "(?" of "(?:" (which would read as flags).
    const bool cut = line.has_values && e.word.starts_with("/") && (!parsed || e.word.ends_with("(?"));
    if (!parsed || cut) {
        log_above(0,
                  "srv_url_category: Error loading regex table %s: line %d: %s is not an expression"
                  " /PATTERN/FLAGS%s%s%s\n",
                  t.path.c_str(), line.line, e.word.c_str(), cut ? " (" : "", cut ? linear_regex::colon_hint : "",
                  cut ? ")" : "");
        return false;
    }
    std::string error;
    e.expression = linear_regex::expression::compile(*parsed, pool, linear_regex::use::table, &error);
    if (!e.expression) {
        log_above(0, "srv_url_category: Error parsing regex expression in regex table %s: line %d: %s: %s\n",
                  t.path.c_str(), line.line, e.word.c_str(), error.c_str());
        return false;
    }
    if (line.has_values) {
        e.has_values = true;
        e.values = table_file_values(line.values);
    }
    t.entries.push_back(std::move(e));
    add_to_sets(t, t.entries.size() - 1, forms);
    const int64_t least = pool.least() + sets_least(t, forms);
    if (least > limit) {
        log_above(0,
                  "srv_url_category: Error loading regex table %s: line %d: %s: the expressions up to here need at"
                  " least %s, over %s: split the table, and list plain sites and URLs in a hash: table\n",
                  t.path.c_str(), line.line, t.entries.back().word.c_str(), mib(least).c_str(), limit_named.c_str());
        return false;
    }
    return true;
}

// What regex_search::seen holds per entry: matched in the first key of the search, its
// relaxed form did, and the same in the current host suffix (for entries that look before
// their start, whose matches a suffix does not inherit).  Entries with a bit are listed in
// regex_search::marked.
constexpr unsigned char in_text = 1, relaxed_in_text = 2, in_suffix = 4, relaxed_in_suffix = 8;

void mark(regex_search &state, size_t i, unsigned char bits)
{
    if (!state.seen[i])
        state.marked.push_back(i);
    state.seen[i] |= bits;
}

void scan(const regex_table &t, const scan_set &s, std::string_view text, regex_search &state, unsigned char match_bit,
          unsigned char relaxed_bit)
{
    const auto bits = [&](const set_member &m) {
        return static_cast<unsigned char>((m.match ? match_bit : 0) | (m.relaxed ? relaxed_bit : 0));
    };
    if (s.set->candidates(text, state.candidates)) {
        for (const int k : state.candidates) {
            const set_member &m = s.members[static_cast<size_t>(k)];
            mark(state, m.entry, bits(m));
        }
        return;
    }
    if (!t.fallback_logged.exchange(true, std::memory_order_relaxed))
        log_above(4,
                  "srv_url_category: regex table %s: the set ran out of memory on a key of %zu characters;"
                  " its expressions are asked one by one\n",
                  t.path.c_str(), text.size());
    for (const set_member &m : s.members)
        mark(state, m.entry, bits(m));
}

void begin_text(const regex_table &t, regex_search &state, const char *key, size_t length)
{
    const std::string_view text(key, length);
    state.text = key;
    state.text_length = length;
    state.suffix = 0;
    state.seen.assign(t.entries.size(), 0);
    state.marked.clear();
    state.relaxed_end.clear();
    state.end_misses.clear();
    scan(t, t.all, text, state, in_text | in_suffix, relaxed_in_text | relaxed_in_suffix);
    for (const size_t i : t.windowed)
        if (t.entries[i].expression->matches(text))
            mark(state, i, in_text | in_suffix);
}

void begin_suffix(const regex_table &t, regex_search &state, size_t start)
{
    const std::string_view text(state.text + start, state.text_length - start);
    state.suffix = start;
    for (const size_t i : state.marked) {
        state.seen[i] &= static_cast<unsigned char>(~(in_suffix | relaxed_in_suffix));
        if (t.entries[i].expression->looks_before_its_start())
            state.relaxed_end.erase(i);
    }
    if (!t.before_scan->members.empty())
        scan(t, *t.before_scan, text, state, in_suffix, relaxed_in_suffix);
    for (const size_t i : t.windowed)
        if (t.entries[i].expression->looks_before_its_start() && t.entries[i].expression->matches(text))
            mark(state, i, in_suffix);
}

// The bit that tells that entry i matched in the current host suffix's first key.
unsigned char match_bit(const regex_table &t, size_t i)
{
    return t.entries[i].expression->looks_before_its_start() ? in_suffix : in_text;
}

// Whether entry i, whose relaxed form matched in the host suffix's first key (or in the
// search's first key, for an entry that does not look before its start), has a match that
// ends at `cut` of the search's first key, where `key` ends.
bool ends_at_cut(const regex_table &t, regex_search &state, size_t i, std::string_view key, size_t cut)
{
    const linear_regex::expression &x = *t.entries[i].expression;
    const bool own_suffix = x.looks_before_its_start();
    if (!(state.seen[i] & (own_suffix ? relaxed_in_suffix : relaxed_in_text)))
        return false;
    // The earliest end of its relaxed form in the text it matched in, found the first time
    // a cut asks (a walk that ends at its first key never does), in the text up to the cut:
    // the walk cuts the key in place, and the cuts of each host suffix come longest first.
    auto earliest = state.relaxed_end.find(i);
    if (earliest == state.relaxed_end.end() ||
        (earliest->second.end == std::string_view::npos && cut > earliest->second.bound)) {
        const size_t from = own_suffix ? state.suffix : 0;
        const size_t end = x.relaxed_earliest_end(std::string_view(state.text + from, cut - from));
        earliest =
            state.relaxed_end.insert_or_assign(i, relaxed_end_of{end == std::string_view::npos ? end : from + end, cut})
                .first;
    }
    if (earliest->second.end > cut)
        return false;
    const uint64_t memo = static_cast<uint64_t>(cut) * t.entries.size() + i;
    if (!own_suffix) {
        const auto known = state.end_misses.find(memo);
        if (known != state.end_misses.end() && state.suffix >= known->second)
            return false;
    }
    if (x.may_end_at_end(key))
        return true;
    // No match ends at this cut of a longer key: none does in a shorter one.
    if (!own_suffix)
        state.end_misses.emplace(memo, state.suffix);
    return false;
}

// The first of the candidates (ascending entry indices) that answers; `missed`: how many
// of them were asked before it (all of them on a miss) and did not.
int first_answer(const regex_table &t, std::string_view key, const std::vector<int> &order, char ***values,
                 size_t &missed)
{
    for (missed = 0; missed < order.size(); ++missed) {
        const entry &e = t.entries[static_cast<size_t>(order[missed])];
        if (e.expression->first_not_empty(key)) {
            if (e.has_values)
                *values = const_cast<char **>(e.value_list.data());
            return 1;
        }
    }
    return 0;
}

}  // namespace

struct regex_table *regex_table_open(const char *spec, table_file_form *form)
{
    std::string_view path(spec);
    if (path.substr(0, sizeof REGEX_TABLE_PREFIX - 1) == REGEX_TABLE_PREFIX)
        path.remove_prefix(sizeof REGEX_TABLE_PREFIX - 1);
    path = path.substr(0, path.find('{'));
    auto table = std::make_unique<regex_table>();
    table->path.assign(path);

    std::string limit_named;
    const int64_t limit = table_limit(limit_named);
    linear_regex::program_pool pool;
    set_forms forms;
    bool refused = false;
    errno = 0;
    const bool read = table_file_read(
        table->path.c_str(),
        [&](const table_file_entry &line) {
            refused = !read_entry(*table, line, pool, forms, limit, limit_named);
            return !refused;
        },
        form);
    if (form && !form->fits())
        return nullptr;
    if (!read && !refused) {
        log_above(0, "srv_url_category: Error opening regex table %s: %s\n", table->path.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (refused)
        return nullptr;
    std::string error;
    if (!compile_sets(*table, forms, pool, &error) || !pool.fit(limit, &error)) {
        log_above(0, "srv_url_category: Error loading regex table %s: %s\n", table->path.c_str(), error.c_str());
        return nullptr;
    }
    table->budget = pool.budget();
    tables_budget += table->budget;
    log_above(3,
              "srv_url_category: regex table %s: %zu expressions, %zu programs, a memory budget of %s (%s at least,"
              " %s at most)\n",
              table->path.c_str(), table->entries.size(), pool.size(), mib(table->budget).c_str(),
              mib(pool.least()).c_str(), mib(pool.most()).c_str());
    // The lists point into the values, which no longer move.
    for (entry &e : table->entries) {
        if (!e.has_values)
            continue;
        for (std::string &v : e.values)
            e.value_list.push_back(v.data());
        e.value_list.push_back(nullptr);
    }
    return table.release();
}

void regex_table_close(struct regex_table *table)
{
    tables_budget -= table->budget;
    delete table;
}

const char *regex_table_path(const struct regex_table *table) { return table->path.c_str(); }

int regex_table_find_each(const struct regex_table *table, const char *key, size_t length, char ***values)
{
    *values = nullptr;
    const std::string_view subject(key, length);
    for (const entry &e : table->entries) {
        linear_regex::span m;
        if (e.expression->first(subject, m) && m.end > m.start) {
            if (e.has_values)
                *values = const_cast<char **>(e.value_list.data());
            return 1;
        }
    }
    return 0;
}

int regex_table_find(const struct regex_table *table, const char *key, size_t length, struct regex_search &state,
                     bool prefix, char ***values)
{
    *values = nullptr;
    const regex_table &t = *table;
    const std::string_view subject(key, length);
    std::vector<int> &order = state.candidates;
    const bool in_walk = state.text && key >= state.text && key <= state.text + state.text_length;
    if (!prefix) {
        if (in_walk && key > state.text && key + length == state.text + state.text_length)
            begin_suffix(t, state, static_cast<size_t>(key - state.text));
        else
            begin_text(t, state, key, length);
    } else if (!in_walk || key != state.text + state.suffix || length > state.text_length - state.suffix) {
        // Not a cut of this search: asked as a search of its own.
        regex_search alone;
        return regex_table_find(table, key, length, alone, false, values);
    }
    const size_t cut = state.suffix + length;
    const bool whole = !prefix || cut == state.text_length;
    // What matched in the host suffix's first key, and at a cut what may match at its end.
    order.clear();
    for (const size_t i : state.marked)
        if ((state.seen[i] & match_bit(t, i)) ||
            (!whole && t.entries[i].expression->looks_past_its_end() && ends_at_cut(t, state, i, subject, cut)))
            order.push_back(static_cast<int>(i));
    if (!whole)
        for (const size_t i : t.asked_at_cuts)
            if (!(state.seen[i] & match_bit(t, i)) && t.entries[i].expression->may_end_at_end(subject))
                order.push_back(static_cast<int>(i));
    std::sort(order.begin(), order.end());
    size_t missed = 0;
    const int hit = first_answer(t, subject, order, values, missed);
    // A set may name expressions that match nowhere (linear_regex.h): one that cannot match
    // empty and missed the host suffix's first key has no match in any key inside it but
    // at the end of a cut, which the relaxed forms answer.
    if (whole)
        for (size_t k = 0; k < missed; ++k) {
            const size_t i = static_cast<size_t>(order[k]);
            if (!t.entries[i].expression->may_match_empty())
                state.seen[i] &= static_cast<unsigned char>(~match_bit(t, i));
        }
    return hit;
}
