// body_store.cc - where a request body waits between c-icap's reads and writes, and the
// body pump that c-icap calls while it moves the body.
//
// An unblocked request's body goes back unchanged: through a 32 KB ring buffer, so it
// flows back while it still arrives (EarlyResponses on), or through a c-icap cached file
// that is sent only after its end (off).  A blocked request's store holds the block page
// while the client's body is taken and dropped.
//
// c-icap hands the bytes of a preview only to the preview check, never to service_io:
// the store that the decision creates takes them first (body_data_start), and a preview
// larger than the ring gets a ring that holds it, so no byte of it is lost.
#include "body_store.h"

#include "service.h"
#include "service_log.h"

#include <c_icap/service.h>

#include <c_icap/request.h>

#include <algorithm>

namespace {

constexpr int ring_buffer_size = 32768;

bool has_data(const char *data, int len) { return data != nullptr && len > 0; }

int init_store(struct body_data *body, int type, int size, ci_membuf_t *page, int ring_size)
{
    if (!body)
        return 0;
    void *store = nullptr;
    switch (type) {
    case BODY_CACHED_FILE: store = ci_cached_file_new(size); break;
    case BODY_RING_BUFFER: store = ci_ring_buf_new(ring_size); break;
    case BODY_ERROR_PAGE:
        if (!page) {
            log_above(0, "No Error Page passed for body data.");
            return 0;
        }
        store = page;
        break;
    default: log_above(0, "BUG in url_category, body_data_init: invalid body type:%d", type); return 0;
    }
    if (!store) {
        log_above(0, "srv_url_category: Can not allocate the body store of type %d\n", type);
        return 0;
    }
    body->store = store;
    body->type = type;
    body->eof = 0;
    return 1;
}

}  // namespace

extern "C" {

int body_data_init(struct body_data *body, int type, int size, ci_membuf_t *page)
{
    return init_store(body, type, size, page, ring_buffer_size);
}

int body_data_start(struct body_data *body, int type, int size, const char *preview, int preview_len)
{
    if (!has_data(preview, preview_len))
        preview_len = 0;
    if (!init_store(body, type, size, nullptr, std::max(ring_buffer_size, preview_len)))
        return 0;
    if (preview_len > 0 && body_data_write(body, const_cast<char *>(preview), preview_len, 0) != preview_len) {
        log_above(0, "srv_url_category: Can not keep the %d bytes of the preview\n", preview_len);
        body_data_destroy(body);
        return 0;
    }
    return 1;
}

void body_data_destroy(struct body_data *body)
{
    switch (body->type) {
    case BODY_CACHED_FILE: ci_cached_file_destroy(static_cast<ci_cached_file_t *>(body->store)); break;
    case BODY_RING_BUFFER: ci_ring_buf_destroy(static_cast<struct ci_ring_buf *>(body->store)); break;
    case BODY_ERROR_PAGE: ci_membuf_free(static_cast<ci_membuf_t *>(body->store)); break;
    default: log_above(0, "BUG in url_category, body_data_destroy: invalid body type:%d\n", body->type); break;
    }
    body->store = nullptr;
    body->type = BODY_NONE;
    body->eof = 0;
}

// The end of the body counts only once every byte before it was taken: a ring that
// is full takes part of the last piece, and c-icap offers the rest again later.
int body_data_write(struct body_data *body, char *data, int len, int iseof)
{
    int n;
    switch (body->type) {
    case BODY_CACHED_FILE:
        if (has_data(data, len))
            n = ci_cached_file_write(static_cast<ci_cached_file_t *>(body->store), data, len, iseof);
        else if (iseof)
            n = ci_cached_file_write(static_cast<ci_cached_file_t *>(body->store), nullptr, 0, iseof);
        else
            return -1;
        break;
    case BODY_RING_BUFFER:
        if (!has_data(data, len)) {
            if (iseof)
                body->eof = 1;
            return iseof ? -2 : -1;
        }
        n = ci_ring_buf_write(static_cast<struct ci_ring_buf *>(body->store), data, len);
        break;
    case BODY_ERROR_PAGE:
        if (!has_data(data, len)) {
            if (iseof)
                body->eof = 1;
            return iseof ? -2 : -1;
        }
        n = len;  // the client's body is dropped
        break;
    default: log_above(0, "BUG in url_category, body_data_write: invalid body type:%d\n", body->type); return -1;
    }
    if (iseof && (n == len || !has_data(data, len)))
        body->eof = 1;
    return n;
}

int body_data_read(struct body_data *body, char *buf, int len)
{
    int n;
    switch (body->type) {
    case BODY_CACHED_FILE: return ci_cached_file_read(static_cast<ci_cached_file_t *>(body->store), buf, len);
    case BODY_RING_BUFFER:
        n = ci_ring_buf_read(static_cast<struct ci_ring_buf *>(body->store), buf, len);
        if (n != 0)
            return n;
        return body->eof ? CI_EOF : 0;
    case BODY_ERROR_PAGE:
        n = ci_membuf_read(static_cast<ci_membuf_t *>(body->store), buf, len);
        if (n == -1)
            return -1;
        return n != 0 ? n : CI_EOF;
    default: log_above(0, "BUG in url_category, body_data_read: invalid body type:%d\n", body->type); return -1;
    }
}

int service_io(char *wbuf, int *wlen, char *rbuf, int *rlen, int iseof, ci_request_t *req)
{
    struct url_category_data *d = request_record(req);
    if (!d || d->body.type == BODY_NONE) {
        // No store: every received byte counts as taken and dropped, and the answer has no body.
        if (wlen)
            *wlen = CI_EOF;
        return CI_OK;
    }
    struct body_data *body = &d->body;
    int result = CI_OK;
    if (rbuf && rlen && *rlen > 0) {
        const int n = body_data_write(body, rbuf, *rlen, iseof);
        *rlen = n < 0 ? 0 : n;
        if (n == -1)
            result = CI_ERROR;
    } else {
        // A buffer of length 0 means nothing was taken; the end is recorded on its own.
        if (rlen)
            *rlen = 0;
        if (iseof)
            body_data_write(body, nullptr, 0, iseof);
    }
    if (!wbuf || !wlen)
        return result;
    if (early_responses || body->eof) {
        const int n = body_data_read(body, wbuf, *wlen);
        *wlen = n;
        return n == -1 ? CI_ERROR : result;
    }
    log_above(8, "srv_url_category: Does not allow early responses, wait for eof before send data\n");
    *wlen = 0;
    return result;
}

int end_of_data_handler(ci_request_t * /*req*/) { return CI_MOD_DONE; }

}  // extern "C"
