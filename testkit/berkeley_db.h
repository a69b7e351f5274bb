/*
 * berkeley_db.h - Berkeley DB files for the tests of bdb: tables: built as an administrator
 * builds them (c-icap-mkbdb --btree), and copies with a damaged page or cut short, which
 * Berkeley DB opens without a word and only its verify refuses.
 */
#ifndef TESTKIT_BERKELEY_DB_H
#define TESTKIT_BERKELEY_DB_H

#include <string>

namespace testkit {

// The keys host1.example ... hostN.example, one per line: a B-tree of many pages.
std::string numbered_hosts(int n);

// Builds the table of `keys` (one entry per line) at the absolute path `db`, its text beside
// it as db + ".txt"; "" when that worked, else what c-icap-mkbdb said.  c-icap-mkbdb writes
// the __db.* files of its environment into the folder too.
std::string make_berkeley_db(const std::string &db, const std::string &keys, bool btree = true);

enum class PageDamage { zeroed, random, cut };

// Writes a copy of the Berkeley DB file `from` to `to` with the page `page` zeroed or of
// random bytes, or cut short before it (its size read from the file's first page; a file
// cut inside a page is refused by Berkeley DB's open already).
void damaged_copy(const std::string &from, const std::string &to, int page, PageDamage how);

// Zeroes 16 KiB in the middle of the file, in place: the file keeps its inode and size, and
// Berkeley DB still opens it; false when it could not be written.
bool zero_middle(const std::string &path);

}  // namespace testkit

#endif
