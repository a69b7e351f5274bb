/*
 * library_calls.h - steps around the classification library's calls that the
 * service and the category list tool take alike: reading the last error
 * (description fetched at once and closed on every path) as the text that
 * every message reporting a failed call ends with, and reading one entry of a
 * category list (outputs nulled first, strings closed only when set).
 */
#ifndef COMMON_LIBRARY_CALLS_H
#define COMMON_LIBRARY_CALLS_H

#include "asapsdk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIBRARY_TEXT_SIZE 2048        /* name and description texts of a list entry */
#define LIBRARY_DESCRIPTION_SIZE 1024 /* what is kept of an error's description */

/* "Type=%d, Code=%d, Desc=%s": type, code and description of a library error. */
struct library_error_text {
    char text[LIBRARY_DESCRIPTION_SIZE + 64];
};

/* The calling thread's last library error as its text; releases its description. */
struct library_error_text library_last_error_text(void);

/* Entry `index` of a list: its id and its name cut to LIBRARY_TEXT_SIZE - 1
 * characters.  Both strings are released.  Returns 0 when the entry could be
 * read, -1 when the library failed (its error is then the thread's last). */
int library_list_entry(CSDKUrlCatList *list, int index, int *id, char name[LIBRARY_TEXT_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
