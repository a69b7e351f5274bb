/*
 * icap_tool.h - c-icap-client as a test's ICAP client, and a bounded process runner.
 *
 * c-icap-client prints the status and headers on stderr (with -v) in sections
 * "ICAP HEADERS:", "REQMOD HEADERS:" and "RESPMOD HEADERS:", one tab-indented
 * line each, and the HTTP body on stdout or into the -o file.  Its exit status
 * is 0 for any finished exchange, so the result is read from the status line.
 */
#ifndef TESTKIT_ICAP_TOOL_H
#define TESTKIT_ICAP_TOOL_H

#include <string>
#include <string_view>
#include <vector>

namespace testkit {

struct ProcessResult {
    int exit_code = -1;  // 124 when `timeout` ended it
    std::string out;
    std::string err;
};

// Runs argv (argv[0] looked up in PATH) under `timeout -k 2 S`, stdin from /dev/null.
ProcessResult run_process(const std::vector<std::string> &argv, int timeout_s = 30,
                          const std::string &stdin_file = "/dev/null");

struct ClientResult {
    ProcessResult proc;
    int icap_status = 0;  // 0 when no status line was printed
    std::string icap_status_line;
    std::vector<std::string> icap_headers;      // without the status line
    std::vector<std::string> request_headers;   // changed request: request line first
    std::vector<std::string> response_headers;  // a new response (block page): status line first
    std::string body;                           // stdout, or the -o file's content

    // Value of the first header of that name in the section, "" when none.
    std::string icap_header(std::string_view name) const;
    std::string request_header(std::string_view name) const;
    std::string response_header(std::string_view name) const;
    bool has_icap_header(std::string_view name) const;
    // Every value of the ICAP header of that name, in order.
    std::vector<std::string> icap_header_values(std::string_view name) const;
};

// c-icap-client -i 127.0.0.1 -p PORT -s SERVICE -v ARGS...
ClientResult run_icap_client(int port, const std::string &service, const std::vector<std::string> &args,
                             int timeout_s = 30);

// Parses c-icap-client's stderr into the sections above.
void parse_client_output(const std::string &err, ClientResult &r);

// Value of header `name` in lines "Name: value", "" when none.
std::string header_value(const std::vector<std::string> &lines, std::string_view name);

}  // namespace testkit

#endif
