// rewrite_bench.cc - nanoseconds per url-rewrite, c-icap's own matcher (ci_regex_*) beside
// the RE2 matcher the module uses, on the same expressions and URLs in one run.
//
// The c-icap side is the module's former match loop: ci_regex_apply on the rest of the URL
// after each match, first match only per step.  Both sides expand the replacement with the
// module's own code, so the figures differ by the matcher and its loop alone.
#include "unit_env.h"
#include "url_rewrite.h"

#include <c_icap/array.h>
#include <c_icap/ci_regex.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct list_destroy {
    void operator()(ci_list_t *list) const { ci_list_destroy(list); }
};

// The rewrite as the module did it with c-icap's matcher (empty matches are none there).
bool cicap_rewrite(ci_regex_t regex, bool all, const std::string &replacement, std::string_view url, std::string &out) {
    std::unique_ptr<ci_list_t, list_destroy> list(ci_regex_create_match_list());
    out.clear();
    std::size_t pos = 0, copy = 0;
    bool matched = false;
    while (pos <= url.size()) {
        const int found =
            ci_regex_apply(regex, url.data() + pos, static_cast<int>(url.size() - pos), 0, list.get(), nullptr);
        ci_regex_replace_part_t part;
        if (found <= 0 || !ci_list_pop(list.get(), &part))
            break;
        for (ci_regex_replace_part_t extra; ci_list_pop(list.get(), &extra) != nullptr;) {
        }
        linear_regex::match m;
        for (std::size_t g = 0; g < linear_regex::groups; ++g)
            if (part.matches[g].e > part.matches[g].s || g == 0)
                m[g] = {part.matches[g].s + pos, part.matches[g].e + pos};
        out.append(url.substr(copy, m[0].start - copy));
        if (url_rewrite::expand_replacement(replacement, url, m, out) != url_rewrite::rewrite_result::rewritten)
            return false;
        copy = m[0].end;
        matched = true;
        if (!all)
            break;
        pos = m[0].end > m[0].start ? m[0].end : m[0].start + 1;
    }
    if (matched)
        out.append(url.substr(copy));
    return matched;
}

std::string repeat(const std::string &s, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += s;
    out.resize(bytes);
    return out;
}

// Nanoseconds per call of `f`, over enough rounds for about 0.2 s.
template <class F>
double ns_per_call(F &&f) {
    const auto probe = std::chrono::steady_clock::now();
    f();
    const double once = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - probe).count();
    const long rounds = std::max(200L, static_cast<long>(2e8 / std::max(once, 1.0)));
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i)
        f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

struct rule {
    const char *name;
    const char *expression;
    const char *replacement;
};

}  // namespace

int main() {
    testkit::init_cicap_library();
    CI_DEBUG_LEVEL = 0;

    const rule rules[] = {
        {"host literal", "/example\\.com/", "example.org"},
        {"two groups", "/^http:\\/\\/([^\\/]+)\\/(.*)$/", "https://$1/x/$2"},
        {"every param (g)", "/tracking=[^&]*/g", "tracking=off"},
        {"case-blind (i)", "/\\/ADS\\/[a-z0-9]+/i", "/blank"},
    };
    const std::pair<const char *, std::string> urls[] = {
        {"short", "http://www.example.com/ads/a1/index.html?tracking=abc&x=1"},
        {"8 KB", repeat("http://www.example.com/ads/a1/path/segment-&tracking=zz&x=1&", 8192)},
    };

    std::printf("%-16s %-6s %7s %12s %12s %8s\n", "expression", "url", "bytes", "c-icap ns", "re2 ns", "c-icap/re2");
    for (const rule &r : rules) {
        int flags = 0, all = 0;
        char *pattern = ci_regex_parse(r.expression, &flags, &all);
        ci_regex_t cicap = pattern ? ci_regex_build(pattern, flags) : nullptr;
        free(pattern);
        const char *words[] = {"url-rewrite", r.expression, r.replacement, nullptr};
        auto *ours = static_cast<url_rewrite_data *>(url_rewrite_cfg(words));
        if (!cicap || !ours) {
            std::fprintf(stderr, "bench_rewrite: %s does not compile\n", r.expression);
            return 1;
        }
        for (const auto &[url_name, url] : urls) {
            std::string a, b;
            const bool theirs_done = cicap_rewrite(cicap, all == 1, r.replacement, url, a);
            const bool ours_done = url_rewrite::rewrite_url(*ours, url, b) == url_rewrite::rewrite_result::rewritten;
            if (!theirs_done || !ours_done || a != b) {
                std::fprintf(stderr, "bench_rewrite: %s on the %s url: the matchers disagree\n", r.name, url_name);
                return 1;
            }
            const double theirs = ns_per_call([&] { cicap_rewrite(cicap, all == 1, r.replacement, url, a); });
            const double mine = ns_per_call([&] { url_rewrite::rewrite_url(*ours, url, b); });
            std::printf("%-16s %-6s %7zu %12.0f %12.0f %8.2f\n", r.name, url_name, url.size(), theirs, mine,
                        theirs / mine);
        }
        url_rewrite_release(ours);
        ci_regex_free(cicap);
    }
    return 0;
}
