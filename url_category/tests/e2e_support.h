// e2e_support.h - what the end-to-end tests of the service share: the REQMOD of a plain GET
// as a proxy sends it for a bodiless request (preview 0, 204 allowed), the check of an
// answer under "match" actions, and a folder for the test's files.
#ifndef URL_CATEGORY_TESTS_E2E_SUPPORT_H
#define URL_CATEGORY_TESTS_E2E_SUPPORT_H

#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The request line with a Host header, and extra ICAP headers.
inline testkit::Reqmod request(const std::string &line, const std::string &host,
                               std::vector<std::string> icap_headers = {})
{
    testkit::Reqmod q;
    q.http_head = line + "\r\nHost: " + host + "\r\n";
    q.preview = 0;
    q.allow = "204";
    q.icap_headers = std::move(icap_headers);
    return q;
}

// "GET URL HTTP/1.1" with the Host header of the URL's host, and extra ICAP headers.
inline testkit::Reqmod get(const std::string &url, std::vector<std::string> icap_headers = {})
{
    const size_t host_at = url.find("://") + 3;
    const std::string host = url.substr(host_at, url.find_first_of("/:?", host_at) - host_at);
    return request("GET " + url + " HTTP/1.1", host, std::move(icap_headers));
}

// The answer to the request `line` under a profile of "match" actions whose default
// action adds "X-Seen: yes": the databases hit, in X-Attribute; a hit changes the
// request by that header alone, no hit passes it with 204.
inline void expect_match_hits(const testkit::IcapReply &r, const std::string &line, const std::string &hits)
{
    ASSERT_TRUE(r.complete) << line << ": " << r.error;
    EXPECT_EQ(r.header("X-Attribute"), hits) << line;
    if (hits.empty()) {
        EXPECT_EQ(r.status, 204) << line;
        return;
    }
    EXPECT_EQ(r.status, 200) << line;
    EXPECT_EQ(r.http_line(), line) << "the request goes on as it was sent";
    EXPECT_NE(r.http_head.find("X-Seen: yes"), std::string::npos) << r.http_head;
}

// A private temporary folder for the test's lists and files, removed at the end.
struct Folder {
    std::string path;
    explicit Folder(const std::string &prefix = "e2e-files") : path(testkit::make_temp_dir(prefix)) {}
    ~Folder() { testkit::remove_tree(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    // Writes the file and returns its path.
    std::string file(const std::string &name, const std::string &text) const
    {
        testkit::write_file(path + "/" + name, text);
        return path + "/" + name;
    }
};

}  // namespace e2e

#endif
