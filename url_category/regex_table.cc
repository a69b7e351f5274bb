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

// What one set member stands for: an entry, or the relaxed form of one.
struct set_member {
    size_t entry;
    bool relaxed;
};

struct scan_set {
    std::unique_ptr<linear_regex::expression_set> set;
    std::vector<set_member> members;
};

struct regex_table {
    std::string path;
    std::vector<entry> entries;
    scan_set all;                       // every entry that is not windowed, and the relaxed forms
    scan_set before_start;              // of those, the ones that look before their start
    std::vector<size_t> windowed;       // the others, asked one by one
    std::vector<size_t> asked_at_cuts;  // entries that look past their end without a relaxed form in a set
    mutable std::atomic<bool> fallback_logged{false};
};

namespace {

// One entry of the file; false (logged) when it fails the table.
bool read_entry(regex_table &t, const table_file_entry &line)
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
    e.expression = linear_regex::expression::compile(*parsed, &error);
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
    return true;
}

// The sets of the table: each expression that is not windowed, and the relaxed form of
// each that looks past its end; those that look before their start once more on their own.
bool build_sets(regex_table &t, std::string *error)
{
    std::vector<std::string> forms[2];
    for (size_t i = 0; i < t.entries.size(); ++i) {
        const linear_regex::expression &x = *t.entries[i].expression;
        if (x.looks_past_its_end() && (x.windowed() || x.relaxed_form().empty()))
            t.asked_at_cuts.push_back(i);
        if (x.windowed()) {
            t.windowed.push_back(i);
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            if (k == 1 && !x.looks_before_its_start())
                continue;
            scan_set &s = k == 0 ? t.all : t.before_start;
            s.members.push_back({i, false});
            forms[k].push_back(x.inline_form());
            if (!x.relaxed_form().empty()) {
                s.members.push_back({i, true});
                forms[k].push_back(x.relaxed_form());
            }
        }
    }
    t.all.set = linear_regex::expression_set::compile(forms[0], error);
    t.before_start.set = linear_regex::expression_set::compile(forms[1], error);
    return t.all.set && t.before_start.set;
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
    if (s.set->candidates(text, state.candidates)) {
        for (const int k : state.candidates) {
            const set_member &m = s.members[static_cast<size_t>(k)];
            mark(state, m.entry, m.relaxed ? relaxed_bit : match_bit);
        }
        return;
    }
    if (!t.fallback_logged.exchange(true, std::memory_order_relaxed))
        log_above(4,
                  "srv_url_category: regex table %s: the set ran out of memory on a key of %zu characters;"
                  " its expressions are asked one by one\n",
                  t.path.c_str(), text.size());
    for (const set_member &m : s.members)
        mark(state, m.entry, m.relaxed ? relaxed_bit : match_bit);
}

// The earliest ends of the relaxed forms that matched in `text`, which starts at `offset`
// of the search's first key.
void note_relaxed_ends(const regex_table &t, regex_search &state, std::string_view text, size_t offset,
                       unsigned char relaxed_bit)
{
    for (const size_t i : state.marked) {
        if (!(state.seen[i] & relaxed_bit))
            continue;
        const size_t end = t.entries[i].expression->relaxed_earliest_end(text);
        state.relaxed_end[i] = end == std::string_view::npos ? end : offset + end;
    }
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
    note_relaxed_ends(t, state, text, 0, relaxed_in_text);
}

void begin_suffix(const regex_table &t, regex_search &state, size_t start)
{
    const std::string_view text(state.text + start, state.text_length - start);
    state.suffix = start;
    for (const size_t i : state.marked)
        state.seen[i] &= static_cast<unsigned char>(~(in_suffix | relaxed_in_suffix));
    if (!t.before_start.members.empty())
        scan(t, t.before_start, text, state, in_suffix, relaxed_in_suffix);
    for (const size_t i : t.windowed)
        if (t.entries[i].expression->looks_before_its_start() && t.entries[i].expression->matches(text))
            mark(state, i, in_suffix);
    note_relaxed_ends(t, state, text, start, relaxed_in_suffix);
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
    const auto earliest = state.relaxed_end.find(i);
    if (!(state.seen[i] & (own_suffix ? relaxed_in_suffix : relaxed_in_text)) || earliest == state.relaxed_end.end() ||
        earliest->second > cut)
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

// The first of the candidates (ascending entry indices) that answers.
int first_answer(const regex_table &t, std::string_view key, const std::vector<int> &order, char ***values)
{
    for (const int i : order) {
        const entry &e = t.entries[static_cast<size_t>(i)];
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

    bool refused = false;
    errno = 0;
    const bool read = table_file_read(
        table->path.c_str(),
        [&](const table_file_entry &line) {
            refused = !read_entry(*table, line);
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
    if (!build_sets(*table, &error)) {
        log_above(0, "srv_url_category: Error loading regex table %s: %s\n", table->path.c_str(), error.c_str());
        return nullptr;
    }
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

void regex_table_close(struct regex_table *table) { delete table; }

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
    return first_answer(t, subject, order, values);
}
