/*
 * regex_table.h - regex: lookup tables, read and matched by the service in linear time.
 *
 * c-icap's own regex: tables match with PCRE 8, which backtracks by recursing on the
 * worker thread's stack: one request with a long URL against a repeated group kills the
 * child with every request in flight on it.  A LookupTableDB line that names a regex:
 * table therefore gets a table of the service's own: the file is read as c-icap 0.5.10
 * reads it (table_file.h), each key must be an expression "/PATTERN/FLAGS" (so a pattern
 * cannot hold ":"; write \x3a), and the expressions are compiled by linear_regex (RE2).
 * A key that is not an expression and a pattern that RE2 refuses fail the whole table, and
 * with it the LookupTableDB line, with the reason, the file and the line.  Lines whose table
 * definitions are the same text share one table, as file: and hash: lines do.
 *
 * A search gives what c-icap's would: the first expression in file order whose first
 * match in the key is not empty gives its values.  One pass over the key tells which
 * expressions may match, three ways, and those candidates are then asked in file order (for
 * their first match when it may be empty, else whether they match):
 *   - an expression with index literals (linear_regex.h: a text every match holds) is found
 *     by the table's literal index where one of them occurs, and a located one is asked only
 *     in the windows around those places;
 *   - the others are scanned as RE2 sets, each holding no more of the threads that bounded
 *     repeats keep alive than linear_regex::set_cost (a table gets as many sets as that
 *     takes);
 *   - windowed expressions are in no set: each is asked from the places where its literal
 *     occurs (found by the index when the literal is plain text).
 * No limit decides anything.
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
 *     cut holds for every later host suffix at that cut, and is kept;
 *   - a windowed or located expression that matched nowhere in the first key can match a
 *     shorter key only through a literal place whose window the shorter key cuts: one within
 *     reach of the host suffix's start (what comes before the literal), or of the cut (the
 *     literal and the rest).  Those places are read once per host suffix and once per cut;
 *     every other place fails in the shorter key as it failed in the longer one.  (A located
 *     expression that begins where the text does is asked once in each host suffix's first
 *     key, and then only at the cuts' ends.)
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
#include <utility>
#include <vector>

/* The prefix that names the tables read here. */
#define REGEX_TABLE_PREFIX "regex:"

/* The room for DFA states that the programs of one table may take besides what they need to
 * compile, and that all tables open at once may take (linear_regex.h): what traffic can add
 * to a child.  The room of all is shared out when the configuration has been read (a table
 * then gets at most an equal part of it, or what it can use if that is less). */
constexpr int64_t REGEX_TABLE_ROOM = 24 << 20;
constexpr int64_t REGEX_TABLES_ROOM = 80 << 20;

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
        end_misses; /* (cut, expression): from which host suffix on no match ends there */
    /* Windowed expressions split at a literal, by their place in the table's list of them:
     * whether each matched in the first key, and the literal places (expression, place) that
     * may make one that did not match a shorter key: within reach of the host suffix's
     * start, and of each cut asked. */
    std::unordered_map<size_t, size_t> literal_last; /* expression that looks before its start: its last literal */
    /* Located expressions (linear_regex.h): the places of their literals in the first key,
     * by where they begin, and those that matched there. */
    struct place {
        uint32_t expression;
        uint32_t start, end;
    };
    std::vector<place> places;
    std::vector<size_t> located_hits;
    std::vector<size_t> suffix_hits; /* located where the text begins: those that matched the host suffix's first key */
    std::vector<place> window_places; /* the same for windowed expressions whose literal the index finds */
    std::vector<place> gated_misses;  /* places of before-gated ones (linear_regex.h) where the part before failed */
    std::vector<unsigned char> window_seen;
    std::vector<std::pair<uint32_t, size_t>> near_start;
    std::unordered_map<size_t, std::vector<std::pair<uint32_t, size_t>>> near_end;
    std::vector<int> candidates; /* scratch */
};

struct table_file_form;

/* The table of "regex:PATH", or null: logged above level 0, but for a file whose form no
 * key matches in (table_file.h), which `form` names when given (the caller logs it).  Its
 * programs get the room of REGEX_TABLE_ROOM until regex_tables_share_room() runs. */
struct regex_table *regex_table_open(const char *spec, table_file_form *form = nullptr);
/* The table an earlier open made from the definition `spec`, used once more; null when
 * there is none. */
struct regex_table *regex_table_take(const char *spec);
/* Gives one use back; the last destroys the table. */
void regex_table_close(struct regex_table *table);
/* Once the configuration has been read: the room of all tables shared out (programs whose
 * budgets change are compiled again, so no search may run), and each table whose programs
 * get less room than they can use logged once, above level 0.  Searches then run in the
 * children as in this process. */
void regex_tables_share_room();
/* What the programs of a table may take: to compile, and the room it was given. */
int64_t regex_table_least(const struct regex_table *table);
int64_t regex_table_room(const struct regex_table *table);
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
