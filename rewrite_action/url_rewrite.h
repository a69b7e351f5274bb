/*
 * url_rewrite.h - the action "url-rewrite": a regular-expression rewrite of the request URL.
 *
 * A Profile line "Profile NAME url-rewrite /EXPR/FLAGS REPLACEMENT [AbortOnRewrite=on|off]"
 * gives one url_rewrite_data.  At request time every match of the expression in the
 * service's normalised URL is replaced by the replacement text, where "$N" stands for
 * group N of that match, and the request is changed to ask for the new URL: a new request
 * line and a new Host header, every other header kept in its order.
 *
 * The work is split so that each step can be checked on its own:
 *   match_steps         the match loop, as Perl's s///g walks a text: each search sees the
 *                       whole URL (so "^" is the start of the URL, and "\b" sees the text
 *                       before the search's start), and an empty match counts, also right
 *                       after a non-empty one.  After an empty match the next search
 *                       starts one character on: RE2 cannot ask for a non-empty match at
 *                       the place of an empty one, the one step where Perl goes further
 *                       (so /a*?/g on "aab" gives "-a-a-b-" where Perl gives "-----b-").
 *                       The matcher is linear_regex (RE2): each search costs time linear
 *                       in the URL and gives its answer, whatever the pattern, and the
 *                       loop makes at most url.size() + 1 of them.
 *   rewrite_url         copies the text between matches and expands the replacement,
 *                       never past the URL buffer of the service.
 *   check_new_url /     refuse a new URL that would inject into the request line, and
 *   split_new_url       take the Host value from the host part only (no user information).
 *   build_request_line  the old method and version around the new target.
 *   url_rewrite_set_url replaces the request's headers, only once all of the above worked.
 *
 * The module knows the service only through request_action.h and the action registry; it
 * links its own hidden copy of the matcher.
 */
#ifndef REWRITE_ACTION_URL_REWRITE_H
#define REWRITE_ACTION_URL_REWRITE_H

#include "linear_regex.h"
#include "log_text.h"
#include "request_action.h"
#include "service_log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {

/* One use of the action on a Profile line; read-only once configured. */
struct url_rewrite_data {
    char *pattern;                   /* between the slashes of the expression, malloc'd */
    char *replacement;               /* copy of the replacement word */
    linear_regex::expression *regex; /* null until built */
    int64_t room;                    /* the room for DFA states its programs got (linear_regex.h) */
    int short_of_room;               /* 1: less than they can use */
    int recursive;                   /* "g": replace every match, not only the first */
    int abort_on_rewrite;            /* 1: a rewrite ends the profile's action list */
    int indexed;                     /* 1 + its number in the index of literals, 0: not there */
};

void *url_rewrite_cfg(const char **argv);
int url_rewrite_evaluate(ci_request_t *req, const struct request_action *action, void *data,
                         struct http_request_info *info);
void url_rewrite_release(void *data);

extern const struct request_action url_rewrite_action;
}

namespace url_rewrite {

/* The room for DFA states that the expressions of all url-rewrite lines may take together,
   besides what they need to compile (linear_regex.h): what traffic can add to a child.  The
   lines get it in their order; a line when none is left is matched by RE2's NFA. */
constexpr std::int64_t expressions_room = 24 << 20;

/* Longest new URL: the service's URL buffer less its terminator. */
constexpr std::size_t url_max = HTTP_URL_BUFFER - 1;
/* Longest Host value: what the service keeps of a Host header. */
constexpr std::size_t host_max = HTTP_HOST_MAX;
/* The new request line: at most 65,535 characters, and fewer than 65,504 before the version. */
constexpr std::size_t request_line_max = 65535;
constexpr std::size_t request_line_target_end_max = 65504;

enum class rewrite_result {
    rewritten, /* out holds the new URL */
    no_match,
    matcher_failed,  /* the matcher reported a match it cannot step from */
    bad_offsets,     /* the matcher reported a group outside the URL */
    output_too_long, /* the new URL would not fit the URL buffer */
};

enum class step { found, none, failed };

/* The matches of one expression in one URL, in text order and not overlapping: the first
   only, or with `all` every one as s///g finds them.  next() gives found until the matches
   run out (none), or failed for a match it cannot step from; after that it gives none.  It
   takes at most url.size() + 1 searches. */
class match_steps {
public:
    match_steps(const linear_regex::expression &regex, std::string_view url, bool all)
        : regex_(regex), url_(url), all_(all) {}
    step next(linear_regex::match &m);

private:
    const linear_regex::expression &regex_;
    std::string_view url_;
    bool all_;
    std::size_t pos_ = 0;      /* where the next search starts */
    bool after_empty_ = false; /* the last match was empty and ended at pos_ */
    bool done_ = false;
};

/* Appends `replacement` with its "$N" references expanded for one match of `url`:
   rewritten, bad_offsets or output_too_long (out would grow past url_max). */
rewrite_result expand_replacement(std::string_view replacement, std::string_view url, const linear_regex::match &match,
                                  std::string &out);

/* The whole rewrite of `url` by `data`; on `rewritten` the new URL is in `out`. */
rewrite_result rewrite_url(const url_rewrite_data &data, std::string_view url, std::string &out);

/* The texts each match of a line holds (linear_regex.h: held_literals), of all lines in one
   index (url_rewrite_literals.cc): a line is added when it is configured and removed when
   released; literals_build() indexes the lines there once the configuration is read.
   may_match() is false only when `url` lacks every alternative of one of the line's texts;
   a line not indexed may match. */
void literals_add(url_rewrite_data &d);
void literals_remove(url_rewrite_data &d);
void literals_build();
bool may_match(const url_rewrite_data &d, std::string_view url);

/* A blank, CR, LF or any other control byte would break the request line. */
bool has_control_bytes(std::string_view url);

enum class split_result { ok, no_path, bad_host };
struct url_parts {
    std::string_view host; /* host and port, without user information */
    std::string_view path; /* from the first "/" after "://" to the end */
};
split_result split_new_url(std::string_view url, url_parts &parts);

/* The old line's method, one space, `target`, then the old line from the space after its
   target on; the old target (which may hold blanks) ends at the blanks before the last word
   of the form "H???/".  False when the old line has no such word or the line is too long. */
bool build_request_line(std::string_view old_line, std::string_view target, std::string &line);

/* Gives the request the new request line and Host header; 1 done, 0 request unchanged. */
int url_rewrite_set_url(ci_request_t *req, const std::string &new_url, int url_from_host);

}  // namespace url_rewrite

#endif
