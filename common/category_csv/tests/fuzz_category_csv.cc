// fuzz_category_csv.cc - libFuzzer target for the category CSV reader.
// Input: the file.  Checks the fields the service makes databases of (a name and a
// description of 1 to 2,048 characters, no comma, no line end in the description), and that
// what the list tool writes of the entries reads back as the same entries.
#include "category_csv.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct entry {
    int id;
    std::string name, description;
    bool operator==(const entry &) const = default;
};

// The list in file order; checks each entry's fields on the way.
std::vector<entry> entries_of(category_entry *list) {
    std::vector<entry> out;
    for (const category_entry *e = list; e; e = e->next) {
        const size_t n = std::strlen(e->name), d = std::strlen(e->description);
        if (n == 0 || n > CATEGORY_FIELD_SIZE || d == 0 || d > CATEGORY_FIELD_SIZE)
            abort();
        if (std::strchr(e->name, ',') || std::strpbrk(e->description, ",\n"))
            abort();
        out.insert(out.begin(), entry{e->id, e->name, e->description});
    }
    category_entries_free(list);
    return out;
}

// The entries written as the list tool writes them, read back; false when a field cannot be
// written (the tool refuses such a field).
bool written_and_read(const std::vector<entry> &entries, std::vector<entry> &back) {
    std::string text;
    for (const entry &e : entries) {
        if (!category_csv_field_ok(e.name.c_str()) || !category_csv_field_ok(e.description.c_str()))
            return false;
        char *line = nullptr;
        size_t length = 0;
        FILE *out = open_memstream(&line, &length);
        if (!out || write_category_csv_line(out, e.id, e.name.c_str(), e.description.c_str()) != 0)
            abort();
        std::fclose(out);
        text.append(line, length);
        std::free(line);
    }
    const fuzz::MemoryFile file(text);
    back = entries_of(read_category_csv(file.path().c_str()));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *const devnull = std::fopen("/dev/null", "w");
    FILE *const saved = stderr;
    stderr = devnull;  // the reader reports a line it refuses there
    const fuzz::MemoryFile file(fuzz::bytes(data, size));
    const std::vector<entry> entries = entries_of(read_category_csv(file.path().c_str()));
    std::vector<entry> back;
    if (!entries.empty() && written_and_read(entries, back) && back != entries)
        abort();
    stderr = saved;
    return 0;
}
