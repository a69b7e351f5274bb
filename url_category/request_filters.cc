// request_filters.cc - the request filters that edit HTTP headers when a default
// action applies, and the registry "srv_url_category::req_filters" that holds them.
//
// Filter lists are built while the configuration is read and then walked by every
// worker thread at once.  c-icap's list iterator keeps its cursor inside the list,
// so the walk here follows the items itself and writes nothing into the list.
#include "request_filters.h"
#include "format_codes.h"
#include "service_log.h"

#include <c_icap/header.h>
#include <c_icap/registry.h>
#include <c_icap/simple_api.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

int filters_registry_id = -1;

const header_filter_data *value_data(const request_filter_entry *e)
{
    return static_cast<const header_filter_data *>(e->data);
}

// Removes every line of the header; non-zero when there was one.
int remove_all(ci_headers_list_t *headers, const char *name)
{
    int removed = 0;
    while (ci_headers_remove(headers, name))
        removed = 1;
    return removed;
}

// The header line "Name: value" that a filter adds, built in a buffer of Size bytes.
template <size_t Size>
struct filter_line {
    char buf[Size];
    header_text text{buf, Size};

    filter_line() = default;
    filter_line(const filter_line &) = delete;  // text points into buf
    filter_line &operator=(const filter_line &) = delete;

    // "Name: "; false when it leaves no room in the buffer.
    bool start(const char *name)
    {
        if (std::strlen(name) + 2 > Size - 1)
            return false;
        text.raw(name).raw(": ");
        return true;
    }

    // Appends the expansion of the value format; false when it produced nothing.
    bool add_value(ci_request_t *req, const char *format)
    {
        const size_t used = text.length();
        return expand_format(req, format, buf + used, Size - used) > 0;
    }
};

// Adds the filter's line "Name: value" to headers, after removing the header's old lines
// when `replace`; 0 when the name leaves no room for a value.
int put_value_line(ci_request_t *req, ci_headers_list_t *headers, const header_filter_data *d, bool replace)
{
    filter_line<FILTER_LINE_SIZE> line;
    if (!line.start(d->header))
        return 0;
    if (replace)
        remove_all(headers, d->header);
    if (line.add_value(req, d->value_format))
        ci_headers_add(headers, line.buf);
    return 1;
}

int http_header_add_if_none_evaluate(request_filter_entry *entry, ci_request_t *req)
{
    const header_filter_data *d = value_data(entry);
    ci_headers_list_t *headers = ci_http_request_headers(req);
    if (headers == nullptr || ci_headers_search(headers, d->header) != nullptr)
        return 0;
    return put_value_line(req, headers, d, false);
}

// Collects the values of every line of one header, joined by ", ".
struct list_values {
    const char *name;
    header_text *line;
    bool any;
};

void collect_value(void *data, const char *name, const char *value)
{
    auto *lv = static_cast<list_values *>(data);
    if (name == nullptr || value == nullptr || strcasecmp(name, lv->name) != 0 || value[0] == '\0')
        return;
    if (lv->any)
        lv->line->raw(", ");
    lv->line->add(value);
    lv->any = true;
}

int http_header_list_add_evaluate(request_filter_entry *entry, ci_request_t *req)
{
    const header_filter_data *d = value_data(entry);
    ci_headers_list_t *headers = ci_http_request_headers(req);
    if (headers == nullptr)
        return 0;
    filter_line<FILTER_LIST_LINE_SIZE> line;
    if (!line.start(d->header))
        return 0;
    list_values lv{d->header, &line.text, false};
    ci_headers_iterate(headers, &lv, collect_value);
    if (lv.any)
        line.text.raw(", ");
    // The old values and the separator must fit whole.
    if (line.text.cut())
        return 0;
    if (line.add_value(req, d->value_format)) {
        remove_all(headers, d->header);
        ci_headers_add(headers, line.buf);
    }
    return 1;
}

int http_header_remove_evaluate(request_filter_entry *entry, ci_request_t *req)
{
    ci_headers_list_t *headers = ci_http_request_headers(req);
    if (headers == nullptr)
        return 0;
    return remove_all(headers, static_cast<const char *>(entry->data));
}

