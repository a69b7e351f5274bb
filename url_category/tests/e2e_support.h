// e2e_support.h - what the end-to-end tests of the service share: the REQMOD of a plain GET
// as a proxy sends it for a bodiless request (preview 0, 204 allowed).
#ifndef URL_CATEGORY_TESTS_E2E_SUPPORT_H
#define URL_CATEGORY_TESTS_E2E_SUPPORT_H

#include "testkit.h"

#include <string>
#include <utility>
#include <vector>

namespace e2e {

// "GET URL HTTP/1.1" with the Host header of the URL's host, and extra ICAP headers.
inline testkit::Reqmod get(const std::string &url, std::vector<std::string> icap_headers = {})
{
    const size_t host_at = url.find("://") + 3;
    const std::string host = url.substr(host_at, url.find_first_of("/:?", host_at) - host_at);
    testkit::Reqmod q;
    q.http_head = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n";
    q.preview = 0;
    q.allow = "204";
    q.icap_headers = std::move(icap_headers);
    return q;
}

}  // namespace e2e

#endif
