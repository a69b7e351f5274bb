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
