/* request_filters.h - header-editing request filters. */
#ifndef URL_CATEGORY_REQUEST_FILTERS_H
#define URL_CATEGORY_REQUEST_FILTERS_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

int request_filters_init(void);
int request_filter_add(ci_list_t **list, const char **argv);
int request_filters_apply(ci_request_t *req, ci_list_t *list);
void request_filters_free(ci_list_t *list);

/* The data of HttpHeaderAddIfNone, HttpHeaderListAdd and HttpHeaderReplace. */
struct header_filter_data {
    char *header;
    char *value_format;
};

/* Line buffers of the filters, terminator included. */
#define FILTER_LINE_SIZE 1024
#define FILTER_LIST_LINE_SIZE 65536

#ifdef __cplusplus
}
#endif

#endif
