/*
 * unit_env.h - what unit tests of the service objects need outside a c-icap server.
 *
 * libicapapi works in a test program once its configuration, memory and body
 * subsystems are set up.  The command table lives in the c-icap binary, not in
 * the library, so this kit defines the registration calls and records them.
 * FakeRequest gives a ci_request_t whose encapsulated HTTP request head is
 * the given lines, for code that reads or edits request headers.
 */
#ifndef TESTKIT_UNIT_ENV_H
#define TESTKIT_UNIT_ENV_H

#include <c_icap/c-icap.h>
#include <c_icap/request.h>

#include <string>
#include <vector>

namespace testkit {

// Sets up libicapapi once per program (safe to call again).
void init_cicap_library();

struct RegisteredCommand {
    std::string name;
    int type;
    void *data;
    void (*action)(const char *name, int type, void *data);
};
// Commands registered through register_command_extend / ci_command_register_action so far.
std::vector<RegisteredCommand> &registered_commands();

// Collects what the code under test logs through c-icap's debug logger at the given
// debug level, for the life of the object (one at a time).
class LogCapture {
public:
    explicit LogCapture(int level);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const std::string &text() const;
    bool contains(const std::string &s) const { return text().find(s) != std::string::npos; }
    void clear();

private:
    int saved_level_;
    int saved_stdout_;
    void (*saved_hook_)(void *, const char *, ...);
};

class FakeRequest {
public:
    // lines[0] is the request line; the others are header lines ("Host: a.example").
    explicit FakeRequest(const std::vector<std::string> &lines, bool has_body = false);
    ~FakeRequest();
    FakeRequest(const FakeRequest &) = delete;
    FakeRequest &operator=(const FakeRequest &) = delete;
    ci_request_t *get() const { return req_; }
    // The request's HTTP header lines as they are now.
    std::vector<std::string> lines() const;

private:
    ci_request_t *req_ = nullptr;
};

}  // namespace testkit

#endif
