// walk_bounds.cc - the longest key of an exact table, read from its file and checked
// against c-icap's opened table.
#include "walk_bounds.h"

#include "service_log.h"
#include "table_file.h"

#include <cerrno>
#include <cstring>
#include <string>

size_t exact_table_longest_key(struct ci_lookup_table *table)
{
    if (!table || !table->type || !table->path)
        return 0;
    if (strcmp(table->type, "file") != 0 && strcmp(table->type, "hash") != 0)
        return 0;
    size_t longest = 0;
    std::string missing;
    int missing_line = 0;
    std::string key;
    errno = 0;
    const bool read = table_file_read(table->path, [&](const table_file_entry &e) {
        // From a line that begins with ":" c-icap takes a key that is empty or begins with
        // ":" (measured); no walk asks such a key, each begins with a host.
        if (e.key.empty())
            return true;
        key.assign(e.key);
        char **values = nullptr;
        const bool held = ci_lookup_table_search(table, key.c_str(), &values) != nullptr;
        if (values)
            ci_lookup_table_release_result(table, reinterpret_cast<void **>(values));
        if (!held) {
            missing = key;
            missing_line = e.line;
            return false;
        }
        longest = e.key.size() > longest ? e.key.size() : longest;
        return true;
    });
    if (!missing.empty() || missing_line) {
        log_above(0, "srv_url_category: lookup table %s: every key is searched: c-icap does not hold the key"
                     " '%s' of line %d as the service reads it\n", table->path, missing.c_str(), missing_line);
        return 0;
    }
    if (!read) {
        log_above(0, "srv_url_category: lookup table %s: every key is searched: the file cannot be read: %s\n",
                  table->path, strerror(errno));
        return 0;
    }
    return longest;
}
