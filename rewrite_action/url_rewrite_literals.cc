// url_rewrite_literals.cc - the url-rewrite lines that cannot match a URL, told once per URL.
//
// Nearly every rewrite line names a literal text that each of its matches holds
// ("site12." in "^(https?://([a-z0-9-]+\.)*site12\.[a-z.]+/search\?)(.*)$").  Each line is
// an action of its own and is asked in turn, so without help thousands of lines search one
// URL thousands of times, most by RE2's NFA once the room for DFA states is given out.  One
// index of all lines' literals, built once the configuration is read, is searched once per
// URL in each thread; a line is asked only when the URL holds each text it needs.
#include "url_rewrite.h"

#include "literal_index.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace url_rewrite {

namespace {

// Read in the children only: built by post-init in the main process before they start.
// Each indexed line owns the texts [first, first + count); the index names, for each
// literal, the text it is an alternative of.
struct line_texts {
    std::uint32_t first, count;
};
std::vector<url_rewrite_data *> configured;
linear_regex::literal_index index;
std::vector<line_texts> lines;
std::uint32_t texts = 0;
std::uint64_t generation = 0;

// The URL a thread asked last and which texts it holds.
struct seen_url {
    std::uint64_t generation = 0;
    std::string url;
    std::vector<bool> holds;
};
thread_local seen_url seen;

}  // namespace

void literals_add(url_rewrite_data &d) {
    d.indexed = 0;
    configured.push_back(&d);
}

void literals_remove(url_rewrite_data &d) {
    configured.erase(std::remove(configured.begin(), configured.end(), &d), configured.end());
}

void literals_build() {
    // Until the new index is whole (it may run out of memory), every line is asked.
    for (url_rewrite_data *d : configured)
        d->indexed = 0;
    linear_regex::literal_index built;
    std::vector<line_texts> owned;
    std::vector<url_rewrite_data *> indexed;
    std::uint32_t n = 0;
    for (url_rewrite_data *d : configured) {
        if (!d->regex || d->regex->held_literals().empty())
            continue;
        owned.push_back({n, static_cast<std::uint32_t>(d->regex->held_literals().size())});
        for (const std::vector<std::string> &held : d->regex->held_literals()) {
            for (const std::string &l : held)
                built.add(l, n, d->regex->index_fold());
            ++n;
        }
        indexed.push_back(d);
    }
    built.build();
    index = std::move(built);
    lines = std::move(owned);
    texts = n;
    for (std::size_t i = 0; i < indexed.size(); ++i)
        indexed[i]->indexed = static_cast<int>(i + 1);
    ++generation;
}

bool may_match(const url_rewrite_data &d, std::string_view url) {
    if (d.indexed == 0)
        return true;
    if (seen.generation != generation || seen.url != url) {
        seen.generation = generation;
        seen.url.assign(url);
        seen.holds.assign(texts, false);
        index.search(url, [](std::uint32_t text, std::size_t, std::size_t) { seen.holds[text] = true; });
    }
    const line_texts &own = lines[static_cast<std::size_t>(d.indexed - 1)];
    for (std::uint32_t t = own.first; t < own.first + own.count; ++t)
        if (!seen.holds[t])
            return false;
    return true;
}

}  // namespace url_rewrite
