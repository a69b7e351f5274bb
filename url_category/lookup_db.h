/* lookup_db.h - the process-wide list of lookup databases and the built-in ALL. */
#ifndef URL_CATEGORY_LOOKUP_DB_H
#define URL_CATEGORY_LOOKUP_DB_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct lookup_db *lookup_db_list;
struct lookup_db *lookup_db_new(const char *name, const char *description, int type, unsigned int check,
                                lookup_db_open_fn db_open, lookup_db_search_fn search, lookup_db_close_fn db_close);
void lookup_db_append(struct lookup_db *db);
struct lookup_db *lookup_db_find(const char *name);
void category_match_append(struct category_match *match, const char *name, const char *subcategory);
int all_db_lookup(struct lookup_db *db, struct http_request_info *info, struct category_match *match,
                  ci_vector_t *filters);
/* Frees every database, closing tables; the list ends empty. */
void lookup_db_free_all(void);

#ifdef __cplusplus
}
#endif

#endif
