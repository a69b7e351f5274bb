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
    STATUS_OUTPUT_FAILED = 3, /* cannot open, write, sync, close or rename */
    STATUS_BAD_NAME = 4,      /* a category name the file cannot hold */
};

/* The status the tool ends with: STATUS_OK after a written list, and also when
 * the library gave nothing to write (no instance, no list, or no readable entry
 * in it; that is reported on standard error only); STATUS_OUTPUT_FAILED or
 * STATUS_BAD_NAME when the list could not be written. */
category_list_status export_categories(const char *config, const char *output_path);

#endif
