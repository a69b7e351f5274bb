// csv_output.cc - replacing a regular file through a temporary one, writing it in place
// when no temporary file can be made, or writing a device or FIFO in place.
#include "csv_output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path walk.
constexpr int max_links = 40;

// Where the list goes: the path after its symbolic links, and what is there now.
struct destination {
    std::string path;
    int descriptor = -1;  // >= 0: one of the tool's own descriptors, written where it stands
    bool exists = false;
    bool regular = true;  // replace through a temporary file
    struct stat st {};
};

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return path.substr(0, slash + 1);
}

// The name the link `at` leads to, in place of `at`; false with errno set when it cannot be
// read.
bool follow_link(std::string &at) {
    std::string to(PATH_MAX, '\0');
    const ssize_t n = readlink(at.c_str(), to.data(), to.size());
    if (n < 0)
        return false;
    if (static_cast<std::size_t>(n) >= to.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    to.resize(static_cast<std::size_t>(n));
    at = to.front() == '/' ? to : folder_of(at) + to;
    return true;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The descriptor a name in this process's descriptor folder stands for (/proc/self/fd/N,
// also reached as /dev/fd/N or /proc/PID/fd/N), or -1.  Such a name is a link the kernel
// follows to what the descriptor has open; opened anew it would get an offset of its own,
// and renamed over, the file behind it would be replaced.
int own_descriptor(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string number = slash == std::string::npos ? path : path.substr(slash + 1);
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat at, own;
    if (stat(folder.c_str(), &at) != 0)
        return -1;
    for (const char *fds : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (stat(fds, &own) == 0 && same_file(at, own))
            return std::atoi(number.c_str());
    return -1;
}

// False with errno set for a loop of links.  A link to a name that does not exist leads
// to that name, which the replacement then creates.
bool find_destination(const std::string &path, destination &d) {
    std::string at = path;
    for (int links = 0; links <= max_links; ++links) {
        if ((d.descriptor = own_descriptor(at)) >= 0) {
            d.path = at;
            return true;
        }
        struct stat st {};
        const bool there = lstat(at.c_str(), &st) == 0;
        if (!there || !S_ISLNK(st.st_mode)) {
            d.path = at;
            d.exists = there;
            d.regular = !there || S_ISREG(st.st_mode);
            d.st = st;
            struct stat named;
            if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
                // Opened by the name given: the kernel follows the links, /proc's ones included.
                d.path = path;
                d.exists = true;
                d.regular = false;
                d.st = named;
            }
            return true;
        }
        if (!follow_link(at))
            return false;
    }
    errno = ELOOP;
    return false;
}

// The old file's owner and mode on the new one, where they can be set.  Without the old
// owner the set-id bits are dropped.
void keep_owner_and_mode(int fd, const struct stat &old) {
    mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // The group stays the creator's.
        }
    }
    fchmod(fd, mode);
}

// What a plain create gives a new file.
void plain_create_mode(int fd) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// ---- the temporary file and the signals that end the tool ----

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char temp_suffix[] = ".tmp.XXXXXX";

// The temporary file the handler removes: named and armed only with the signals held.
char temp_path[PATH_MAX + sizeof temp_suffix];
volatile sig_atomic_t temp_armed = 0;

extern "C" void remove_temp_and_end(int sig) {
    if (temp_armed)
        unlink(temp_path);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns: the status the signal gives
}

// Holds the three signals back for its life; one that arrives meanwhile is taken after.
class signals_held {
public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : cleanup_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

private:
    sigset_t before_;
};

// A signal the tool was started with ignored stays ignored.
void catch_cleanup_signals() {
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    for (const int sig : cleanup_signals) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_end;
        sigemptyset(&sa.sa_mask);
        for (const int other : cleanup_signals)
            sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
    }
}

// ---- writing ----

bool fail(output_failure *f, bool opening, int err) {
    f->opening = opening;
    f->cause = strerror(err);
    return false;
}

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// 0, or the errno of the first step that failed; the descriptor is closed.
int finish(int fd, bool sync) {
    int failure = 0;
    if (sync && fsync(fd) != 0)
        failure = errno;
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    return failure;
}

