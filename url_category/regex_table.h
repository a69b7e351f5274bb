/*
 * regex_table.h - regex: lookup tables, read by the service and matched under limits.
 *
 * c-icap's own regex: tables match with PCRE 8, which backtracks by recursing on the
 * worker thread's stack: one request with a long URL against a repeated group kills the
 * child with every request in flight on it.  A LookupTableDB line that names a regex:
 * table therefore gets a table of the service's own: the file is read as c-icap 0.5.10
 * reads it, and each expression is compiled and matched by bounded_regex (PCRE2, its
 * frames on the heap, under work and memory limits).
 *
 * The file, as c-icap reads it (measured on 0.5.10):
 *   - lines are read 65,534 characters at a time: the rest of a longer line is read as
 *     the next line; the line feed is dropped, a carriage return stays;
 *   - a line that is empty, holds only blanks and tabs, or whose first other character
 *     is "#", is skipped;
 *   - the key runs from the first character that is not a blank or tab up to the first
 *     ":" of the line, or its end: the expression, "/PATTERN/FLAGS" (so a pattern cannot
 *     hold ":"; write \x3a);
 *   - after that ":" come the values, separated by ","; blanks and tabs around a value
 *     are dropped; an empty item gives an empty value, and an item of blanks alone gives
 *     the rest of the line from the "," that ends it (c-icap's own reading); a "," at the
 *     end adds nothing.  Without a ":" the key has no values;
 *   - a key that is not an expression, or a pattern that PCRE2 refuses, fails the whole
 *     table, and with it the LookupTableDB line.
 * A table is named "regex:" and its path, up to a "{" when it has one.
 *
 * A search asks the expressions in the order of the file; the first one whose first match
 * in the key is not empty gives its values.  A match that reaches a limit is logged and
 * counts as no match, and that expression is not asked again within the same search (one
 * database for one request), so a hostile URL costs each expression at most one limit.
 *
 * Built while the configuration is read, only read afterwards: many threads search one
 * table at once (each thread has its own match scratch in bounded_regex).
 */
#ifndef URL_CATEGORY_REGEX_TABLE_H
#define URL_CATEGORY_REGEX_TABLE_H

#include <vector>

/* The prefix that names the tables read here. */
#define REGEX_TABLE_PREFIX "regex:"

struct regex_table;

/* What one search keeps between its keys: the expressions that reached a limit. */
struct regex_search {
    std::vector<bool> spent;
};

/* The table of "regex:PATH", or null (logged above level 0). */
struct regex_table *regex_table_open(const char *spec);
void regex_table_close(struct regex_table *table);
/* The path the table was read from. */
const char *regex_table_path(const struct regex_table *table);
/* 1 when an expression matches the key, with its values (null when its line has no ":",
 * else a null-terminated list owned by the table); 0 otherwise. */
int regex_table_find(const struct regex_table *table, const char *key, struct regex_search &state,
                     char ***values);

#endif
