/* service.h - service-wide state: settings, counters, registry ids. */
#ifndef URL_CATEGORY_SERVICE_H
#define URL_CATEGORY_SERVICE_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* EarlyResponses: 1 ring buffer (default), 0 cached file. */
extern int early_responses;
/* Id of the registry "srv_url_category::req_actions". */
extern int action_registry_id;
/* Statistics counter ids, indexed by action type (block, pass, match); index 3 "Requests processed". */
#define STAT_PROCESSED 3
extern int url_category_stats[4];

/* The request's own record (c-icap service data). */
struct url_category_data *request_record(ci_request_t *req);

#ifdef __cplusplus
}
#endif

#endif
