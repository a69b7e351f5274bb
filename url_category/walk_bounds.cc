// walk_bounds.cc - the keys of an exact table, read from its file and checked against
// c-icap's opened table, and the longest of them.
#include "walk_bounds.h"

#include "service_log.h"
#include "table_file.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool exact_type(const struct ci_lookup_table *table)
{
    return table && table->type && table->path &&
           (strcmp(table->type, "file") == 0 || strcmp(table->type, "hash") == 0);
}

// What was read cannot be trusted: no bound and no filter for the table.
bool searched_whole(const struct ci_lookup_table *table, const std::string &why)
{
    log_above(0, "srv_url_category: lookup table %s: every key is searched: %s\n", table->path, why.c_str());
    return false;
}

}  // namespace

table_file_stamp table_file_stamp_take(const struct ci_lookup_table *table)
{
    table_file_stamp s = {};
    s.taken = exact_type(table) && stat(table->path, &s.st) == 0;
    return s;
}

bool exact_table_keys(struct ci_lookup_table *table, const table_file_stamp *before,
                      const std::function<void(std::string_view key)> &each)
{
    if (!exact_type(table))
        return false;
    errno = 0;
    const table_file_stamp first = table_file_stamp_take(table);
    if (!first.taken)
        return searched_whole(table, std::string("the file cannot be read: ") + strerror(errno));
    if (!S_ISREG(first.st.st_mode))
        return searched_whole(table, "it is not a regular file");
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
        each(e.key);
        return true;
    });
    if (!missing.empty() || missing_line)
        return searched_whole(table, "c-icap does not hold the key '" + missing + "' of line " +
                                         std::to_string(missing_line) + " as the service reads it");
    if (!read)
        return searched_whole(table, std::string("the file cannot be read: ") + strerror(errno));
    if (before) {
        const table_file_stamp after = table_file_stamp_take(table);
        if (!before->taken || !after.taken || !same_file(before->st, first.st) || !same_file(first.st, after.st))
            return searched_whole(table, "the file changed while c-icap and the service read it");
    }
    return true;
}

size_t exact_table_longest_key(struct ci_lookup_table *table)
{
    size_t longest = 0;
    const bool known = exact_table_keys(
        table, nullptr, [&](std::string_view key) { longest = key.size() > longest ? key.size() : longest; });
    return known ? longest : 0;
}
