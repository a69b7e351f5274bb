// format_codes.cc - the format codes that show what the service found for a request
// (its URL, Host, matched databases and the database that made pass or block apply)
// in X-header texts, request-filter values and the block page.
//
// c-icap moves its output cursor by what a format function returns, so each
// function returns the bytes it really wrote: a cut text never lets unwritten
// bytes of the buffer into a header or the page.
#include "format_codes.h"
#include "service.h"
#include "text_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char *protocol_name(int protocol)
{
    switch (protocol) {
    case PROTO_HTTP: return "http";
    case PROTO_HTTPS: return "https";
    case PROTO_FTP: return "ftp";
    default: return "";
    }
}

const char *html_entity(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
    }
}

// The sub-category in braces, when the last hit recorded one.
void add_subcategory(header_text &t, const url_category_data *d)
{
    if (d->matched.subcategory[0] != '\0')
        t.raw("{").add(d->matched.subcategory).raw("}");
}

// Common frame of the format functions: a usable buffer and the request's record.
template <typename Fill>
int format_with(ci_request_t *req, char *buf, int len, Fill fill)
{
    if (buf == nullptr || len <= 0)
        return 0;
    header_text t(buf, static_cast<size_t>(len));
    if (const url_category_data *d = request_record(req))
        fill(t, d);
    return static_cast<int>(t.length());
}

using format_fn = int (*)(ci_request_t *, char *, int, const char *);

// Most bytes of one code's text on the page before escaping (the longest texts are the
// matched databases, at most 1,023 bytes, and a configured description).
constexpr int PAGE_TEXT_SIZE = 4096;

// A code on the block page: the code's own text, written for HTML.  When the entities make
// it too long, the code's text is made again as long as what fitted, so that the code's own
// cut (which keeps its %XX escapes whole) decides where it ends.
template <format_fn Format>
int format_for_page(ci_request_t *req, char *buf, int len, const char *param)
{
    if (buf == nullptr || len <= 0)
        return 0;
    char text[PAGE_TEXT_SIZE];
    int limit = std::min(len, PAGE_TEXT_SIZE);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int n = std::max(Format(req, text, limit, param), 0);
        size_t taken = 0;
        header_text t(buf, static_cast<size_t>(len));
        t.html(std::string_view(text, static_cast<size_t>(n)), &taken);
        if (!t.cut() || taken == 0)
            return static_cast<int>(t.length());
        limit = static_cast<int>(taken) + 1;
    }
    buf[0] = '\0';
    return 0;
}

}  // namespace

header_text &header_text::raw(std::string_view s)
{
    if (full_)
        return *this;
    size_t n = std::min(s.size(), size_ - 1 - len_);
    std::memcpy(buf_ + len_, s.data(), n);
    len_ += n;
    buf_[len_] = '\0';
    full_ = n < s.size();
    return *this;
}

header_text &header_text::add(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (full_)
            break;
        if (!is_control(c)) {
            raw(std::string_view(reinterpret_cast<const char *>(&c), 1));
            continue;
        }
        const char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
        if (size_ - 1 - len_ < sizeof esc) {
            full_ = true;
            break;
        }
        raw(std::string_view(esc, sizeof esc));
    }
    return *this;
}

header_text &header_text::html(std::string_view s, size_t *taken)
{
    size_t done = 0;
    for (char c : s) {
        if (full_)
            break;
        const char *entity = html_entity(c);
        const std::string_view e = entity != nullptr ? std::string_view(entity) : std::string_view(&c, 1);
        if (size_ - 1 - len_ < e.size()) {
            full_ = true;
            break;
        }
        raw(e);
        ++done;
    }
    if (taken != nullptr)
        *taken = done;
    return *this;
}

header_text &header_text::number(long long n)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", n);
    return raw(digits);
}

size_t expand_format(ci_request_t *req, const char *format, char *buf, size_t size)
{
    if (size == 0)
        return 0;
    buf[0] = '\0';
    // c-icap's result counts the terminator and is 1 for an empty text: measure instead.
    ci_format_text(req, format, buf, static_cast<int>(size), service_format_table);
    buf[size - 1] = '\0';
    return std::strlen(buf);
}

extern "C" {

int format_http_url(ci_request_t *req, char *buf, int len, const char * /*param*/)
{
    return format_with(req, buf, std::min(len, FORMAT_URL_MAX), [](header_text &t, const url_category_data *d) {
        t.raw(protocol_name(d->http_info.protocol)).raw("://");
        if (d->http_info.url_key != nullptr)
            t.add(d->http_info.url_key);
    });
}

int format_http_host(ci_request_t *req, char *buf, int len, const char * /*param*/)
{
    return format_with(req, buf, len,
                       [](header_text &t, const url_category_data *d) { t.add(d->http_info.host_header); });
}

int format_matched_categories(ci_request_t *req, char *buf, int len, const char * /*param*/)
{
    return format_with(req, buf, len,
                       [](header_text &t, const url_category_data *d) { t.add(d->matched.matched_categories); });
}

int format_blocked_category(ci_request_t *req, char *buf, int len, const char * /*param*/)
{
    return format_with(req, buf, len, [](header_text &t, const url_category_data *d) {
        t.add(d->action_db_name);
        add_subcategory(t, d);
    });
}

int format_blocked_category_descr(ci_request_t *req, char *buf, int len, const char * /*param*/)
{
    return format_with(req, buf, len, [](header_text &t, const url_category_data *d) {
        const char *text = d->action_db_descr != nullptr ? d->action_db_descr : d->action_db_name;
        t.add(text);
        add_subcategory(t, d);
    });
}

struct ci_fmt_entry service_format_table[] = {
    {"%UU", "The HTTP url", format_http_url},
    {"%UH", "The HTTP host", format_http_host},
    {"%UM", "The matched Categories", format_matched_categories},
    {"%UB", "The blocked category", format_blocked_category},
    {"%UD", "The description of the blocked category", format_blocked_category_descr},
    {nullptr, nullptr, nullptr},
};

struct ci_fmt_entry page_format_table[] = {
    {"%UU", "The HTTP url", format_for_page<format_http_url>},
    {"%UH", "The HTTP host", format_for_page<format_http_host>},
    {"%UM", "The matched Categories", format_for_page<format_matched_categories>},
    {"%UB", "The blocked category", format_for_page<format_blocked_category>},
    {"%UD", "The description of the blocked category", format_for_page<format_blocked_category_descr>},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
