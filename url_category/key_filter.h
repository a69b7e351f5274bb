/*
 * key_filter.h - a membership filter per exact lookup table, so that a key walk asks
 * c-icap only for the keys the table may hold.
 *
 * A url or full_url walk over a long URL tries up to a few thousand keys, and almost
 * every try misses.  Each miss still costs c-icap a hash of the whole key, a search and
 * compares, bound by memory latency.  So each file: and hash: table gets a Bloom filter
 * over its keys, built while the table opens (in the main process; the children inherit
 * it) and again at every reconfigure, one for all the lines that name the table
 * (table_share.h): a try the filter rules out is not asked, and nothing else changes (the
 * keys, their order, the messages and the result).
 *
 * A filter may say "maybe" for a key the table lacks (then c-icap is asked, as before),
 * but it must never rule out a key the table holds, or a listed URL would pass.  It is
 * built from the table's file read as c-icap reads it, and only when c-icap holds every
 * key read and the file did not change while both read it (walk_bounds.h); otherwise the
 * table has no filter and every key is searched.
 *
 * Hashing each text once: the keys of one host suffix are prefixes of one text, and the
 * host suffixes are suffixes of it.  The hash of a text is its polynomial value modulo
 * 2^64, sum(c[i] * B^i) with an odd B, so one pass over the key text gives the value of
 * every slice from prefix values: value(s, e) = (P(e) - P(s)) * B^-s (key_slices).  A walk
 * of n cuts costs one pass, not n, and the pass ends where the keys grow longer than the
 * table's longest (walk_bounds.h): those keys are never hashed.
 *
 * Host parts: the filter also holds, apart from the keys, the host part of each key (up
 * to its first "/" or "?", the whole key when it has neither).  Every try of a url walk is
 * its host suffix's host part followed by "/", "?" or nothing, so when the filter rules
 * out that host part no try of the suffix can hit, and its whole path walk is skipped
 * (the bare host try too, whose key is that host part).
 *
 * Layout: a split-block filter, one 32-byte block per text and one bit in each of its
 * eight words, so a query touches one cache line.
 */
#ifndef URL_CATEGORY_KEY_FILTER_H
#define URL_CATEGORY_KEY_FILTER_H

#include "lookup_table.h"
#include "walk_bounds.h"

#include <c_icap/lookup_table.h>

#include <cstddef>
#include <cstdint>

struct key_filter;

/* The filter of an opened file: or hash: table, and its longest key in *longest_key;
 * null and 0 when the table gets none (another type, or what walk_bounds.h rules out).
 * `before` is the table's file as it was before c-icap read it; `report`, when given, gets
 * what the same reading tells of the file (exact_table_keys). */
struct key_filter *key_filter_build(struct ci_lookup_table *table, const table_file_stamp *before, size_t *longest_key,
                                    table_file_report *report = nullptr);
void key_filter_free(struct key_filter *filter);

/* Texts the filter holds (keys and host parts, each once) and the bytes it takes. */
size_t key_filter_entries(const struct key_filter *filter);
size_t key_filter_bytes(const struct key_filter *filter);

/* A text as the filter sees it. */
struct key_text_hash {
    uint64_t value; /* polynomial value modulo 2^64 */
    size_t length;
};

key_text_hash key_text_hash_of(const char *text, size_t length);

/* False only when the table holds no key (host: no key with that host part) of this
 * text.  Empty texts and texts that begin with ":" are always "maybe": c-icap reads a
 * key from a line that begins with ":" that the service does not (table_file.h). */
bool key_filter_may_hold(const struct key_filter *filter, const char *text, const key_text_hash &hash);
bool key_filter_may_hold_host(const struct key_filter *filter, const char *text, const key_text_hash &hash);

/* Slices of one text, hashed in one pass: marks are taken at increasing positions, and
 * the slice between two marks is hashed without reading its characters again.  Slices
 * may start only at positions up to `start_limit`. */
class key_slices {
public:
    struct mark {
        size_t at;
        uint64_t prefix;  /* P(at) */
        uint64_t inverse; /* B^-at, for at <= start_limit */
    };

    key_slices(const char *text, size_t start_limit) : text_(text), start_limit_(start_limit) {}
    mark at(size_t position);
    static key_text_hash slice(const mark &from, const mark &to);

private:
    const char *text_;
    size_t start_limit_;
    mark now_ = {0, 0, 1};
    uint64_t power_ = 1; /* B^now_.at */
};

/* The filter's view of one url or full_url walk over the key text k: which host
 * suffixes (starting at `starts`, ascending, all before the host part's end `host_end`)
 * and which of their cuts (`first`, then `cuts`, all at or after `host_end`) may hit.
 * Keys longer than `longest` (the table's longest key, 0 for none) are not hashed: they
 * count as "maybe" and are left to the walk's bound. */
class walk_filter {
public:
    static constexpr int max_hosts = WALK_MAX_HOST_SUFFIXES;
    static constexpr int max_cuts = WALK_MAX_PATH_CUTS + 2;

    /* False when no try of the walk can hit. */
    bool prepare(const struct key_filter *filter, size_t longest, const char *k, size_t host_end, const size_t *starts,
                 int hosts, size_t first, const size_t *cuts, int ncuts);
    bool host_may_hold(int host) const { return host_maybe_[host]; }
    /* cut -1 is `first`. */
    bool may_hold(int host, int cut) const;

private:
    bool too_long(size_t length) const { return longest_ && length > longest_; }

    const struct key_filter *filter_ = nullptr;
    size_t longest_ = 0;
    const char *k_ = nullptr;
    key_slices::mark host_[max_hosts];
    bool host_maybe_[max_hosts];
    key_slices::mark cut_[max_cuts + 1]; /* cut_[c + 1] */
};

#endif
