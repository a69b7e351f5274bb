/* actions.h - the built-in actions pass, block and match. */
#ifndef URL_CATEGORY_ACTIONS_H
#define URL_CATEGORY_ACTIONS_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct request_action db_action_pass;
extern struct request_action db_action_block;
extern struct request_action db_action_match;

#ifdef __cplusplus
}
#endif

#endif
