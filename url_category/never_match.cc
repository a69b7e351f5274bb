// never_match.cc - the kinds of table keys that no request key can equal, and their message.
#include "never_match.h"

#include "log_text.h"
#include "service_log.h"
#include "text_scan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// The host part of a key: up to its first "/" or "?".
std::string_view host_part(std::string_view key)
{
    return key.substr(0, std::min(key.find_first_of("/?"), key.size()));
}

// The line from the key on, as it was written before c-icap cut it at the ":".
std::string written(const table_file_entry &e)
{
    std::string text(e.key);
    if (e.has_values)
        text.append(":").append(trim(e.values));
    return text;
}

bool ipv6_address(const table_file_entry &e)
{
    if (!e.has_values)
        return false;
    if (!e.key.empty() && e.key.front() == '[')
        return true;
    // What c-icap kept of an address written without brackets: up to four hex digits.
    if (e.key.size() > 4 ||
        !std::all_of(e.key.begin(), e.key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    const std::string host(host_part(written(e)));
    struct in6_addr address;
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

bool upper_case_host(std::string_view key)
{
    const std::string_view host = host_part(key);
    return std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool query_after_mark(std::string_view key)
{
    const size_t mark = key.find('?');
    return mark != std::string_view::npos && mark + 1 < key.size();
}

// The messages of this reading of the configuration, until it is read whole.
std::vector<std::string> pending;

const char *const reasons[NEVER_MATCH_KINDS] = {
    "upper-case letters in its host part, which request keys never have: write hosts in lower case",
    "an IPv6 address, which c-icap ends at its first \":\" (a key cannot hold one)",
    "a query after its \"?\", which a url walk never tries: end the key at the \"?\", or use full_url",
};

}  // namespace

void never_matching_keys::add(const table_file_entry &e)
{
    const auto count = [&](never_match_kind kind, std::string text) {
        never_match_count &k = kinds[kind];
        if (k.count++ == 0) {
            k.first_line = e.line;
            k.first = std::move(text);
        }
    };
    if (ipv6_address(e)) {
        count(NEVER_IPV6, written(e));
        return;
    }
    if (upper_case_host(e.key))
        count(NEVER_UPPER_HOST, std::string(e.key));
    if (query_after_mark(e.key))
        count(NEVER_QUERY, std::string(e.key));
}

void never_match_log(const char *name, const char *path, const never_matching_keys &keys, bool table_kinds,
                     bool query_kind)
{
    for (int kind = 0; kind < NEVER_MATCH_KINDS; ++kind) {
        const never_match_count &k = keys.kinds[kind];
        if (k.count == 0 || !(kind == NEVER_QUERY ? query_kind : table_kinds))
            continue;
        char line[sizeof(log_text_buffer) + 1024];
        std::snprintf(line, sizeof line,
                      "srv_url_category: LookupTableDB %s: %s line %d: %ld key%s can never match (the first on this "
                      "line, '%s'): %s\n",
                      name, path, k.first_line, k.count, k.count == 1 ? "" : "s", log_text(k.first).text,
                      reasons[kind]);
        pending.emplace_back(line);
    }
}

void never_match_log_pending(void)
{
    for (const std::string &line : pending)
        log_above(0, "%s", line.c_str());
    pending.clear();
}
