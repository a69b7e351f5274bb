// category_loading.cc - CommtouchFallbackFile, and turning the library's
// category lists (or, failing them, the category CSV file) into lookup
// databases.  Runs in the main process while the configuration is read,
// with a temporary library instance, unattached.
#include "category_csv.h"
#include "classify_binding.h"
#include "library_calls.h"
#include "lookup_db.h"
#include "service_log.h"

#include <cstdio>

extern "C" {
// Starts as the default path; cfg_fallback_file replaces it with the directive's word, cut to the
// buffer by snprintf, and classify_binding_reset puts the default back.
char commtouch_fallback_file[COMMTOUCH_PATH_SIZE] = COMMTOUCH_DEFAULT_FALLBACK_FILE;
}

namespace {

// Passed as the check argument of lookup_db_new, so a database made from the custom list carries 1
// and all others 0.
enum db_check { CHECK_STANDARD_CATEGORY = 0, CHECK_CUSTOM_CATEGORY = 1 };

void add_category_db(const char *name, const char *description, unsigned int check)
{
    // Each category database searches through commtouch_db_lookup; when lookup_db_new gives null,
    // the category is dropped without a message.
    lookup_db *db = lookup_db_new(name, description, DB_TYPE_CONFIGURED, check, nullptr, commtouch_db_lookup, nullptr);
    if (db)
        lookup_db_append(db);
}

// One database per list entry; `name_format` is "%d" or "c%d".
void add_list_databases(CSDKUrlCatList *list, const char *name_format, unsigned int check, bool log_each)
{
    // A count of zero or below leaves the loop unrun, so no databases are added for this list.
    const int count = CSDKUrlCatList_GetCount(list);
    if (log_each)
        log_above(4, "srv_url_category: Commtouch Category: Count=%d\n", count);
    for (int i = 0; i < count; ++i) {
        int id;
        char description[LIBRARY_TEXT_SIZE];
        // An entry that cannot be read is logged and skipped; the remaining entries still become
        // databases.
        if (library_list_entry(list, i, &id, description) != 0) {
            log_library_failure("CSDKUrlCatList_GetAt");
            continue;
        }
        char name[LIBRARY_TEXT_SIZE];
        // With id 12, "%d" gives "12" and "c%d" gives "c12"; commtouch_db_lookup drops the leading
        // "c" and reads 12 back from this name.
        snprintf(name, sizeof name, name_format, id);
        if (log_each)
            log_above(4, "srv_url_category: CommtouchCategory: name(nId)=%s csName=%s\n", name, description);
        add_category_db(name, description, check);
    }
}

}  // namespace

extern "C" {

// Always reports success: a missing or empty word keeps the path already set.
int cfg_fallback_file(const char *, const char **argv, void *)
{
    if (argv && argv[0] && argv[0][0] != '\0')
        snprintf(commtouch_fallback_file, sizeof commtouch_fallback_file, "%s", argv[0]);
    return 1;
}

int load_fallback_categories(const char *path)
{
    if (!path || path[0] == '\0')
        return -1;
    log_above(0, "srv_url_category: Try to load fallback categories from %s\n", path);
    // Each entry is freed once its database is made; a null list ends the load with -1 and adds
    // nothing.
    category_entry *list = read_category_csv(path);
    if (!list)
        return -1;
    while (list) {
        category_entry *next = list->next;
        log_above(0, "srv_url_category: Loaded fallback category: %s %s\n", list->name, list->description);
        add_category_db(list->name, list->description, CHECK_STANDARD_CATEGORY);
        category_entry_free(list);
        list = next;
    }
    return 0;
}

int load_commtouch_categories(void)
{
    // Temporary instance used only to list categories; it is closed on every path past this check.
    CSDKMain *instance = CSDKMain_Create(commtouch_config);
    if (!instance) {
        log_library_failure("CSDKMain_create");
        return -1;
    }
    CSDKUrlCatList *standard = CSDKMain_GetWebSecCatList(instance);
    if (!standard) {
        log_library_failure("CSDKMain_GetWebSecCatList");
        // The CSV file is read only when the standard list is missing, and its success is reported
        // as 1, like a library load.
        const int rc = load_fallback_categories(commtouch_fallback_file);
        if (rc < 0)
            log_above(0, "srv_url_category: Failed to load Commtouch categories from file\n");
        CSDKMain_Close(instance);
        return rc < 0 ? -1 : 1;
    }
    add_list_databases(standard, "%d", CHECK_STANDARD_CATEGORY, true);
    // A missing custom list is only logged: the standard databases already added stay.
    CSDKUrlCatList *custom = CSDKMain_GetWebSecCustomCatList(instance);
    if (!custom) {
        log_library_failure("CSDKMain_GetWebSecCustomCatList");
    } else {
        add_list_databases(custom, "c%d", CHECK_CUSTOM_CATEGORY, false);
    }
    CSDKMain_Close(instance);
    return 1;
}

}  // extern "C"
