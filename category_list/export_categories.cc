// export_categories.cc - the library session of the tool and the CSV writing.
#include "export_categories.h"

#include "category_csv.h"
#include "library_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void report_library_error(const char *what) {
    const library_error e = library_last_error();
    fprintf(stderr, "srv_url_category: %s Failed: Type=%d, Code=%d, Desc=%s\n", what, e.type, e.code,
            e.description);
}

// A temporary file beside the target; removed unless committed.
class TempFile {
public:
    explicit TempFile(const std::string &target) : path_(target + ".tmp.XXXXXX") {
        const int fd = mkstemp(path_.data());
        if (fd < 0) return;
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);  // as a plain create would make it
        file_ = fdopen(fd, "w");
        if (!file_) close(fd);
    }
    ~TempFile() {
        if (file_) fclose(file_);
        if (!committed_) unlink(path_.c_str());
    }
    FILE *file() const { return file_; }
    // Flushes, syncs and closes the file, then renames it over the target.
    bool commit(const std::string &target) {
        FILE *f = file_;
        file_ = nullptr;
        bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
        ok = fclose(f) == 0 && ok;
        if (ok && rename(path_.c_str(), target.c_str()) == 0) committed_ = true;
        return committed_;
    }
private:
    std::string path_;
    FILE *file_ = nullptr;
    bool committed_ = false;
};

// Writes the list; STATUS_OK or the status to end the program with.
int write_category_csv(CSDKUrlCatList *list, const char *output_path) {
    const int count = CSDKUrlCatList_GetCount(list);
    fprintf(stderr, "srv_url_category: Commtouch Category: Count=%d\n", count);
    TempFile out(output_path);
    if (!out.file()) {
        fprintf(stderr, "category-list: cannot open %s for writing: %s\n", output_path, strerror(errno));
        return STATUS_OUTPUT_FAILED;
    }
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
        char id_text[LIBRARY_TEXT_SIZE];
        snprintf(id_text, sizeof id_text, "%d", id);
        if (write_category_csv_line(out.file(), id, id_text, name) != 0) {
            fprintf(stderr, "category-list: cannot write %s: %s\n", output_path, strerror(errno));
            return STATUS_OUTPUT_FAILED;
        }
    }
    if (!out.commit(output_path)) {
        fprintf(stderr, "category-list: cannot write %s: %s\n", output_path, strerror(errno));
        return STATUS_OUTPUT_FAILED;
    }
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

int export_categories(const char *config, const char *output_path) {
    CSDKMain *instance = CSDKMain_Create(config);
    if (!instance) {
        report_library_error("CSDKMain_create");
        return -1;
    }
    CSDKUrlCatList *list = CSDKMain_GetWebSecCatList(instance);
    if (!list) {
        report_library_error("CSDKMain_GetWebSecCatList");
        CSDKMain_Close(instance);
        return -1;
    }
    const int status = write_category_csv(list, output_path);
    if (status != STATUS_OK) {
        CSDKMain_Close(instance);
        return -status;
    }
    walk_custom_categories(instance);
    CSDKMain_Close(instance);
    return 1;
}
