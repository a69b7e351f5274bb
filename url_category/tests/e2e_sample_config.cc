// e2e_sample_config.cc - the sample configuration as `./dev run` starts it: conf/run-server
// on a free port with a run folder of the test's own.  The URLs its text names pass and get
// the block page, the sample categories are blocked, and "icap_access deny all" turns away
// clients other than 127.0.0.1.
#include "testkit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using testkit::ClientResult;

// conf/run-server in its own process group; it execs c-icap in the foreground.
class SampleServer {
public:
    SampleServer() : dir_(testkit::make_temp_dir("e2e-sample")), port_(testkit::free_port()) {}
    ~SampleServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait_exit(10000);
            ::kill(-pid_, SIGKILL);
            wait_exit(3000);
        }
        testkit::remove_tree(dir_);
    }

    bool start()
    {
        std::vector<std::string> env = {"PORT=" + std::to_string(port_), "RUN=" + dir_ + "/run",
                                        "LIB=" BUILD_DIR "/lib"};
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "PORT=", 5) && std::strncmp(*e, "RUN=", 4) && std::strncmp(*e, "LIB=", 4))
                env.emplace_back(*e);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string script = SOURCE_DIR "/conf/run-server", root = SOURCE_DIR;
        char *argv[] = {script.data(), root.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawn(&pid_, script.c_str(), &fa, &attr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        // Ready when echo answers OPTIONS.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            if (options_from("127.0.0.1").rfind("ICAP/1.0 200", 0) == 0)
                return true;
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The status line c-icap answers an OPTIONS request from this local address with.
    std::string options_from(const char *source) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return "";
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &a.sin_addr);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string status;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            const std::string probe = "OPTIONS icap://127.0.0.1:" + std::to_string(port_) +
                                      "/echo ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: null-body=0\r\n\r\n";
            ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                status.assign(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return status.substr(0, status.find("\r\n"));
    }

    int port() const { return port_; }
    std::string out() const { return testkit::read_file(out_path()); }
    std::string server_log() const { return testkit::read_file(dir_ + "/run/server.log"); }
    std::string access_log() const { return testkit::read_file(dir_ + "/run/access.log"); }
    // Polls the access log until it holds the text, at most 3 s.
    bool access_log_has(const std::string &text) const
    {
        for (int i = 0; i < 150; ++i) {
            if (access_log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string out_path() const { return dir_ + "/out.txt"; }
    void wait_exit(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string dir_;
    int port_;
    pid_t pid_ = -1;
};

TEST(SampleConfiguration, ShowsTheFilterAtWork)
{
    SampleServer srv;
    ASSERT_TRUE(srv.start()) << srv.out();

    // The text names one URL that passes and one that gets the page.
    const std::string text = srv.out();
    const std::string tried = "c-icap-client -i 127.0.0.1 -p " + std::to_string(srv.port()) + " -s url_category -req ";
    std::vector<std::pair<std::string, std::string>> named;  // URL, what the text says of it
    for (size_t at = text.find(tried); at != std::string::npos; at = text.find(tried, at + 1)) {
        const std::string line = text.substr(at + tried.size(), text.find('\n', at) - at - tried.size());
        const size_t url_end = line.find(' ');
        const size_t said = line.find("# ");
        if (url_end != std::string::npos && said != std::string::npos && line.compare(url_end, 3, " -v") == 0 &&
            line.find_first_not_of(' ', url_end + 3) == said)
            named.emplace_back(line.substr(0, url_end), line.substr(said + 2));
    }
    ASSERT_EQ(named.size(), 2u) << text;
    EXPECT_EQ(named[0].second, "passes: 204");
    EXPECT_EQ(named[1].second, "Gambling: the block page");

    ClientResult r = testkit::run_icap_client(srv.port(), "url_category", {"-req", named[0].first});
    EXPECT_EQ(r.icap_status, 204) << named[0].first;
    EXPECT_EQ(r.icap_header("X-Attribute"), "ALL");
    r = testkit::run_icap_client(srv.port(), "url_category", {"-req", named[1].first});
    EXPECT_EQ(r.icap_status, 200) << named[1].first;
    ASSERT_FALSE(r.response_headers.empty());
    EXPECT_EQ(r.response_headers[0], "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(r.icap_header("X-Response-Desc"), "URL category 2 is BLOCKED");

    // Adult, Malware and the custom category are blocked too; the rest matches ALL.
    const struct {
        const char *url;
        const char *database;  // "" when the request passes
    } cases[] = {
        {"http://adult.example/", "1"},    {"http://www.malware.example/x", "3"},
        {"http://blocked.example/", "c7"},  // News, which passes, and the custom category 7
        {"http://news.example/", ""},      {"http://www.example.com/social/page", ""},
    };
    for (const auto &c : cases) {
        r = testkit::run_icap_client(srv.port(), "url_category", {"-req", c.url});
        if (!c.database[0]) {
            EXPECT_EQ(r.icap_status, 204) << c.url;
            EXPECT_EQ(r.icap_header("X-Attribute"), "ALL") << c.url;
            continue;
        }
        EXPECT_EQ(r.icap_status, 200) << c.url;
        EXPECT_EQ(r.icap_header("X-Response-Info"), "BLOCKED") << c.url;
        EXPECT_EQ(r.response_headers.empty() ? "" : r.response_headers[0], "HTTP/1.0 403 Forbidden") << c.url;
        EXPECT_NE(r.body.find(std::string("Blocked category: ") + c.database + "<"), std::string::npos) << r.body;
    }

    // The access log names the database that decided a block, and every database that hit.
    for (const char *line : {" action=BLOCKED category=2 matched=-\n", " action=BLOCKED category=1 matched=-\n",
                             " action=BLOCKED category=c7 matched=-\n", " action=- category=- matched=ALL\n"})
        EXPECT_TRUE(srv.access_log_has(line)) << line << srv.access_log();

    // "icap_access deny all" works: the acl is defined, another local address is refused.
    EXPECT_EQ(srv.options_from("127.0.0.2"), "ICAP/1.0 403 Forbidden");
    EXPECT_EQ((srv.out() + srv.server_log()).find("The acl spec all does not exists!"), std::string::npos) << srv.out();
}

}  // namespace
