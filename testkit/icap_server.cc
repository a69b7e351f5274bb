// icap_server.cc - starting, probing and stopping one c-icap server for a test.
#include "icap_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef BUILD_DIR
#error "BUILD_DIR must name the build folder"
#endif
#ifndef CICAP_MODULESDIR
#error "CICAP_MODULESDIR must name c-icap's modules folder"
#endif

// The child's environment is built from environ by copying each entry, with the sanitizer
// variables rebuilt when CICAP_PRELOAD is set.
extern char **environ;

namespace testkit {

namespace fs = std::filesystem;

// The template becomes "<TMPDIR or /tmp>/<prefix>.XXXXXX", and mkdtemp replaces the six X's in
// place, which is why the string's own buffer is passed. An unset or empty TMPDIR falls back to
// /tmp. On failure the result is "", which start() reports as "no temporary folder" and
// remove_tree() ignores.
std::string make_temp_dir(const std::string &prefix) {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        return "";
    return tmpl;
}

// An empty path is a no-op, so a failed make_temp_dir never leads to removing anything. Any value
// of TESTKIT_KEEP keeps the folder. Errors go into ec, so this never throws, even from a
// destructor.
void remove_tree(const std::string &dir) {
    if (dir.empty() || std::getenv("TESTKIT_KEEP"))
        return;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A missing or unreadable file gives "", not an error, so callers can poll logs that c-icap has
// not created yet.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Missing parent folders are created first. The file is then truncated and rewritten, and errors
// in either step are ignored.
void write_file(const std::string &path, const std::string &content) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Binding a loopback socket to port 0 lets the kernel choose an unused port, and getsockname reads
// it back. The socket is closed before returning, so the port is only known to have been free at
// that moment. Returns 0 when bind or getsockname fails.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Without CICAP_PRELOAD the environment passes through unchanged. With it, LD_PRELOAD is rebuilt
// with the runtime in front. For example, CICAP_PRELOAD=/a.so and LD_PRELOAD=/b.so give
// "LD_PRELOAD=/a.so:/b.so". ASAN_OPTIONS comes from CICAP_ASAN_OPTIONS, or else from our own
// ASAN_OPTIONS, and is left out when neither is set.
std::vector<std::string> cicap_environment() {
    const char *preload = std::getenv("CICAP_PRELOAD");
    const char *options = std::getenv("CICAP_ASAN_OPTIONS");
    const char *before = std::getenv("LD_PRELOAD");
    const bool sanitized = preload && *preload;
    std::vector<std::string> env;
    // The lengths 11 and 13 include the '=', so only exactly these two variable names are dropped.
    for (char **e = environ; *e; ++e)
        if (!sanitized || (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0))
            env.emplace_back(*e);
    if (sanitized) {
        // The runtime goes first: AddressSanitizer must be the first library of the process.
        env.push_back(std::string("LD_PRELOAD=") + preload + (before && *before ? std::string(":") + before : ""));
        const char *own = options ? options : std::getenv("ASAN_OPTIONS");
        if (own)
            env.push_back(std::string("ASAN_OPTIONS=") + own);
    }
    return env;
}

// The folder is created at construction so that path() and write_file work before start(). dir_
// stays "" if mkdtemp fails.
IcapServer::IcapServer(ServerConfig cfg) : cfg_(std::move(cfg)) { dir_ = make_temp_dir("icap-test"); }

// The server is stopped before its folder is removed, so c-icap is no longer writing logs into the
// tree being deleted.
IcapServer::~IcapServer() {
    stop();
    remove_tree(dir_);
}

// port_ must already hold the chosen port, because start() calls free_port() before this. The line
// order is fixed: before_service, then the Service lines (url_category only if enabled), then
// modules, then extra.
std::string IcapServer::build_config() const {
    const std::string d = dir_;
    std::ostringstream c;
    c << "PidFile " << d << "/run/c-icap.pid\n"
      << "CommandsSocket " << d << "/run/c-icap.ctl\n"
      << "Port 127.0.0.1:" << port_ << "\n"
      << "TmpDir " << d << "/run\n"
      << "ServerLog " << d << "/log/server.log\n";
    if (cfg_.access_log)
        c << "LogFormat testfmt \"%tl %a %im %iu %is action=%{url_category:action}Sa\"\n"
          << "AccessLog " << d << "/log/access.log testfmt\n";
    c << "StartServers 1\nMaxServers 1\nMinSpareThreads 1\n"
      << "MaxSpareThreads " << cfg_.threads << "\nThreadsPerChild " << cfg_.threads << "\n"
      << "Timeout 30\n"
      << "DebugLevel " << cfg_.debug_level << "\n"
      << "ServerName icap-test\n"
      << "ModulesDir " << CICAP_MODULESDIR << "\n"
      << "ServicesDir " << CICAP_MODULESDIR << "\n"
      << "TemplateDir " << (cfg_.template_dir.empty() ? d + "/templates" : cfg_.template_dir) << "\n"
      << "TemplateDefaultLanguage en\n"
      << "acl localhost src 127.0.0.1/255.255.255.255\n"
      << "icap_access allow localhost\n"
      << cfg_.before_service << "Service echo srv_echo.so\n";
    if (cfg_.url_category)
        c << "Service url_category " << BUILD_DIR << "/lib/srv_url_category.so\n";
    c << cfg_.modules << cfg_.extra;
    // "@DIR@" in the test's lines stands for the server's folder.
    std::string text = c.str();
    // Advancing by d.size() skips the text just inserted. For example, with d "/tmp/d",
    // "file:@DIR@/t.txt" becomes "file:/tmp/d/t.txt".
    for (size_t p = 0; (p = text.find("@DIR@", p)) != std::string::npos; p += d.size())
        text.replace(p, 5, d);
    return text;
}

// stdbuf -oL -eL line-buffers c-icap's output. stdin is /dev/null. stdout is opened with O_APPEND,
// so every attempt adds to the same log/stdout.log, and stderr is a duplicate of stdout.
bool IcapServer::spawn() {
    const std::string conf = path("c-icap.conf");
    const std::string level = std::to_string(cfg_.debug_level);
    std::vector<std::string> argv = {"stdbuf", "-oL", "-eL", "c-icap", "-f", conf, "-N", "-D", "-d", level};
    std::vector<char *> cargv;
    // cargv holds pointers into argv's strings, so argv must stay alive until posix_spawnp
    // returns.
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, path("log/stdout.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child the leader of a new group whose id equals its pid, which
    // lets stop() signal -pid_ to reach c-icap's children.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> env = cicap_environment();
    std::vector<char *> cenv;
    for (auto &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // posix_spawnp returns the error number itself rather than setting errno, hence strerror(rc).
    const int rc = posix_spawnp(&pid_, "stdbuf", &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        pid_ = -1;
        failure_ = std::string("cannot start c-icap: ") + std::strerror(rc);
        return false;
    }
    // exited_ is reset so that reap() and stop() treat the new pid as live after an earlier
    // attempt ended.
    exited_ = false;
    return true;
}

// Polls waitpid with WNOHANG every 20 ms until wait_ms has passed; a wait_ms of 0 makes one check.
// Returns true once the process is gone or there is none. The status is the exit code, or 128 plus
// the signal, so SIGKILL gives 137. A waitpid error other than EINTR counts as exited and leaves
// exit_status_ as it was.
bool IcapServer::reap(int wait_ms) {
    if (pid_ <= 0 || exited_)
        return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            exited_ = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Up to five attempts are made, each with a new port, configuration and process. Each attempt
// polls every 30 ms. An OPTIONS reply of 200 counts as ready only if our child is still alive
// afterwards, because another server holding the port could have answered instead.
bool IcapServer::start(int ready_timeout_ms) {
    failure_.clear();
    if (dir_.empty()) {
        failure_ = "no temporary folder";
        return false;
    }
    for (const char *sub : {"run", "log", "templates"})
        fs::create_directories(path(sub));
    // The keys are relative to the folder, and the member write_file adds path(). The files are
    // written before spawning so that the configuration can refer to them.
    for (const auto &[rel, content] : cfg_.files)
        write_file(rel, content);

    // Another server may take the port between our probe and c-icap's bind: try a few ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        config_ = build_config();
        // The call is qualified because the unqualified name resolves to the member write_file,
        // which would prefix the folder a second time.
        testkit::write_file(path("c-icap.conf"), config_);
        if (!spawn())
            return false;
        // The deadline applies to each attempt, so start() can wait up to five times
        // ready_timeout_ms in total.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ready_timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            // If the child has exited (for example on a bind failure or a rejected configuration),
            // probing stops and the log decides below whether to retry.
            if (reap(0))
                break;
            const std::string probe = "OPTIONS icap://127.0.0.1:" + std::to_string(port_) +
                                      "/echo ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: null-body=0\r\n\r\n";
            const IcapReply r = icap_send_raw(port_, probe, 2000);
            if (r.status == 200 && !reap(0))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // If the child is still running at the deadline, it is killed and no other port is tried.
        if (!exited_) {
            failure_ = "c-icap did not answer within " + std::to_string(ready_timeout_ms) + " ms\n" + stdout_log();
            stop();
            return false;
        }
        // stdout.log holds the output of every attempt so far. Only a message about a bind failure
        // leads to another attempt; "rror" matches both "Error" and "error".
        const std::string out = stdout_log();
        if (out.find("Address already in use") == std::string::npos &&
            out.find("rror while binding") == std::string::npos) {
            failure_ = "c-icap exited with status " + std::to_string(exit_status_) + "\n" + out;
            return false;
        }
    }
    failure_ = "no free port found\n" + stdout_log();
    return false;
}

// SIGTERM goes only to c-icap itself, with up to 10 s for it to exit. After that SIGKILL goes to
// the whole group.
void IcapServer::stop() {
    if (pid_ <= 0 || exited_)
        return;
    ::kill(pid_, SIGTERM);
    if (!reap(10000)) {
        ::kill(-pid_, SIGKILL);
        reap(3000);
    }
    // Children that outlived their parent belong to the group we created.
    ::kill(-pid_, SIGKILL);
}

// kill with signal 0 only checks that the process exists. An exited child that has not been reaped
// still passes this check, so exited_ changes only through reap().
bool IcapServer::running() const { return pid_ > 0 && !exited_ && ::kill(pid_, 0) == 0; }

// The command is passed as $1 and the socket path as $2, never spliced into the script, so quotes
// in cmd cannot change the shell command. printf '%s' adds no newline. When the 5 s limit is hit,
// timeout makes the exit code 124, which reads as failure.
bool IcapServer::command(const std::string &cmd) const {
    // A write to the command fifo blocks when no one reads it: bound it with timeout.
    const ProcessResult r =
        run_process({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", cmd, path("run/c-icap.ctl")}, 5);
    return r.exit_code == 0;
}

// Counts how often the url_category start-up banner appears in stdout.log before and after the
// command, polling every 25 ms. For example, a count of 1 before and 2 later means success. This
// requires url_category to be loaded and a debug level that prints the banner.
bool IcapServer::reconfigure(int timeout_ms) const {
    const std::string init = "Initialization of url_category module......";
    const auto starts = [&] {
        const std::string out = stdout_log();
        std::size_t n = 0;
        for (std::size_t at = out.find(init); at != std::string::npos; at = out.find(init, at + 1))
            ++n;
        return n;
    };
    const std::size_t before = starts();
    if (!command("reconfigure"))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (starts() <= before) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

void IcapServer::write_file(const std::string &rel, const std::string &content) const {
    testkit::write_file(path(rel), content);
}

// A value outside the three cases gives "".
std::string IcapServer::log(Log which) const {
    switch (which) {
    case Log::server: return read_file(path("log/server.log"));
    case Log::stdout_: return read_file(path("log/stdout.log"));
    case Log::access: return read_file(path("log/access.log"));
    }
    return "";
}
std::string IcapServer::server_log() const { return log(Log::server); }
std::string IcapServer::stdout_log() const { return log(Log::stdout_); }
std::string IcapServer::access_log() const { return log(Log::access); }

// The whole log is reread every 20 ms, so text that was already there before the call matches at
// once.
bool IcapServer::wait_for_log(const std::string &text, Log which, int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (log(which).find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// port_ is 0 until start() has chosen a port.
ClientResult IcapServer::client(const std::vector<std::string> &args, const std::string &service, int timeout_s) const {
    return run_icap_client(port_, service, args, timeout_s);
}

IcapReply IcapServer::raw(Reqmod q, int timeout_ms) const { return icap_exchange(port_, q, timeout_ms); }

IcapReply IcapServer::raw_bytes(const std::string &bytes, int timeout_ms) const {
    return icap_send_raw(port_, bytes, timeout_ms);
}

// A line counts only when name starts the line and is followed by optional spaces and ':'. The
// first such line wins, and strtoll skips the space before the number, so "Requests processed : 3"
// gives 3. Returns -1 when nothing matches, which includes a failed client run.
int64_t IcapServer::counter(const std::string &name) const {
    const ClientResult r = client({"-req", "/x"}, "info?view=text", 10);
    // Lines look like "Requests processed : 3" (the info page may list a name in several groups;
    // the first line of the name is ours when the name is the service's own).
    const std::string &out = r.proc.out;
    size_t pos = 0;
    while ((pos = out.find(name, pos)) != std::string::npos) {
        const bool at_line_start = pos == 0 || out[pos - 1] == '\n';
        size_t p = pos + name.size();
        while (p < out.size() && out[p] == ' ')
            ++p;
        if (at_line_start && p < out.size() && out[p] == ':')
            return std::strtoll(out.c_str() + p + 1, nullptr, 10);
        // The search resumes after the name and any spaces that followed it.
        pos = p;
    }
    return -1;
}

}  // namespace testkit
