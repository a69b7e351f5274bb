/*
 * actions.h - the built-in actions pass, block and match.
 *
 * The three share one configure, evaluate and release; the action type taken
 * from the action's name tells them apart.  Their data is a list of db_rule,
 * one per known database word of the Profile line, each with the category
 * list written in braces after the word (or none: any category).
 */
#ifndef URL_CATEGORY_ACTIONS_H
#define URL_CATEGORY_ACTIONS_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct request_action db_action_pass;
extern struct request_action db_action_block;
extern struct request_action db_action_match;

void *db_action_cfg(const char **argv);
int db_action_evaluate(ci_request_t *req, const struct request_action *action, void *data,
                       struct http_request_info *info);
void db_action_release(void *data);
struct db_rule *db_rule_append(struct db_rule **head, struct lookup_db *db, int type, ci_vector_t *filters);

/* Parses the category list of one database word (the text after its first
 * "{") into *filters, which stays null when the list gives no item.  1 on
 * success, 0 for a bad score or a failed allocation (logged; *filters freed). */
int category_list_parse(const char *list, ci_vector_t **filters);
void category_filters_free(ci_vector_t *filters);

#ifdef __cplusplus
}
#endif

#endif
