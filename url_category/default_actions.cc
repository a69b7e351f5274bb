// default_actions.cc - what each hit of a pass, block or match action does besides its
// status bits: extra X-headers, request filters, the counters, and for a block the
// 403 answer with the page built from the template "DENY".
//
// One global set of records (the DefaultAction directive) and one set per profile;
// a profile's record of a type replaces the global one of that type whole.
#include "default_actions.h"
#include "action_types.h"
#include "body_store.h"
#include "format_codes.h"
#include "service_log.h"
#include "request_filters.h"
#include "service.h"

#include <c_icap/body.h>
#include <c_icap/simple_api.h>
#include <c_icap/stats.h>
#include <c_icap/txtTemplate.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t XHEADER_VECTOR_SIZE = 4096;
constexpr size_t TEXT_SIZE = 1024;
constexpr const char *TEMPLATE_SET = "srv_url_category";
constexpr const char *TEMPLATE_NAME = "DENY";

default_action *default_action_new()
{
    auto *da = static_cast<default_action *>(std::calloc(1, sizeof(default_action)));
    if (da != nullptr) {
        da->default_xheaders = 1;
        da->error_page = 1;
    }
    return da;
}

default_action *record_for(const url_category_data *d, int type)
{
    if (d != nullptr && d->selected_profile != nullptr && d->selected_profile->default_actions[type] != nullptr)
        return d->selected_profile->default_actions[type];
    return global_default_actions[type];
}

void add_xheaders(ci_request_t *req, const default_action *da)
{
    if (da->xheaders == nullptr)
        return;
    for (int i = 0; i < da->xheaders->count; ++i) {
        const auto *format = static_cast<const char *>(da->xheaders->items[i]);
        if (format == nullptr)
            break;
        char line[TEXT_SIZE];
        if (expand_format(req, format, line, sizeof line) > 0)
            ci_icap_add_xheader(req, line);
    }
}

// c-icap 0.5.10 answers a template it cannot load with its own text naming the
// template's path on the server; that text is not for the user.
bool template_missing(const ci_membuf_t *page)
{
    static const char missing[] = "ERROR: Unable to find specified template";
    if ((page->flags & CI_MEMBUF_HAS_EOF) == 0)
        return true;
    return page->endpos >= static_cast<int>(sizeof missing - 1) &&
           std::memcmp(page->buf, missing, sizeof missing - 1) == 0;
}

// c-icap 0.5.10 counts the terminators of the built text in the page's length: only the
// text goes out.
void drop_trailing_nuls(ci_membuf_t *page)
{
    int len = ci_membuf_size(page);
    while (len > 0 && page->buf[len - 1] == '\0')
        --len;
    if (len != ci_membuf_size(page))
        ci_membuf_truncate(page, len);
}

// The 403 answer carries the page's length: without one a proxy cannot tell where the page
// ends (squid 5.7 cuts it).
void build_block_page(ci_request_t *req, url_category_data *d)
{
    ci_http_response_create(req, 1, 1);
    ci_http_response_add_header(req, "HTTP/1.0 403 Forbidden");
    ci_http_response_add_header(req, "Server: C-ICAP");
    ci_http_response_add_header(req, "Content-Type: text/html");
    ci_http_response_add_header(req, "Connection: close");

    ci_membuf_t *page = ci_txt_template_build_content(req, TEMPLATE_SET, TEMPLATE_NAME, page_format_table);
    if (page != nullptr && template_missing(page)) {
        log_above(0, "srv_url_category: the template %s of the set %s cannot be built\n", TEMPLATE_NAME, TEMPLATE_SET);
        ci_membuf_free(page);
        page = nullptr;
    }
    if (page != nullptr)
        drop_trailing_nuls(page);
    const char *lang = page != nullptr ? static_cast<const char *>(ci_membuf_attr_get(page, "lang")) : nullptr;
    char line[TEXT_SIZE];
    header_text(line, sizeof line).raw("Content-Language: ").add(lang != nullptr && lang[0] != '\0' ? lang : "en");
    ci_http_response_add_header(req, line);
    header_text(line, sizeof line).raw("Content-Length: ").number(page != nullptr ? ci_membuf_size(page) : 0);
    ci_http_response_add_header(req, line);
    if (d != nullptr)
        body_data_init(&d->body, BODY_ERROR_PAGE, 0, page);
    else if (page != nullptr)
        ci_membuf_free(page);
}

void count(int type)
{
    if (url_category_stats[type] >= 0)
        ci_stat_uint64_inc(url_category_stats[type], 1);
}

}  // namespace

extern "C" {

struct default_action *global_default_actions[ACTION_TYPES] = {nullptr, nullptr, nullptr};

int cfg_default_action(const char * /*directive*/, const char **argv, void *setdata)
{
    if (argv == nullptr || argv[0] == nullptr || argv[1] == nullptr || setdata == nullptr)
        return 0;
    // The type word exactly as written (action_types.h).
    const int type = action_type_named(argv[0], ACTION_WORD_EXACT);
    if (type < 0) {
        log_above(0, "ERROR: wrong action: %s\n", argv[0]);
        return 0;
    }
    auto **set = static_cast<default_action **>(setdata);
    if (set[type] == nullptr && (set[type] = default_action_new()) == nullptr)
        return 0;
    default_action *da = set[type];
    const char *option = argv[1];

    if (strcasecmp(option, "NoDefaultXHeaders") == 0) {
        da->default_xheaders = 0;
        return 1;
    }
    if (strcasecmp(option, "NoErrorPage") == 0) {
        da->error_page = 0;
        return 1;
    }
    if (strcasecmp(option, "AddXHeader") == 0) {
        if (argv[2] == nullptr) {
            log_above(0, "ERROR: missing argument after: %s\n", option);
            return 0;
        }
        if (da->xheaders == nullptr && (da->xheaders = ci_vector_create(XHEADER_VECTOR_SIZE)) == nullptr)
            return 0;
        ci_vector_add(da->xheaders, argv[2], std::strlen(argv[2]) + 1);
        return 1;
    }
    if (request_filter_add(&da->request_filters, argv + 1))
        return 1;
    log_above(0, "ERROR: wrong argument: %s\n", option);
    return 0;
}

int apply_default_action(ci_request_t *req, int type)
{
    if (type < 0 || type >= ACTION_TYPES)
        return 0;
    url_category_data *d = request_record(req);
    default_action *da = record_for(d, type);
    int result = 0;
    if (da != nullptr) {
        add_xheaders(req, da);
        result = request_filters_apply(req, da->request_filters);
    }
    if (d != nullptr)
        d->default_action_used = da;

    count(type);
    if (type == ACTION_TYPE_BLOCK) {
        log_above(8, "srv_url_category: Oh!!! we are going to deny this site.....\n");
        if (da == nullptr || da->error_page) {
            build_block_page(req, d);
            result |= ACTION_BLOCKED;
        }
    }
    return result;
}

void default_action_release(struct default_action *da)
{
    if (da == nullptr)
        return;
    if (da->xheaders != nullptr)
        ci_vector_destroy(da->xheaders);
    request_filters_free(da->request_filters);
    std::free(da);
}

}  // extern "C"
