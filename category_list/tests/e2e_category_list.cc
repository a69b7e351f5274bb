// e2e_category_list.cc - the category-list program run against the stand-in
// library: its options, messages, exit statuses and the file it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kTool = std::string(BUILD_DIR) + "/bin/category-list";

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

struct ToolRun {
    int status;       // exit status, or 128 + signal
    std::string err;  // standard error
};

// How the tool is started.
struct Start {
    long file_blocks = -1;                                 // >= 0: run from bash under "ulimit -f" (blocks of 1 KiB)
    bool as_nobody = false;                                // run as uid and gid 65534 (needs root)
    std::string out_path;                                  // standard output to this file (default: inherited)
    int mount_ns = -1;                                     // >= 0: run in this mount namespace
    int timeout_ms = 30000;                                // then it is killed
    bool nohup = false;                                    // run under nohup (SIGHUP ignored)
    std::vector<std::pair<std::string, std::string>> env;  // set in the tool's environment
    std::string shell;                                     // run this sh script instead, the tool's path in $TOOL
};

// A tool started and not yet waited for, and the read end of its standard error.
struct Running {
    pid_t pid = -1;
    int err = -1;
};

// The wait status as the shell shows it: the exit status, or 128 + the signal.
int shell_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

class CategoryList : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/category-list-XXXXXX";
        dir = mkdtemp(tmpl);
        table = dir + "/table";
        out = dir + "/out.csv";
        trace = dir + "/trace";
        write_table("standard 1 Adult\nstandard 2 News and Media\nstandard 40 Sport\ncustom 7 Local\n");
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write_table(const std::string &text) { std::ofstream(table, std::ios::binary) << text; }
    std::string config(const std::string &extra = "") const { return "db=" + table + ";trace=" + trace + extra; }
    // Starts the tool; its standard error is read from a pipe, which no file-size limit
    // stops.
    Running start(const std::vector<std::string> &args, const Start &how = {}) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return {};
        pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            if (!how.out_path.empty()) {
                const int o = open(how.out_path.c_str(), O_WRONLY);
                dup2(o, 1);
            }
            if (how.mount_ns >= 0 && setns(how.mount_ns, CLONE_NEWNS) != 0)
                _exit(126);
            // A user's shell: the signals at their defaults, the limit set by the shell itself.
            for (const int sig : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
                signal(sig, SIG_DFL);
            for (const auto &[name, value] : how.env)
                setenv(name.c_str(), value.c_str(), 1);
            setenv("TOOL", kTool.c_str(), 1);
            std::vector<std::string> words;
            if (how.as_nobody)
                words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            if (how.file_blocks >= 0)
                words.insert(words.end(), {"/bin/bash", "-c",
                                           "ulimit -f " + std::to_string(how.file_blocks) + " && exec \"$0\" \"$@\""});
            if (how.nohup)
                words.push_back("/usr/bin/nohup");
            if (how.shell.empty()) {
                words.push_back(kTool);
                words.insert(words.end(), args.begin(), args.end());
            } else {
                words.insert(words.end(), {"/bin/sh", "-c", how.shell, "sh"});
            }
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err[1]);
        return {pid, err[0]};
    }
    // Reads the tool's standard error until it ends and waits for the tool; both at most
    // timeout_ms, then the tool is killed.
    ToolRun finish(Running tool, int timeout_ms = 30000) {
        std::string err;
        char buf[65536];
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (tool.err >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{tool.err, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
                break;
            const ssize_t n = read(tool.err, buf, sizeof buf);
            if (n <= 0)
                break;
            err.append(buf, static_cast<std::size_t>(n));
        }
        if (tool.err >= 0)
            close(tool.err);
        int st = 0;
        if (tool.pid <= 0)
            return {-1, err};
        while (waitpid(tool.pid, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(tool.pid, SIGKILL);
                waitpid(tool.pid, &st, 0);
                break;
            }
            usleep(10000);
        }
        return {shell_status(st), err};
    }
    ToolRun run(const std::vector<std::string> &args, const Start &how = {}) {
        return finish(start(args, how), how.timeout_ms);
    }
    // Files left in the folder other than the ones the test made.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != "table" && n != "trace" && n != "out.csv" && n != "sub")
                names.push_back(n);
        }
        closedir(d);
        return names;
    }
    // Temporary files of the tool left in the folder or `sub` (or in the folder given).
    std::vector<std::string> temp_files(const std::string &only = "") const {
        std::vector<std::string> names;
        for (const std::string &folder :
             only.empty() ? std::vector<std::string>{dir, dir + "/sub"} : std::vector<std::string>{only}) {
            DIR *d = opendir(folder.c_str());
            if (!d)
                continue;
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).find(".tmp.") != std::string::npos)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string misuse() const {
        std::string t = read_file(trace), found;
        std::istringstream in(t);
        for (std::string line; std::getline(in, line);)
            if (line.find("misuse:") != std::string::npos)
                found += line + "\n";
        return found;
    }
    std::string dir, table, out, trace;
};

