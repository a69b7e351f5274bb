/* default_actions.h - default actions (X-headers, filters) and the block page. */
#ifndef URL_CATEGORY_DEFAULT_ACTIONS_H
#define URL_CATEGORY_DEFAULT_ACTIONS_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One record per action type, indexed by type; a selected profile's record of that type replaces
   it whole. */
extern struct default_action *global_default_actions[ACTION_TYPES];
int cfg_default_action(const char *directive, const char **argv, void *setdata);
/* Returns the filters' result bits, plus ACTION_BLOCKED when a block page was built; 0 for a type
   out of range. */
int apply_default_action(ci_request_t *req, int type);
void default_action_release(struct default_action *da);

#ifdef __cplusplus
}
#endif

#endif