// A device or a FIFO, opened by the name given (the kernel follows the links, /proc's
// ones included).  O_NONBLOCK only for the open: a FIFO without a reader fails at once
// with ENXIO instead of waiting for one.
bool write_device(const destination &d, std::string_view text, output_failure *f) {
    const int fd = ::open(d.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const bool no_reader = errno == ENXIO && S_ISFIFO(d.st.st_mode);
        fail(f, true, errno);
        if (no_reader)
            f->cause = "no process has the FIFO open for reading";
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    int e = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? errno : 0;
    if (e == 0)
        e = write_all(fd, text);
    const int closed = finish(fd, false);
    if (e == 0)
        e = closed;
    return e == 0 || fail(f, false, e);
}

// One of the tool's own descriptors, written where it stands: at its offset, appending when
// it was opened so, never cut and never closed.
bool write_descriptor(int fd, std::string_view text, output_failure *f) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return fail(f, true, errno);
    if ((flags & O_ACCMODE) == O_RDONLY)
        return fail(f, true, EBADF);
    const int e = write_all(fd, text);
    return e == 0 || fail(f, false, e);
}

// The new size, reserved before the first byte changes: past the file-size limit (which
// fallocate does not check where the file does not grow) or on a full disk nothing of the
// old file is touched.  Where the file system cannot reserve, glibc writes a zero byte into
// each block past the old end; should that fail part way, the file is cut back to its old
// size.
int reserve(int fd, off_t size) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur)
        return EFBIG;
    struct stat before;
    if (fstat(fd, &before) != 0)
        return errno;
    const int e = posix_fallocate(fd, 0, size);
    struct stat after;
    if (e != 0 && fstat(fd, &after) == 0 && after.st_size > before.st_size && ftruncate(fd, before.st_size) != 0) {
        // Nothing more can be done: the error below is the one to report.
    }
    return e;
}

// The target itself, where no temporary file can be made beside it.  A file this run
// creates is removed again when the write fails.
bool write_in_place(const destination &d, std::string_view text, output_failure *f) {
    const signals_held held;
    const int create = d.exists ? 0 : O_CREAT | O_EXCL;
    // Read access too, where there is some: glibc's posix_fallocate reads the file on a
    // file system without fallocate.
    int fd = ::open(d.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | create, 0666);
    if (fd < 0 && errno == EACCES)
        fd = ::open(d.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | create, 0666);
    if (fd < 0)
        return fail(f, true, errno);
    const off_t size = static_cast<off_t>(text.size());
    int e = reserve(fd, size);
    if (e == 0)
        e = write_all(fd, text);
    if (e == 0 && ftruncate(fd, size) != 0)
        e = errno;
    const int closed = finish(fd, false);
    if (e == 0)
        e = closed;
    if (e != 0 && !d.exists)
        unlink(d.path.c_str());
    return e == 0 || fail(f, false, e);
}

// -1 when no temporary file can be made beside the target; else its descriptor, the file
// armed for the signal handler.
int make_temp(const destination &d) {
    const signals_held held;
    catch_cleanup_signals();
    if (d.path.size() + sizeof temp_suffix > sizeof temp_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(temp_path, d.path.data(), d.path.size());
    memcpy(temp_path + d.path.size(), temp_suffix, sizeof temp_suffix);
    const int fd = mkstemp(temp_path);
    temp_armed = fd >= 0;
    return fd;
}

bool write_through_temp(const destination &d, int fd, std::string_view text, output_failure *f) {
    if (d.exists)
        keep_owner_and_mode(fd, d.st);
    else
        plain_create_mode(fd);
    int e = write_all(fd, text);
    const int finished = finish(fd, true);
    if (e == 0)
        e = finished;
    const signals_held held;
    if (e == 0 && rename(temp_path, d.path.c_str()) != 0)
        e = errno;
    if (e != 0)
        unlink(temp_path);
    temp_armed = 0;
    return e == 0 || fail(f, false, e);
}

}  // namespace

bool write_output_file(const std::string &path, std::string_view text, output_failure *failure) {
    destination d;
    if (!find_destination(path, d))
        return fail(failure, true, errno);
    if (d.descriptor >= 0)
        return write_descriptor(d.descriptor, text, failure);
    if (!d.regular)
        return write_device(d, text, failure);
    // A file that a plain open could not write is not replaced behind its back.
    if (d.exists) {
        const int probe = ::open(d.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (probe < 0)
            return fail(failure, true, errno);
        close(probe);
    }
    const int fd = make_temp(d);
    if (fd < 0)
        return write_in_place(d, text, failure);
    return write_through_temp(d, fd, text, failure);
}
