/*
 * export_categories.h - writes the classification library's standard category
 * list as a category CSV file.
 *
 * Where the file goes and how it is replaced is csv_output.h's; a name that
 * would break the file (comma, CR, LF) stops the export before anything is
 * renamed.  A list without a readable entry writes nothing and leaves the
 * previous file: an empty file is one the service's reader refuses.
 */
#ifndef CATEGORY_LIST_EXPORT_CATEGORIES_H
#define CATEGORY_LIST_EXPORT_CATEGORIES_H

/* Exit statuses of the tool. */
enum category_list_status {
    STATUS_OK = 0,
    STATUS_CONFIG_TOO_LONG = 1,
    STATUS_NO_OUTPUT = 2,
    STATUS_OUTPUT_FAILED = 3,   /* cannot open, write, sync, close or rename */
    STATUS_BAD_NAME = 4,        /* a category name the file cannot hold */
};

/* Returns 1 after a written list, -1 when the library gave nothing to write
 * (no instance, no list, or no readable entry in it), or a negated
 * category_list_status when the program must end with it. */
int export_categories(const char *config, const char *output_path);

#endif
