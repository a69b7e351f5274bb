// url_rewrite_match.cc - the match loop and the expansion of the replacement into the new URL.
#include "url_rewrite.h"

namespace url_rewrite {

using bounded_regex::result;

result match_steps::next(bounded_regex::match &m) {
    while (!done_) {
        // After an empty match the same place may still give a non-empty one; when it does
        // not, the search moves on by one character, where an empty match counts again.
        // An empty match at the end of the URL is the last one.
        if (after_empty_ && pos_ >= url_.size())
            break;
        const bounded_regex::search_options options{.not_empty_at_start = after_empty_,
                                                    .anchored = after_empty_};
        const result r = regex_.search(url_, pos_, m, options);
        if (r == result::none && after_empty_) {
            after_empty_ = false;
            ++pos_;
            continue;
        }
        if (r != result::found) {
            done_ = true;
            return r;
        }
        // A match the loop cannot step from (no whole match, or one before the start) is
        // the matcher's failure, not a match.
        if (!m[0].set() || m[0].start < pos_ || m[0].end < m[0].start) {
            done_ = true;
            return result::failed;
        }
        done_ = !all_;
        pos_ = m[0].end;
        after_empty_ = m[0].start == m[0].end;
        return result::found;
    }
    done_ = true;
    return result::none;
}

rewrite_result expand_replacement(std::string_view replacement, std::string_view url,
                                  const bounded_regex::match &match, std::string &out) {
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
        const bounded_regex::span &g = match[replacement[i + 1] - '0'];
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
    bounded_regex::match m;
    for (;;) {
        const result r = steps.next(m);
        if (r == result::none)
            break;
        if (r == result::limit)
            return rewrite_result::limit;
        if (r != result::found)
            return rewrite_result::matcher_failed;
        const bounded_regex::span whole = m[0];
        if (whole.start < copy || whole.end > url.size())
            return rewrite_result::bad_offsets;
        if (!matched)
            out.reserve(url.size() + 64);
        matched = true;
        URL_REWRITE_LOG(7, "\turl_rewrite Replace text: %s on segment:%d-%d\n", data.replacement,
                        static_cast<int>(whole.start), static_cast<int>(whole.end));
        URL_REWRITE_LOG(8, "Will Add %lu of %s\n", static_cast<unsigned long>(whole.start - copy),
                        log_text(url.substr(copy)).text);
        if (out.size() + (whole.start - copy) > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(copy, whole.start - copy));
        if (const rewrite_result e = expand_replacement(replacement, url, m, out);
            e != rewrite_result::rewritten)
            return e;
        copy = whole.end;
    }
    if (!matched)
        return rewrite_result::no_match;
    const std::size_t rest = url.size() - copy;
    if (rest != 0) {
        URL_REWRITE_LOG(8, "I will add :%d remaining bytes of %s\n", static_cast<int>(rest),
                        log_text(url.substr(copy)).text);
        if (out.size() + rest > url_max)
            return rewrite_result::output_too_long;
        out.append(url.substr(copy));
    }
    return rewrite_result::rewritten;
}

}  // namespace url_rewrite
