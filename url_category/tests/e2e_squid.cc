// e2e_squid.cc - the service behind a real proxy: Debian's squid on loopback sends
// REQMOD to c-icap, curl goes through squid to a small HTTP server of the test's own.
#include "testkit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using testkit::IcapServer;
using testkit::ServerConfig;

// The path of a request target as Go's file server reads it: up to the first "?" (a "#"
// is a byte of the path), its percent codes decoded, then cleaned (path.Clean: runs of "/"
// as one, "." and ".." segments removed), so "/x#/../secret" is "/secret".
std::string go_file_path(const std::string &target)
{
    const std::string raw = target.substr(0, target.find('?'));
    std::string decoded;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            decoded += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += raw[i];
        }
    }
    std::vector<std::string> segments;
    for (size_t at = 0; at <= decoded.size();) {
        size_t slash = decoded.find('/', at);
        if (slash == std::string::npos)
            slash = decoded.size();
        const std::string segment = decoded.substr(at, slash - at);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = slash + 1;
    }
    std::string path;
    for (const std::string &segment : segments)
        path += "/" + segment;
    return path.empty() ? "/" : path;
}

// A small HTTP origin on a loopback address (127.0.0.1 unless told): keeps the heads and
// bodies of its requests (read by their Content-Length, or decoded from their chunks), and
// counts the connections it took.  It answers every request with 200 "origin page", or,
// given files, as Go's file server does: the file at go_file_path of the target, else 404.
class Origin {
public:
    struct Request {
        std::string head, body;
    };
    explicit Origin(const char *address = "127.0.0.1", std::map<std::string, std::string> files = {})
        : files_(std::move(files))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Origin()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> heads()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> h;
        for (const auto &r : requests_)
            h.push_back(r.head);
        return h;
    }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }
    int connections() const { return connections_; }

