// classify_binding.cc - CommtouchConfig, each child's library instance with
// its persistent cache, and the request-time search of the category databases.
#include "classify_binding.h"

#include "asapsdk.h"
#include "library_calls.h"
#include "log_text.h"
#include "service_log.h"

#include <c_icap/commands.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" {
// One byte beyond COMMTOUCH_CONFIG_SIZE leaves room for the terminating NUL that copy_cut writes.
char commtouch_config[COMMTOUCH_CONFIG_SIZE + 1];
char commtouch_cache_file[COMMTOUCH_PATH_SIZE];
struct CSDKMain *commtouch_instance = nullptr;
}

namespace {

// The categories are loaded and the commands registered by the first
// CommtouchConfig line of a configuration only: a repeated line would
// otherwise run every child command twice and add a second, shadowed set of
// databases.  Cleared when the service closes (classify_binding_reset).
bool categories_loaded = false;

// snprintf cuts src to size - 1 characters and always terminates dst, so an overlong directive
// word is shortened rather than overflowing.
void copy_cut(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

bool has_word(const char *word) { return word && word[0] != '\0'; }

// Keeps the calling thread attached for its lifetime: every way out detaches.
class AttachedThread {
public:
    AttachedThread() { CSDKThread_Attach(); }
    ~AttachedThread() { CSDKThread_Detach(); }
    AttachedThread(const AttachedThread &) = delete;
    AttachedThread &operator=(const AttachedThread &) = delete;
};

// Saves the cache beside its final path under a name of this process and
// renames it into place, so that children stopping together never leave a
// damaged or mixed file.  A failure is reported with its own cause: the
// library's error, or the rename's.
void save_cache_file(CSDKMain *instance, const char *path)
{
    // For path "/var/cache/u" and pid 4321 the temporary is "/var/cache/u.tmp.4321": one name per
    // child, in the same directory as the target.
    const std::string temp = std::string(path) + ".tmp." + std::to_string(getpid());
    if (CSDKMain_SaveWebSecCache(instance, temp.c_str()) != 0) {
        const library_error_text e = library_last_error_text();
        log_above(0, "srv_url_category: Failed to save URLF cache file %s: %s\n", path, e.text);
        unlink(temp.c_str());
        return;
    }
    if (rename(temp.c_str(), path) != 0) {
        // errno is read at once, before log_above or strerror can change it.
        const int e = errno;
        log_above(0, "srv_url_category: Failed to save URLF cache file %s: cannot rename %s over it: %s\n", path,
                  temp.c_str(), strerror(e));
        unlink(temp.c_str());
    }
}

// One classification (standard or custom) of the key; 1 when an id equals n.
// Returns -1 when the classification itself failed.
int classify_and_compare(const char *key, long n, bool custom)
{
    CSDKUrlCat *result =
        custom ? CSDKMain_CustomClassifyUrl(commtouch_instance, key) : CSDKMain_ClassifyUrl(commtouch_instance, key);
    if (!result) {
        log_library_failure(custom ? "CSDKMain_customclassify_url" : "CSDKMain_classify_url");
        return -1;
    }
    if (!custom)
        log_above(7, "srv_url_category: Retrieve categories for URL '%s'\n", log_text(key).text);
    const unsigned short *ids = nullptr;
    unsigned short count = 0;
    // When the ids cannot be read, the classification counts as having none, so the result is 0
    // and the object is still closed below.
    if (CSDKUrlCat_GetCategories(result, &ids, &count) < 0) {
        log_library_failure("CSDKMain_get_categories");
        count = 0;
    }
    int found = 0;
    if (count > 0) {
        log_above(4, "srv_url_category: %d %scategories found for [%s]\n", count, custom ? "custom " : "",
                  log_text(key).text);
        // Stops at the first id equal to n; later ids are not compared or logged.
        for (int i = 0; i < count && !found; ++i) {
            log_above(4, "srv_url_category: name[%d] == found[%d] (%d of %d)\n", static_cast<int>(n), ids[i], i + 1,
                      count);
            found = static_cast<long>(ids[i]) == n;
        }
    }
    CSDKUrlCat_Close(result);
    // Only 0 or 1 here; -1 comes solely from a null classification above.
    return found;
}

}  // namespace

extern "C" {

void log_library_failure(const char *call)
{
    const library_error_text e = library_last_error_text();
    log_above(0, "srv_url_category: %s Failed: %s\n", call, e.text);
}

// Returns 0 when there is no configuration word. The configuration and cache settings are stored
// before the categories_loaded test, so a repeated line still changes what init_commtouch hands to
// CSDKMain_Create in each child.
int cfg_commtouch(const char *, const char **argv, void *)
{
    if (!argv || !has_word(argv[0]))
        return 0;
    log_above(1, "srv_url_category: cfg_commtouch loading Commtouch Config %s\n", argv[0]);
    if (has_word(argv[1])) {
        log_above(1, "cfg_commtouch loading Commtouch Config, persistent URLF cache file: %s\n", argv[1]);
        copy_cut(commtouch_cache_file, sizeof commtouch_cache_file, argv[1]);
    } else {
        log_above(1, "cfg_commtouch: no cache file name provided, persistent URLF cache is disabled.\n");
        // A missing second word switches the cache off: init_commtouch and stop_commtouch skip
        // loading and saving on an empty path.
        commtouch_cache_file[0] = '\0';
    }
    copy_cut(commtouch_config, sizeof commtouch_config, argv[0]);
    if (categories_loaded) {
        log_above(1, "srv_url_category: Commtouch Categories already loaded, the new settings apply to the children\n");
        return 1;
    }
    // On failure categories_loaded stays false and no commands are registered, so a later
    // CommtouchConfig line tries the load again.
    if (load_commtouch_categories() < 0) {
        log_above(0, "srv_url_category: failed to load Commtouch Categories\n");
        return 0;
    }
    categories_loaded = true;
    register_command_extend("srv_url_category:init_commtouch", CI_CMD_CHILD_START, nullptr, init_commtouch);
    register_command_extend("srv_url_category:stop_commtouch", CI_CMD_CHILD_STOP, nullptr, stop_commtouch);
    return 1;
}

void classify_binding_reset(void)
{
    categories_loaded = false;
    commtouch_config[0] = '\0';
    commtouch_cache_file[0] = '\0';
    // Restores the same default that commtouch_fallback_file starts with.
    snprintf(commtouch_fallback_file, sizeof commtouch_fallback_file, "%s", COMMTOUCH_DEFAULT_FALLBACK_FILE);
}

void init_commtouch(const char *, int, void *)
{
    log_above(7, "srv_url_category: Initialize commtouch\n");
    // The instance is made once per process; a second start keeps the existing one and only
    // reloads the cache. If creation fails, no cache is read and lookups report the library as not
    // initialized.
    if (!commtouch_instance) {
        commtouch_instance = CSDKMain_Create(commtouch_config);
        if (!commtouch_instance) {
            const library_error_text e = library_last_error_text();
            log_above(0, "srv_url_category: CSDKMain_create Failed : %s\n", e.text);
            return;
        }
        log_above(7, "srv_url_category: Commtouch instance created\n");
    }
    {
        // The thread is attached only while the cache is loaded and is detached at the end of this
        // block.
        AttachedThread attached;
        if (commtouch_cache_file[0] != '\0') {
            log_above(7, "srv_url_category: Load persistent cache file '%s'\n", commtouch_cache_file);
            if (CSDKMain_LoadWebSecCache(commtouch_instance, commtouch_cache_file) != 0) {
                const library_error_text e = library_last_error_text();
                // A cache that cannot be loaded goes to stdout, not the service log, and the
                // instance is kept without it.
                printf("Failed to load URLF cache file %s: %s\n", commtouch_cache_file, e.text);
                fflush(stdout);
            }
        }
    }
    log_above(7, "srv_url_category: Commtouch initialization done\n");
}

void stop_commtouch(const char *, int, void *)
{
    log_above(9, "srv_url_category: Prepare to close commtouch library\n");
    if (!commtouch_instance)
        return;
    {
        // The cache is saved while attached; the instance is closed after this block, once the
        // thread is detached.
        AttachedThread attached;
        log_above(7, "srv_url_category: Close commtouch database\n");
        if (commtouch_cache_file[0] != '\0') {
            log_above(7, "srv_url_category: Write down persistent commtouch cache file to '%s'\n",
                      commtouch_cache_file);
            save_cache_file(commtouch_instance, commtouch_cache_file);
        }
    }
    log_above(7, "srv_url_category: Going to close commtouch library\n");
    CSDKMain_Close(commtouch_instance);
    // Cleared so that lookups afterwards report the library as not initialized and a second stop
    // returns early.
    commtouch_instance = nullptr;
    log_above(7, "srv_url_category: Commtouch closed\n");
}

// The standard classification is tried first; the custom one runs only when the standard one
// succeeded without an equal id. A failed standard classification returns 0 without trying custom.
int commtouch_db_lookup(struct lookup_db *db, struct http_request_info *info, struct category_match *, ci_vector_t *)
{
    log_above(7, "srv_url_category: Perform commtouch lookup on category %s\n", db->name);
    if (!commtouch_instance) {
        log_above(0, "srv_url_category: Could not lookup using commtouch because it is not initialized\n");
        return 1;
    }
    const char *key = info ? info->url_key : nullptr;
    if (!key) {
        log_above(0, "srv_url_category: passed NULL urli (Bug?)\n");
        return 1;
    }
    // "c7" and "7" both give n = 7; a name that does not start with digits after the optional "c"
    // gives 0.
    const char *digits = db->name[0] == 'c' ? db->name + 1 : db->name;
    const long n = strtol(digits, nullptr, 10);

    log_above(7, "srv_url_category: Attach to CSDK\n");
    AttachedThread attached;
    log_above(7, "srv_url_category: Classify URL '%s'\n", log_text(key).text);
    const int standard = classify_and_compare(key, n, false);
    if (standard != 0)
        return standard > 0 ? 1 : 0;
    log_above(7, "srv_url_category: Check custom categories for URL '%s'\n", log_text(key).text);
    return classify_and_compare(key, n, true) > 0 ? 1 : 0;
}

}  // extern "C"
