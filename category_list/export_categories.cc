// export_categories.cc - the library session of the tool and the CSV writing.
#include "export_categories.h"

#include "category_csv.h"
#include "csv_output.h"
#include "library_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void report_library_error(const char *what) {
    const library_error_text e = library_last_error_text();
    fprintf(stderr, "srv_url_category: %s Failed: %s\n", what, e.text);
}

// Writes the list; STATUS_OK or the status to end the program with.  *written stays false
// when the list held no readable entry: nothing is written, and the tool still ends with
// STATUS_OK.  The output is opened at the first line to write, so such a list leaves the
// previous file, if any, as it was: an empty file is one the service's reader refuses, and
// the fallback the file is kept for would be gone.
category_list_status write_category_csv(CSDKUrlCatList *list, const char *output_path, bool *written) {
    *written = false;
    const int count = CSDKUrlCatList_GetCount(list);
    fprintf(stderr, "srv_url_category: Commtouch Category: Count=%d\n", count);
    csv_output out;
    for (int i = 0; i < count; ++i) {
        int id;
        char name[LIBRARY_TEXT_SIZE];
        if (library_list_entry(list, i, &id, name) != 0) {
            report_library_error("CSDKUrlCatList_GetAt");
            continue;
        }
        if (!category_csv_field_ok(name)) {
            fprintf(stderr, "category-list: name of category %d holds a comma, CR or LF; %s not written\n", id,
                    output_path);
            return STATUS_BAD_NAME;
        }
        if (!out.file() && !out.open(output_path)) {
            fprintf(stderr, "category-list: cannot open %s for writing: %s\n", output_path, strerror(errno));
            return STATUS_OUTPUT_FAILED;
        }
        char id_text[LIBRARY_TEXT_SIZE];
        snprintf(id_text, sizeof id_text, "%d", id);
        if (write_category_csv_line(out.file(), id, id_text, name) != 0) {
            fprintf(stderr, "category-list: cannot write %s: %s\n", output_path, strerror(errno));
            return STATUS_OUTPUT_FAILED;
        }
    }
    if (!out.file()) {
        fprintf(stderr, "category-list: no standard category to write; %s not written\n", output_path);
        return STATUS_OK;
    }
    if (!out.commit()) {
        fprintf(stderr, "category-list: cannot write %s: %s\n", output_path, strerror(errno));
        return STATUS_OUTPUT_FAILED;
    }
    *written = true;
    return STATUS_OK;
}

// Reads the custom list only to release what it hands out; nothing is written.
void walk_custom_categories(CSDKMain *instance) {
    CSDKUrlCatList *custom = CSDKMain_GetWebSecCustomCatList(instance);
    if (!custom) {
        report_library_error("CSDKMain_GetWebSecCustomCatList");
        return;
    }
    const int count = CSDKUrlCatList_GetCount(custom);
    for (int i = 0; i < count; ++i) {
        int id;
        char name[LIBRARY_TEXT_SIZE];
        library_list_entry(custom, i, &id, name);
    }
}

}  // namespace

category_list_status export_categories(const char *config, const char *output_path) {
    CSDKMain *instance = CSDKMain_Create(config);
    if (!instance) {
        report_library_error("CSDKMain_create");
        return STATUS_OK;
    }
    CSDKUrlCatList *list = CSDKMain_GetWebSecCatList(instance);
    if (!list) {
        report_library_error("CSDKMain_GetWebSecCatList");
        CSDKMain_Close(instance);
        return STATUS_OK;
    }
    bool written = false;
    const category_list_status status = write_category_csv(list, output_path, &written);
    if (written)
        walk_custom_categories(instance);
    CSDKMain_Close(instance);
    return status;
}
