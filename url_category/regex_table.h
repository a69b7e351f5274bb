/*
 * regex_table.h - regex: lookup tables, read and matched by the service in linear time.
 *
 * c-icap's own regex: tables match with PCRE 8, which backtracks by recursing on the
 * worker thread's stack: one request with a long URL against a repeated group kills the
 * child with every request in flight on it.  A LookupTableDB line that names a regex:
 * table therefore gets a table of the service's own: the file is read as c-icap 0.5.10
 * reads it (table_file.h), each key must be an expression "/PATTERN/FLAGS" (so a pattern
 * cannot hold ":"; write \x3a), and the expressions are compiled by linear_regex (RE2).
 * A key that is not an expression, a pattern that RE2 refuses, and a table whose
 * expressions do not fit one set's memory budget fail the whole table, and with it the
 * LookupTableDB line, with the reason, the file and the line.
 *
 * A search gives what c-icap's would: the first expression in file order whose first
 * match in the key is not empty gives its values.  The expressions are scanned as one
 * RE2::Set, a single pass over the key that tells which of them match somewhere; those
 * candidates are then asked in file order for their first match, since a set cannot tell
 * an empty match from another.  No limit decides anything: when the set cannot tell (its
 * DFA out of memory) the expressions are asked one by one, which is slower and still
 * linear, and that is logged once per table above level 4.
 *
 * Walks over prefixes.  The url and full_url walks ask, for one host suffix, keys that
 * are each a prefix of the first one (the cuts at "/" and at the query).  A match in a
 * prefix that ends before the prefix's end is a match in the first key too, since the
 * text it reads and the character after it are the same; only a match that ends at the
 * prefix's very end can look past it ("$", "\b", "\B", "\z") and see an end that the
 * first key does not have.  So when no expression matched anywhere in the first key, a
 * prefix can only match through an expression that looks past its end, at the prefix's
 * end: those few are asked whether a match ends there (RE2 reads that backwards from the
 * end, usually a few characters), and a prefix where none does is not scanned at all.
 * The walk's keys and their order stay as they are; only scans that cannot find a match
 * are left out.
 *
 * Built while the configuration is read, only read afterwards: many threads search one
 * table at once; each search keeps its scratch in its own regex_search.
 */
#ifndef URL_CATEGORY_REGEX_TABLE_H
#define URL_CATEGORY_REGEX_TABLE_H

#include <cstddef>
#include <vector>

/* The prefix that names the tables read here. */
#define REGEX_TABLE_PREFIX "regex:"

struct regex_table;

/* What one search keeps between its keys. */
struct regex_search {
    std::vector<int> candidates; /* scratch of the set's answers */
    bool head_matched = true;    /* an expression may match in the first key of the run */
};

/* The table of "regex:PATH", or null (logged above level 0). */
struct regex_table *regex_table_open(const char *spec);
void regex_table_close(struct regex_table *table);
/* The path the table was read from. */
const char *regex_table_path(const struct regex_table *table);
/* 1 when an expression matches the key, with its values (null when its line has no ":",
 * else a null-terminated list owned by the table); 0 otherwise.  `prefix`: the key is a
 * prefix of the key this search asked last without `prefix` (a later cut of the walk). */
int regex_table_find(const struct regex_table *table, const char *key, size_t length, struct regex_search &state,
                     bool prefix, char ***values);
/* The same answer, asking every expression in file order: what a search falls back to. */
int regex_table_find_each(const struct regex_table *table, const char *key, size_t length, char ***values);

#endif
