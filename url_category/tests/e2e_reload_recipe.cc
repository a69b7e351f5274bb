// e2e_reload_recipe.cc - the README's safe-reload script, run as written (taken from the
// README itself) against a real c-icap that serves as User nobody: a good change is moved
// into place and takes effect, and the script waits for the old children, so that a second
// change right after is not dropped; every form of table that cannot serve is refused by the
// check server, which runs as nobody, and nothing the running server reads changes; a child
// of the check server that blocks every request refuses the change too.
#include "berkeley_db.h"
#include "e2e_support.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using testkit::IcapServer;
using testkit::ProcessResult;
using testkit::ServerConfig;

// The script as the README gives it.
std::string readme_script()
{
    const std::string readme = testkit::read_file(SOURCE_DIR "/README.md");
    const size_t start = readme.find("#!/bin/sh\n# c-icap-safe-reload");
    const size_t end = readme.find("\n```", start);
    return start == std::string::npos || end == std::string::npos ? "" : readme.substr(start, end - start + 1);
}

class Recipe : public ::testing::Test {
protected:
    e2e::Folder lists{"e2e-recipe"};
    std::string script = lists.path + "/c-icap-safe-reload";
    std::string table = lists.path + "/local.txt";
    std::string db = lists.path + "/env/hosts.db";
    std::string bin = lists.path + "/bin";  // c-icap for the check server, in the sanitized tree
    std::unique_ptr<IcapServer> srv;

    void SetUp() override
    {
        ASSERT_EQ(chmod(lists.path.c_str(), 0755), 0);
        const std::string text = readme_script();
        ASSERT_NE(text, "") << "no script in the README";
        testkit::write_file(script, text);
        testkit::write_file(table, "blocked.example\n");
        ASSERT_EQ(mkdir((lists.path + "/env").c_str(), 0755), 0);
        ASSERT_EQ(testkit::make_berkeley_db(db, "bdb.example\n"), "");
        remove_environment();
        ASSERT_EQ(chown((lists.path + "/env").c_str(), 65534, 65534), 0);
        // The sanitized plug-in loads only with the sanitizer runtime first in c-icap.
        if (const char *preload = std::getenv("CICAP_PRELOAD"); preload && *preload) {
            const char *options = std::getenv("CICAP_ASAN_OPTIONS");
            testkit::write_file(bin + "/c-icap", "#!/bin/sh\nLD_PRELOAD=\"" + std::string(preload) +
                                                     "${LD_PRELOAD:+:$LD_PRELOAD}\" ASAN_OPTIONS='" +
                                                     (options ? options : "") + "' exec /usr/bin/c-icap \"$@\"\n");
            ASSERT_EQ(chmod((bin + "/c-icap").c_str(), 0755), 0);
        }
        ServerConfig cfg;
        cfg.before_service = "User nobody\n";
        cfg.modules = std::string("Module common ") + CICAP_MODULESDIR + "/bdb_tables.so\n";
        cfg.extra = "url_category.LookupTableDB local domain file:" + table +
                    "\nurl_category.LookupTableDB bx domain bdb:" + db +
                    "\nurl_category.Profile default block local bx\n";
        srv = std::make_unique<IcapServer>(cfg);
        e2e::for_nobody(*srv);
        ASSERT_TRUE(srv->start()) << srv->failure() << e2e::logs(*srv);
    }

    // c-icap-mkbdb, run as root, leaves __db.* files that nobody cannot open.
    void remove_environment() const
    {
        for (const char *f : {"/__db.001", "/__db.002", "/__db.003"})
            unlink((lists.path + "/env" + f).c_str());
    }

