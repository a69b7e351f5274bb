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
 * match in the key is not empty gives its values.  The expressions are scanned as RE2
 * sets, a single pass over the key that tells which of them match somewhere; those
 * candidates are then asked in file order (for their first match when it may be empty,
 * else whether they match).  Windowed expressions (linear_regex.h) are not in sets: each
 * is asked on its own, from the places where its literal occurs.  No limit decides
 * anything.
 *
 * Walks.  The url and full_url walks ask, for each host suffix, its first key and then
 * keys that are prefixes of it (the cuts at "/" and at the query); the next host suffix's
 * keys are suffixes of the first key of the search (the domain walk's too).  A match that
 * looks at neither end of its text is a match in every longer text around it, so the first
 * key of the search is scanned once, and only what can tell a shorter key from it is
 * asked again:
 *   - for a later host suffix, the expressions that look before their start ("^", "\A",
 *     "\b", "\B", the flag A) are scanned on the suffix, as one set;
 *   - for a cut, a match that ends before the cut is a match in the host suffix's first key
 *     too; only an expression that looks past its end ("$", "\z", "\b", "\B") can match at
 *     the cut's very end where it matched nowhere in the longer key.  Such an expression is
 *     asked there only when its relaxed form (without those assertions) matched in the
 *     longer key and has a match ending at or before the cut (found once per key by a
 *     binary search), and then whether a match ends exactly there (read backwards from the
 *     end: a few characters, or up to the match that makes it a hit); an answer of no at a
 *     cut holds for every later host suffix at that cut, and is kept.
 * The walk's keys and their order stay as they are; only scans that cannot find a match
 * are left out.
 *
 * Built while the configuration is read, only read afterwards: many threads search one
 * table at once; each search keeps its scratch in its own regex_search.
 */
#ifndef URL_CATEGORY_REGEX_TABLE_H
#define URL_CATEGORY_REGEX_TABLE_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

/* The prefix that names the tables read here. */
#define REGEX_TABLE_PREFIX "regex:"

/* What the expressions of one table may take at most, and of all tables open at once
 * (linear_regex.h: their programs, sets and DFA caches, under any traffic).  A table whose
 * expressions need more than its share even when squeezed is refused. */
constexpr int64_t REGEX_TABLE_MAX_MEM = 24 << 20;
constexpr int64_t REGEX_TABLES_MAX_MEM = 96 << 20;

struct regex_table;

/* The earliest end of an expression's relaxed form in the first key of a search (or in its
 * host suffix), npos when none ends at or before `bound`. */
struct relaxed_end_of {
    size_t end;
    size_t bound;
};

/* What one search keeps between its keys: the first key of the search (the walk's
 * longest), where in it the current host suffix starts, and what matched there. */
struct regex_search {
    const char *text = nullptr;
    size_t text_length = 0;
    size_t suffix = 0;
    std::vector<unsigned char> seen;                        /* per expression: what matched (regex_table.cc) */
    std::vector<size_t> marked;                             /* the expressions with something in seen */
    std::unordered_map<size_t, relaxed_end_of> relaxed_end; /* expression: earliest end of its relaxed form */
    std::unordered_map<uint64_t, size_t>
        end_misses;              /* (cut, expression): from which host suffix on no match ends there */
    std::vector<int> candidates; /* scratch */
};

struct table_file_form;

/* The table of "regex:PATH", or null: logged above level 0, but for a file whose form no
 * key matches in (table_file.h), which `form` names when given (the caller logs it). */
struct regex_table *regex_table_open(const char *spec, table_file_form *form = nullptr);
void regex_table_close(struct regex_table *table);
/* The path the table was read from. */
const char *regex_table_path(const struct regex_table *table);
/* 1 when an expression matches the key, with its values (null when its line has no ":",
 * else a null-terminated list owned by the table); 0 otherwise.  `prefix`: the key is a
 * prefix of the key this search asked last without `prefix` (a later cut of the walk).
 * A key asked without `prefix` that lies inside the first key of the search and ends where
 * it ends is taken as a suffix of it (a later host suffix).  The text of the first key must
 * not change during the search, except past the end of a prefix while it is asked. */
int regex_table_find(const struct regex_table *table, const char *key, size_t length, struct regex_search &state,
                     bool prefix, char ***values);
/* The same answer, asking every expression in file order: what a search falls back to. */
int regex_table_find_each(const struct regex_table *table, const char *key, size_t length, char ***values);

#endif
