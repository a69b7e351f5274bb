// table_access.cc - the check that the user c-icap serves as can read a table, and open
// Berkeley DB's environment beside a bdb: table (table_access.h says why and how).
#include "table_access.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

std::string run_user, run_group;

// Who the checks run as: this process, or a forked child that takes the user's ids.
struct checker {
    std::string name;
    bool forked = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

checker who()
{
    checker c;
    const uid_t self = geteuid();
    // An unknown User or Group stops c-icap itself; the check then runs as this process.
    const passwd *pw = !run_user.empty() && self == 0 ? getpwnam(run_user.c_str()) : nullptr;
    const group *gr = pw && !run_group.empty() ? getgrnam(run_group.c_str()) : nullptr;
    if (pw && pw->pw_uid != 0 && (run_group.empty() || gr)) {
        c.name = run_user;
        c.forked = true;
        c.uid = pw->pw_uid;
        c.gid = gr ? gr->gr_gid : pw->pw_gid;
        int n = 32;
        for (int tries = 0; tries < 4; ++tries) {
            c.groups.resize(static_cast<size_t>(n));
            if (getgrouplist(run_user.c_str(), c.gid, c.groups.data(), &n) >= 0)
                break;
        }
        c.groups.resize(static_cast<size_t>(n));
        return c;
    }
    const passwd *me = getpwuid(self);
    c.name = me ? me->pw_name : std::to_string(self);
    return c;
}

enum need_kind { NEED_READ, NEED_FOLDER, NEED_REGION };

struct need {
    std::string path;
    need_kind kind;
};

// The first need that fails and its errno, or -1: only calls a forked child may make.
int first_failure(const std::vector<need> &needs, int *error)
{
    for (size_t i = 0; i < needs.size(); ++i) {
        const need &n = needs[i];
        int rc = 0;
        if (n.kind == NEED_FOLDER) {
            rc = access(n.path.c_str(), W_OK | X_OK);
        } else {
            const int fd =
                open(n.path.c_str(), (n.kind == NEED_READ ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                rc = -1;
            else
                close(fd);
        }
        if (rc != 0) {
            *error = errno;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The same in a child that serves as the user: setgroups, setgid and setuid, as c-icap
// changes its user.  -1 (no failure) when the check itself cannot be made.
int first_failure_as(const checker &c, const std::vector<need> &needs, int *error)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        int result[2] = {-1, 0};
        if (setgroups(c.groups.size(), c.groups.data()) == 0 && setgid(c.gid) == 0 && setuid(c.uid) == 0)
            result[0] = first_failure(needs, &result[1]);
        const ssize_t written = write(fds[1], result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(fds[1]);
    int result[2] = {-1, 0};
    ssize_t got;
    while ((got = read(fds[0], result, sizeof result)) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof result)
        return -1;
    *error = result[1];
    return result[0];
}

// The folder of a path, as Berkeley DB's environment of a bdb: table takes it.
std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What a bdb: table needs besides its file: the environment's __db.* files opened for
// writing, or, when there are none yet, a folder to create them in.
void environment_needs(const std::string &path, std::vector<need> &needs)
{
    const std::string folder = folder_of(path);
    const size_t before = needs.size();
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "__db.", 5) == 0)
                needs.push_back({folder + "/" + e->d_name, NEED_REGION});
        closedir(d);
    }
    if (needs.size() == before)
        needs.push_back({folder, NEED_FOLDER});
}

}  // namespace

void table_access_set_user(const std::string &user, const std::string &group)
{
    run_user = user;
    run_group = group;
}

const char *table_access_problem(const std::string &type, const std::string &path, char *buf, size_t size)
{
    const bool bdb = type == "bdb";
    std::vector<need> needs = {{path, NEED_READ}};
    if (bdb)
        environment_needs(path, needs);
    const checker c = who();
    int error = 0;
    const int failed = c.forked ? first_failure_as(c, needs, &error) : first_failure(needs, &error);
    if (failed < 0)
        return nullptr;
    const need &n = needs[static_cast<size_t>(failed)];
    const char *user = c.name.c_str();
    const char *cause = std::strerror(error);
    if (n.kind == NEED_READ && !bdb)
        std::snprintf(buf, size,
                      "the user %s, which c-icap serves as, cannot read it (%s): c-icap reads it as %s at every "
                      "reconfigure, and would end there; let %s read it",
                      user, cause, user, user);
    else if (n.kind == NEED_READ)
        std::snprintf(buf, size,
                      "the user %s, which c-icap serves as, cannot read it (%s): c-icap's children open it as %s, "
                      "and would pass every request; let %s read it",
                      user, cause, user, user);
    else if (n.kind == NEED_FOLDER)
        std::snprintf(buf, size,
                      "the user %s, which c-icap serves as, cannot write in its folder %s (%s), where c-icap's "
                      "children create Berkeley DB's __db.* files, and would pass every request; let %s write there",
                      user, n.path.c_str(), cause, user);
    else
        std::snprintf(buf, size,
                      "the user %s, which c-icap serves as, cannot open %s for writing (%s), a file of the Berkeley "
                      "DB environment that c-icap's children open beside the table, and would pass every request; "
                      "give the __db.* files to %s, or remove them (c-icap-mkbdb leaves them, owned by the user who "
                      "ran it)",
                      user, n.path.c_str(), cause, user);
    return buf;
}