    // The script, as root, for the files named.
    ProcessResult run(const std::vector<std::string> &files, int check_seconds = 1) const
    {
        std::vector<std::string> argv = {"env",
                                         "PATH=" + bin + ":" + std::getenv("PATH"),
                                         "TMPDIR=" + lists.path,
                                         "CONF=" + srv->path("c-icap.conf"),
                                         "CTL=" + srv->path("run/c-icap.ctl"),
                                         "PIDFILE=" + srv->path("run/c-icap.pid"),
                                         "CHECK_PORT=" + std::to_string(testkit::free_port()),
                                         "CHECK_SECONDS=" + std::to_string(check_seconds),
                                         "WAIT=60",
                                         "sh",
                                         script};
        argv.insert(argv.end(), files.begin(), files.end());
        return testkit::run_process(argv, 120);
    }

    // Whether the running server blocks the host, on one connection per call.
    bool blocks(const std::string &host) const
    {
        testkit::IcapConnection connection(srv->port());
        const testkit::IcapReply r = connection.exchange(e2e::get("http://" + host + "/"));
        EXPECT_TRUE(r.complete) << host << ": " << r.error;
        return r.http_line() == "HTTP/1.0 403 Forbidden";
    }
};

// A good change takes effect, the copy is moved into place, and the script returns only once
// the old child (kept busy by an open connection) has ended; so a second change right after
// is not dropped by c-icap.
TEST_F(Recipe, ReloadsAGoodChangeAndWaitsForTheOldChildren)
{
    EXPECT_TRUE(blocks("www.blocked.example"));
    EXPECT_FALSE(blocks("first.example"));
    const std::set<std::string> old = e2e::children_of(srv->pid());
    ASSERT_EQ(old.size(), 1u);

    auto held = std::make_unique<testkit::IcapConnection>(srv->port());
    ASSERT_EQ(held->exchange(e2e::get("http://open.example/")).status, 204);
    testkit::write_file(table + ".new", "blocked.example\nfirst.example\n");
    std::atomic<bool> done{false};
    ProcessResult first;
    std::thread reload([&] {
        first = run({table});
        done = true;
    });
    // The new children serve, while the old one still holds the connection.
    std::set<std::string> now;
    for (int i = 0; i < 400 && ((now = e2e::children_of(srv->pid())) == old || now.size() < 2); ++i)
        usleep(50 * 1000);
    EXPECT_EQ(now.size(), 2u) << "the old child and a new one";
    EXPECT_FALSE(done) << "the script returned while an old child still ran";
    held.reset();
    reload.join();
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("reloaded"), std::string::npos) << first.out << first.err;
    for (const std::string &pid : old)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "old child " << pid;
    EXPECT_EQ(testkit::read_file(table), "blocked.example\nfirst.example\n");
    EXPECT_FALSE(std::filesystem::exists(table + ".new"));
    EXPECT_TRUE(blocks("www.first.example"));

    testkit::write_file(table + ".new", "blocked.example\nfirst.example\nsecond.example\n");
    const ProcessResult second = run({table});
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_TRUE(blocks("www.second.example"));
    EXPECT_TRUE(blocks("bdb.example"));
    EXPECT_EQ(srv->server_log().find("A reconfigure pending"), std::string::npos) << srv->server_log();
}

