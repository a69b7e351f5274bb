/* request_parse.h - request line and Host header parsing into http_request_info. */
#ifndef URL_CATEGORY_REQUEST_PARSE_H
#define URL_CATEGORY_REQUEST_PARSE_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the request line was understood, 0 when not; resets info first. */
int parse_http_request_info(ci_request_t *req, struct http_request_info *info);
/* ConvertPercentCodesTo directive. */
int cfg_convert_percent_codes(const char *directive, const char **argv, void *setdata);

#ifdef __cplusplus
}
#endif

#endif
