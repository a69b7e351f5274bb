// library_calls.cc - the last error's text and one list entry, each string of the library
// released right after use.
#include "library_calls.h"

#include <cstdio>

extern "C" {

struct library_error_text library_last_error_text(void) {
    csdkstring *desc = CSDKException_GetErrorDescription();
    const int type = CSDKException_GetType();
    const int code = CSDKException_GetErrorCode();
    // Descriptions longer than LIBRARY_DESCRIPTION_SIZE - 1 characters are cut here, and a null
    // description or text leaves Desc empty.
    char description[LIBRARY_DESCRIPTION_SIZE] = "";
    if (desc) {
        const char *text = csdkstring_getstring(desc);
        std::snprintf(description, sizeof description, "%s", text ? text : "");
        csdkstring_close(desc);
    }
    library_error_text e;
    // The 64 extra bytes hold the prefix and both ints, so the description is not cut again.
    std::snprintf(e.text, sizeof e.text, "Type=%d, Code=%d, Desc=%s", type, code, description);
    return e;
}

int library_list_entry(CSDKUrlCatList *list, int index, int *id, char name[LIBRARY_TEXT_SIZE]) {
    csdkstring *name_string = nullptr;
    csdkstring *second = nullptr;
    *id = 0;
    // Outputs are reset first, so a failed call leaves id 0 and an empty name.
    name[0] = '\0';
    const int rc = CSDKUrlCatList_GetAt(list, index, id, &name_string, &second);
    if (name_string) {
        const char *text = csdkstring_getstring(name_string);
        std::snprintf(name, LIBRARY_TEXT_SIZE, "%s", text ? text : "");
    }
    // The second string is only released; its text is never read.
    if (second)
        csdkstring_close(second);
    if (name_string)
        csdkstring_close(name_string);
    // -1 when the call returns negative or gives no name string.
    return rc < 0 || !name_string ? -1 : 0;
}

}  // extern "C"
