/*
 * profiles.h - profiles, their access lists and actions.
 *
 * The list runs from the newest profile to the first one created; the
 * decision walks it in that order and the first profile whose access list
 * allows the request wins, else the profile named "default".
 */
#ifndef URL_CATEGORY_PROFILES_H
#define URL_CATEGORY_PROFILES_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct profile *profile_list;
struct profile *profile_find(const char *name);
struct profile *profile_get_or_create(const char *name);
int profile_matches(struct profile *p, ci_request_t *req);
void free_profiles(void);
/* After the configuration: logs above level 0 when there are profiles but none named
 * "default", so that what no ProfileAccess selects passes. */
void profiles_check_fallback(void);
int cfg_profile(const char *directive, const char **argv, void *setdata);
int cfg_profile_access(const char *directive, const char **argv, void *setdata);

#ifdef __cplusplus
}
#endif

#endif
