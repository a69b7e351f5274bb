// trace.cc - per-thread errors and attach state, the trace file, and the
// registry of live handles.
//
// The trace file gets one line per event ("PID TID event ..."), written with
// a single append so that the lines of many processes and threads never
// interleave inside a line.  Misuse lines start with "misuse:" after the ids;
// tests of the library's callers read them.
#include "sdk_internal.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace asapsdk {

namespace {

// Keeps each thread's last error and attach flag, appends trace lines to a file whose path can
// change at any time, and tracks live handles in a mutex-guarded registry keyed by pointer, with a
// kind and an owner for each. Handles enter through handle_add and leave through handle_remove or
// handle_release_owned; both check or free by kind. The misuse checks (attach state, stale
// handles, leftovers at close, thread exit and process exit) all report through trace.
struct Error {
    int type = CSDK_ERR_NONE;
    int code = 0;
    std::string text = "no error";
};
// Per thread, so set_error on one thread never changes what error_type returns on another.
thread_local Error t_error;

struct ThreadState {
    bool attached = false;
    // Runs when the thread ends, so a thread that is still attached leaves a misuse line.
    ~ThreadState() {
        if (attached)
            trace("misuse: thread ended attached");
    }
};
thread_local ThreadState t_state;

// Never destroyed: threads and exit handlers may still trace after static
// destructors ran.
std::mutex &trace_mutex() {
    static auto *m = new std::mutex;
    return *m;
}
std::string &trace_path() {
    static auto *p = new std::string;
    return *p;
}

struct Registry {
    std::mutex mutex;
    std::unordered_map<void *, std::pair<Handle, CSDKMain *>> live;
};
Registry &registry() {
    static auto *r = new Registry;
    return *r;
}

// Any kind other than String is reported as "result".
const char *handle_name(Handle kind) { return kind == Handle::String ? "string" : "result"; }

void free_handle(void *p, Handle kind) {
    if (kind == Handle::String)
        delete static_cast<csdkstring *>(p);
    else
        delete static_cast<CSDKUrlCat *>(p);
}

// At exit: error descriptions that were never closed.
__attribute__((destructor)) void report_at_exit() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    int left = 0;
    // Only entries with a null owner are counted here; owned entries are freed and reported by
    // handle_release_owned.
    for (const auto &[p, owner] : r.live)
        if (owner.second == nullptr)
            ++left;
    if (left)
        trace("misuse: %d error descriptions not released at exit", left);
}

}  // namespace

void set_error(int type, int code, std::string text) {
    t_error.type = type;
    t_error.code = code;
    t_error.text = std::move(text);
}

void clear_error() { t_error = Error(); }
int error_type() { return t_error.type; }
int error_code() { return t_error.code; }
std::string error_text() { return t_error.text; }

void trace_set_path(const std::string &path) {
    std::lock_guard<std::mutex> lock(trace_mutex());
    trace_path() = path;
}

void trace(const char *fmt, ...) {
    // The path is copied under the lock so that opening and writing the file happen outside it.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(trace_mutex());
        path = trace_path();
    }
    // Tracing stays off until trace_set_path stores a non-empty path.
    if (path.empty())
        return;
    char line[4096];
    int n =
        snprintf(line, sizeof line, "%ld %ld ", static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the full length it wanted, not what fit, so n can pass the buffer's end.
    n += vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
    va_end(ap);
    // Clamp so the newline still fits: with a 12-byte prefix and a long message, text ends at
    // 4093, n becomes 4094, the newline goes at 4094 and 4095 bytes are written.
    if (n > static_cast<int>(sizeof line) - 2)
        n = sizeof line - 2;
    line[n++] = '\n';
    // The file is opened for each line with O_APPEND, so each line lands at the current end in one
    // write.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // A failed or short write is ignored and that line is lost.
    ssize_t w = write(fd, line, n);
    (void)w;
    close(fd);
}

bool thread_attached() { return t_state.attached; }

bool check_attached(const char *call, bool must_be_attached) {
    if (t_state.attached == must_be_attached)
        return true;
    trace("misuse: %s called %s", call, must_be_attached ? "unattached" : "attached");
    return false;
}

void handle_add(void *p, Handle kind, CSDKMain *owner) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Adding a pointer that is already live replaces its kind and owner.
    r.live[p] = {kind, owner};
}

bool handle_remove(void *p, Handle kind, const char *call) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(p);
    // A live pointer of the other kind is treated as not live and is left registered.
    if (it == r.live.end() || it->second.first != kind) {
        trace("misuse: %s on a %s that is not live", call, handle_name(kind));
        return false;
    }
    r.live.erase(it);
    return true;
}

bool handle_live(void *p, Handle kind) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(p);
    return it != r.live.end() && it->second.first == kind;
}

void handle_release_owned(CSDKMain *owner) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    int strings = 0, results = 0;
    for (auto it = r.live.begin(); it != r.live.end();) {
        if (it->second.second != owner) {
            ++it;
            continue;
        }
        ++(it->second.first == Handle::String ? strings : results);
        free_handle(it->first, it->second.first);
        // erase returns the next iterator, which keeps the walk valid while removing.
        it = r.live.erase(it);
    }
    if (strings)
        trace("misuse: %d strings not released at close", strings);
    if (results)
        trace("misuse: %d results not released at close", results);
}

void thread_set_attached(bool attached) { t_state.attached = attached; }

}  // namespace asapsdk
