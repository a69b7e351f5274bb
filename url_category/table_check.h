/*
 * table_check.h - a lookup table that cannot be opened stops the configuration.
 *
 * c-icap opens its file: and hash: tables in the main process while the
 * configuration is read, and the service reads its regex: tables there: a
 * table that cannot be read fails its LookupTableDB line, and c-icap refuses
 * the configuration.  c-icap's bdb: tables (bdb_tables.so) are different: in
 * the main process their open only records the path, and each child opens
 * the Berkeley DB file as it starts.  A missing file, or one built without
 * --btree, was only found there; each child logged it, and every request
 * passed as if the table were empty.
 *
 * So, while the line is read, the service opens a bdb: file itself,
 * read-only, with the same Berkeley DB library, and checks that it is a
 * B-tree; and for every table that cannot be opened it logs the database,
 * the table and the cause before the line fails.  The check runs at start
 * and at every reconfigure, since both read the configuration again.
 */
#ifndef URL_CATEGORY_TABLE_CHECK_H
#define URL_CATEGORY_TABLE_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the table of the database `name` can serve requests; 0, logged above
 * level 0, when it cannot.  `type` and `path` are the table's as c-icap read
 * them from `spec` (null when it could not); `opened` says whether the open in
 * this process worked. */
int table_check(const char *name, const char *spec, const char *type, const char *path, int opened);

/* Why the Berkeley DB file at path cannot be read as a B-tree: null when it can,
 * else a text in buf. */
const char *berkeley_db_btree_problem(const char *path, char *buf, unsigned long size);

#ifdef __cplusplus
}
#endif

#endif
