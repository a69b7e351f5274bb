// url_rewrite_request.cc - turns a new URL into a new request line and Host header.
#include "url_rewrite.h"

#include <c_icap/header.h>
#include <c_icap/simple_api.h>

#include <memory>
#include <strings.h>

namespace url_rewrite {
namespace {

struct headers_destroy {
    void operator()(ci_headers_list_t *h) const { ci_headers_destroy(h); }
};
using headers_list = std::unique_ptr<ci_headers_list_t, headers_destroy>;

}  // namespace

bool has_control_bytes(std::string_view url) {
    for (const char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f)
            return true;
    }
    return false;
}

split_result split_new_url(std::string_view url, url_parts &parts) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return split_result::no_path;
    const std::size_t authority = scheme_end + 3;
    const std::size_t slash = url.find('/', authority);
    if (slash == std::string_view::npos)
        return split_result::no_path;

    std::string_view host = url.substr(authority, slash - authority);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (host.empty() || host.front() == ':' || host.size() > host_max)
        return split_result::bad_host;
    parts.host = host;
    parts.path = url.substr(slash);
    return split_result::ok;
}

bool build_request_line(std::string_view old_line, std::string_view target, std::string &line) {
    const std::size_t method_end = std::min(old_line.find(' '), old_line.size());
    line.assign(old_line.substr(0, method_end));
    line.push_back(' ');

    std::size_t pos = old_line.find_first_not_of(' ', method_end);
    if (pos == std::string_view::npos)
        return false;
    // The old target may hold blanks, as the service reads it: it ends at the blanks before
    // the last word of the form "H???/" (the version).
    std::size_t target_end = std::string_view::npos;
    for (std::size_t end = old_line.size(); end > pos;) {
        const std::size_t blank = old_line.rfind(' ', end - 1);
        if (blank == std::string_view::npos || blank < pos)
            break;
        const std::string_view word = old_line.substr(blank + 1, end - blank - 1);
        if (word.size() >= 5 && word[0] == 'H' && word[4] == '/') {
            target_end = old_line.find_last_not_of(' ', blank) + 1;
            break;
        }
        end = blank;
    }
    if (target_end == std::string_view::npos)
        return false;

    const std::string_view version = old_line.substr(target_end);
    if (line.size() + target.size() >= request_line_target_end_max)
        return false;
    line.append(target);
    // The version is kept whole or the line is refused: a cut version is no request line.
    if (line.size() + version.size() > request_line_max)
        return false;
    line.append(version);
    log_above(4, "New Request Line %s\n", log_text(line).text);
    return true;
}

int url_rewrite_set_url(ci_request_t *req, const std::string &new_url, int url_from_host) {
    const char *old_line = ci_http_request(req);
    ci_headers_list_t *current = ci_http_request_headers(req);
    if (!old_line || !current)
        return 0;

    url_parts parts;
    switch (split_new_url(new_url, parts)) {
    case split_result::ok: break;
    case split_result::no_path:
        log_above(0, "Failed to extract path info and host info for : '%s'\n", log_text(old_line).text);
        return 0;
    case split_result::bad_host:
        log_above(0, "url_rewrite: empty or too long host in the rewritten url for : '%s'\n", log_text(old_line).text);
        return 0;
    }
    const std::string host_line = "Host: " + std::string(parts.host);
    const std::string_view target = url_from_host == 1 ? parts.path : std::string_view(new_url);

    std::string line;
    if (!build_request_line(old_line, target, line)) {
        log_above(0, "Failed to build new request line for : '%s'\n", log_text(old_line).text);
        return 0;
    }

    // Copy everything first: resetting the request frees the text of its current lines.
    headers_list fresh(ci_headers_create());
    if (!fresh || !ci_headers_add(fresh.get(), line.c_str()) || !ci_headers_add(fresh.get(), host_line.c_str()))
        return 0;
    for (int i = 1; i < current->used; ++i) {
        const char *header = current->headers[i];
        if (strncasecmp(header, "Host:", 5) == 0)
            continue;
        if (!ci_headers_add(fresh.get(), header))
            return 0;
    }

    ci_http_request_reset_headers(req);
    for (int i = 0; i < fresh->used; ++i)
        ci_http_request_add_header(req, fresh->headers[i]);
    return 1;
}

}  // namespace url_rewrite
