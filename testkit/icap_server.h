/*
 * icap_server.h - a real c-icap server for one test, in its own folder and on its own port.
 *
 * The configuration keeps pid file, command socket, logs, temporary files and
 * templates inside a fresh temporary folder.  c-icap runs in the foreground
 * (-N -D) in its own process group with stdout and stderr line-buffered into
 * log/stdout.log; it is ready when an OPTIONS request to the echo service
 * answers 200 while our own pid is still alive (c-icap writes its pid file
 * before it binds, and another server could hold the port).
 */
#ifndef TESTKIT_ICAP_SERVER_H
#define TESTKIT_ICAP_SERVER_H

#include "icap_raw.h"
#include "icap_tool.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testkit {

struct ServerConfig {
    std::string before_service;  // lines placed before the Service lines
    std::string modules;         // lines right after the Service lines (Module ...)
    std::string extra;           // the test's own lines, last ("@DIR@": the folder)
    int debug_level = 1;         // DebugLevel and -d
    bool url_category = true;    // load BUILD/lib/srv_url_category.so
    bool access_log = true;
    int threads = 64;                                    // ThreadsPerChild
    std::string template_dir = SOURCE_DIR "/templates";  // TemplateDir; empty: DIR/templates
    std::map<std::string, std::string> files;            // path under the folder -> content, written before start
};

enum class Log { server, stdout_, access };

class IcapServer {
public:
    explicit IcapServer(ServerConfig cfg = {});
    ~IcapServer();
    IcapServer(const IcapServer &) = delete;
    IcapServer &operator=(const IcapServer &) = delete;

    // Writes the configuration and starts c-icap; true once it answers.
    bool start(int ready_timeout_ms = 10000);
    // SIGTERM, then at most 10 s for the exit, then SIGKILL to the group.
    void stop();
    // Sends a command ("reconfigure", ...) over the command socket, bounded in time.
    bool command(const std::string &cmd) const;
    // "reconfigure", then until the service says once more on standard output that it
    // initialises (debug level 1 and above); false after timeout_ms.
    bool reconfigure(int timeout_ms = 5000) const;

    bool running() const;
    bool exited() const { return exited_; }
    int exit_status() const { return exit_status_; }
    const std::string &failure() const { return failure_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    const std::string &config_text() const { return config_; }

    void write_file(const std::string &rel, const std::string &content) const;
    std::string server_log() const;
    std::string stdout_log() const;
    std::string access_log() const;
    std::string log(Log which) const;
    // Polls the log until it holds the text; false after timeout_ms.
    bool wait_for_log(const std::string &text, Log which = Log::server, int timeout_ms = 3000) const;

    // c-icap-client against this server (see icap_tool.h).
    ClientResult client(const std::vector<std::string> &args, const std::string &service = "url_category",
                        int timeout_s = 30) const;
    // One raw REQMOD exchange with this server (see icap_raw.h).
    IcapReply raw(Reqmod q, int timeout_ms = 20000) const;
    IcapReply raw_bytes(const std::string &bytes, int timeout_ms = 20000) const;
    // The counter's value from c-icap's info service, -1 when it is not listed.
    int64_t counter(const std::string &name) const;

private:
    std::string build_config() const;
    bool spawn();
    bool reap(int wait_ms);

    ServerConfig cfg_;
    std::string dir_;
    std::string config_;
    std::string failure_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_status_ = -1;
};

// A private temporary folder, removed with its content on destruction
// (kept when TESTKIT_KEEP is set in the environment).
std::string make_temp_dir(const std::string &prefix);
void remove_tree(const std::string &dir);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
// The environment c-icap starts with: ours, and in the sanitized tree (CICAP_PRELOAD and
// CICAP_ASAN_OPTIONS set by testkit/sanitized-run) the sanitizer runtime preloaded, so that
// c-icap's children can load the sanitized plug-ins, with c-icap's own sanitizer options.
std::vector<std::string> cicap_environment();
// A port of 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace testkit

#endif
