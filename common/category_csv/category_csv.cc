// category_csv.cc - reader and writer of the category CSV file.
// The scan is written out by hand (not sscanf) to get range checks on the id
// while keeping the formatted scan's results, which the error message shows.
#include "category_csv.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

struct scanned_line {
    int id;
    const char *name;
    size_t name_len;
    const char *description;
    size_t description_len;
};

// Returns the number of fields converted, or -1 when the line holds only blanks.
int scan_line(const char *p, scanned_line *out) {
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return -1;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return 0;
    long long value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return 0;  // does not fit an int
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return 0;
    out->id = static_cast<int>(value);

    if (*p != ',')
        return 1;
    ++p;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ',' && n < CATEGORY_FIELD_SIZE)
        ++n;
    if (n == 0)
        return 1;
    out->name = p;
    out->name_len = n;
    p += n;

    if (*p != ',')
        return 2;
    ++p;
    n = 0;
    while (p[n] != '\0' && p[n] != ',' && p[n] != '\n' && n < CATEGORY_FIELD_SIZE)
        ++n;
    // A CR that ends the line (CRLF files) is not part of the name.
    if (n > 0 && p[n - 1] == '\r' && (p[n] == '\n' || p[n] == '\0'))
        --n;
    if (n == 0)
        return 2;
    out->description = p;
    out->description_len = n;
    return 3;
}

category_entry *new_entry(const scanned_line &line) {
    auto *e = static_cast<category_entry *>(calloc(1, sizeof(category_entry)));
    if (!e)
        return nullptr;
    e->id = line.id;
    e->name = strndup(line.name, line.name_len);
    e->description = strndup(line.description, line.description_len);
    if (!e->name || !e->description) {
        category_entry_free(e);
        return nullptr;
    }
    return e;
}

}  // namespace

extern "C" {

struct category_entry *read_category_csv(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "Can't read file: %s\n", strerror(errno));
        return nullptr;
    }
    category_entry *list = nullptr;
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) != -1) {
        scanned_line s{};
        const int fields = scan_line(line, &s);
        category_entry *e = fields == 3 ? new_entry(s) : nullptr;
        if (!e) {
            fprintf(stderr, "Failed to parse line:%d: %s\n", fields, line);
            category_entries_free(list);
            list = nullptr;
            break;
        }
        e->next = list;
        list = e;
    }
    free(line);
    fclose(f);
    return list;
}

void category_entry_free(struct category_entry *entry) {
    if (!entry)
        return;
    free(entry->name);
    free(entry->description);
    free(entry);
}

void category_entries_free(struct category_entry *list) {
    while (list) {
        category_entry *next = list->next;
        category_entry_free(list);
        list = next;
    }
}

int category_csv_field_ok(const char *text) { return strpbrk(text, ",\r\n") == nullptr; }

int write_category_csv_line(FILE *out, int id, const char *name, const char *description) {
    return fprintf(out, "%d,%s,%s\n", id, name, description) < 0 ? -1 : 0;
}

}  // extern "C"
