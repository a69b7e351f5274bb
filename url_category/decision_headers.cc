// decision_headers.cc - tells the ICAP client and c-icap's log what the service
// decided for a request: X-headers (unless the default action applied last turns
// them off) and the request attributes that a LogFormat can show.
#include "decision_headers.h"
#include "format_codes.h"
#include "log_text.h"
#include "service_log.h"
#include "service.h"

#include <c_icap/simple_api.h>

namespace {

// Each text is cut by header_text to fit this buffer, so at most 1,023 bytes plus the terminator.
constexpr size_t TEXT_SIZE = 1024;

// header_text has already written control bytes as %XX, so a CR or LF from outside cannot split
// the X-header line.
void xheader(ci_request_t *req, const header_text &t) { ci_icap_add_xheader(req, t.c_str()); }

}  // namespace

extern "C" void add_decision_headers(ci_request_t *req)
{
    const url_category_data *d = request_record(req);
    // A request with no record gets no headers and no attributes.
    if (d == nullptr)
        return;
    // X-headers go out when no default action was applied, or when the last one applied has not
    // turned them off with NoDefaultXHeaders.
    const bool xh = d->default_action_used == nullptr || d->default_action_used->default_xheaders != 0;
    char buf[TEXT_SIZE];

    if (xh && d->selected_profile != nullptr)
        xheader(req, header_text(buf, sizeof buf).raw("X-ICAP-Profile: ").add(d->selected_profile->name));

    const char *matched = d->matched.matched_categories;
    // An empty list means nothing matched: no attribute and no header are added.
    if (matched[0] != '\0') {
        ci_request_set_str_attribute(req, "url_category:matched_cat",
                                     header_text(buf, sizeof buf).add(matched).c_str());
        if (xh)
            xheader(req, header_text(buf, sizeof buf).raw("X-Attribute: ").add(matched));
    }
    if (xh && d->matched.matched_length != 0)
        xheader(req, header_text(buf, sizeof buf).raw("X-Attribute-Prefix: ").number(d->matched.matched_length));

    // Without an applied action there is no action title or action category to report.
    if (d->applied_action == nullptr)
        return;
    const char *title = d->applied_action->title;
    ci_request_set_str_attribute(req, "url_category:action", header_text(buf, sizeof buf).add(title).c_str());
    if (xh)
        xheader(req, header_text(buf, sizeof buf).raw("X-Response-Info: ").add(title));

    // Only a hit that recorded the database behind the action gets the action category.
    if (d->action_db_name[0] == '\0')
        return;
    const char *sub = d->matched.subcategory;
    const char *url = d->http_info.url_key != nullptr ? d->http_info.url_key : "";
    header_text cat(buf, sizeof buf);
    cat.add(d->action_db_name);
    if (sub[0] != '\0') {
        cat.raw("{").add(sub).raw("}");
        log_above(4, "srv_url_category: %s: %s{%s}, http url: %s\n", title, d->action_db_name, sub, log_text(url).text);
    } else {
        log_above(4, "srv_url_category: %s: %s, http url: %s\n", title, d->action_db_name, log_text(url).text);
    }
    ci_request_set_str_attribute(req, "url_category:action_cat", cat.c_str());
    if (xh) {
        // cat's text is still in buf and is read while this header is built, so the header needs a
        // buffer of its own.
        char line[TEXT_SIZE];
        xheader(req, header_text(line, sizeof line)
                         .raw("X-Response-Desc: URL category ")
                         .add(cat.c_str())
                         .raw(" is ")
                         .add(title));
    }
}
