// e2e_support.h - what the end-to-end tests of the service share: the REQMOD of a plain GET
// as a proxy sends it for a bodiless request (preview 0, 204 allowed), the check of an
// answer under "match" actions, and a folder for the test's files.
#ifndef URL_CATEGORY_TESTS_E2E_SUPPORT_H
#define URL_CATEGORY_TESTS_E2E_SUPPORT_H

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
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

// Both logs of the server: c-icap writes the refusal of a configuration to its standard
// output only.
inline std::string logs(const testkit::IcapServer &srv) { return srv.stdout_log() + srv.server_log(); }

// c-icap must refuse to start, and say why.
inline void expect_refused(testkit::IcapServer &srv, const std::string &message, const std::string &what)
{
    EXPECT_FALSE(srv.start(5000)) << what;
    EXPECT_TRUE(srv.exited()) << what;
    EXPECT_NE(logs(srv).find(message), std::string::npos) << what << "\nwants: " << message << "\ngot:\n"
                                                          << logs(srv).substr(0, 3000);
}

// Whether the server's main process has ended (gone, or a zombie not yet reaped).
inline bool ended(const testkit::IcapServer &srv)
{
    const std::string stat = testkit::read_file("/proc/" + std::to_string(srv.pid()) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

// After a reconfigure that c-icap cannot take, the server ends (bounded wait) and says why.
inline void expect_reconfigure_refused(testkit::IcapServer &srv, const std::string &message)
{
    ASSERT_TRUE(srv.command("reconfigure"));
    for (int i = 0; i < 200 && !ended(srv); ++i)
        usleep(50 * 1000);
    EXPECT_TRUE(ended(srv)) << logs(srv).substr(0, 3000);
    EXPECT_NE(logs(srv).find(message), std::string::npos) << "wants: " << message << "\ngot:\n"
                                                          << logs(srv).substr(0, 3000);
    EXPECT_NE(logs(srv).find("Error while reconfiguring, exiting!"), std::string::npos);
}

// How often `what` stands in `text`.
inline size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The child processes of the server, read from /proc.
inline std::set<std::string> children_of(pid_t pid)
{
    std::set<std::string> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::string child;
    while (in >> child)
        out.insert(child);
    return out;
}

// Gives the server's folders to nobody (uid and gid 65534), for a configuration with
// "User nobody": c-icap writes its logs and command socket as that user after the start.
inline void for_nobody(const testkit::IcapServer &srv)
{
    ASSERT_EQ(chmod(srv.dir().c_str(), 0755), 0);
    for (const char *sub : {"run", "log"}) {
        mkdir(srv.path(sub).c_str(), 0755);
        ASSERT_EQ(chown(srv.path(sub).c_str(), 65534, 65534), 0);
    }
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
