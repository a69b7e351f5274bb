// csv_output.cc - replacing a regular file through a temporary one, or writing a device
// or FIFO in place.
#include "csv_output.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path walk.
constexpr int max_links = 40;

// Where the list goes: the path after its symbolic links, and what is there now.
struct destination {
    std::string path;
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

// False with errno set for a loop of links.  A link to a name that does not exist leads
// to that name, which the replacement then creates.
bool find_destination(const std::string &path, destination &d) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Opened by the name given: the kernel follows the links, /proc's ones included.
        d.path = path;
        d.exists = true;
        d.regular = false;
        d.st = st;
        return true;
    }
    std::string at = path;
    for (int links = 0; links <= max_links; ++links) {
        if (lstat(at.c_str(), &st) != 0) {
            d.path = at;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            d.path = at;
            d.exists = true;
            d.regular = S_ISREG(st.st_mode);
            d.st = st;
            return true;
        }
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

}  // namespace

csv_output::~csv_output() {
    if (file_)
        fclose(file_);
    file_ = nullptr;
    if (!temp_.empty() && !committed_)
        unlink(temp_.c_str());
}

bool csv_output::open(const std::string &path) {
    destination d;
    if (!find_destination(path, d))
        return false;
    target_ = d.path;
    int fd = -1;
    if (!d.regular) {
        fd = ::open(d.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    } else {
        // A file that a plain open could not write is not replaced behind its back.
        if (d.exists) {
            const int probe = ::open(d.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (probe < 0)
                return false;
            close(probe);
        }
        temp_ = d.path + ".tmp.XXXXXX";
        fd = mkstemp(temp_.data());
        if (fd >= 0) {
            if (d.exists)
                keep_owner_and_mode(fd, d.st);
            else
                plain_create_mode(fd);
        } else {
            temp_.clear();
            fd = ::open(d.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
        }
        sync_ = !temp_.empty();
    }
    if (fd < 0)
        return false;
    file_ = fdopen(fd, "w");
    if (!file_) {
        const int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    return true;
}

bool csv_output::commit() {
    FILE *f = file_;
    file_ = nullptr;
    if (!f) {
        errno = EBADF;
        return false;
    }
    int failure = 0;
    if (fflush(f) != 0 || (sync_ && fsync(fileno(f)) != 0))
        failure = errno;
    if (fclose(f) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && !temp_.empty() && rename(temp_.c_str(), target_.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        errno = failure;
        return false;
    }
    committed_ = true;
    return true;
}
