// export_categories.cc - the library session of the tool and the CSV writing.
#include "export_categories.h"

#include "category_csv.h"
#include "csv_output.h"
#include "library_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void report_library_error(const char *what) {
    const library_error_text e = library_last_error_text();
    fprintf(stderr, "srv_url_category: %s Failed: %s\n", what, e.text);
}

// The list's lines, made whole in memory through the shared line writer.
class list_text {
public:
    list_text() : file_(open_memstream(&data_, &size_)) {}
    ~list_text() {
        if (file_)
            fclose(file_);
        free(data_);
    }
    list_text(const list_text &) = delete;
    list_text &operator=(const list_text &) = delete;
    FILE *file() const { return file_; }
    // The whole text; false when memory ran out on the way.
    bool finish(std::string_view *text) {
        const bool ok = file_ && fflush(file_) == 0 && !ferror(file_);
        *text = ok ? std::string_view(data_, size_) : std::string_view();
        return ok;
    }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// Writes the list; STATUS_OK or the status to end the program with.  *written stays false
// when there was nothing to write or the library failed to give an entry: then the output
// is never opened, so a previous file stays as it was.  An empty file is one the service's
// reader refuses, and a part of the list would drop categories the service blocks on.
category_list_status write_category_csv(CSDKUrlCatList *list, const char *output_path, bool *written) {
    *written = false;
    const int count = CSDKUrlCatList_GetCount(list);
    fprintf(stderr, "srv_url_category: Commtouch Category: Count=%d\n", count);
    list_text lines;
    for (int i = 0; i < count; ++i) {
        int id;
        char name[LIBRARY_TEXT_SIZE];
        if (library_list_entry(list, i, &id, name) != 0) {
            report_library_error("CSDKUrlCatList_GetAt");
            fprintf(stderr, "category-list: standard category %d of %d cannot be read; %s not written\n", i + 1, count,
                    output_path);
            return STATUS_OK;
        }
        if (!category_csv_field_ok(name)) {
            fprintf(stderr, "category-list: name of category %d holds a comma, CR or LF; %s not written\n", id,
                    output_path);
            return STATUS_BAD_NAME;
        }
        char id_text[LIBRARY_TEXT_SIZE];
        snprintf(id_text, sizeof id_text, "%d", id);
        if (lines.file())
            write_category_csv_line(lines.file(), id, id_text, name);
    }
    if (count <= 0) {
        fprintf(stderr, "category-list: no standard category to write; %s not written\n", output_path);
        return STATUS_OK;
    }
    std::string_view text;
    if (!lines.finish(&text)) {
        fprintf(stderr, "category-list: cannot write %s: %s\n", output_path, strerror(ENOMEM));
        return STATUS_OUTPUT_FAILED;
    }
    output_failure failure;
    if (!write_output_file(output_path, text, &failure)) {
        if (failure.opening)
            fprintf(stderr, "category-list: cannot open %s for writing: %s\n", output_path, failure.cause);
        else
            fprintf(stderr, "category-list: cannot write %s: %s\n", output_path, failure.cause);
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
