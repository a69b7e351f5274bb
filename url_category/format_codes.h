/*
 * format_codes.h - the service's format codes %UU %UH %UM %UB %UD, and the
 * bounded text builder that every header and page text of the service uses.
 *
 * Texts that come from outside (the URL, the Host, database and category
 * names) may hold control bytes; a header line that carried a CR or LF would
 * split in two at the peer.  header_text therefore writes such bytes as %XX,
 * never writes past its buffer and always leaves the text terminated.
 *
 * The block page is HTML: there the same codes give the same texts with
 * & < > " and ' written as entities (page_format_table), so a URL cannot
 * bring markup or script into a page shown under the blocked site's name.
 * X-headers and filter values keep the plain texts (service_format_table).
 */
#ifndef URL_CATEGORY_FORMAT_CODES_H
#define URL_CATEGORY_FORMAT_CODES_H

#include "records.h"
#include <c_icap/txt_format.h>

#include <cstddef>
#include <string_view>

#ifdef __cplusplus
extern "C" {
#endif

extern struct ci_fmt_entry service_format_table[];
/* The same codes for the block page, their texts HTML-escaped. */
extern struct ci_fmt_entry page_format_table[];

/* The format functions: each returns the number of bytes it wrote, without the terminator. */
int format_http_url(ci_request_t *req, char *buf, int len, const char *param);
int format_http_host(ci_request_t *req, char *buf, int len, const char *param);
int format_matched_categories(ci_request_t *req, char *buf, int len, const char *param);
int format_blocked_category(ci_request_t *req, char *buf, int len, const char *param);
int format_blocked_category_descr(ci_request_t *req, char *buf, int len, const char *param);

/* Most bytes that "%UU" writes, terminator included. */
#define FORMAT_URL_MAX 512

#ifdef __cplusplus
}

/* A text in a caller's buffer of `size` bytes (size > 0). */
class header_text {
public:
    header_text(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
    /* Our own literal text, copied as it is (cut to fit). */
    header_text &raw(std::string_view s);
    /* Outside text: control bytes become %XX; an escape that does not fit is left out whole. */
    header_text &add(std::string_view s);
    /* Text for HTML: & < > " ' become entities, each written whole or not at all;
     *taken (when given) is the number of bytes of s that were written. */
    header_text &html(std::string_view s, size_t *taken = nullptr);
    header_text &number(long long n);
    size_t length() const { return len_; }
    bool cut() const { return full_; }
    const char *c_str() const { return buf_; }

private:
    char *buf_;
    size_t size_;
    size_t len_ = 0;
    bool full_ = false; /* something was cut: later text is dropped too */
};

/* Expands a c-icap format text with the service's codes into buf; the length of what it produced. */
size_t expand_format(ci_request_t *req, const char *format, char *buf, size_t size);
#endif

#endif
