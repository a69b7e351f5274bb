/*
 * classify_binding.h - classification library binding and category loading.
 *
 * The main process reads CommtouchConfig: a temporary library instance lists
 * the categories, each becomes a lookup database whose search classifies the
 * request's URL key at request time (standard categories named by their id,
 * custom ones "c" and the id), and two child commands are registered.  Each
 * child then makes its own instance at start (loading the persistent cache)
 * and closes it at stop (saving the cache through a temporary file that is
 * renamed into place, so children that stop together leave one whole file).
 * When the library cannot list its categories, the category CSV file named by
 * CommtouchFallbackFile stands in for the list.
 */
#ifndef URL_CATEGORY_CLASSIFY_BINDING_H
#define URL_CATEGORY_CLASSIFY_BINDING_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COMMTOUCH_CONFIG_SIZE 65536 /* characters of the configuration string */
#define COMMTOUCH_PATH_SIZE 4196    /* bytes of the cache and fallback paths */
#define COMMTOUCH_DEFAULT_FALLBACK_FILE "/usr/share/commtouch/ct_categories.csv"

struct CSDKMain;
extern char commtouch_config[COMMTOUCH_CONFIG_SIZE + 1];
extern char commtouch_cache_file[COMMTOUCH_PATH_SIZE];
extern char commtouch_fallback_file[COMMTOUCH_PATH_SIZE];
/* This process's instance: null in the main process and before a child's start. */
extern struct CSDKMain *commtouch_instance;

int cfg_commtouch(const char *directive, const char **argv, void *setdata);
int cfg_fallback_file(const char *directive, const char **argv, void *setdata);

/* Child start and stop commands (registered by cfg_commtouch). */
void init_commtouch(const char *name, int type, void *data);
void stop_commtouch(const char *name, int type, void *data);

/* Search operation of every classification category database. */
int commtouch_db_lookup(struct lookup_db *db, struct http_request_info *info, struct category_match *match,
                        ci_vector_t *filters);

/* Logs "srv_url_category: CALL Failed: Type=%d, Code=%d, Desc=%s" above level 0
 * with the calling thread's last library error. */
void log_library_failure(const char *call);

/* Back to the state before any configuration line, when the service closes:
 * c-icap keeps the plug-in loaded across a reconfiguration. */
void classify_binding_reset(void);

/* Category databases from the library (1 loaded, -1 not) or from a CSV file (0 loaded, -1 not). */
int load_commtouch_categories(void);
int load_fallback_categories(const char *path);

#ifdef __cplusplus
}
#endif

#endif
