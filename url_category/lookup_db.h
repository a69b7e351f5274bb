/*
 * lookup_db.h - the process-wide list of lookup databases and the built-in ALL.
 *
 * Every kind of database (ALL, lookup tables, classification categories)
 * shares the lookup_db record; the list holds them in creation order, ALL
 * first, and a name finds the first record that carries it.  Searches record
 * their hits in the request's category_match.
 */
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
/* Frees one record (name, description, record) without closing its table. */
void lookup_db_free(struct lookup_db *db);
/* Frees every database, closing tables; the list ends empty. */
void lookup_db_free_all(void);

#ifdef __cplusplus
}
#endif

#endif
