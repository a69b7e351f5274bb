/* decision_headers.h - decision X-headers and request attributes. */
#ifndef URL_CATEGORY_DECISION_HEADERS_H
#define URL_CATEGORY_DECISION_HEADERS_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

void add_decision_headers(ci_request_t *req);

#ifdef __cplusplus
}
#endif

#endif
