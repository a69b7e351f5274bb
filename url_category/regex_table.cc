// regex_table.cc - the service's own regex: tables: the file read as c-icap reads it, the
// expressions compiled by bounded_regex, and the search in file order under its limits.
#include "regex_table.h"

#include "bounded_regex.h"
#include "service_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// c-icap reads table files with fgets into 65,535 bytes.
constexpr int line_buffer = 65535;

struct entry {
    std::string word;  // the key as written, for messages
    std::unique_ptr<bounded_regex::expression> expression;
    bool has_values = false;
    std::vector<std::string> values;
    std::vector<char *> value_list;  // null-terminated, into values
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The values after the key's ":", split as c-icap's text tables split them.
std::vector<std::string> split_values(std::string_view text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = text.find(',', at);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view item = text.substr(at, end - at);
        if (!item.empty() && trimmed(item).empty())
            out.emplace_back(text.substr(end));  // blanks alone: the rest from the ","
        else
            out.emplace_back(trimmed(item));
        at = comma == std::string_view::npos ? text.size() : comma + 1;
    }
    return out;
}

// One line of the file; false (logged) when it fails the table.
bool read_line(const char *path, int number, char *line, std::vector<entry> &entries)
{
    const size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[len - 1] = '\0';
    const char *s = line + std::strspn(line, " \t");
    if (*s == '\0' || *s == '#')
        return true;
    const char *colon = std::strchr(s, ':');
    entry e;
    e.word.assign(s, colon ? static_cast<size_t>(colon - s) : std::strlen(s));
    const auto parsed = bounded_regex::parse(e.word);
    if (!parsed) {
        log_above(0, "srv_url_category: Error loading regex table %s: line %d: %s is not an expression"
                     " /PATTERN/FLAGS\n", path, number, e.word.c_str());
        return false;
    }
    std::string error;
    e.expression = bounded_regex::expression::compile(*parsed, &error);
    if (!e.expression) {
        log_above(0, "srv_url_category: Error loading regex table %s: line %d: %s: %s\n", path, number,
                  e.word.c_str(), error.c_str());
        return false;
    }
    if (colon) {
        e.has_values = true;
        e.values = split_values(colon + 1);
    }
    entries.push_back(std::move(e));
    return true;
}

}  // namespace

struct regex_table {
    std::string path;
    std::vector<entry> entries;
};

struct regex_table *regex_table_open(const char *spec)
{
    std::string_view path(spec);
    if (path.substr(0, sizeof REGEX_TABLE_PREFIX - 1) == REGEX_TABLE_PREFIX)
        path.remove_prefix(sizeof REGEX_TABLE_PREFIX - 1);
    path = path.substr(0, path.find('{'));
    auto table = std::make_unique<regex_table>();
    table->path.assign(path);

    FILE *f = std::fopen(table->path.c_str(), "r");
    if (!f) {
        log_above(0, "srv_url_category: Error opening regex table %s: %s\n", table->path.c_str(),
                  std::strerror(errno));
        return nullptr;
    }
    auto line = std::make_unique<char[]>(line_buffer);
    bool ok = true;
    for (int number = 1; ok && std::fgets(line.get(), line_buffer, f); ++number)
        ok = read_line(table->path.c_str(), number, line.get(), table->entries);
    std::fclose(f);
    if (!ok)
        return nullptr;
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

int regex_table_find(const struct regex_table *table, const char *key, struct regex_search &state,
                     char ***values)
{
    *values = nullptr;
    const std::string_view subject(key);
    for (size_t i = 0; i < table->entries.size(); ++i) {
        if (i < state.spent.size() && state.spent[i])
            continue;
        const entry &e = table->entries[i];
        bounded_regex::match m;
        const bounded_regex::result r = e.expression->search(subject, 0, m);
        if (r == bounded_regex::result::found && m[0].end > m[0].start) {
            if (e.has_values)
                *values = const_cast<char **>(e.value_list.data());
            return 1;
        }
        if (r == bounded_regex::result::limit || r == bounded_regex::result::failed) {
            log_above(0, "srv_url_category: regex table %s: %s: %s on a key of %zu characters, taken as no"
                         " match\n", table->path.c_str(), e.word.c_str(), bounded_regex::describe(r),
                      subject.size());
            if (state.spent.size() < table->entries.size())
                state.spent.resize(table->entries.size());
            state.spent[i] = true;
        }
    }
    return 0;
}
