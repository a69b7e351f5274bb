/*
 * table_check.h - a lookup table that cannot serve stops the configuration, and a child
 * without its table blocks every request.
 *
 * c-icap opens its file: and hash: tables in the main process while the configuration is
 * read, and the service reads its regex: tables there: a table that cannot be read fails
 * its LookupTableDB line, and c-icap refuses the configuration.  Some tables open and
 * still cannot serve, or never finish opening, so the check refuses them too:
 *   - a file:, hash: or regex: path that is a directory or a device, which c-icap reads
 *     as an empty table (/dev/zero: without end), or a FIFO, whose open waits for a
 *     writer (with none, the start hangs without a word; with one, c-icap reads it once,
 *     and again at each reconfigure, while the service cannot read it at all): checked
 *     before the table is opened;
 *   - a file whose form no key can match in (table_file.h): the service finds it in its
 *     own reading of the file;
 *   - a table, bdb: included, that the user c-icap serves as cannot read, or a bdb: table
 *     whose Berkeley DB environment that user cannot open (table_access.h).
 *
 * c-icap's bdb: tables (bdb_tables.so) are different: in the main process their open only
 * records the path, and each child opens the Berkeley DB file as it starts.  A missing,
 * damaged or non-B-tree file was only found there; each child logged it (or Berkeley DB
 * printed a panic on its standard output), and every request passed as if the table were
 * empty.  So, while the line is read, the service opens the file itself, read-only, with
 * the same Berkeley DB library, checks that it is a B-tree, and runs Berkeley DB's verify
 * over it on a handle of its own (without an environment: nothing is written beside the
 * file, and no page cache of c-icap's environment stands in for the file's pages).  A
 * file that fails stops the configuration, with the cause.  The checks run at start and
 * at every reconfigure, since both read the configuration again, once per file and reading.
 *
 * A bdb: file removed, replaced or damaged after that is found by each child that starts
 * later: as it starts (a child-start command, before it accepts connections), the child
 * opens each bdb: file of the configuration again as the check did, and verifies it again
 * when the file is no longer the one verified (its device, inode, size or time of change
 * differ: a page zeroed in place makes c-icap's search spin for ever, and the open does
 * not see it).  When one fails, the child logs the table once, above level 0, and blocks
 * every request, by the block default action of the request's profile, as a request the
 * service cannot read is blocked: its policy is not whole, and no search reaches the
 * damaged file.  The request path reads one flag.
 */
#ifndef URL_CATEGORY_TABLE_CHECK_H
#define URL_CATEGORY_TABLE_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 in a child that could not open one of its bdb: tables as it started; 0 otherwise. */
extern int child_lacks_table;

/* 1 when the path of the table `spec` may be given to its reader; 0, logged above level 0,
 * for a file:, hash: or regex: path that is a directory, a device or a FIFO.  Called
 * before the table is opened; `type` and `path` as for table_check. */
int table_path_check(const char *name, const char *spec, const char *type, const char *path);

/* 1 when the table of the database `name` can serve requests; 0, logged above level 0, when
 * it cannot.  `type` and `path` are the table's as c-icap read them from `spec` (null when
 * it could not; taken from `spec` then); `opened` says whether the open in this process
 * worked. */
int table_check(const char *name, const char *spec, const char *type, const char *path, int opened);

/* Why the Berkeley DB file at path cannot be read as a B-tree: null when it can,
 * else a text in buf. */
const char *berkeley_db_btree_problem(const char *path, char *buf, unsigned long size);
/* Why Berkeley DB's verify refuses the file at path: null when it passes, else a text in buf. */
const char *berkeley_db_verify_problem(const char *path, char *buf, unsigned long size);

/* The child-start command: each bdb: table of the configuration opened again. */
void table_check_child_start(const char *name, int type, void *data);

/* Back to the state before any configuration line (at close). */
void table_check_reset(void);

#ifdef __cplusplus
}

struct table_file_form;

/* 1 when the file of the table `spec` has a form its keys can match in; 0, logged above
 * level 0 with the line, when it has not. */
int table_form_check(const char *name, const char *spec, const table_file_form &form);
#endif

#endif
