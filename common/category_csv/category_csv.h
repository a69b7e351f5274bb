/*
 * category_csv.h - the category CSV file: one "id,name,description" line per
 * category, no header, no quoting.
 *
 * The category list tool writes it from the classification library's list;
 * the service reads it when the library cannot list its categories.  The
 * reader follows the scan "%d,%2048[^,],%2048[^,\n]" (an integer with optional
 * blanks and sign, a name without commas, a description up to the first comma
 * or newline, each kept to 2,048 characters), with two safe corrections: an
 * id that does not fit an int fails the line, and a carriage return that ends
 * the description is dropped.  It returns the entries last line first.  Only
 * the C library is used here: the service and the tool link the same piece.
 */
#ifndef COMMON_CATEGORY_CSV_H
#define COMMON_CATEGORY_CSV_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CATEGORY_FIELD_SIZE 2048 /* characters kept of fields 2 and 3 */

struct category_entry {
    int id;
    char *name;        /* field 2, malloc'd */
    char *description; /* field 3, malloc'd */
    struct category_entry *next;
};

/* The file's entries, last line first; null for an unreadable or empty file or
 * a line that does not scan (the two failures are reported on standard error). */
struct category_entry *read_category_csv(const char *path);

/* Frees one entry and its texts (not the ones after it). */
void category_entry_free(struct category_entry *entry);

/* Frees a whole list. */
void category_entries_free(struct category_entry *list);

/* 1 when the text can be a field of the file: no comma, CR or LF. */
int category_csv_field_ok(const char *text);

/* Writes "%d,%s,%s" and a newline; 0 on success, -1 when the write failed. */
int write_category_csv_line(FILE *out, int id, const char *name, const char *description);

#ifdef __cplusplus
}
#endif

#endif
