// fuzz_key_filter.cc - libFuzzer target for the membership filter of exact tables.
// Input: table keys, one a line, then an empty line and a URL key text.  The keys reach
// the filter through exact_table_keys, defined here in place of the table file's reader.
// Checks that nothing the filter was given is ever ruled out: each key and its host part,
// and each slice of the text that is a key, hashed in the one pass a walk makes.
#include "key_filter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {
std::vector<std::string> keys;
}

bool exact_table_keys(struct ci_lookup_table *, const table_file_stamp *,
                      const std::function<void(std::string_view key)> &each, table_file_report *)
{
    for (const std::string &k : keys)
        each(k);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find("\n\n");
    if (split == std::string::npos)
        return 0;
    keys.clear();
    std::set<std::string> held;
    for (size_t at = 0; at < split;) {
        const size_t end = std::min(input.find('\n', at), split);
        if (end > at && input[at] != ':' && !memchr(input.data() + at, '\0', end - at)) {
            keys.push_back(input.substr(at, end - at));
            held.insert(keys.back());
        }
        at = end + 1;
    }
    std::string text = input.substr(split + 2);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    size_t longest = 0;
    struct key_filter *filter = key_filter_build(nullptr, nullptr, &longest);
    if (!filter)
        abort();
    for (const std::string &k : keys) {
        const size_t host = std::min(k.find_first_of("/?"), k.size());
        if (!key_filter_may_hold(filter, k.c_str(), key_text_hash_of(k.c_str(), k.size())) ||
            !key_filter_may_hold_host(filter, k.c_str(), key_text_hash_of(k.c_str(), host)))
            abort();
    }
    // A walk over the text: host suffixes after each "." of its host part, cuts at each
    // "/" and "?" after it and at its end, as many as a walk takes.
    const size_t host_end = std::min(text.find_first_of("/?"), text.size());
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < host_end && starts.size() < walk_filter::max_hosts; ++i)
        if (text[i] == '.')
            starts.push_back(i + 1);
    std::vector<size_t> cuts;
    for (size_t i = host_end; i < text.size() && cuts.size() < walk_filter::max_cuts; ++i)
        if (text[i] == '/' || text[i] == '?')
            cuts.push_back(i);
    walk_filter wf;
    const int hosts = static_cast<int>(starts.size()), ncuts = static_cast<int>(cuts.size());
    const bool any = wf.prepare(filter, data[0] % 2 ? longest : 0, text.c_str(), host_end, starts.data(), hosts,
                                text.size(), cuts.data(), ncuts);
    for (int h = 0; h < hosts; ++h) {
        for (int c = -1; c < ncuts; ++c) {
            const size_t cut = c < 0 ? text.size() : cuts[c];
            if (cut < starts[h] || !held.count(text.substr(starts[h], cut - starts[h])))
                continue;
            if (!any || !wf.host_may_hold(h) || !wf.may_hold(h, c))
                abort();
        }
    }
    key_filter_free(filter);
    return 0;
}
