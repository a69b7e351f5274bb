/*
 * library_calls.h - two steps around the classification library's calls that
 * the service and the category list tool take alike: reading the last error
 * (description fetched at once and closed on every path) and reading one entry
 * of a category list (outputs nulled first, strings closed only when set).
 */
#ifndef URL_CATEGORY_LIBRARY_CALLS_H
#define URL_CATEGORY_LIBRARY_CALLS_H

#include "asapsdk.h"

#include <stdio.h>

#define LIBRARY_TEXT_SIZE 2048   /* name and description texts of a list entry */

struct library_error {
    int type;
    int code;
    char description[1024];
};

/* The calling thread's last library error; releases its description. */
static inline struct library_error library_last_error(void) {
    struct library_error e;
    csdkstring *desc = CSDKException_GetErrorDescription();
    e.type = CSDKException_GetType();
    e.code = CSDKException_GetErrorCode();
    e.description[0] = '\0';
    if (desc) {
        const char *text = csdkstring_getstring(desc);
        snprintf(e.description, sizeof e.description, "%s", text ? text : "");
        csdkstring_close(desc);
    }
    return e;
}

/* Entry `index` of a list: its id and its name cut to LIBRARY_TEXT_SIZE - 1
 * characters.  Both strings are released.  Returns 0 when the entry could be
 * read, -1 when the library failed (its error is then the thread's last). */
static inline int library_list_entry(CSDKUrlCatList *list, int index, int *id, char name[LIBRARY_TEXT_SIZE]) {
    csdkstring *name_string = NULL;
    csdkstring *second = NULL;
    *id = 0;
    name[0] = '\0';
    const int rc = CSDKUrlCatList_GetAt(list, index, id, &name_string, &second);
    if (name_string) {
        const char *text = csdkstring_getstring(name_string);
        snprintf(name, LIBRARY_TEXT_SIZE, "%s", text ? text : "");
    }
    if (second) csdkstring_close(second);
    if (name_string) csdkstring_close(name_string);
    return rc < 0 || !name_string ? -1 : 0;
}

#endif
