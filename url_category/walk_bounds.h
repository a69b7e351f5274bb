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
 * table's file as c-icap reads it (table_file.h) and, before trusting what it read, asks
 * c-icap's opened table for every key: if c-icap does not hold one of them, the two
 * readers differ and the table gets no bound (logged above level 0).  c-icap tells no
 * count of its keys, so what the check cannot see (a key c-icap holds and the service did
 * not read) is covered by the unit tests, which compare both readers on random files.
 * Other table types (bdb:, ldap: and the like) get no bound.
 */
#ifndef URL_CATEGORY_WALK_BOUNDS_H
#define URL_CATEGORY_WALK_BOUNDS_H

#include <c_icap/lookup_table.h>

#include <cstddef>

/* The length of the longest key of an opened file: or hash: table; 0 when there is no
 * bound (another type, a file the service cannot read, or readers that differ). */
size_t exact_table_longest_key(struct ci_lookup_table *table);

#endif
