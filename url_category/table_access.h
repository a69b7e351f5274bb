/*
 * table_access.h - whether the user that c-icap serves as can read a table's file, and,
 * for a bdb: table, open Berkeley DB's environment beside it.
 *
 * c-icap reads its configuration at start as root, and then serves as the configuration's
 * `User` (and `Group`): its children, and its main process at every reconfigure.  So a
 * table that root can read and that user cannot works after the start, and then:
 *   - a file:, hash: or regex: table ends the server at the next reconfigure ("Permission
 *     denied", then "Error while reconfiguring, exiting!");
 *   - a bdb: table is opened by each child, as that user, in a Berkeley DB environment
 *     whose __db.* files lie in the table's folder: a file it cannot read, a folder it
 *     cannot create them in, or such files it cannot open for writing (c-icap-mkbdb run
 *     as root leaves them, mode 0640, owned by root) make every child log "Environment
 *     open failed" or "open db" and pass every request.
 * The service learns the user from the configuration files (config_files.h) and asks the
 * kernel, not the mode bits: while it runs as root, a child process forked for the check
 * takes the user's uid, gid and groups (as c-icap's own change of user does: the `Group`
 * or else the user's group, and the user's groups) and opens the files; so ACLs, every
 * folder of the path and read-only mounts count as they will.  Running as another user
 * already (a reconfigure, a check server started as that user), it checks as itself.
 * Nothing is written: the folder is asked for write access, the __db.* files are opened
 * and closed.
 */
#ifndef URL_CATEGORY_TABLE_ACCESS_H
#define URL_CATEGORY_TABLE_ACCESS_H

#include <string>

/* The configuration's `User` and `Group` words ("" when it has none), for the checks of
 * this reading of the configuration. */
void table_access_set_user(const std::string &user, const std::string &group);

/* Why the user c-icap serves as cannot use the table of type `type` (as c-icap names
 * it) at `path`: null when it can, else a text in buf. */
const char *table_access_problem(const std::string &type, const std::string &path, char *buf, size_t size);

#endif
