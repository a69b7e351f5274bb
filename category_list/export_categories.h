/*
 * export_categories.h - writes the classification library's standard category
 * list as a category CSV file.
 *
 * The whole list is read from the library and made in memory before the file
 * is opened; where it goes and how it is replaced is csv_output.h's.  A name
 * that would break the file (comma, CR, LF), an entry the library fails to give
 * and an empty list write nothing and leave the previous file: an empty file is
 * one the service's reader refuses, and a part of the list would drop
 * categories.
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
 * the library gave nothing to write (no instance, no list, an empty list, or an
 * entry it failed to give; that is reported on standard error only);
 * STATUS_OUTPUT_FAILED or STATUS_BAD_NAME when the list could not be written. */
category_list_status export_categories(const char *config, const char *output_path);

#endif
