// regex_table.cc - the service's own regex: tables: the file read as c-icap reads it, the
// expressions compiled by linear_regex into one set, and the search in file order.
#include "regex_table.h"

#include "linear_regex.h"
#include "service_log.h"
#include "table_file.h"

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

struct regex_table {
    std::string path;
    std::vector<entry> entries;
    std::unique_ptr<linear_regex::expression_set> set;
    std::vector<size_t> past_end;  // the entries that look past their end
    mutable std::atomic<bool> fallback_logged{false};
};

namespace {

// One entry of the file; false (logged) when it fails the table.
bool read_entry(regex_table &t, const table_file_entry &line)
{
    entry e;
    e.word.assign(line.key);
    const auto parsed = linear_regex::parse(e.word);
    if (!parsed) {
        log_above(0,
                  "srv_url_category: Error loading regex table %s: line %d: %s is not an expression"
                  " /PATTERN/FLAGS\n",
                  t.path.c_str(), line.line, e.word.c_str());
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

// The first of `order` (entry indices, ascending) whose first match is not empty.
template <typename Indices>
int first_hit(const regex_table &t, std::string_view key, const Indices &order, char ***values)
{
    for (const auto i : order) {
        const entry &e = t.entries[static_cast<size_t>(i)];
        linear_regex::span m;
        if (e.expression->first(key, m) && m.end > m.start) {
            if (e.has_values)
                *values = const_cast<char **>(e.value_list.data());
            return 1;
        }
    }
    return 0;
}

struct every_entry {
    size_t n;
    struct iterator {
        size_t i;
        size_t operator*() const { return i; }
        iterator &operator++()
        {
            ++i;
            return *this;
        }
        bool operator!=(const iterator &o) const { return i != o.i; }
    };
    iterator begin() const { return {0}; }
    iterator end() const { return {n}; }
};

}  // namespace

struct regex_table *regex_table_open(const char *spec)
{
    std::string_view path(spec);
    if (path.substr(0, sizeof REGEX_TABLE_PREFIX - 1) == REGEX_TABLE_PREFIX)
        path.remove_prefix(sizeof REGEX_TABLE_PREFIX - 1);
    path = path.substr(0, path.find('{'));
    auto table = std::make_unique<regex_table>();
    table->path.assign(path);

    bool refused = false;
    errno = 0;
    const bool read = table_file_read(table->path.c_str(), [&](const table_file_entry &line) {
        refused = !read_entry(*table, line);
        return !refused;
    });
    if (!read && !refused) {
        log_above(0, "srv_url_category: Error opening regex table %s: %s\n", table->path.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (refused)
        return nullptr;
    std::vector<const linear_regex::expression *> members;
    for (size_t i = 0; i < table->entries.size(); ++i) {
        members.push_back(table->entries[i].expression.get());
        if (table->entries[i].expression->looks_past_its_end())
            table->past_end.push_back(i);
    }
    std::string error;
    table->set = linear_regex::expression_set::compile(members, &error);
    if (!table->set) {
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
    return first_hit(*table, std::string_view(key, length), every_entry{table->entries.size()}, values);
}

int regex_table_find(const struct regex_table *table, const char *key, size_t length, struct regex_search &state,
                     bool prefix, char ***values)
{
    *values = nullptr;
    const std::string_view subject(key, length);
    if (prefix && !state.head_matched) {
        // Nothing matched in the first key: only an expression that looks past its end can
        // match here, and only where its match ends at this key's end.
        bool may = false;
        for (const size_t i : table->past_end)
            if ((may = table->entries[i].expression->may_end_at_end(subject)))
                break;
        if (!may)
            return 0;
    }
    const bool told = table->set->candidates(subject, state.candidates);
    if (!prefix)
        state.head_matched = !told || !state.candidates.empty();
    if (told)
        return first_hit(*table, subject, state.candidates, values);
    if (!table->fallback_logged.exchange(true, std::memory_order_relaxed))
        log_above(4,
                  "srv_url_category: regex table %s: the set ran out of memory on a key of %zu characters;"
                  " its expressions are asked one by one\n",
                  table->path.c_str(), subject.size());
    return regex_table_find_each(table, key, length, values);
}
