/* format_codes.h - the service's format codes %UU %UH %UM %UB %UD. */
#ifndef URL_CATEGORY_FORMAT_CODES_H
#define URL_CATEGORY_FORMAT_CODES_H

#include "records.h"
#include <c_icap/txt_format.h>

#ifdef __cplusplus
extern "C" {
#endif

extern struct ci_fmt_entry service_format_table[];

#ifdef __cplusplus
}
#endif

#endif
