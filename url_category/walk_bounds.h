/*
 * walk_bounds.h - the longest key an exact lookup table holds, so that the key walks
 * need not search keys that cannot be in it.
 *
 * The url and full_url walks try up to WALK_MAX_HOST_SUFFIXES x (WALK_MAX_PATH_CUTS + 1)
 * keys of up to 64 KiB each, and c-icap's file: and hash: tables hash or compare each one
 * whole.  A key longer than every key of the table cannot be found, so its search is left
 * out: the walk's keys, their order and its result stay as they are.
 *
 * The bound must never be too small, or a listed URL would pass.  The service reads the
 * table's file as c-icap reads it (table_file.h) and, before trusting what it read, checks
 * that c-icap's opened table holds every key: if it does not hold one of them, the two
 * readers differ and the table gets no bound (logged above level 0).  c-icap tells no
 * count of its keys, so what the check cannot see (a key c-icap holds and the service did
 * not read) is covered by the unit tests, which compare both readers on random files.
 * Other table types (bdb:, ldap: and the like) get no bound.
 *
 * The check costs time linear in the table.  A hash: table is asked for each key.  A file:
 * table is not: c-icap searches it line by line, so asking it for every key grew with the
 * square of its size (half an hour at a million lines).  Its entries are walked once
 * instead, through the table's own search: asked for a text that equals no key while the
 * table's key_ops (ci_lookup_table, ci_type_ops_t) compare with the walk's own function,
 * the search shows every entry it holds, in its order.  Both readers read the file in
 * order, so each key read is then found with one compare, and any other through an index
 * of the entries.  The walk shows only what c-icap holds, so one that missed entries could
 * only fail the check (the table then keeps no bound and no filter), never pass a key
 * c-icap lacks; a search that finds the text, or compares other texts, fails it too.
 *
 * The same reading, with the same check, gives the tables their membership filters
 * (key_filter.h), where a key c-icap holds and the service did not read would be a miss
 * of a listed key.  So that the two readers read one file, the file must be a regular
 * one (a FIFO would also hang the second reader), and when a stamp of the file was taken
 * before c-icap read it, the file must still have that stamp (device, inode, size,
 * modification and change times) after the service read it.  (The kernel keeps file
 * times to its clock tick, a few milliseconds: a rewrite in place to the same size within
 * the tick of a write made just before the stamp keeps the stamp; a replacing rename or a
 * change of size is always seen.)
 */
#ifndef URL_CATEGORY_WALK_BOUNDS_H
#define URL_CATEGORY_WALK_BOUNDS_H

#include <c_icap/lookup_table.h>

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string_view>

/* A table's file as it was at one moment; `taken` false when it could not be read. */
struct table_file_stamp {
    bool taken;
    struct stat st;
};

/* A file: or hash: table with a path. */
bool exact_table_type(const struct ci_lookup_table *table);

/* The stamp of the file of a file: or hash: table (c-icap's table->path). */
table_file_stamp table_file_stamp_take(const struct ci_lookup_table *table);

struct table_file_report;

/* Calls `each` for every non-empty key of an opened file: or hash: table, read as c-icap
 * reads it, after checking that c-icap holds it.  False when what was read cannot be
 * trusted: another table type (no message), or, logged above level 0, a file that is no
 * regular file, cannot be read, is not the one `before` stamped (when given), or holds a
 * key c-icap does not hold.  Keys already passed to `each` are then to be dropped.  With
 * a `report`, the same reading tells the file's form and the keys that never match
 * (never_match.h), to the file's end even when its keys cannot be trusted; a form that no
 * key matches in ends it, without a message (the caller refuses the table). */
bool exact_table_keys(struct ci_lookup_table *table, const table_file_stamp *before,
                      const std::function<void(std::string_view key)> &each, table_file_report *report = nullptr);

/* The length of the longest key of an opened file: or hash: table; 0 when there is no
 * bound (another type, a file the service cannot read, or readers that differ). */
size_t exact_table_longest_key(struct ci_lookup_table *table);

#endif
