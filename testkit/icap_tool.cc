// icap_tool.cc - running c-icap-client and other programs with a time bound, parsing their output.
#include "icap_tool.h"

#include "icap_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <strings.h>

// run_process gives the child our environment unchanged.
extern char **environ;

namespace testkit {

// `timeout -k 2 S` sends TERM after S seconds and KILL 2 seconds later. Output goes to files in a
// private folder, which are read after the exit and then removed. If the spawn fails, exit_code
// stays -1 and out and err come back as "". A signal death gives 128 plus the signal.
ProcessResult run_process(const std::vector<std::string> &argv, int timeout_s, const std::string &stdin_file) {
    ProcessResult r;
    const std::string tmp = make_temp_dir("proc");
    const std::string out = tmp + "/out", err = tmp + "/err";
    std::vector<std::string> full = {"timeout", "-k", "2", std::to_string(timeout_s)};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char *> cargv;
    for (auto &a : full)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "timeout", &fa, nullptr, cargv.data(), environ) == 0) {
        int st = 0;
        // waitpid is retried only when a signal interrupts it.
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_file(out);
    r.err = read_file(err);
    remove_tree(tmp);
    return r;
}

// The name is matched without regard to case and must be followed directly by ':', so "Host"
// matches neither "Hostname: x" nor "Host : x". Leading spaces of the value are dropped and
// trailing ones kept. For example, "x-icap-profile:  default" gives "default". The first match
// wins, and "" cannot be told apart from an empty value.
std::string header_value(const std::vector<std::string> &lines, std::string_view name) {
    for (const auto &l : lines) {
        if (l.size() > name.size() && l[name.size()] == ':' && strncasecmp(l.data(), name.data(), name.size()) == 0) {
            size_t b = name.size() + 1;
            while (b < l.size() && l[b] == ' ')
                ++b;
            return l.substr(b);
        }
    }
    return "";
}

std::string ClientResult::icap_header(std::string_view name) const { return header_value(icap_headers, name); }
std::string ClientResult::request_header(std::string_view name) const { return header_value(request_headers, name); }
std::string ClientResult::response_header(std::string_view name) const { return header_value(response_headers, name); }
// Testing the vector of values counts a header whose value is empty, which icap_header alone would
// report as "".
bool ClientResult::has_icap_header(std::string_view name) const { return !icap_header_values(name).empty(); }
// Each matching line is wrapped in a one-element vector so that header_value trims it the same
// way.
std::vector<std::string> ClientResult::icap_header_values(std::string_view name) const {
    std::vector<std::string> v;
    for (const auto &l : icap_headers) {
        const std::vector<std::string> one{l};
        if (l.size() > name.size() && l[name.size()] == ':' && strncasecmp(l.data(), name.data(), name.size()) == 0)
            v.push_back(header_value(one, name));
    }
    return v;
}

// Works line by line: a section title selects the target vector, a tab-indented line goes to that
// section with the tab removed, any other non-empty line ends the section, and blank lines keep
// it. In the ICAP section, the first "ICAP/" line becomes the status line, so "ICAP/1.0 204
// Unmodified" gives 204. The <= in the loop also parses a final line that has no newline.
void parse_client_output(const std::string &err, ClientResult &r) {
    std::vector<std::string> *section = nullptr;
    bool icap_section = false;
    size_t pos = 0;
    while (pos <= err.size()) {
        size_t eol = err.find('\n', pos);
        if (eol == std::string::npos)
            eol = err.size();
        std::string line = err.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "ICAP HEADERS:") {
            section = &r.icap_headers;
            icap_section = true;
            continue;
        }
        if (line == "REQMOD HEADERS:") {
            section = &r.request_headers;
            icap_section = false;
            continue;
        }
        if (line == "RESPMOD HEADERS:") {
            section = &r.response_headers;
            icap_section = false;
            continue;
        }
        if (line.empty() || line[0] != '\t') {
            if (!line.empty())
                section = nullptr;
            continue;
        }
        if (!section)
            continue;
        line.erase(0, 1);
        if (icap_section && r.icap_status_line.empty() && line.compare(0, 5, "ICAP/") == 0) {
            r.icap_status_line = line;
            const size_t sp = line.find(' ');
            r.icap_status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
            continue;
        }
        section->push_back(line);
    }
}

// If several "-o" options are given, the last one names the body file; without any, the body is
// the client's stdout.
ClientResult run_icap_client(int port, const std::string &service, const std::vector<std::string> &args,
                             int timeout_s) {
    std::vector<std::string> argv = {"c-icap-client",      "-i", "127.0.0.1", "-p",
                                     std::to_string(port), "-s", service,     "-v"};
    argv.insert(argv.end(), args.begin(), args.end());
    ClientResult r;
    r.proc = run_process(argv, timeout_s);
    parse_client_output(r.proc.err, r);
    std::string out_file;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-o")
            out_file = args[i + 1];
    r.body = out_file.empty() ? r.proc.out : read_file(out_file);
    return r;
}

}  // namespace testkit
