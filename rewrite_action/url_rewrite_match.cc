// url_rewrite_match.cc - the match loop and the expansion of the replacement into the new URL.
#include "url_rewrite.h"

namespace url_rewrite {

step match_steps::next(linear_regex::match &m) {
    if (done_)
        return step::none;
    // After an empty match the search moves on by one character, where an empty match
    // counts again; an empty match at the end of the URL is the last one.
    if (after_empty_ && pos_ >= url_.size()) {
        done_ = true;
        return step::none;
    }
    if (after_empty_)
        ++pos_;
    if (!regex_.search(url_, pos_, m)) {
        done_ = true;
        return step::none;
    }
    // A match the loop cannot step from (no whole match, or one before the start) is the
    // matcher's failure, not a match.
    if (!m[0].set() || m[0].start < pos_ || m[0].end < m[0].start) {
        done_ = true;
        return step::failed;
    }
    done_ = !all_;
    pos_ = m[0].end;
    after_empty_ = m[0].start == m[0].end;
    return step::found;
}

rewrite_result expand_replacement(std::string_view replacement, std::string_view url, const linear_regex::match &match,
                                  std::string &out) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        const bool reference = c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
                               replacement[i + 1] <= '9' && (i == 0 || replacement[i - 1] != '\\');
        if (!reference) {
            if (out.size() >= url_max)
                return rewrite_result::output_too_long;
            out.push_back(c);
            continue;
        }
        const linear_regex::span &g = match[replacement[i + 1] - '0'];
        ++i;
        if (!g.set())
            continue;  // the group took no part, or the pattern has no such group
        if (g.end > url.size() || g.start > g.end)
            return rewrite_result::bad_offsets;
        if (out.size() + (g.end - g.start) > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(g.start, g.end - g.start));
    }
    return rewrite_result::rewritten;
}

rewrite_result rewrite_url(const url_rewrite_data &data, std::string_view url, std::string &out) {
    out.clear();
    if (!data.regex)
        return rewrite_result::no_match;
    match_steps steps(*data.regex, url, data.recursive != 0);
    const std::string_view replacement = data.replacement;
    std::size_t copy = 0;
    bool matched = false;
    linear_regex::match m;
    for (;;) {
        const step r = steps.next(m);
        if (r == step::none)
            break;
        if (r != step::found)
            return rewrite_result::matcher_failed;
        const linear_regex::span whole = m[0];
        if (whole.start < copy || whole.end > url.size())
            return rewrite_result::bad_offsets;
        if (!matched)
            out.reserve(url.size() + 64);
        matched = true;
        log_above(7, "\turl_rewrite Replace text: %s on segment:%d-%d\n", data.replacement,
                  static_cast<int>(whole.start), static_cast<int>(whole.end));
        log_above(8, "Will Add %lu of %s\n", static_cast<unsigned long>(whole.start - copy),
                  log_text(url.substr(copy)).text);
        if (out.size() + (whole.start - copy) > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(copy, whole.start - copy));
        if (const rewrite_result e = expand_replacement(replacement, url, m, out); e != rewrite_result::rewritten)
            return e;
        copy = whole.end;
    }
    if (!matched)
        return rewrite_result::no_match;
    const std::size_t rest = url.size() - copy;
    if (rest != 0) {
        log_above(8, "I will add :%d remaining bytes of %s\n", static_cast<int>(rest), log_text(url.substr(copy)).text);
        if (out.size() + rest > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(copy));
    }
    return rewrite_result::rewritten;
}

}  // namespace url_rewrite
