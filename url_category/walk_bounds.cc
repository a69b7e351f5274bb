// walk_bounds.cc - the keys of an exact table, read from its file and checked against
// c-icap's opened table (a file: table's entries walked in one pass), and the longest of them.
#include "walk_bounds.h"

#include "never_match.h"
#include "service_log.h"
#include "table_file.h"

#include <c_icap/types_ops.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- the entries of a file: table, in one pass ----
// c-icap's file: search compares the key it is asked with each entry in turn, through the
// table's key_ops, until one is equal.  Asked for a text no entry can equal (a line feed
// ends every line) while compare and equal are the walk's own, it shows each entry once.
const char probe_key[] = "\n";

struct entry_walk {
    std::vector<std::string_view> keys;
    bool stray = false;  // a compare that did not involve the probe
};
thread_local entry_walk *walking = nullptr;

void note_entry(const void *a, const void *b)
{
    if (a != probe_key && b != probe_key) {
        walking->stray = true;
        return;
    }
    walking->keys.emplace_back(static_cast<const char *>(b == probe_key ? a : b));
}

int walk_compare(const void *a, const void *b)
{
    note_entry(a, b);
    return 1;
}

int walk_equal(const void *a, const void *b)
{
    note_entry(a, b);
    return 0;
}

// The keys c-icap showed, in its order, found by their text.  Both readers read the file in
// its order, so a key is normally the one after the last found, a compare away; any other
// is looked up in an index (open addressing over the positions), built when first needed.
class entry_index {
public:
    explicit entry_index(std::vector<std::string_view> keys) : keys_(std::move(keys)) {}

    bool holds(std::string_view key)
    {
        if (next_ < keys_.size() && keys_[next_] == key) {
            ++next_;
            return true;
        }
        if (slots_.empty())
            build();
        for (size_t at = slot_of(key); slots_[at]; at = (at + 1) & (slots_.size() - 1))
            if (keys_[slots_[at] - 1] == key) {
                next_ = slots_[at];
                return true;
            }
        return false;
    }

private:
    size_t slot_of(std::string_view key) const { return std::hash<std::string_view>{}(key) & (slots_.size() - 1); }

    void build()
    {
        size_t size = 16;
        while (size < 2 * keys_.size())
            size *= 2;
        slots_.assign(size, 0);
        for (size_t i = 0; i < keys_.size(); ++i) {
            size_t at = slot_of(keys_[i]);
            while (slots_[at])
                at = (at + 1) & (size - 1);
            slots_[at] = i + 1;
        }
    }

    std::vector<std::string_view> keys_;
    size_t next_ = 0;            // where the next key is looked for first
    std::vector<size_t> slots_;  // 1 + the position of a key, 0 for a free slot
};

// The keys an opened file: table of string keys holds, in its order; false when its search
// did not behave as above (it found the probe, or compared texts that were not the probe).
bool file_table_entries(struct ci_lookup_table *table, std::vector<std::string_view> &keys)
{
    if (!table->search || !table->key_ops || !ci_type_ops_is_string(table->key_ops))
        return false;
    entry_walk walk;
    ci_type_ops_t ops = *table->key_ops;
    ops.compare = walk_compare;
    ops.equal = walk_equal;
    const ci_type_ops_t *own = table->key_ops;
    table->key_ops = &ops;
    walking = &walk;
    void **values = nullptr;
    const void *hit = table->search(table, const_cast<char *>(probe_key), &values);
    walking = nullptr;
    table->key_ops = own;
    if (values && table->release_result)
        table->release_result(table, values);
    if (hit || walk.stray)
        return false;
    keys = std::move(walk.keys);
    return true;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What was read cannot be trusted: no bound and no filter for the table.
bool searched_whole(const struct ci_lookup_table *table, const std::string &why)
{
    log_above(0, "srv_url_category: lookup table %s: every key is searched: %s\n", table->path, why.c_str());
    return false;
}

}  // namespace

bool exact_table_type(const struct ci_lookup_table *table)
{
    return table && table->type && table->path &&
           (strcmp(table->type, "file") == 0 || strcmp(table->type, "hash") == 0);
}

table_file_stamp table_file_stamp_take(const struct ci_lookup_table *table)
{
    table_file_stamp s = {};
    s.taken = exact_table_type(table) && stat(table->path, &s.st) == 0;
    return s;
}

bool exact_table_keys(struct ci_lookup_table *table, const table_file_stamp *before,
                      const std::function<void(std::string_view key)> &each, table_file_report *report)
{
    if (!exact_table_type(table))
        return false;
    errno = 0;
    const table_file_stamp first = table_file_stamp_take(table);
    if (!first.taken)
        return searched_whole(table, std::string("the file cannot be read: ") + strerror(errno));
    if (!S_ISREG(first.st.st_mode))
        return searched_whole(table, "it is not a regular file");
    // What c-icap holds: a file: table, which c-icap searches line by line, is walked once;
    // a hash: table is asked for each key.
    std::string distrust;  // why the keys read cannot be trusted, "" while they can
    std::unique_ptr<entry_index> entries;
    if (strcmp(table->type, "file") == 0) {
        std::vector<std::string_view> keys;
        if (file_table_entries(table, keys))
            entries = std::make_unique<entry_index>(std::move(keys));
        else
            distrust = "c-icap's file: table could not be walked";
    }
    // With a report the whole file is read, for its form and its keys that never match;
    // without one the reading ends once the keys cannot be trusted.
    if (!distrust.empty() && !report)
        return searched_whole(table, distrust);
    std::string key;
    errno = 0;
    const bool read = table_file_read(
        table->path,
        [&](const table_file_entry &e) {
            if (report)
                report->never.add(e);
            // From a line that begins with ":" c-icap takes a key that is empty or begins
            // with ":" (measured); no walk asks such a key, each begins with a host.
            if (e.key.empty() || !distrust.empty())
                return true;
            bool held = false;
            if (entries) {
                held = entries->holds(e.key);
            } else {
                key.assign(e.key);
                char **values = nullptr;
                held = ci_lookup_table_search(table, key.c_str(), &values) != nullptr;
                if (values)
                    ci_lookup_table_release_result(table, reinterpret_cast<void **>(values));
            }
            if (!held) {
                distrust = "c-icap does not hold the key '" + std::string(e.key) + "' of line " +
                           std::to_string(e.line) + " as the service reads it";
                return report != nullptr;
            }
            each(e.key);
            return true;
        },
        report ? &report->form : nullptr);
    if (report && !report->form.fits())
        return false;  // the table is refused (lookup_table.cc)
    if (!distrust.empty())
        return searched_whole(table, distrust);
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
