// url_rewrite_match.cc - the match loop and the expansion of the replacement into the new URL.
#include "url_rewrite.h"

#include <memory>

namespace url_rewrite {
namespace {

struct list_destroy {
    void operator()(ci_list_t *list) const { ci_list_destroy(list); }
};
using match_list = std::unique_ptr<ci_list_t, list_destroy>;

// c-icap counts offsets from the text it was given; a group that took no part is 0,0.
bool groups_inside(const ci_regex_replace_part_t &part, std::size_t text_length) {
    for (const ci_regex_match &g : part.matches)
        if (g.s > g.e || g.e > text_length)
            return false;
    return true;
}

void shift_groups(ci_regex_replace_part_t &part, std::size_t by) {
    for (ci_regex_match &g : part.matches) {
        g.s += by;
        g.e += by;
    }
}

}  // namespace

rewrite_result find_matches(ci_regex_t regex, std::string_view url, bool all,
                            std::vector<ci_regex_replace_part_t> &matches) {
    matches.clear();
    if (url.size() > match_input_max)
        return rewrite_result::input_too_long;
    match_list list(ci_regex_create_match_list());
    if (!list)
        return rewrite_result::no_match;

    // Each step asks for the first match only, in the rest of the URL, and moves on by at
    // least one character, so the loop ends after at most url.size() + 1 steps.
    std::size_t pos = 0;
    while (pos <= url.size()) {
        const std::size_t rest = url.size() - pos;
        const int found = ci_regex_apply(regex, url.data() + pos, static_cast<int>(rest), 0,
                                         list.get(), nullptr);
        ci_regex_replace_part_t part;
        if (found <= 0 || !ci_list_pop(list.get(), &part))
            break;
        for (ci_regex_replace_part_t extra; ci_list_pop(list.get(), &extra) != nullptr;) {
        }
        if (!groups_inside(part, rest))
            return rewrite_result::bad_offsets;
        shift_groups(part, pos);
        matches.push_back(part);
        if (!all)
            break;
        const ci_regex_match whole = part.matches[0];
        pos = whole.e > whole.s ? whole.e : whole.s + 1;
    }
    return matches.empty() ? rewrite_result::no_match : rewrite_result::rewritten;
}

rewrite_result expand_replacement(std::string_view replacement, std::string_view url,
                                  const ci_regex_replace_part_t &match, std::string &out) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        const bool reference = c == '$' && i + 1 < replacement.size() &&
                               replacement[i + 1] >= '0' && replacement[i + 1] <= '9' &&
                               (i == 0 || replacement[i - 1] != '\\');
        if (!reference) {
            if (out.size() >= url_max)
                return rewrite_result::output_too_long;
            out.push_back(c);
            continue;
        }
        const ci_regex_match &g = match.matches[replacement[i + 1] - '0'];
        ++i;
        if (g.e > url.size() || g.s > g.e)
            return rewrite_result::bad_offsets;
        if (out.size() + (g.e - g.s) > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(g.s, g.e - g.s));
    }
    return rewrite_result::rewritten;
}

rewrite_result rewrite_url(const url_rewrite_data &data, std::string_view url, std::string &out) {
    std::vector<ci_regex_replace_part_t> matches;
    const rewrite_result found = find_matches(data.regex, url, data.recursive != 0, matches);
    if (found != rewrite_result::rewritten)
        return found;

    out.clear();
    out.reserve(url.size() + 64);
    const std::string_view replacement = data.replacement;
    std::size_t copy = 0;
    for (const ci_regex_replace_part_t &m : matches) {
        const ci_regex_match whole = m.matches[0];
        if (whole.s < copy || whole.e > url.size())
            return rewrite_result::bad_offsets;
        URL_REWRITE_LOG(7, "\turl_rewrite Replace text: %s on segment:%d-%d\n", data.replacement,
                        static_cast<int>(whole.s), static_cast<int>(whole.e));
        URL_REWRITE_LOG(8, "Will Add %lu of %.*s\n", static_cast<unsigned long>(whole.s - copy),
                        static_cast<int>(url.size() - copy), url.data() + copy);
        if (out.size() + (whole.s - copy) > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(copy, whole.s - copy));
        if (const rewrite_result r = expand_replacement(replacement, url, m, out);
            r != rewrite_result::rewritten)
            return r;
        copy = whole.e;
    }
    const std::size_t rest = url.size() - copy;
    if (rest != 0) {
        URL_REWRITE_LOG(8, "I will add :%d remaining bytes of %.*s\n", static_cast<int>(rest),
                        static_cast<int>(rest), url.data() + copy);
        if (out.size() + rest > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(copy));
    }
    return rewrite_result::rewritten;
}

}  // namespace url_rewrite
