// table.cc - the category table file and classification by its rules.
//
// One statement per line; blank lines and lines starting with '#' are skipped.
//   standard ID NAME    a standard category (NAME is the rest of the line)
//   custom ID NAME      a custom category
//   host HOST ITEMS     keys whose host is HOST or a subdomain of it
//   prefix TEXT ITEMS   keys that begin with TEXT (for example "host/path")
//   key TEXT ITEMS      the key TEXT exactly
//   all ITEMS           every key
// ITEMS is a comma-separated list of standard ids (N), custom ids (cN), and
// the failures !classify, !custom, !categories and !customcategories, which
// make that call fail for the keys the rule matches.  NAME may hold the
// escapes \n, \r, \t and \\ so that names with control characters can be
// written.
#include "sdk_internal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace asapsdk {

namespace {

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += s[i]; break;
        }
    }
    return out;
}

// Splits off the first blank-separated word; the rest keeps its inner blanks.
std::string_view next_word(std::string_view &line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    size_t end = line.find_first_of(" \t", start);
    std::string_view word = line.substr(start, end == std::string_view::npos ? end : end - start);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    return word;
}

template <typename T>
bool parse_number(std::string_view s, T &out) {
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

void add_once(std::vector<uint16_t> &v, uint16_t id) {
    if (std::find(v.begin(), v.end(), id) == v.end())
        v.push_back(id);
}

bool parse_items(std::string_view items, Rule &rule, std::string &error) {
    if (items.empty()) {
        error = "rule without ids";
        return false;
    }
    while (!items.empty()) {
        size_t comma = items.find(',');
        std::string_view item = items.substr(0, comma);
        items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
        uint16_t id;
        if (item == "!classify") {
            rule.fails |= FAIL_CLASSIFY;
        } else if (item == "!custom") {
            rule.fails |= FAIL_CUSTOM_CLASSIFY;
        } else if (item == "!categories") {
            rule.fails |= FAIL_CATEGORIES;
        } else if (item == "!customcategories") {
            rule.fails |= FAIL_CUSTOM_CATEGORIES;
        } else if (!item.empty() && item[0] == 'c' && parse_number(item.substr(1), id)) {
            add_once(rule.ids.custom, id);
        } else if (parse_number(item, id)) {
            add_once(rule.ids.standard, id);
        } else {
            error = "bad id '" + std::string(item) + "'";
            return false;
        }
    }
    return true;
}

bool parse_line(std::string_view line, Table &out, std::string &error) {
    std::string_view word = next_word(line);
    if (word == "standard" || word == "custom") {
        Category c;
        if (!parse_number(next_word(line), c.id)) {
            error = "bad category id";
            return false;
        }
        c.name = unescape(line);
        c.description = "category " + std::to_string(c.id);
        (word == "standard" ? out.standard : out.custom).push_back(std::move(c));
        return true;
    }
    Rule rule;
    if (word == "host" || word == "prefix" || word == "key") {
        rule.kind = word == "host" ? Rule::Host : word == "prefix" ? Rule::Prefix : Rule::Key;
        rule.pattern = next_word(line);
        if (rule.pattern.empty()) {
            error = "rule without a pattern";
            return false;
        }
        if (rule.kind == Rule::Host)
            std::transform(rule.pattern.begin(), rule.pattern.end(), rule.pattern.begin(),
                           [](unsigned char ch) { return std::tolower(ch); });
    } else if (word == "all") {
        rule.kind = Rule::All;
    } else {
        error = "unknown statement '" + std::string(word) + "'";
        return false;
    }
    std::string_view items = next_word(line);
    if (!parse_items(items, rule, error))
        return false;
    if (!next_word(line).empty()) {
        error = "text after the ids";
        return false;
    }
    out.rules.push_back(std::move(rule));
    return true;
}

std::string key_host(std::string_view key) {
    std::string host(key.substr(0, key.find_first_of("/:?")));
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return host;
}

bool rule_matches(const Rule &rule, std::string_view key, const std::string &host) {
    switch (rule.kind) {
    case Rule::All: return true;
    case Rule::Key: return key == rule.pattern;
    case Rule::Prefix: return key.starts_with(rule.pattern);
    case Rule::Host:
        return host == rule.pattern || (host.size() > rule.pattern.size() && host.ends_with(rule.pattern) &&
                                        host[host.size() - rule.pattern.size() - 1] == '.');
    }
    return false;
}

}  // namespace

bool parse_table(std::string_view text, Table &out, std::string &error) {
    out = Table();
    int number = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        if (!parse_line(line, out, error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

bool load_table(const std::string &path, Table &out, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read category table " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!parse_table(text.str(), out, error)) {
        error = "category table " + path + " " + error;
        return false;
    }
    return true;
}

Classification classify(const Table &table, std::string_view key) {
    Classification c;
    const std::string host = key_host(key);
    for (const Rule &rule : table.rules) {
        if (!rule_matches(rule, key, host))
            continue;
        for (uint16_t id : rule.ids.standard)
            add_once(c.ids.standard, id);
        for (uint16_t id : rule.ids.custom)
            add_once(c.ids.custom, id);
        c.fails |= rule.fails;
    }
    return c;
}

}  // namespace asapsdk
