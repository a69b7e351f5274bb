/* profiles.h - profiles, their access lists and actions. */
#ifndef URL_CATEGORY_PROFILES_H
#define URL_CATEGORY_PROFILES_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

extern struct profile *profile_list;
struct profile *profile_find(const char *name);
int profile_matches(struct profile *p, ci_request_t *req);
void free_profiles(void);
int cfg_profile(const char *directive, const char **argv, void *setdata);
int cfg_profile_access(const char *directive, const char **argv, void *setdata);

#ifdef __cplusplus
}
#endif

#endif