// The list of the fixture's table, and a previous file of six lines.
const std::string kList = "1,1,Adult\n2,2,News and Media\n40,40,Sport\n";
const std::string kSixLines = "1,1,Adult\n2,2,News\n3,3,Sport\n4,4,Games\n5,5,Travel\n6,6,Shopping\n";

TEST_F(CategoryList, WritesTheStandardCategories) {
    const std::string cfg = config();
    const ToolRun r = run({"-s", cfg, "-o", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Using: " + cfg + "\nsrv_url_category: Commtouch Category: Count=3\n");
    EXPECT_EQ(read_file(out), kList);  // custom ones not written
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0666 & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(misuse(), "");
    // Strings of both lists were released and the thread never attached.
    EXPECT_EQ(read_file(trace).find("attach"), std::string::npos);
}

TEST_F(CategoryList, OptionsAndStatuses) {
    const std::string cfg = config();
    const std::string longest(65536, 'x');
    const std::string padded = cfg + std::string(65536 - cfg.size(), ';');  // empty settings are skipped
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;  // expected standard error, or its start when it ends with '*'
        bool file;        // the output file is written
    } cases[] = {
        {"no -o", {"-s", cfg}, 2, "Using: " + cfg + "\ncategory-list: no output file given (-o FILE)\n", false},
        {"config one too long",
         {"-s", longest + "y", "-o", out},
         1,
         "Connection string can't be longer than 65536\n",
         false},
        {"too long ends at once, before a later -o is read",
         {"-o", out, "-s", longest + "y", "-s", cfg},
         1,
         "Connection string can't be longer than 65536\n",
         false},
        {"config of exactly 65536 is taken",
         {"-s", padded, "-o", out},
         0,
         "Using: " + padded + "\nsrv_url_category: Commtouch Category: Count=3\n",
         true},
        {"second -s wins",
         {"-s", "db=/nonexistent", "-s", cfg, "-o", out},
         0,
         "Using: db=/nonexistent\nUsing: " + cfg + "\nsrv_url_category: Commtouch Category: Count=3\n",
         true},
        {"last -o wins", {"-o", dir + "/first.csv", "-s", cfg, "-o", out}, 0, "Using: " + cfg + "*", true},
        {"other words are ignored", {"extra", "-s", cfg, "-o", out, "more"}, 0, "Using: " + cfg + "*", true},
        {"unknown option reported by getopt", {"-x", "-s", cfg, "-o", out}, 0, "*", true},
        {"no -s: empty configuration, empty list, no file",
         {"-o", out},
         0,
         "srv_url_category: Commtouch Category: Count=0\n"
         "category-list: no standard category to write; " +
             out + " not written\n",
         false},
        {"output folder missing",
         {"-s", cfg, "-o", dir + "/no/such.csv"},
         3,
         "Using: " + cfg +
             "\nsrv_url_category: Commtouch Category: Count=3\n"
             "category-list: cannot open " +
             dir + "/no/such.csv for writing: No such file or directory\n",
         false},
        {"library cannot be opened: status 0, no file",
         {"-s", "db=" + dir + "/missing", "-o", out},
         0,
         "Using: db=" + dir +
             "/missing\nsrv_url_category: CSDKMain_create Failed: Type=1, Code=2, "
             "Desc=cannot read category table " +
             dir + "/missing\n",
         false},
        {"forced create failure",
         {"-s", config(";fail=create"), "-o", out},
         0,
         "Using: " + config(";fail=create") +
             "\nsrv_url_category: CSDKMain_create Failed: Type=5, Code=100, Desc=forced failure: create\n",
         false},
        {"standard list cannot be had: status 0, no file",
         {"-s", config(";fail=catlist"), "-o", out},
         0,
         "Using: " + config(";fail=catlist") +
             "\nsrv_url_category: CSDKMain_GetWebSecCatList Failed: Type=5, "
             "Code=101, Desc=forced failure: catlist\n",
         false},
        {"custom list cannot be had: reported, file written",
         {"-s", config(";fail=customlist"), "-o", out},
         0,
         "Using: " + config(";fail=customlist") +
             "\nsrv_url_category: Commtouch Category: Count=3\n"
             "srv_url_category: CSDKMain_GetWebSecCustomCatList Failed: Type=5, Code=102, Desc=forced failure: "
             "customlist\n",
         true},
    };
    for (const Case &c : cases) {
        std::remove(out.c_str());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (!c.err.empty() && c.err.back() == '*') {
            EXPECT_EQ(r.err.substr(0, c.err.size() - 1), c.err.substr(0, c.err.size() - 1)) << c.what;
        } else {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        EXPECT_EQ(exists(out), c.file) << c.what;
        if (c.file && c.status == 0 && r.err.find("Count=3") != std::string::npos) {
            EXPECT_EQ(read_file(out), kList) << c.what;
        }
        EXPECT_TRUE(leftovers().empty()) << c.what;
        EXPECT_EQ(misuse(), "") << c.what;
    }
}

TEST_F(CategoryList, ListEdgeCases) {
    const std::string name2047(2047, 'n');
    const std::string name3000(3000, 'm');
    struct Case {
        const char *what;
        std::string table;
        std::string extra;
        std::string file;
    } cases[] = {
        {"empty name ends the line after the second comma", "standard 5\n", "", "5,5,\n"},
        {"name of 2047 characters whole", "standard 5 " + name2047 + "\n", "", "5,5," + name2047 + "\n"},
        {"longer name cut to 2047", "standard 5 " + name3000 + "\n", "", "5,5," + name3000.substr(0, 2047) + "\n"},
        {"negative and large ids", "standard -4 Neg\nstandard 123456 Big\n", "", "-4,-4,Neg\n123456,123456,Big\n"},
    };
    for (const Case &c : cases) {
        write_table(c.table);
        std::remove(out.c_str());
        const ToolRun r = run({"-s", config(c.extra), "-o", out});
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        ASSERT_TRUE(exists(out)) << c.what;
        EXPECT_EQ(read_file(out), c.file) << c.what;
        EXPECT_EQ(misuse(), "") << c.what;
    }
}

// A list with nothing to write leaves the file as it was: an empty file, which the service's
// reader refuses, would take away the fallback the file is kept for.
TEST_F(CategoryList, NothingToWriteKeepsThePreviousFile) {
    struct Case {
        const char *what;
        std::string table;
        std::vector<std::string> args;  // after the -o option
        std::string count;              // the count line's value
    } cases[] = {
        {"no -s: the empty configuration lists nothing", "", {}, "0"},
        {"only custom categories", "custom 3 Only custom\n", {"-s", config()}, "0"},
        {"the count cannot be had", "standard 1 Adult\n", {"-s", config(";fail=count")}, "-1"},
    };
    for (const Case &c : cases) {
        for (const bool before : {true, false}) {
            write_table(c.table);
            std::remove(out.c_str());
            if (before)
                std::ofstream(out) << kSixLines;
            std::vector<std::string> args = {"-o", out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ToolRun r = run(args);
            EXPECT_EQ(r.status, 0) << c.what;
            EXPECT_NE(r.err.find("srv_url_category: Commtouch Category: Count=" + c.count + "\n"), std::string::npos)
                << c.what << ": " << r.err;
            EXPECT_TRUE(r.err.ends_with("category-list: no standard category to write; " + out + " not written\n"))
                << c.what << ": " << r.err;
            EXPECT_EQ(exists(out), before) << c.what;
            if (before) {
                EXPECT_EQ(read_file(out), kSixLines) << c.what;
            }
            EXPECT_TRUE(leftovers().empty()) << c.what;
            EXPECT_EQ(misuse(), "") << c.what;
        }
    }
}

TEST_F(CategoryList, NamesThatBreakTheFileAreRefused) {
    for (const char *name : {"Sex\\, Education", "Car\\rriage", "Line\\nfeed"}) {
        write_table(std::string("standard 1 Adult\nstandard 2 ") + name + "\n");
        std::ofstream(out) << "old\n";
        const ToolRun r = run({"-s", config(), "-o", out});
        EXPECT_EQ(r.status, 4) << name;
        EXPECT_NE(r.err.find("category-list: name of category 2 holds a comma, CR or LF; " + out + " not written\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(out), "old\n") << name;  // the previous file stands
        EXPECT_TRUE(leftovers().empty()) << name;
        EXPECT_EQ(misuse(), "") << name;
    }
}

TEST_F(CategoryList, FailedWriteLeavesThePreviousFile) {
    std::string big;
    for (int i = 0; i < 400; ++i)
        big += "standard " + std::to_string(i) + " Category number " + std::to_string(i) + "\n";
    write_table(big);
    std::ofstream(out) << "old\n";
    // Files of the tool are capped at 4 KiB by the shell that starts it: a write fails part
    // way (as on a full disk), instead of the signal ending the tool.
    Start shell;
    shell.file_blocks = 4;
    const ToolRun r = run({"-s", config(), "-o", out}, shell);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("category-list: cannot write " + out + ": File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(out), "old\n");
    EXPECT_TRUE(leftovers().empty());
    // Without the cap the same list is written whole.
    EXPECT_EQ(run({"-s", config(), "-o", out}).status, 0);
    EXPECT_EQ(read_file(out).substr(0, 30), "0,0,Category number 0\n1,1,Cate");
}

// A table of `count` standard categories with long names.
std::string long_table(int count) {
    std::string t;
    for (int i = 0; i < count; ++i)
        t += "standard " + std::to_string(i) + " Category number " + std::to_string(i) + " of the long list\n";
    return t;
}

ino_t inode_of(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

// A file its user may write in a folder they may not: no temporary file can be made, so
// the file is written in place, and never emptied first.  Under a file-size limit the write
// fails before a byte of it changes (also where the old file is already past the limit and
// the list would not make it grow); without one the list replaces it whole.
TEST_F(CategoryList, InPlaceWriteKeepsTheFileUntilTheListFits) {
    const bool root = geteuid() == 0;
    const std::string folder = dir + "/sub";
    const std::string target = folder + "/list.csv";
    const std::string too_large = "category-list: cannot write " + target + ": File too large\n";
    struct Case {
        const char *what;
        std::string table;
        std::string before;
        long blocks;  // ulimit -f, -1 for none
        int status;
        std::string after;
        mode_t mode = 0644;  // the target's
    } cases[] = {
        {"no byte may be written", "", kSixLines, 0, 3, kSixLines},
        {"a file past the limit, a list that does not grow it", long_table(60), std::string(3000, 'o') + "\n", 1, 3,
         std::string(3000, 'o') + "\n"},
        {"no limit: a shorter list, the rest cut", "", kSixLines, -1, 0, kList},
        {"no limit: a longer list", "", "old\n", -1, 0, kList},
        {"a file its user may write but not read", "", kSixLines, -1, 0, kList, 0200},
    };
    if (root) {
        chmod(dir.c_str(), 0711);
        chmod(table.c_str(), 0644);
    }
    const std::string three = read_file(table);
    for (const Case &c : cases) {
        write_table(c.table.empty() ? three : c.table);
        std::system(("rm -rf '" + folder + "'").c_str());
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::ofstream(target) << c.before;
        chmod(target.c_str(), c.mode);
        // nobody may write the file but not root's folder; anyone else may not write a 0555 one.
        if (root) {
            ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        } else {
            chmod(folder.c_str(), 0555);
        }
        const ino_t inode = inode_of(target);
        Start how;
        how.as_nobody = root;
        how.file_blocks = c.blocks;
        const ToolRun r = run({"-s", "db=" + table, "-o", target}, how);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        if (c.status == 3) {
            EXPECT_TRUE(r.err.ends_with(too_large)) << c.what << ": " << r.err;
        }
        struct stat st {};
        stat(target.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        chmod(target.c_str(), 0644);
        EXPECT_EQ(read_file(target), c.after) << c.what;
        EXPECT_EQ(inode_of(target), inode) << c.what << ": not written in place";
        EXPECT_TRUE(temp_files(folder).empty()) << c.what;
        chmod(folder.c_str(), 0755);
    }
}

// A small tmpfs in a mount namespace of the test's own, so that nothing outside the test
// sees it: a holder process keeps the namespace, and with it the tmpfs, for the object's
// life; the tool runs inside it (Start::mount_ns) and the test reaches its files through
// /proc/HOLDER/root.  Needs root.
class PrivateTmpfs {
public:
    PrivateTmpfs(const std::string &at, const std::string &options) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        holder_ = fork();
        if (holder_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const bool ok = unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
            const char c = ok ? '1' : '0';
            if (write(ready[1], &c, 1) == 1 && ok)
                for (;;)
                    pause();
            _exit(1);
        }
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char c = '0';
        if (holder_ > 0 && poll(&p, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c == '1')
            ns_ = open(("/proc/" + std::to_string(holder_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        close(ready[0]);
    }
    ~PrivateTmpfs() {
        if (ns_ >= 0)
            close(ns_);
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
    }
    PrivateTmpfs(const PrivateTmpfs &) = delete;
    PrivateTmpfs &operator=(const PrivateTmpfs &) = delete;

    int ns() const { return ns_; }
    // The path as the test reaches it from outside the namespace.
    std::string outside(const std::string &path) const { return "/proc/" + std::to_string(holder_) + "/root" + path; }

private:
    pid_t holder_ = -1;
    int ns_ = -1;
};

// Writes 4 KiB blocks to `path` until the disk is full; true when it filled.
bool fill_blocks(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string block(4096, 'f');
    bool full = false;
    for (int i = 0; fd >= 0 && i < 100000 && !full; ++i)
        full = write(fd, block.data(), block.size()) < 0 && errno == ENOSPC;
    if (fd >= 0)
        close(fd);
    return full;
}

// Makes empty files in `folder` until no inode is left; the number made, -1 when it never filled.
int fill_inodes(const std::string &folder) {
    for (int i = 0; i < 10000; ++i) {
        const int fd = open((folder + "/inode" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return errno == ENOSPC ? i : -1;
        close(fd);
    }
    return -1;
}

// A disk with no free block keeps the previous file whole and the tool says why, whether a
// temporary file can still be made (an inode left) or not (none: the file is then written
// in place).  Once there is room, the same list is written.
TEST_F(CategoryList, FullDiskKeepsThePreviousFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a tmpfs of the test's own needs root";
    write_table(long_table(400));  // about 18 KiB, more than the old file's one block
    const std::string mnt = dir + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    for (const bool inode_left : {true, false}) {
        const char *what = inode_left ? "an inode left" : "no inode left";
        PrivateTmpfs disk(mnt, "size=64k,nr_inodes=64,mode=0755");
        ASSERT_GE(disk.ns(), 0) << "cannot make a tmpfs in a mount namespace";
        const std::string target = mnt + "/list.csv";
        std::ofstream(disk.outside(target)) << kSixLines;
        ASSERT_TRUE(fill_blocks(disk.outside(mnt + "/filler"))) << what;
        const int made = fill_inodes(disk.outside(mnt));
        ASSERT_GT(made, 0) << what;
        if (inode_left) {
            ASSERT_EQ(unlink(disk.outside(mnt + "/inode" + std::to_string(made - 1)).c_str()), 0);
        }
        Start how;
        how.mount_ns = disk.ns();
        const ToolRun r = run({"-s", config(), "-o", target}, how);
        EXPECT_EQ(r.status, 3) << what << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with("category-list: cannot write " + target + ": No space left on device\n"))
            << what << ": " << r.err;
        EXPECT_EQ(read_file(disk.outside(target)), kSixLines) << what;
        EXPECT_TRUE(temp_files(disk.outside(mnt)).empty()) << what;

        ASSERT_EQ(unlink(disk.outside(mnt + "/filler").c_str()), 0);
        const ToolRun room = run({"-s", config(), "-o", target}, how);
        EXPECT_EQ(room.status, 0) << what << ": " << room.err;
        EXPECT_EQ(read_file(disk.outside(target)).substr(0, 40), "0,0,Category number 0 of the long list\n1") << what;
        EXPECT_TRUE(temp_files(disk.outside(mnt)).empty()) << what;
    }
}

// An entry the library fails to give keeps the previous file whole: the tool writes
// nothing, names the entry, and ends with status 0, as when the library cannot list its
// categories.  Without a previous file none is made.
TEST_F(CategoryList, AnEntryTheLibraryFailsToGiveKeepsThePreviousFile) {
    write_table("standard 1 Adult\nstandard 2 News\nstandard 3 Sport\nstandard 4 Games\nstandard 5 Travel\n"
                "standard 6 Shopping\n");
    for (const int from : {3, 1, 6}) {
        for (const bool before : {true, false}) {
            std::remove(out.c_str());
            if (before)
                std::ofstream(out) << kSixLines;
            const std::string cfg = config(";fail=getat@" + std::to_string(from));
            const ToolRun r = run({"-s", cfg, "-o", out});
            const std::string what = "getat@" + std::to_string(from) + (before ? ", a previous file" : "");
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.err,
                      "Using: " + cfg +
                          "\nsrv_url_category: Commtouch Category: Count=6\n"
                          "srv_url_category: CSDKUrlCatList_GetAt Failed: Type=5, Code=104, Desc=forced failure: "
                          "getat\n"
                          "category-list: standard category " +
                          std::to_string(from) + " of 6 cannot be read; " + out + " not written\n")
                << what;
            EXPECT_EQ(exists(out), before) << what;
            if (before) {
                EXPECT_EQ(read_file(out), kSixLines) << what;
            }
            EXPECT_TRUE(leftovers().empty()) << what;
            EXPECT_EQ(misuse(), "") << what;
        }
    }
}

// A FIFO that nobody reads: the tool does not wait for a reader, it says so and fails.
TEST_F(CategoryList, FifoWithoutReaderFailsAtOnce) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Start how;
    how.timeout_ms = 10000;
    const ToolRun r = run({"-s", config(), "-o", fifo}, how);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(r.err.ends_with("category-list: cannot open " + fifo +
                                " for writing: no process has the FIFO open for reading\n"))
        << r.err;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(temp_files().empty());
}

// Waits, at most timeout_ms, until a file whose name holds `part` is made in the folder
// `watch` (an inotify descriptor) watches.
bool wait_for_created(int watch, const std::string &part, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{watch, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
            return false;
        const ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            if (e->len > 0 && std::string(e->name).find(part) != std::string::npos)
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

// Whether the process is stopped, waiting at most timeout_ms for it.
bool stopped(pid_t pid, int timeout_ms = 1000) {
    for (int i = 0; i < timeout_ms / 10; ++i) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t paren = stat.rfind(')');
        if (paren != std::string::npos && stat.compare(paren + 2, 1, "T") == 0)
            return true;
        usleep(10000);
    }
    return false;
}

// The tool preloaded with call_shim.c, which makes rename fail with this errno, or stops the
// tool on entering this call ("fsync", "ftruncate").
Start with_shim(const std::string &variable, const std::string &value) {
    Start how;
    how.env = {{"LD_PRELOAD", CALL_SHIM}, {variable, value}};
    return how;
}

// SIGINT, SIGTERM or SIGHUP while the list is written: the temporary file goes, the
// previous file stays, and the tool ends as the signal ends it.  The tool is stopped as
// soon as its temporary file appears, so the signal arrives while the file is there; should
// the tool have been done by then, it is tried again, and after three tries stopped at its
// fsync of the temporary file.
TEST_F(CategoryList, SignalsDuringALongWriteRemoveTheTemporaryFile) {
    write_table(long_table(150000));  // a list of about 8 MB
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string what = strsignal(sig);
        bool caught = false;
        for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
            std::ofstream(out) << kSixLines;
            const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
            const Running tool = start({"-s", config(), "-o", out});
            const bool created = wait_for_created(watch, ".tmp.", 120000);
            close(watch);
            if (created) {
                kill(tool.pid, SIGSTOP);
                if (stopped(tool.pid) && !temp_files(dir).empty()) {
                    caught = true;
                    kill(tool.pid, sig);
                }
                kill(tool.pid, SIGCONT);
            }
            const ToolRun r = finish(tool, 120000);
            ASSERT_TRUE(created) << what << ": no temporary file was made: " << r.err;
            if (caught) {
                EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
            }
        }
        if (!caught) {
            // A loaded machine may let each write end before the tool is stopped: stop it
            // where the temporary file is whole and not yet renamed.
            std::ofstream(out) << kSixLines;
            const Running tool = start({"-s", config(), "-o", out}, with_shim("CALL_SHIM_STOP_IN", "fsync"));
            caught = stopped(tool.pid, 120000) && !temp_files(dir).empty();
            kill(tool.pid, sig);
            kill(tool.pid, SIGCONT);
            const ToolRun r = finish(tool, 120000);
            EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
        }
        ASSERT_TRUE(caught) << what << ": the tool was never caught while it wrote";
        EXPECT_EQ(read_file(out), kSixLines) << what;
        EXPECT_TRUE(temp_files(dir).empty()) << what;
    }
}

// A rename that fails keeps the previous file and removes the temporary one; the tool says
// why and ends with status 3.
TEST_F(CategoryList, FailedRenameKeepsThePreviousFile) {
    std::ofstream(out) << kSixLines;
    const ToolRun r = run({"-s", config(), "-o", out}, with_shim("CALL_SHIM_RENAME_ERRNO", std::to_string(EIO)));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(r.err.ends_with("category-list: cannot write " + out + ": Input/output error\n")) << r.err;
    EXPECT_EQ(read_file(out), kSixLines);
    EXPECT_TRUE(temp_files().empty());
}

// Under nohup a hangup while the temporary file exists does not end the tool: the signal
// it was started with ignored stays ignored, and the list is written.
TEST_F(CategoryList, HangupUnderNohupDoesNotEndTheTool) {
    std::ofstream(out) << kSixLines;
    Start how = with_shim("CALL_SHIM_STOP_IN", "fsync");
    how.nohup = true;
    how.out_path = "/dev/null";  // nohup leaves no nohup.out
    const Running tool = start({"-s", config(), "-o", out}, how);
    const bool caught = stopped(tool.pid, 30000);
    const bool temp_there = !temp_files(dir).empty();
    kill(tool.pid, SIGHUP);
    kill(tool.pid, SIGCONT);
    const ToolRun r = finish(tool);
    ASSERT_TRUE(caught) << r.err;
    EXPECT_TRUE(temp_there);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), kList);
    EXPECT_TRUE(temp_files().empty());
}

// SIGTERM while the list is written in place (no temporary file can be made beside it)
// waits until the write is done: the file then holds the whole new list, never the new
// list over the old one's tail.  The tool is stopped at its last step, the cut to the
// list's size, and the signal sent there.
TEST_F(CategoryList, SigtermDuringAnInPlaceWriteLeavesAWholeList) {
    const bool root = geteuid() == 0;
    const std::string folder = dir + "/sub";
    const std::string target = folder + "/list.csv";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string before = kSixLines + kSixLines + kSixLines;  // longer than the list
    std::ofstream(target) << before;
    if (root) {
        chmod(dir.c_str(), 0711);
        chmod(table.c_str(), 0644);
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    } else {
        chmod(folder.c_str(), 0555);
    }
    const ino_t inode = inode_of(target);
    Start how = with_shim("CALL_SHIM_STOP_IN", "ftruncate");
    how.as_nobody = root;
    const Running tool = start({"-s", "db=" + table, "-o", target}, how);
    const bool caught = stopped(tool.pid, 30000);
    kill(tool.pid, SIGTERM);
    kill(tool.pid, SIGCONT);
    const ToolRun r = finish(tool);
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(caught) << r.err;
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    const std::string after = read_file(target);
    EXPECT_TRUE(after == before || after == kList) << "a mix of the two lists:\n" << after;
    EXPECT_EQ(inode_of(target), inode);
    EXPECT_TRUE(temp_files(folder).empty());
}

// A FIFO whose reader begins to read only a second after the tool started gets the whole of
// a list larger than a pipe holds: the tool waits for room, and ends with status 0.
TEST_F(CategoryList, FifoWhoseReaderIsLateGetsTheWholeList) {
    write_table(long_table(2000));
    std::string want;
    for (int i = 0; i < 2000; ++i)
        want += std::to_string(i) + "," + std::to_string(i) + ",Category number " + std::to_string(i) +
                " of the long list\n";
    ASSERT_GT(want.size(), 65536u);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Running tool = start({"-s", config(), "-o", fifo});
    sleep(1);
    std::string got;
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < want.size() && std::chrono::steady_clock::now() < end) {
        pollfd p{reader, POLLIN, 0};
        const ssize_t n = poll(&p, 1, 100) == 1 ? read(reader, buf, sizeof buf) : -1;
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(tool.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            break;  // the tool ended and nothing is left to read
    }
    close(reader);
    const ToolRun r = finish(tool);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// -o names a link: the link stays and the file it leads to gets the list, with the old
// file's mode and owner; the temporary file is made beside that file.
TEST_F(CategoryList, WritesThroughSymbolicLinks) {
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    const std::string target = dir + "/sub/target.csv";
    struct Case {
        const char *what;
        std::string link_to;  // what out.csv links to
        bool target_exists;
    } cases[] = {
        {"relative link", "sub/target.csv", true},
        {"absolute link", target, true},
        {"link to a link", "sub/second", true},
        {"link to a name not there yet", "sub/target.csv", false},
    };
    symlink("target.csv", (dir + "/sub/second").c_str());
    const bool root = geteuid() == 0;
    for (const Case &c : cases) {
        std::remove(out.c_str());
        std::remove(target.c_str());
        ASSERT_EQ(symlink(c.link_to.c_str(), out.c_str()), 0) << c.what;
        if (c.target_exists) {
            std::ofstream(target) << "old\n";
            chmod(target.c_str(), 0640);
            if (root) {
                ASSERT_EQ(chown(target.c_str(), 1, 2), 0);
            }
        }
        const ToolRun r = run({"-s", config(), "-o", out});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        struct stat st;
        ASSERT_EQ(lstat(out.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link was replaced";
        EXPECT_EQ(read_file(target), kList) << c.what;
        ASSERT_EQ(stat(target.c_str(), &st), 0) << c.what;
        if (c.target_exists) {
            EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
            if (root) {
                EXPECT_EQ(st.st_uid, 1u) << c.what;
                EXPECT_EQ(st.st_gid, 2u) << c.what;
            }
        }
        EXPECT_TRUE(temp_files().empty()) << c.what;
    }
    std::remove(out.c_str());
    symlink("loop", (dir + "/loop").c_str());
    const ToolRun r = run({"-s", config(), "-o", dir + "/loop"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(
        r.err.find("category-list: cannot open " + dir + "/loop for writing: Too many levels of symbolic links\n"),
        std::string::npos)
        << r.err;
}

// A device or FIFO named by -o (or reached through a link) is written to, never replaced.
TEST_F(CategoryList, WritesToDevicesAndFifosInPlace) {
    // The tool's standard output through a link, as /dev/stdout leads there.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string stdout_link = dir + "/stdout";
    ASSERT_EQ(symlink("/proc/self/fd/1", stdout_link.c_str()), 0);
    const std::string null_link = dir + "/null";
    ASSERT_EQ(symlink("/dev/null", null_link.c_str()), 0);
    const std::string node = dir + "/node";  // a device node of our own, where we may make one
    const bool have_node = mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    struct Case {
        const char *what;
        std::string path;        // the -o value
        bool to_fifo_on_stdout;  // standard output is the FIFO, read back
        std::string kept;        // this path keeps its kind
        mode_t kind;
    } cases[] = {
        {"FIFO", fifo, false, fifo, S_IFIFO},
        {"standard output through a link", stdout_link, true, stdout_link, S_IFLNK},
        {"device through a link", null_link, false, null_link, S_IFLNK},
        {"device node", node, false, node, S_IFCHR},
    };
    for (const Case &c : cases) {
        if (c.path == node && !have_node)
            continue;
        // The read end is open before the tool starts, so its open does not wait, and
        // the list (far below a pipe's buffer) is there when it exits.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        Start how;
        if (c.to_fifo_on_stdout)
            how.out_path = fifo;
        const ToolRun r = run({"-s", config(), "-o", c.path}, how);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        close(reader);
        if (c.path == fifo || c.to_fifo_on_stdout) {
            EXPECT_EQ(got, kList) << c.what;
        }
        struct stat st;
        ASSERT_EQ(lstat(c.kept.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.what << ": replaced";
        EXPECT_TRUE(temp_files().empty()) << c.what;
    }
}

// -o naming one of the tool's own descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, or a link to one) writes through that descriptor where it stands: ">>"
// appends, a "{ ...; } >" group keeps what the others wrote, a pipe gets the list between
// their lines, and the file the descriptor leads to keeps its inode.  A regular file named
// directly is still replaced through a temporary file.
TEST_F(CategoryList, OwnDescriptorsAreWrittenWhereTheyStand) {
    const std::string file = dir + "/kept.log";
    ASSERT_EQ(symlink("/dev/stdout", (dir + "/stdout-link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/fd/5", (dir + "/five").c_str()), 0);
    const std::string cfg = config();
    const std::string messages = "Using: " + cfg + "\nsrv_url_category: Commtouch Category: Count=3\n";
    struct Case {
        const char *what;
        std::string script;  // $F is the file, $CFG the configuration, $D the folder
        std::string after;   // the file's content; it held "old 1\nold 2\n" before
        bool replaced;       // a new inode
    } cases[] = {
        {">> /dev/stdout", "\"$TOOL\" -s \"$CFG\" -o /dev/stdout >> \"$F\"", "old 1\nold 2\n" + kList, false},
        {"{ } > with /dev/stdout", "{ echo before; \"$TOOL\" -s \"$CFG\" -o /dev/stdout; echo after; } > \"$F\"",
         "before\n" + kList + "after\n", false},
        {"a pipe", "{ echo before; \"$TOOL\" -s \"$CFG\" -o /dev/stdout; echo after; } | cat >> \"$F\"",
         "old 1\nold 2\nbefore\n" + kList + "after\n", false},
        {"/dev/fd/1", "\"$TOOL\" -s \"$CFG\" -o /dev/fd/1 >> \"$F\"", "old 1\nold 2\n" + kList, false},
        {"/proc/self/fd/1", "\"$TOOL\" -s \"$CFG\" -o /proc/self/fd/1 >> \"$F\"", "old 1\nold 2\n" + kList, false},
        {"/dev/stderr", "\"$TOOL\" -s \"$CFG\" -o /dev/stderr 2>> \"$F\"", "old 1\nold 2\n" + messages + kList, false},
        {"a link to /dev/stdout", "\"$TOOL\" -s \"$CFG\" -o \"$D/stdout-link\" >> \"$F\"", "old 1\nold 2\n" + kList,
         false},
        {"a link to descriptor 5", "\"$TOOL\" -s \"$CFG\" -o \"$D/five\" 5>> \"$F\"", "old 1\nold 2\n" + kList, false},
        {"the file named directly", "\"$TOOL\" -s \"$CFG\" -o \"$F\"", kList, true},
    };
    for (const Case &c : cases) {
        std::ofstream(file, std::ios::trunc) << "old 1\nold 2\n";
        const ino_t inode = inode_of(file);
        Start how;
        how.shell = c.script;
        how.env = {{"F", file}, {"CFG", cfg}, {"D", dir}};
        const ToolRun r = run({}, how);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(file), c.after) << c.what;
        EXPECT_EQ(inode_of(file) != inode, c.replaced) << c.what;
        EXPECT_TRUE(temp_files().empty()) << c.what;
    }
}

// A descriptor that is not open, or open only for reading, is not written, and what it
// leads to stays as it was.
TEST_F(CategoryList, OwnDescriptorsThatCannotBeWrittenAreRefused) {
    const std::string file = dir + "/input.txt";
    const std::string cfg = config();
    struct Case {
        const char *what;
        std::string script;
        std::string path;  // the -o value in the message
    } cases[] = {
        {"descriptor 9 is not open", "\"$TOOL\" -s \"$CFG\" -o /dev/fd/9", "/dev/fd/9"},
        {"standard input, open for reading", "\"$TOOL\" -s \"$CFG\" -o /dev/stdin < \"$F\"", "/dev/stdin"},
    };
    for (const Case &c : cases) {
        std::ofstream(file, std::ios::trunc) << "input\n";
        const ino_t inode = inode_of(file);
        Start how;
        how.shell = c.script;
        how.env = {{"F", file}, {"CFG", cfg}};
        const ToolRun r = run({}, how);
        EXPECT_EQ(r.status, 3) << c.what << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with("category-list: cannot open " + c.path + " for writing: Bad file descriptor\n"))
            << c.what << ": " << r.err;
        EXPECT_EQ(read_file(file), "input\n") << c.what;
        EXPECT_EQ(inode_of(file), inode) << c.what;
        EXPECT_TRUE(temp_files().empty()) << c.what;
    }
}

// What stops a write is named, not the temporary file's trouble.
TEST_F(CategoryList, RefusedTargetsNameTheirOwnError) {
    const ToolRun r = run({"-s", config(), "-o", "/proc/version"});
    EXPECT_EQ(r.status, 3);
    // Root may open it, and the reservation of its new size fails; anyone else may not open it.
    const std::string want = geteuid() == 0
                                 ? "category-list: cannot write /proc/version: Illegal seek\n"
                                 : "category-list: cannot open /proc/version for writing: Permission denied\n";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;

    // A file its user may not write is not replaced, even in a folder they may write.
    const bool root = geteuid() == 0;
    const std::string own = dir + "/own";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    const std::string locked = own + "/locked.csv";
    std::ofstream(locked) << "old\n";
    chmod(locked.c_str(), 0444);
    if (root) {
        chmod(dir.c_str(), 0711);
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
        chmod(table.c_str(), 0644);
    }
    Start how;
    how.as_nobody = root;
    const ToolRun l = run({"-s", "db=" + table, "-o", locked}, how);
    EXPECT_EQ(l.status, 3) << l.err;
    EXPECT_NE(l.err.find("category-list: cannot open " + locked + " for writing: Permission denied\n"),
              std::string::npos)
        << l.err;
    EXPECT_EQ(read_file(locked), "old\n");
    struct stat st;
    ASSERT_EQ(stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace

namespace {

// The sample fallback file of conf/ is what the tool writes from the sample table.
TEST_F(CategoryList, SampleFallbackFileMatchesTheSampleTable) {
    const std::string conf = std::string(SOURCE_DIR) + "/conf";
    const ToolRun r = run({"-s", "db=" + conf + "/categories.table", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), read_file(conf + "/ct_categories.csv"));
}

}  // namespace