// Each form of a table that cannot serve is refused by the check server, which runs as
// nobody: the running server's files stay as they were, the copy stays for a fix, and the
// server still serves the old policy.
TEST_F(Recipe, RefusesEveryTableThatCannotServe)
{
    const std::string fifo = lists.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(testkit::make_berkeley_db(lists.path + "/big.db", testkit::numbered_hosts(3000)), "");
    struct Case {
        std::string name;
        std::string file;  // the table changed
        std::string text;  // its copy, "" when `copy_from` gives it
        std::string copy_from;
        mode_t mode;
        std::string message;  // in the script's output
    } cases[] = {
        {"CR LF", table, "blocked.example\r\nnew.example\r\n", "", 0644, "line 1: the line ends in CR LF"},
        {"CR", table, "blocked.example\rnew.example\r", "", 0644, "line 1: the line ends in CR without LF"},
        {"UTF-16 LE with a mark", table,
         "\xFF\xFE"
         "n\0e\0w\0.\0x\0\n\0"s,
         "", 0644, "line 1: the file is in UTF-16 LE (it begins with the byte-order mark FF FE)"},
        {"UTF-16 BE", table, "\0n\0e\0w\0.\0x\0\r\0\n"s, "", 0644,
         "line 1: the file is in UTF-16 BE (a NUL byte before each ASCII character)"},
        {"a NUL byte", table, "blocked.example\nev\0il.example/bad\n"s, "", 0644, "line 2: the line holds a NUL byte"},
        {"mode 0600", table, "blocked.example\nnew.example\n", "", 0600,
         "cannot open the table file:" + table + ": Permission denied"},
        {"a FIFO", table, "", fifo, 0644, "it is a FIFO, whose open waits for a writer"},
        {"bdb: mode 0600", db, "", db, 0600, "cannot open the table bdb:" + db + ": Permission denied"},
        {"bdb: damaged", db, "", "damaged", 0644, "Berkeley DB's verify finds it damaged ("},
    };
    const std::string table_before = testkit::read_file(table);
    const std::string db_before = testkit::read_file(db);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = c.file + ".new";
        if (c.copy_from == fifo) {
            ASSERT_EQ(rename(fifo.c_str(), copy.c_str()), 0);
        } else if (c.copy_from == "damaged") {
            testkit::damaged_copy(lists.path + "/big.db", copy, 10, testkit::PageDamage::zeroed);
        } else {
            testkit::write_file(copy, c.copy_from.empty() ? c.text : testkit::read_file(c.copy_from));
        }
        ASSERT_EQ(chmod(copy.c_str(), c.mode), 0);
        const ProcessResult r = run({c.file});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.err.find("refused, nothing changed"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(std::filesystem::exists(copy));
        EXPECT_EQ(testkit::read_file(table), table_before);
        EXPECT_EQ(testkit::read_file(db), db_before);
        unlink(copy.c_str());
    }
    ASSERT_TRUE(srv->running()) << e2e::logs(*srv);
    EXPECT_TRUE(blocks("www.blocked.example"));
    EXPECT_TRUE(blocks("bdb.example"));
    EXPECT_FALSE(blocks("new.example"));
}

// A bdb: copy that passes the check server's start, and is damaged before one of its children
// starts (this test zeroes 16 KiB of it in place and ends the child that served): the new
// child blocks every request, and the script refuses the change.
TEST_F(Recipe, RefusesWhenAChildOfTheCheckServerBlocksEveryRequest)
{
    const std::string copy = db + ".new";
    ASSERT_EQ(testkit::make_berkeley_db(copy, testkit::numbered_hosts(20000) + "bdb.example\n"), "");
    remove_environment();
    ProcessResult r;
    std::thread reload([&] { r = run({db}, 8); });
    // The check server: the c-icap whose configuration lies in a folder of TMPDIR.
    pid_t check = -1;
    std::set<std::string> children;
    for (int i = 0; i < 400 && children.empty(); ++i) {
        usleep(50 * 1000);
        if (DIR *d = opendir("/proc")) {
            while (const dirent *e = readdir(d)) {
                const std::string cmdline = testkit::read_file("/proc/" + std::string(e->d_name) + "/cmdline");
                if (cmdline.find(lists.path + "/tmp.") != std::string::npos &&
                    cmdline.find("/c-icap.conf") != std::string::npos &&
                    e2e::children_of(std::atoi(e->d_name)).size() == 1)
                    check = std::atoi(e->d_name);
            }
            closedir(d);
        }
        if (check > 0)
            children = e2e::children_of(check);
    }
    ASSERT_EQ(children.size(), 1u) << "no check server found";
    ASSERT_TRUE(testkit::zero_middle(copy));
    EXPECT_EQ(kill(std::stoi(*children.begin()), SIGKILL), 0);
    reload.join();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("a child of the check server blocks every request"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("cannot be opened in this child: Berkeley DB's verify finds it damaged"), std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_TRUE(blocks("bdb.example"));
    EXPECT_FALSE(blocks("host7.example"));
}

}  // namespace
