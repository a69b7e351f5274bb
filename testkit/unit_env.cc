// unit_env.cc - libicapapi set-up, server-only symbols and a fake request for unit tests.
#include "unit_env.h"

#include <c_icap/cfg_param.h>
#include <c_icap/header.h>
#include <c_icap/simple_api.h>

#include <c_icap/debug.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
// Exported by libicapapi but not declared in its headers.
void mem_init(void);
// This declaration is written by hand and must match the library's definition.
void init_body_system(void);

// The c-icap server binary defines these; unit programs have no server.
void register_command_extend(const char *name, int type, void *data,
                             void (*action)(const char *name, int type, void *data)) {
    // Registrations are recorded in registered_commands() in call order, since unit programs have
    // no command table. Both names record the same way.
    testkit::registered_commands().push_back({name, type, data, action});
}
void ci_command_register_action(const char *name, int type, void *data,
                                void (*action)(const char *name, int type, void *data)) {
    testkit::registered_commands().push_back({name, type, data, action});
}
}

namespace testkit {

// call_once runs the library set-up once per program, even when many tests or FakeRequests call
// it.
void init_cicap_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        ci_cfg_lib_init();
        mem_init();
        init_body_system();
    });
}

// A function-local static exists before any registration made during static initialisation. It is
// never cleared, so entries collect across tests.
std::vector<RegisteredCommand> &registered_commands() {
    static std::vector<RegisteredCommand> commands;
    return commands;
}

namespace {
// This one buffer is shared by every LogCapture.
std::string captured;
// Each message is formatted into 4096 bytes, and vsnprintf truncates anything longer.
void capture_hook(void *, const char *format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    captured += buf;
}
}  // namespace

// The level, stdout flag and hook are saved here and restored by the destructor. The shared buffer
// is cleared, so nested captures share and reset one text.
LogCapture::LogCapture(int level)
    : saved_level_(CI_DEBUG_LEVEL), saved_stdout_(CI_DEBUG_STDOUT), saved_hook_(__log_error) {
    captured.clear();
    CI_DEBUG_LEVEL = level;
    CI_DEBUG_STDOUT = 0;
    __log_error = capture_hook;
}

LogCapture::~LogCapture() {
    CI_DEBUG_LEVEL = saved_level_;
    CI_DEBUG_STDOUT = saved_stdout_;
    __log_error = saved_hook_;
}

const std::string &LogCapture::text() const { return captured; }
void LogCapture::clear() { captured.clear(); }

// Builds a REQMOD request with the header entity in slot 0 and, when has_body is set, a body
// entity in slot 1, with hasbody matching. Lines are added in order, so the first one is the
// request line.
FakeRequest::FakeRequest(const std::vector<std::string> &lines, bool has_body) {
    init_cicap_library();
    req_ = ci_request_alloc(nullptr);
    req_->type = ICAP_REQMOD;
    ci_encaps_entity_t *e = ci_request_alloc_entity(req_, ICAP_REQ_HDR, 0);
    req_->entities[0] = e;
    if (has_body)
        req_->entities[1] = ci_request_alloc_entity(req_, ICAP_REQ_BODY, 0);
    req_->hasbody = has_body;
    auto *h = static_cast<ci_headers_list_t *>(e->entity);
    for (const auto &l : lines)
        ci_headers_add(h, l.c_str());
}

FakeRequest::~FakeRequest() {
    if (req_)
        ci_request_destroy(req_);
}

// Reads the lines back through ci_http_request_headers, and gives an empty vector when there are
// none.
std::vector<std::string> FakeRequest::lines() const {
    std::vector<std::string> v;
    ci_headers_list_t *h = ci_http_request_headers(req_);
    for (int i = 0; h && i < h->used; ++i)
        v.emplace_back(h->headers[i]);
    return v;
}

}  // namespace testkit
