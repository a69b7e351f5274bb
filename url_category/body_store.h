/* body_store.h - request body stores and the body pump. */
#ifndef URL_CATEGORY_BODY_STORE_H
#define URL_CATEGORY_BODY_STORE_H

#include "records.h"
#include <c_icap/body.h>

#ifdef __cplusplus
extern "C" {
#endif

int body_data_init(struct body_data *body, int type, int size, ci_membuf_t *page);
/* A store of the given type for a body that goes back to the client, holding the preview
   bytes (preview_len may be 0) as its first bytes; 1 on success, 0 with no store left. */
int body_data_start(struct body_data *body, int type, int size, const char *preview, int preview_len);
void body_data_destroy(struct body_data *body);
int body_data_write(struct body_data *body, char *data, int len, int iseof);
int body_data_read(struct body_data *body, char *buf, int len);
int service_io(char *wbuf, int *wlen, char *rbuf, int *rlen, int iseof, ci_request_t *req);
int end_of_data_handler(ci_request_t *req);

#ifdef __cplusplus
}
#endif

#endif
