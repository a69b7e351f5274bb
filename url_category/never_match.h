/*
 * never_match.h - the keys of a file: or hash: table that no request key can equal,
 * counted while the service reads the file (walk_bounds.h) and logged when it opens.
 *
 * c-icap holds a table's keys as they are written, and the walks ask keys built from the
 * request (lookup_table.h), so some keys are held and never asked:
 *   - upper-case letters in the host part (up to the first "/" or "?"): the site and the
 *     host part of every URL key are lower case;
 *   - an IPv6 address: c-icap ends a key at its first ":" ("[2001:db8::1]" is held as
 *     "[2001", "2001:db8::1" as "2001"), and a request's IPv6 site holds ":";
 *   - a query after the "?", in the table of a url line: the url walk tries a path up to
 *     and with its "?", never what follows it (full_url and url_simple_check do);
 *   - a byte outside ASCII in the host part: the parse writes such a host's bytes as
 *     percent codes, and browsers send such names in punycode ("xn--...");
 *   - percent codes in the path or query whose hex digits are in the other case than the
 *     one ConvertPercentCodesTo makes the parse write ("%C3" under lowercase): only the
 *     codes the parse keeps count ("%7E" is decoded to "~" whatever its case, and in a
 *     path "%2F" is read as "/"), and the message gives the spelling that matches.
 *     Known only once the whole configuration is read, like the setting.
 * The table still serves its other keys, so these are only logged, above level 0: once
 * per kind and table, with the count and the first line, the query kind by url lines.
 * They are written once the whole configuration is read (the service's post-init), when
 * c-icap's server log is open: while it reads the configuration c-icap writes only to
 * its standard output, which a daemon does not have.
 * (A file whose whole form leaves no key, CR LF line ends or a byte-order mark, is
 * refused instead: table_file.h.)
 */
#ifndef URL_CATEGORY_NEVER_MATCH_H
#define URL_CATEGORY_NEVER_MATCH_H

#include "table_file.h"

#include <string>

enum never_match_kind {
    NEVER_UPPER_HOST,
    NEVER_IPV6,
    NEVER_QUERY,
    NEVER_RAW_HOST,
    NEVER_UPPER_CODE, /* never under ConvertPercentCodesTo lowercase */
    NEVER_LOWER_CODE, /* never under ConvertPercentCodesTo uppercase */
    NEVER_MATCH_KINDS
};

/* The keys of one kind. */
struct never_match_count {
    long count = 0;
    int first_line = 0;
    std::string first; /* the first key; for an IPv6 address the line's text from the key on */
};

/* The keys of a table file that can never match, by kind. */
struct never_matching_keys {
    never_match_count kinds[NEVER_MATCH_KINDS];
    /* Counts the entry under each kind it is of. */
    void add(const table_file_entry &e);
};

/* What one reading of an exact table's file tells besides its keys. */
struct table_file_report {
    table_file_form form;      /* a form that no key matches in: the table is refused */
    never_matching_keys never; /* keys that no request key equals: logged */
};

/* Keeps each kind of `keys` that has keys, for never_match_log_pending: the kinds of every
 * check when `table_kinds`, the query kind when `query_kind`. */
void never_match_log(const char *name, const char *path, const never_matching_keys &keys, bool table_kinds,
                     bool query_kind);
/* Logs the kinds kept so far, above level 0 (the code kinds as ConvertPercentCodesTo now
 * says), and forgets them. */
void never_match_log_pending(void);

/* The key with the hex digits of each percent code of its path and query that the parse
 * keeps (and that the walks do not read as "/") in upper case, or in lower case. */
std::string never_match_codes_in_case(std::string_view key, bool upper);

#endif
