/*
 * lookup_table.h - lookup-table databases and their key walks.
 *
 * A LookupTableDB line opens a c-icap lookup table and makes it a lookup_db
 * whose search takes keys from the request's URL:
 *
 *   host              the site, once
 *   domain            the site, then each parent domain down to the last label
 *   url_simple_check  the URL without its scheme, once
 *   url, full_url     for each host suffix that still holds a ".", the key
 *                     (full_url: the whole key first, then up to the query),
 *                     with a query the same path without its "?", and then
 *                     the key cut at each earlier "/"
 *
 * An entry written with a "?" still matches first, and one without it holds
 * for every query.  The key text is the URL as the origin server reads it
 * (walk_key.h): host without port, no fragment, "%2F" as "/", runs of "/" as
 * one and no dot segments; when it holds codes that origins decode in a path
 * (walk_key.h), the walk runs again over it with them decoded, and when the
 * URL has a raw "#" after its host, once or twice more with the "#" read as a
 * path byte, each walk trying only the keys that the walks before it did not;
 * the forwarded request is not changed.  A walk is
 * bounded: when a host has more than WALK_MAX_HOST_SUFFIXES suffixes the
 * longest ones after the full host are skipped, and when a path has more than
 * WALK_MAX_PATH_CUTS slashes the longest cuts after the first key are
 * skipped, so the entries most lists hold (short domains and short prefixes)
 * are always tried.  A try asks the table once; the walk stops at the first
 * key the table holds and, with a category list, whose values pass the list.
 *
 * Keys are formed in place: the walk ends the key text at a cut and puts the
 * character back after the search.
 *
 * regex: tables are not c-icap's: the service reads them and matches them
 * with RE2 in linear time (regex_table.h), so a long URL cannot crash a child;
 * they are walked like the others.
 *
 * The walk's cost: keys that cannot be in the table are not searched, and
 * nothing else changes.  An exact table (file:, hash:) holds no key longer
 * than its longest one (walk_bounds.h), and below DebugLevel 8 its membership
 * filter rules out almost every other key it lacks, and every host suffix
 * whose host part starts none of its keys, from one pass over the key text
 * (key_filter.h); a regex: table tells, from the first key of a host suffix,
 * which of its later cuts (prefixes of that key) need a scan at all
 * (regex_table.h).
 */
#ifndef URL_CATEGORY_LOOKUP_TABLE_H
#define URL_CATEGORY_LOOKUP_TABLE_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WALK_MAX_HOST_SUFFIXES 32
#define WALK_MAX_PATH_CUTS 64
#define SUBCATEGORY_BUFFER 1024

/* One table value as compared with a category list. */
struct category_value {
    const char *name;
    int matched;
    int score;
};

int cfg_lookup_table_db(const char *directive, const char **argv, void *setdata);
void *lookup_table_db_open(struct lookup_db *db, const char *spec);
int lookup_table_db_lookup(struct lookup_db *db, struct http_request_info *info, struct category_match *match,
                           ci_vector_t *filters);
void lookup_table_db_close(struct lookup_db *db);
/* regex: tables, read and matched by the service (regex_table.h); searched by
 * lookup_table_db_lookup like the others. */
void *regex_table_db_open(struct lookup_db *db, const char *spec);
void regex_table_db_close(struct lookup_db *db);
int category_filter_values(int result, char **values, ci_vector_t *filters, char *subcategory);
int category_filter_match(void *value, const void *item);

#ifdef __cplusplus
}
#endif

#endif
