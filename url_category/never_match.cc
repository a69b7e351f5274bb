// never_match.cc - the kinds of table keys that no request key can equal, and their message.
#include "never_match.h"

#include "log_text.h"
#include "request_parse.h"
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
    // find_first_of gives npos when the key holds neither "/" nor "?"; the min clamps that to the
    // key's length, so such a key is all host: "Example.com/a?b" gives "Example.com",
    // "Example.com" gives itself.
    return key.substr(0, std::min(key.find_first_of("/?"), key.size()));
}

// The line from the key on, as it was written before c-icap cut it at the ":".
std::string written(const table_file_entry &e)
{
    // Rejoins key and trimmed values with ":", so that an address cut at its first ":" reads whole
    // again: key "2001" with values "db8::1" gives "2001:db8::1".
    std::string text(e.key);
    if (e.has_values)
        text.append(":").append(trim(e.values));
    return text;
}

// Counts only lines where c-icap found a ":" (has_values): either a key that starts with "[", or a
// key of at most four hex digits whose rejoined host part parses as an IPv6 address.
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
    // Only the host part of the rejoined text is parsed, so a path written after the address does
    // not stop inet_pton from accepting it.
    const std::string host(host_part(written(e)));
    struct in6_addr address;
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

bool upper_case_host(std::string_view key)
{
    const std::string_view host = host_part(key);
    return std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool raw_byte_in_host(std::string_view key)
{
    const std::string_view host = host_part(key);
    return std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A "?" that ends the key is allowed, because the url walk tries keys up to and with the "?"; only
// text after it makes the key unreachable.
bool query_after_mark(std::string_view key)
{
    const size_t mark = key.find('?');
    return mark != std::string_view::npos && mark + 1 < key.size();
}

// A kind of keys of one table, kept until the configuration is read whole.
struct pending_kind {
    // Held as copies so the names outlive the call to never_match_log that records them.
    std::string name, path;
    never_match_kind kind;
    never_match_count keys;
};
// Filled by never_match_log and emptied by never_match_log_pending.
std::vector<pending_kind> pending;

// Indexed by never_match_kind; the two code reasons hold a %s that is filled with the first key
// respelled in the case that would match.
const char *const reasons[NEVER_MATCH_KINDS] = {
    "upper-case letters in its host part, which request keys never have: write hosts in lower case",
    "an IPv6 address, which c-icap ends at its first \":\" (a key cannot hold one)",
    "a query after its \"?\", which a url walk never tries: end the key at the \"?\", or use full_url",
    "a byte outside ASCII in its host part, which request keys hold as percent codes: write the host in punycode "
    "(xn--...), as browsers send it",
    "percent codes in upper case, which request keys hold in lower case (ConvertPercentCodesTo lowercase): write '%s'",
    "percent codes in lower case, which request keys hold in upper case (ConvertPercentCodesTo uppercase): write '%s'",
};

// Whether a kind is known to never match under the configuration as it was read.
bool in_force(never_match_kind kind)
{
    // The code kinds are counted whatever the setting, and only the one opposite to the setting in
    // force at logging time is reported; the other kinds hold under any setting.
    if (kind == NEVER_UPPER_CODE)
        return convert_percent_codes == PERCENT_LOWER;
    if (kind == NEVER_LOWER_CODE)
        return convert_percent_codes == PERCENT_UPPER;
    return true;
}

}  // namespace

// An IPv6 entry is counted only as IPv6, since its key is just what c-icap kept of a cut address;
// any other entry may count under several kinds at once.
void never_matching_keys::add(const table_file_entry &e)
{
    const auto count = [&](never_match_kind kind, std::string text) {
        never_match_count &k = kinds[kind];
        // Only the first entry of a kind keeps its line and text; later ones only raise the count.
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
    if (raw_byte_in_host(e.key))
        count(NEVER_RAW_HOST, std::string(e.key));
    if (query_after_mark(e.key))
        count(NEVER_QUERY, std::string(e.key));
    // Without a "%" there is no code to respell, so both rewrites are skipped.
    if (e.key.find('%') == std::string_view::npos)
        return;
    // If the lower-case rewrite changes the key, it holds a kept code in upper case, which
    // lowercase never matches; the upper-case rewrite finds the reverse.
    for (const bool upper : {false, true})
        if (never_match_codes_in_case(e.key, upper) != e.key)
            count(upper ? NEVER_LOWER_CODE : NEVER_UPPER_CODE, std::string(e.key));
}

// Starts at the end of the host part, so host bytes are never respelled; each "%" followed by two
// hex digits is respelled only when percent_code_kept accepts its value, except a "/" code before
// the "?", which the walks read as "/".
std::string never_match_codes_in_case(std::string_view key, bool upper)
{
    std::string out(key);
    const size_t host = host_part(key).size();
    const size_t query = key.find('?');
    // The bound keeps both digits inside the key; a "%" in the last two bytes is left as written.
    for (size_t i = host; i + 2 < out.size(); ++i) {
        const int hi = hex_value(out[i + 1]), lo = hex_value(out[i + 2]);
        if (out[i] != '%' || hi < 0 || lo < 0)
            continue;
        const unsigned v = static_cast<unsigned>(hi * 16 + lo);
        const bool in_path = query == std::string_view::npos || i < query;
        if (percent_code_kept(v) && !(in_path && v == '/'))
            for (size_t d = i + 1; d <= i + 2; ++d)
                out[d] = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(out[d]))
                                                 : std::tolower(static_cast<unsigned char>(out[d])));
        // Reached only for a valid code: skipping its two digits means no digit of one code is
        // read as the start of another.
        i += 2;
    }
    return out;
}

// table_kinds selects every kind but the query one, which only query_kind selects; each selected
// kind with keys is copied into pending with the table's name and path.
void never_match_log(const char *name, const char *path, const never_matching_keys &keys, bool table_kinds,
                     bool query_kind)
{
    for (int kind = 0; kind < NEVER_MATCH_KINDS; ++kind) {
        const never_match_count &k = keys.kinds[kind];
        if (k.count > 0 && (kind == NEVER_QUERY ? query_kind : table_kinds))
            pending.push_back({name, path, static_cast<never_match_kind>(kind), k});
    }
}

void never_match_log_pending(void)
{
    for (const pending_kind &p : pending) {
        if (!in_force(p.kind))
            continue;
        const never_match_count &k = p.keys;
        // Room for the log_text form of the key plus the reason's text; snprintf truncates
        // anything longer.
        char reason[sizeof(log_text_buffer) + 512];
        // The reason shows the key in the matching spelling: upper case for NEVER_LOWER_CODE,
        // lower case for NEVER_UPPER_CODE.
        const bool codes = p.kind == NEVER_UPPER_CODE || p.kind == NEVER_LOWER_CODE;
        if (codes)
            std::snprintf(reason, sizeof reason, reasons[p.kind],
                          log_text(never_match_codes_in_case(k.first, p.kind == NEVER_LOWER_CODE)).text);
        log_above(0,
                  "srv_url_category: LookupTableDB %s: %s line %d: %ld key%s can never match (the first on this "
                  "line, '%s'): %s\n",
                  p.name.c_str(), p.path.c_str(), k.first_line, k.count, k.count == 1 ? "" : "s",
                  log_text(k.first).text, codes ? reason : reasons[p.kind]);
    }
    // After this, a further call logs nothing until never_match_log keeps more.
    pending.clear();
}
