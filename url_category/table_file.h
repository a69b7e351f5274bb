/*
 * table_file.h - the text files of c-icap's file:, hash: and regex: lookup tables, read
 * the way c-icap 0.5.10 reads them.
 *
 * The service reads these files itself where it needs to know more than a search tells:
 * a regex: table is matched by the service (regex_table.h), and the key walks skip keys
 * longer than any key of an exact table (walk_bounds.h).  Both rest on reading exactly
 * what c-icap reads (measured on 0.5.10, and checked against c-icap's own tables by the
 * unit tests on random files):
 *   - lines are read 65,534 characters at a time: the rest of a longer line is read as
 *     the next line; the line feed is dropped, a carriage return stays, and the line
 *     ends at its first NUL byte;
 *   - a line that is empty, holds only blanks and tabs, or whose first other character
 *     is "#", is skipped;
 *   - the key runs from the first character that is not a blank or tab up to the first
 *     ":" of the line, or its end, without the blanks and tabs that end it;
 *   - after that ":" come the values, separated by ","; blanks and tabs around a value
 *     are dropped; an empty item gives an empty value, and an item of blanks alone gives
 *     the rest of the line from the "," that ends it (c-icap's own reading); a "," at the
 *     end adds nothing.  Without a ":" the key has no values.
 *
 * Some forms of a file leave none of its keys as written, or drop keys without a word;
 * a reader that asks stops at the first line of one (table_file_form):
 *   - line ends of CR LF (the usual default of editors on another system: c-icap keeps
 *     the CR in each key-only line's key and in each last value), or of CR alone, which
 *     c-icap does not take as a line end (a line that no line feed ends and that holds a
 *     CR: the lines it joins are read as one);
 *   - a UTF-8 byte-order mark, which c-icap keeps in the first key;
 *   - UTF-16 or UTF-32 text, with a byte-order mark or without one (the NUL bytes beside
 *     each ASCII character tell it): c-icap reads bytes, and no key is ASCII there;
 *   - a NUL byte in a line: c-icap reads the line only up to it, so "\0evil.example/bad"
 *     holds no key and "ev\0il.example/bad" the key "ev".
 */
#ifndef URL_CATEGORY_TABLE_FILE_H
#define URL_CATEGORY_TABLE_FILE_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/* One entry of a table file. */
struct table_file_entry {
    int line; /* its line as c-icap counts them (a cut line counts twice) */
    std::string_view key;
    bool has_values;         /* the line has a ":" */
    std::string_view values; /* the text after the ":" */
};

/* The forms of a whole file that no key of it matches in. */
enum table_form_kind {
    FORM_FITS,
    FORM_CRLF,      /* a line ends in CR LF */
    FORM_CR,        /* a line that no line feed ends holds a CR */
    FORM_UTF8_MARK, /* the file begins with UTF-8's byte-order mark */
    FORM_NUL,       /* a line holds a NUL byte */
    FORM_UTF16_LE,  /* UTF-16 or UTF-32 text, little or big end first */
    FORM_UTF16_BE,
    FORM_UTF32_LE,
    FORM_UTF32_BE,
};

/* The first line of a form that no key of the file can match in. */
struct table_file_form {
    table_form_kind kind = FORM_FITS;
    int line = 0;      /* as c-icap counts them; 1 for a byte-order mark and the wide forms */
    bool mark = false; /* a wide form told by its byte-order mark, not by its NUL bytes */
    bool fits() const { return kind == FORM_FITS; }
};

/* Calls `each` for every entry of the file at `path`, in file order, until it returns
 * false; the views live until `each` returns.  With `form`, the reading stops at the first
 * line of a form that no key can match in, which `form` then names.  False when the file
 * cannot be opened (errno tells why), `each` stopped the reading or a form was found. */
bool table_file_read(const char *path, const std::function<bool(const table_file_entry &)> &each,
                     table_file_form *form = nullptr);

/* The values of an entry, split as c-icap splits them. */
std::vector<std::string> table_file_values(std::string_view values);

#endif
