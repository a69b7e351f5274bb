/*
 * csv_output.h - the file the tool writes, where -o tells it.
 *
 * A regular file (or a name that does not exist yet) is replaced whole: the list goes to
 * a temporary file beside it, which is renamed over it only once every line, the flush,
 * the sync and the close worked, so the service never reads a half-written list and a
 * failed run leaves the previous file.  Symbolic links are followed first, so the link
 * stays and its target gets the new text; the new file takes the old one's mode and
 * owner where they can be set.  A file that cannot be opened for writing as it stands is
 * not replaced either.  Where no temporary file can be made beside the target, the
 * target itself is emptied and written, as a plain open would, so the error reported is
 * the target's own.
 *
 * Anything else (a device such as /dev/null or /dev/stdout, a FIFO) is opened and
 * written to in place: it is never replaced by a regular file.
 */
#ifndef CATEGORY_LIST_CSV_OUTPUT_H
#define CATEGORY_LIST_CSV_OUTPUT_H

#include <cstdio>
#include <string>

class csv_output {
public:
    csv_output() = default;
    ~csv_output();
    csv_output(const csv_output &) = delete;
    csv_output &operator=(const csv_output &) = delete;

    /* Opens where `path` leads; false with errno set when nothing can be written there. */
    bool open(const std::string &path);
    FILE *file() const { return file_; }
    /* Flushes and closes the file and, for a replacement, renames it into place; false
       with errno set (the first failure's) when the list did not arrive whole. */
    bool commit();

private:
    std::string target_; /* the file that gets the list, links followed */
    std::string temp_;   /* the temporary file beside it; empty when writing in place */
    FILE *file_ = nullptr;
    bool sync_ = false; /* a replacement: synced before it is renamed into place */
    bool committed_ = false;
};

#endif
