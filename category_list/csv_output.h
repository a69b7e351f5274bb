/*
 * csv_output.h - the file the tool writes, where -o tells it.
 *
 * The list arrives here whole, in memory, so nothing is opened before every line is known
 * and a failure never leaves a worse file than the one found.
 *
 * A regular file (or a name that does not exist yet) is replaced whole: the list goes to
 * a temporary file beside it, which is renamed over it only once the write, the sync and
 * the close worked, so the service never reads a half-written list and a failed run leaves
 * the previous file.  SIGINT, SIGTERM and SIGHUP remove the temporary file and then end the
 * tool as the signal does.  Symbolic links are followed first, so the link stays and its
 * target gets the new text; the new file takes the old one's mode and owner where they can
 * be set.  A file that cannot be opened for writing as it stands is not replaced either.
 *
 * Where no temporary file can be made beside the target (a folder its user may not write,
 * a disk without a free inode), the target is written in place, but never emptied first:
 * its new size is reserved (posix_fallocate, and a check against the file-size limit)
 * before its first byte changes, so a full disk or a size limit fails with the old bytes
 * intact; only then is the list written over it and the file cut to the list's size.  The
 * three signals wait until that write is done.
 *
 * A name that leads to one of the tool's own descriptors (/dev/stdout, /dev/stderr,
 * /dev/fd/N, /proc/self/fd/N, or a link to one) is written through that descriptor, where
 * it stands: at its offset, or at the end when it was opened to append, so "category-list
 * -o /dev/stdout >> file" adds to the file and a shell's "{ ...; } > file" keeps what the
 * others wrote.  Following the link to the file behind it and replacing that would take
 * the file from under the shell.  A descriptor not open for writing is refused.
 *
 * Anything else (a device such as /dev/null, a FIFO) is opened and written to in place: it
 * is never replaced by a regular file.  A FIFO is opened without waiting for a reader: with
 * none, the open fails.
 */
#ifndef CATEGORY_LIST_CSV_OUTPUT_H
#define CATEGORY_LIST_CSV_OUTPUT_H

#include <string>
#include <string_view>

/* Where writing stopped, and why. */
struct output_failure {
    bool opening = false;        /* the target could not be opened for writing */
    const char *cause = nullptr; /* strerror's text, or a sentence of our own */
};

/* Writes `text` where `path` leads; true once it arrived whole. */
bool write_output_file(const std::string &path, std::string_view text, output_failure *failure);

#endif