int http_header_replace_evaluate(request_filter_entry *entry, ci_request_t *req)
{
    const header_filter_data *d = value_data(entry);
    ci_headers_list_t *headers = ci_http_response_headers(req);
    if (headers == nullptr)
        headers = ci_http_request_headers(req);
    return headers != nullptr ? put_value_line(req, headers, d, true) : 0;
}

void *header_value_cfg(const char **argv)
{
    if (argv == nullptr || argv[0] == nullptr || argv[1] == nullptr || argv[2] == nullptr)
        return nullptr;
    auto *d = static_cast<header_filter_data *>(std::malloc(sizeof(header_filter_data)));
    if (d == nullptr)
        return nullptr;
    d->header = strdup(argv[1]);
    d->value_format = strdup(argv[2]);
    if (d->header == nullptr || d->value_format == nullptr) {
        std::free(d->header);
        std::free(d->value_format);
        std::free(d);
        return nullptr;
    }
    return d;
}

void header_value_release(void *data)
{
    auto *d = static_cast<header_filter_data *>(data);
    if (d == nullptr)
        return;
    std::free(d->header);
    std::free(d->value_format);
    std::free(d);
}

void *header_name_cfg(const char **argv)
{
    if (argv == nullptr || argv[0] == nullptr || argv[1] == nullptr)
        return nullptr;
    return strdup(argv[1]);
}

void header_name_release(void *data) { std::free(data); }

const request_filter filters[] = {
    {"HttpHeaderAddIfNone", http_header_add_if_none_evaluate, header_value_cfg, header_value_release},
    {"HttpHeaderListAdd", http_header_list_add_evaluate, header_value_cfg, header_value_release},
    {"HttpHeaderRemove", http_header_remove_evaluate, header_name_cfg, header_name_release},
    {"HttpHeaderReplace", http_header_replace_evaluate, header_value_cfg, header_value_release},
};

struct apply_state {
    ci_request_t *req;
    int stop;
    int changed;
};

// One entry of the walk; non-zero ends it.
int request_filter_apply(apply_state *state, const request_filter_entry *entry)
{
    if (entry == nullptr || entry->filter == nullptr || entry->filter->evaluate == nullptr)
        return 0;
    int r = entry->filter->evaluate(const_cast<request_filter_entry *>(entry), state->req);
    if (r < 0) {
        state->stop = 1;
        return 1;
    }
    if (r > 0)
        state->changed = 1;
    return 0;
}

}  // namespace

extern "C" {

int request_filters_init(void)
{
    filters_registry_id = ci_registry_create(URL_CATEGORY_FILTERS_REGISTRY);
    for (const request_filter &f : filters)
        ci_registry_add_item(URL_CATEGORY_FILTERS_REGISTRY, f.name, &f);
    return 1;
}

int request_filter_add(ci_list_t **list, const char **argv)
{
    if (list == nullptr || argv == nullptr || argv[0] == nullptr)
        return 0;
    auto *filter = static_cast<const request_filter *>(ci_registry_id_get_item(filters_registry_id, argv[0]));
    if (filter == nullptr)
        return 0;
    log_above(7, "Request filter %s matched configure it\n", argv[0]);
    void *data = filter->configure(argv);
    if (data == nullptr) {
        log_above(0, "ERROR: wrong arguments after: %s\n", argv[0]);
        return 0;
    }
    if (*list == nullptr)
        *list = ci_list_create(1024, sizeof(request_filter_entry));
    const request_filter_entry entry{filter, data};
    if (*list == nullptr || ci_list_push_back(*list, &entry) == nullptr) {
        filter->release(data);
        return 0;
    }
    return 1;
}

int request_filters_apply(ci_request_t *req, ci_list_t *list)
{
    if (list == nullptr)
        return 0;
    apply_state state{req, 0, 0};
    for (const ci_list_item_t *it = list->items; it != nullptr; it = it->next) {
        if (request_filter_apply(&state, static_cast<const request_filter_entry *>(it->item)))
            break;
    }
    return state.changed ? ACTION_HEADERS_CHANGED : 0;
}

void request_filters_free(ci_list_t *list)
{
    if (list == nullptr)
        return;
    request_filter_entry entry;
    while (ci_list_pop(list, &entry) != nullptr) {
        if (entry.filter != nullptr && entry.filter->release != nullptr)
            entry.filter->release(entry.data);
    }
    ci_list_destroy(list);
}

}  // extern "C"
