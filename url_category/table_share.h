/*
 * table_share.h - one opened file: or hash: table per definition, shared by every
 * LookupTableDB line that names it.
 *
 * A list is often checked several ways (one line for its hosts, one for its domains, one
 * for its URLs).  Each line used to open its own table: c-icap read the file again, the
 * service read and checked it again (walk_bounds.h) and built another filter
 * (key_filter.h), in time and in memory of the main process and of every child.  So a
 * line whose table definition (type, path and arguments: the same text) is an earlier
 * line's takes that line's opened table with its bound, its filter and what the reading
 * found of its keys (never_match.h), and the last database that lets it go destroys them.
 * (Texts that differ and name one file, such as "hash:x" and "hash:./x", are opened apart,
 * as before.)
 *
 * The registry is filled while the configuration is read and emptied as the databases
 * close (close_service: in each process as it ends, and in the main process before a
 * reconfigure reads the configuration again), so every reconfigure opens each file once
 * more, with what it holds then.  Other table types (bdb:, opened in each child, and the
 * modules' own) are opened per line, as before.
 */
#ifndef URL_CATEGORY_TABLE_SHARE_H
#define URL_CATEGORY_TABLE_SHARE_H

#include "never_match.h"

#include <c_icap/lookup_table.h>

#include <cstddef>

struct key_filter;

/* An opened table with what the service knows of its keys. */
struct shared_table {
    struct ci_lookup_table *table;
    struct key_filter *filter; /* null: none (key_filter.h) */
    size_t longest_key;        /* 0: no bound */
    never_matching_keys never; /* its keys that never match (never_match.h) */
    bool query_logged;         /* a url line logged its keys with a query */
};

/* The table an earlier line opened from the definition `spec`, now used once more; null
 * when there is none. */
struct shared_table *table_share_take(const char *spec);

/* Records a file: or hash: table opened from `spec` as used once (other types are not
 * shared). */
void table_share_add(const char *spec, const struct shared_table &opened);

/* Gives one use of the table back; true when it was the last (or the table was never
 * shared): the caller then destroys the table and frees the filter. */
bool table_share_release(const struct ci_lookup_table *table);

#endif
