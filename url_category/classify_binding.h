/* classify_binding.h - classification library binding and category loading. */
#ifndef URL_CATEGORY_CLASSIFY_BINDING_H
#define URL_CATEGORY_CLASSIFY_BINDING_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

int cfg_commtouch(const char *directive, const char **argv, void *setdata);
int cfg_fallback_file(const char *directive, const char **argv, void *setdata);

#ifdef __cplusplus
}
#endif

#endif