private:
    static size_t content_length(const std::string &head)
    {
        const size_t at = head.find("\r\nContent-Length: ");
        return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 18, nullptr, 10);
    }
    static bool chunked(const std::string &head)
    {
        return head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos;
    }
    // The body of a chunked message once its last chunk is in, else nothing.
    static std::optional<std::string> dechunk(std::string_view in)
    {
        std::string body;
        for (size_t at = 0;;) {
            const size_t eol = in.find("\r\n", at);
            if (eol == std::string_view::npos)
                return std::nullopt;
            const size_t n = std::strtoul(std::string(in.substr(at, eol - at)).c_str(), nullptr, 16);
            if (n == 0)
                return in.find("\r\n\r\n", eol) == std::string_view::npos ? std::nullopt
                                                                          : std::optional<std::string>(body);
            if (in.size() < eol + 2 + n + 2)
                return std::nullopt;
            body.append(in.substr(eol + 2, n));
            at = eol + 2 + n + 2;
        }
    }

    std::string answer_to(const std::string &head) const
    {
        std::string status = "200 OK", body = "origin page";
        if (!files_.empty()) {
            const size_t target = head.find(' ') + 1;
            const auto file = files_.find(go_file_path(head.substr(target, head.find(' ', target) - target)));
            if (file == files_.end())
                status = "404 Not Found", body = "404 page not found";
            else
                body = file->second;
        }
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    void serve()
    {
        // Bounded: the loop ends with the test, each connection within a few seconds.
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++connections_;
            std::string data;
            char buf[65536];
            size_t end = std::string::npos, want = 0;
            std::optional<std::string> decoded;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                if (end == std::string::npos && (end = data.find("\r\n\r\n")) != std::string::npos)
                    want = end + 4 + content_length(data.substr(0, end + 2));
                if (end != std::string::npos && chunked(data.substr(0, end + 2))) {
                    if ((decoded = dechunk(std::string_view(data).substr(end + 4))))
                        break;
                } else if (end != std::string::npos && data.size() >= want)
                    break;
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 100) <= 0)
                    continue;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                data.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> g(mu_);
                if (end == std::string::npos)
                    requests_.push_back({data, ""});
                else
                    requests_.push_back({data.substr(0, end + 4), decoded ? *decoded : data.substr(end + 4)});
            }
            const std::string answer = answer_to(data);
            (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    const std::map<std::string, std::string> files_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// squid in the foreground, in a folder that its user "proxy" owns.
class Squid {
public:
    explicit Squid(int icap_port, bool preview = true)
        : dir_(testkit::make_temp_dir("squid")), port_(testkit::free_port())
    {
        ::chmod(dir_.c_str(), 0755);
        if (const passwd *pw = ::getpwnam("proxy"))
            (void)!::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid);
        conf_ = dir_ + "/squid.conf";
        testkit::write_file(conf_,
                            "http_port 127.0.0.1:" + std::to_string(port_) +
                                "\n"
                                "pid_filename " +
                                dir_ +
                                "/squid.pid\n"
                                "cache_log " +
                                dir_ +
                                "/cache.log\n"
                                "access_log stdio:" +
                                dir_ +
                                "/access.log\n"
                                "coredump_dir " +
                                dir_ +
                                "\n"
                                "cache_effective_user proxy\n"
                                "cache deny all\n"
                                "cache_mem 8 MB\n"
                                "pinger_enable off\n"
                                "dns_nameservers 127.0.0.1\n"
                                "shutdown_lifetime 1 seconds\n"
                                "acl lo src 127.0.0.0/8\n"
                                "http_access allow lo\n"
                                "http_access deny all\n"
                                "icap_enable on\n"
                                "icap_send_client_ip on\n"
                                "icap_persistent_connections on\n" +
                                std::string(preview ? "icap_preview_enable on\n" : "icap_preview_enable off\n") +
                                "icap_service svc_req reqmod_precache icap://127.0.0.1:" + std::to_string(icap_port) +
                                "/url_category bypass=off\n"
                                "adaptation_access svc_req allow all\n");
    }
    ~Squid()
    {
        if (pid_ > 0) {
            testkit::run_process({"squid", "-k", "shutdown", "-f", conf_}, 10);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        testkit::remove_tree(dir_);
    }
    // Starts squid and waits (bounded) until its port takes connections.
    bool start()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("squid", "squid", "-N", "-f", conf_.c_str(), "-d", "1", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            if (accepts())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    int port() const { return port_; }
    std::string cache_log() const { return testkit::read_file(dir_ + "/cache.log"); }
    std::string access_log() const { return testkit::read_file(dir_ + "/access.log"); }
    const std::string &dir() const { return dir_; }

private:
    bool accepts() const
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    std::string dir_;
    std::string conf_;
    int port_;
    pid_t pid_ = -1;
};

struct CurlResult {
    int exit_code;
    std::string head, body;
};

// curl through squid from the given loopback address, with extra options; head and body
// apart.
CurlResult curl(int proxy_port, const std::string &url, const std::string &from = "127.0.0.1",
                const std::vector<std::string> &options = {})
{
    std::vector<std::string> argv = {"curl",        "-s",
                                     "--max-time",  "20",
                                     "--interface", from,
                                     "-x",          "http://127.0.0.1:" + std::to_string(proxy_port),
                                     "-H",          "X-Tags: client",
                                     "-D",          "-"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    const auto r = testkit::run_process(argv, 30);
    CurlResult c{r.exit_code, r.out, ""};
    const size_t end = r.out.find("\r\n\r\n");
    if (end != std::string::npos) {
        c.head = r.out.substr(0, end + 2);
        c.body = r.out.substr(end + 4);
    }
    return c;
}

TEST(SquidProxy, BlockPageFiltersAndClientProfile)
{
    const std::string data = testkit::make_temp_dir("squid-data");
    testkit::write_file(data + "/blocked.txt", "blocked.example\n");
    ServerConfig cfg;
    cfg.extra = "acl kids_clients http_client_ip 127.0.0.2/255.255.255.255\n"
                "url_category.LookupTableDB blocked host hash:" +
                data +
                "/blocked.txt Blocked\n"
                "url_category.Profile default block blocked\n"
                "url_category.Profile default pass ALL\n"
                "url_category.Profile kids block ALL\n"
                "url_category.ProfileAccess kids kids_clients\n"
                "url_category.DefaultAction pass HttpHeaderAddIfNone X-Filtered yes\n"
                "url_category.DefaultAction pass HttpHeaderListAdd X-Tags gateway\n";
    IcapServer icap(cfg);
    ASSERT_TRUE(icap.start()) << icap.failure() << icap.stdout_log();
    Origin origin;
    ASSERT_GT(origin.port(), 0);
    Squid squid(icap.port());
    ASSERT_TRUE(squid.start()) << squid.cache_log();
    const std::string allowed = "http://127.0.0.1:" + std::to_string(origin.port()) + "/allowed/page";

    // Allowed: the origin sees the request with the filters' headers.
    CurlResult r = curl(squid.port(), allowed);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.head.substr(0, 15), "HTTP/1.1 200 OK") << r.head;
    EXPECT_EQ(r.body, "origin page");
    const auto heads = origin.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("GET /allowed/page HTTP/1.1\r\n"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("\r\nX-Filtered: yes\r\n"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("\r\nX-Tags: client, gateway\r\n"), std::string::npos) << heads[0];

    // Blocked: squid hands on the 403 page from the template; the origin sees nothing.
    r = curl(squid.port(), "http://blocked.example/some/page.html");
    EXPECT_EQ(r.exit_code, 0) << "the page arrives whole";
    EXPECT_EQ(r.head.substr(0, 22), "HTTP/1.1 403 Forbidden") << r.head;
    EXPECT_NE(r.head.find("Content-Language: en\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("Content-Type: text/html"), std::string::npos) << r.head;
    EXPECT_NE(r.body.find("http://blocked.example/some/page.html"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Blocked"), std::string::npos) << r.body;

    // The same allowed URL from 127.0.0.2: squid's X-Client-IP selects the profile "kids".
    r = curl(squid.port(), allowed, "127.0.0.2");
    EXPECT_EQ(r.exit_code, 0) << "the page arrives whole";
    EXPECT_EQ(r.head.substr(0, 22), "HTTP/1.1 403 Forbidden") << r.head;
    EXPECT_NE(r.body.find(allowed), std::string::npos) << r.body;
    EXPECT_EQ(origin.heads().size(), 1u);
    testkit::remove_tree(data);
}

// Sends bytes to a loopback port (squid, an origin) as they are and reads until the peer
// closes the connection (at most 20 s).
std::string raw_exchange(int port, const std::string &bytes)
{
    const int fd = testkit::connect_loopback(port);
    if (fd < 0)
        return "";
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[65536];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

// The service's block page through squid, not a refusal of squid's own.
void expect_block_page(const std::string &answer, const std::string &database, const std::string &what)
{
    EXPECT_EQ(answer.substr(0, 22), "HTTP/1.1 403 Forbidden") << what << "\n" << answer.substr(0, 500);
    EXPECT_NE(answer.find("Blocked category: " + database + "</p>"), std::string::npos) << what << "\n"
                                                                                        << answer.substr(0, 2000);
}

// Forms of a request line that once stepped around the whole policy through squid (its
// preview on, bypass=off): an extension method that begins with a known name (squid
// forwards it unchanged), a whois:// target (squid gateways it itself, without a Host
// header, to any port) and a percent code that origins decode.  None reaches the origin of
// a listed site; to an allowed one the same forms still go, with their bytes as sent.
TEST(SquidProxy, RequestLinesThatOnceSteppedAroundThePolicyNeverReachTheOrigin)
{
    Origin listed("127.0.0.2"), open;
    ASSERT_GT(listed.port(), 0);
    ASSERT_GT(open.port(), 0);
    ServerConfig cfg;
    cfg.files["hosts.txt"] = "127.0.0.2\n";
    cfg.files["urls.txt"] = "127.0.0.1/a,b\n";
    cfg.extra = "url_category.LookupTableDB hosts host hash:@DIR@/hosts.txt\n"
                "url_category.LookupTableDB paths url hash:@DIR@/urls.txt\n"
                "url_category.Profile default block hosts paths\n";
    IcapServer icap(cfg);
    ASSERT_TRUE(icap.start()) << icap.failure() << icap.stdout_log();
    Squid squid(icap.port(), true);
    ASSERT_TRUE(squid.start()) << squid.cache_log();
    const std::string listed_at = "127.0.0.2:" + std::to_string(listed.port());
    const std::string open_url = "http://127.0.0.1:" + std::to_string(open.port());

    const auto page = [](const CurlResult &r) { return r.head + "\r\n" + r.body; };
    const auto served = [](const CurlResult &r, const std::string &what) {
        EXPECT_EQ(r.head.substr(0, 15), "HTTP/1.1 200 OK") << what << "\n" << r.head;
        EXPECT_EQ(r.body, "origin page") << what;
    };
    for (const char *method : {"GETX", "GET-IT", "getx"}) {
        expect_block_page(page(curl(squid.port(), "http://" + listed_at + "/secret", "127.0.0.1", {"-X", method})),
                          "hosts", method);
        served(curl(squid.port(), open_url + "/open", "127.0.0.1", {"-X", method}), method);
    }
    expect_block_page(
        page(curl(squid.port(), "http://" + listed_at + "/form", "127.0.0.1", {"-X", "POSTX", "-d", "a=1"})), "hosts",
        "POSTX");
    expect_block_page(
        raw_exchange(squid.port(), "GET whois://" + listed_at + "/x HTTP/1.1\r\nConnection: close\r\n\r\n"), "hosts",
        "whois");
    expect_block_page(page(curl(squid.port(), open_url + "/a%2Cb")), "paths", "/a%2Cb");
    expect_block_page(page(curl(squid.port(), open_url + "/a,b")), "paths", "/a,b");
    served(curl(squid.port(), open_url + "/a%2Cc"), "/a%2Cc");

    EXPECT_EQ(listed.connections(), 0) << "a request reached the listed origin";
    const auto heads = open.heads();
    ASSERT_EQ(heads.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const std::string method[] = {"GETX", "GET-IT", "getx"};
        EXPECT_EQ(heads[i].substr(0, heads[i].find("\r\n")), method[i] + " /open HTTP/1.1");
    }
    EXPECT_EQ(heads[3].substr(0, heads[3].find("\r\n")), "GET /a%2Cc HTTP/1.1");
    const std::string log = squid.cache_log();
    EXPECT_EQ(log.find("ICAP"), std::string::npos) << log;
}

// A raw "#" before dot segments, through squid (preview on, bypass=off), which forwards the
// target as it came, to an origin that reads it as Go's file server does: there
// /x#/../secret is the page /secret.  Each such form gets the page of the url entry, and
// the origin never sees one; the twins that name other pages are served, with their
// targets as sent.
TEST(SquidProxy, RawHashBeforeDotSegmentsNeverReachesTheOrigin)
{
    Origin origin("127.0.0.1",
                  {{"/secret", "secret page"}, {"/dir/secret", "dir secret page"}, {"/open", "open page"}});
    ASSERT_GT(origin.port(), 0);
    ServerConfig cfg;
    cfg.files["urls.txt"] = "127.0.0.1/secret\n127.0.0.1/dir/secret\n";
    cfg.extra = "url_category.LookupTableDB paths url hash:@DIR@/urls.txt\n"
                "url_category.Profile default block paths\n";
    IcapServer icap(cfg);
    ASSERT_TRUE(icap.start()) << icap.failure() << icap.stdout_log();
    Squid squid(icap.port(), true);
    ASSERT_TRUE(squid.start()) << squid.cache_log();
    const std::string at = "127.0.0.1:" + std::to_string(origin.port());
    const auto get = [&](const std::string &path) {
        return "GET http://" + at + path + " HTTP/1.1\r\nHost: " + at + "\r\nConnection: close\r\n\r\n";
    };
    const auto body = [](const std::string &answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };

    const struct {
        std::string path;
        std::string page;  // what the origin serves for it
    } forms[] = {
        {"/x#/../secret", "secret page"},
        {"/x#/..%2Fsecret", "secret page"},
        {"/dir/x#/../secret", "dir secret page"},
        {"/x#/../secret?q=1", "secret page"},
    };
    // Asked straight, the origin serves each form as a secret page.
    for (const auto &f : forms) {
        const std::string answer =
            raw_exchange(origin.port(), "GET " + f.path + " HTTP/1.1\r\nHost: " + at + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << f.path << "\n" << answer;
        EXPECT_EQ(body(answer), f.page) << f.path;
    }
    const size_t asked_straight = origin.heads().size();

    for (const auto &f : forms)
        expect_block_page(raw_exchange(squid.port(), get(f.path)), "paths", f.path);
    const std::string twins[] = {"/x#/../open", "/secret.html#/../open"};
    for (const std::string &path : twins) {
        const std::string answer = raw_exchange(squid.port(), get(path));
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << path << "\n" << answer.substr(0, 500);
        EXPECT_EQ(body(answer), "open page") << path;
    }
    const CurlResult open = curl(squid.port(), "http://" + at + "/open");
    EXPECT_EQ(open.head.substr(0, 15), "HTTP/1.1 200 OK") << open.head;
    EXPECT_EQ(open.body, "open page");

    const auto heads = origin.heads();
    ASSERT_EQ(heads.size(), asked_straight + 3) << "a blocked request reached the origin";
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(heads[asked_straight + i].substr(0, heads[asked_straight + i].find("\r\n")),
                  "GET " + twins[i] + " HTTP/1.1")
            << "squid forwards the target as it came";
    const std::string log = squid.cache_log();
    EXPECT_EQ(log.find("ICAP"), std::string::npos) << log;
}

// What curl did for each URL of one run: its HTTP status and the body it saved.
struct Transfer {
    int code = 0;
    std::string body;
};
struct CurlRun {
    int exit_code = -1;
    std::vector<Transfer> transfers;
    int connects = 0;  // connections curl opened to squid
};

// One curl run through squid for several URLs, on one client connection as long as squid
// keeps it (curl opens a new one when squid closes it); with a body file every request is
// a POST of it.
CurlRun curl_many(int proxy_port, const std::vector<std::string> &urls, const std::string &dir,
                  const std::string &post_file = "", const std::vector<std::string> &headers = {})
{
    std::vector<std::string> argv = {"curl",       "-s",
                                     "--max-time", "60",
                                     "-x",         "http://127.0.0.1:" + std::to_string(proxy_port),
                                     "-H",         "Expect:",
                                     "-w",         "%{http_code} %{num_connects}\n"};
    for (const std::string &h : headers) {
        argv.push_back("-H");
        argv.push_back(h);
    }
    if (!post_file.empty()) {
        argv.push_back("--data-binary");
        argv.push_back("@" + post_file);
    }
    for (size_t i = 0; i < urls.size(); ++i) {
        argv.push_back("-o");
        argv.push_back(dir + "/transfer-" + std::to_string(i));
        argv.push_back(urls[i]);
    }
    const auto p = testkit::run_process(argv, 120);
    CurlRun run;
    run.exit_code = p.exit_code;
    size_t at = 0;
    for (size_t i = 0; i < urls.size() && at < p.out.size(); ++i) {
        const size_t eol = p.out.find('\n', at);
        Transfer t;
        int connects = 0;
        std::sscanf(p.out.c_str() + at, "%d %d", &t.code, &connects);
        run.connects += connects;
        const std::string file = dir + "/transfer-" + std::to_string(i);
        t.body = testkit::read_file(file);
        ::unlink(file.c_str());
        run.transfers.push_back(t);
        at = eol == std::string::npos ? p.out.size() : eol + 1;
    }
    return run;
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 1021) & 0xff);
    return s;
}

const char *const page_template = "<html><body><p>Blocked: %UU</p><p>Category: %UB (%UD)</p></body></html>\n";
std::string page_for(const std::string &url)
{
    return "<html><body><p>Blocked: " + url + "</p><p>Category: blocked (Blocked)</p></body></html>\n";
}

// squid as the client, with its ICAP preview on (it sends Preview: 0) and off (it sends
// the whole body and Allow: 204): allowed bodies reach the origin whole, blocked requests
// get the whole page, and squid meets no ICAP error.
class SquidAnswers : public testing::TestWithParam<bool> {};

TEST_P(SquidAnswers, BodiesArriveWholeAndBlockPagesWhole)
{
    ServerConfig cfg;
    cfg.template_dir = "";
    cfg.files["templates/srv_url_category/en/DENY"] = page_template;
    cfg.files["blocked.txt"] = "blocked.example\n";
    cfg.extra = "url_category.LookupTableDB blocked host hash:@DIR@/blocked.txt Blocked\n"
                "url_category.Profile default block blocked\n"
                "url_category.Profile default pass ALL\n";
    IcapServer icap(cfg);
    ASSERT_TRUE(icap.start()) << icap.failure() << icap.stdout_log();
    Origin origin;
    ASSERT_GT(origin.port(), 0);
    Squid squid(icap.port(), GetParam());
    ASSERT_TRUE(squid.start()) << squid.cache_log();
    const std::string files = testkit::make_temp_dir("squid-bodies");
    const std::string origin_url = "http://127.0.0.1:" + std::to_string(origin.port());

    size_t forwarded = 0;
    for (const size_t size : {size_t(8 * 1024), size_t(1024 * 1024)}) {
        SCOPED_TRACE(testing::Message() << "allowed POSTs of " << size << " bytes");
        const std::string body = pattern(size);
        testkit::write_file(files + "/body", body);
        std::vector<std::string> urls;
        for (int i = 0; i < (size < 100000 ? 20 : 4); ++i)
            urls.push_back(origin_url + "/upload/" + std::to_string(i));
        const CurlRun run = curl_many(squid.port(), urls, files, files + "/body");
        EXPECT_EQ(run.exit_code, 0);
        ASSERT_EQ(run.transfers.size(), urls.size());
        for (const Transfer &t : run.transfers) {
            EXPECT_EQ(t.code, 200);
            EXPECT_EQ(t.body, "origin page");
        }
        const auto got = origin.requests();
        EXPECT_EQ(got.size(), forwarded + urls.size());
        for (size_t i = forwarded; i < got.size(); ++i) {
            EXPECT_EQ(got[i].body.size(), size) << got[i].head;
            EXPECT_TRUE(got[i].body == body) << "the origin got another body";
        }
        forwarded = got.size();
    }

    // Blocked requests, several on one client connection: each gets exactly the page.  The
    // POSTs are small: squid answers a blocked request before it has read the client's body
    // and then closes, so curl could lose the answer of a large upload it is still sending.
    std::vector<std::string> blocked;
    for (int i = 0; i < 6; ++i)
        blocked.push_back("http://blocked.example/page/" + std::to_string(i));
    testkit::write_file(files + "/small", pattern(8 * 1024));
    for (const char *post : {"", "small"}) {
        SCOPED_TRACE(*post ? "blocked POSTs of 8 KB" : "blocked GETs");
        const CurlRun run = curl_many(squid.port(), blocked, files, *post ? files + "/" + post : "");
        EXPECT_EQ(run.exit_code, 0) << "every page arrives whole";
        ASSERT_EQ(run.transfers.size(), blocked.size());
        for (size_t i = 0; i < blocked.size(); ++i) {
            EXPECT_EQ(run.transfers[i].code, 403);
            EXPECT_EQ(run.transfers[i].body, page_for(blocked[i]));
        }
    }
    EXPECT_EQ(origin.requests().size(), forwarded) << "a blocked request reached the origin";

    const std::string log = squid.cache_log();
    EXPECT_EQ(log.find("ICAP"), std::string::npos) << log;
    EXPECT_EQ(squid.access_log().find("/500 "), std::string::npos) << squid.access_log();
    testkit::remove_tree(files);
}

INSTANTIATE_TEST_SUITE_P(Preview, SquidAnswers, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

// With its preview on, squid sends a chunked POST with Preview: 0 and an empty body as
// "0; ieof".  A header change then comes back as the changed request with its body (200):
// squid takes a 206 only while the preview is pending, answers 500 for one after ieof and
// suspends the service after a few such failures, for every user.
TEST(SquidProxy, ChangedChunkedPostsInAPreviewReachTheOrigin)
{
    ServerConfig cfg;
    cfg.files["changed.txt"] = "127.0.0.1\n";
    cfg.extra = "url_category.LookupTableDB changed host hash:@DIR@/changed.txt\n"
                "url_category.DefaultAction match HttpHeaderAddIfNone X-Changed yes\n"
                "url_category.Profile default match changed\n"
                "url_category.Profile default pass ALL\n";
    IcapServer icap(cfg);
    ASSERT_TRUE(icap.start()) << icap.failure() << icap.stdout_log();
    Origin origin;
    ASSERT_GT(origin.port(), 0);
    Squid squid(icap.port(), true);
    ASSERT_TRUE(squid.start()) << squid.cache_log();
    const std::string files = testkit::make_temp_dir("squid-chunked");
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/up";

    size_t seen = 0;
    for (const char *body_text : {"", "hello"}) {
        const std::string body = body_text;
        SCOPED_TRACE(testing::Message() << "chunked POSTs of " << body.size() << " bytes");
        testkit::write_file(files + "/body", body);
        for (const int n : {1, 20}) {
            const CurlRun run = curl_many(squid.port(), std::vector<std::string>(size_t(n), url), files,
                                          files + "/body", {"Transfer-Encoding: chunked"});
            EXPECT_EQ(run.exit_code, 0);
            ASSERT_EQ(run.transfers.size(), size_t(n));
            for (const Transfer &t : run.transfers) {
                EXPECT_EQ(t.code, 200);
                EXPECT_EQ(t.body, "origin page");
            }
            const auto got = origin.requests();
            ASSERT_EQ(got.size(), seen + size_t(n));
            for (size_t i = seen; i < got.size(); ++i) {
                EXPECT_NE(got[i].head.find("\r\nX-Changed: yes\r\n"), std::string::npos) << got[i].head;
                EXPECT_EQ(got[i].body, body) << got[i].head;
            }
            seen = got.size();
        }
    }
    const std::string log = squid.cache_log();
    EXPECT_EQ(log.find("ICAP"), std::string::npos) << log;
    EXPECT_EQ(log.find("suspending"), std::string::npos) << log;
    EXPECT_EQ(squid.access_log().find("/500 "), std::string::npos) << squid.access_log();
    testkit::remove_tree(files);
}

}  // namespace
