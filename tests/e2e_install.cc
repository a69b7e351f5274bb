// e2e_install.cc - the install as an administrator makes it: `cmake --install` of this build
// into a temporary DESTDIR, then c-icap and the programs run from the installed files alone.
// The build tree is hidden under an empty tmpfs in a mount namespace of the test's own (root
// only), so a plug-in or program that still led back into it fails to load there.  Nothing
// of the system is touched: DESTDIR is a temporary folder, and the namespace with its mount
// ends with the test.
#include "testkit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

using testkit::IcapConnection;
using testkit::IcapReply;
using testkit::Reqmod;

// The exit status of a shell command line, or 128 + the signal that ended it.
int shell(const std::string &command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Every file under `root` (links too, folders not), relative to it.
void files_under(const std::string &root, const std::string &rel, std::set<std::string> &out) {
    DIR *d = opendir((root + rel).c_str());
    if (!d)
        return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (lstat((root + rel + "/" + name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            files_under(root, rel + "/" + name, out);
        else
            out.insert(rel + "/" + name);
    }
    closedir(d);
}

// Hides the build tree from this process and from what it starts from now on: a mount
// namespace of its own, with an empty read-only tmpfs over the tree.
bool hide_build_tree() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", BUILD_DIR, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "mode=0") == 0;
}

// In the sanitized tree c-icap gets libraries of the build tree preloaded (testkit's
// cicap_environment): they are copied to `folder` first, and the copies preloaded.
void move_preloads_out_of_the_build_tree(const std::string &folder) {
    const char *preload = std::getenv("CICAP_PRELOAD");
    if (!preload || !*preload)
        return;
    std::string moved;
    std::istringstream in(preload);
    for (std::string lib; std::getline(in, lib, ':');) {
        if (lib.rfind(BUILD_DIR "/", 0) == 0) {
            const std::string copy = folder + "/" + lib.substr(lib.rfind('/') + 1);
            testkit::write_file(copy, testkit::read_file(lib));
            lib = copy;
        }
        moved += (moved.empty() ? "" : ":") + lib;
    }
    setenv("CICAP_PRELOAD", moved.c_str(), 1);
}

Reqmod get(const std::string &host, const std::string &path) {
    Reqmod q;
    q.http_head = "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    q.preview = 0;
    q.allow = "204";
    return q;
}

TEST(Install, InstalledFilesServeWithoutTheBuildTree) {
    if (geteuid() != 0)
        GTEST_SKIP() << "hiding the build tree in a mount namespace needs root";
    const std::string dest = testkit::make_temp_dir("e2e-install");
    ASSERT_FALSE(dest.empty());
    ASSERT_NE(dest.rfind(BUILD_DIR "/", 0), 0u) << "the temporary folder lies in the build tree";
    struct Cleanup {
        std::string dir;
        ~Cleanup() { testkit::remove_tree(dir); }
    } cleanup{dest};
    const std::string root = dest + "/root";

    // The install, and only the deliverables.
    ASSERT_EQ(shell("DESTDIR=" + quoted(root) + " cmake --install " + quoted(BUILD_DIR) + " > " +
                    quoted(dest + "/install.log") + " 2>&1"),
              0)
        << testkit::read_file(dest + "/install.log");
    const std::string modules = INSTALLED_MODULES, bin = INSTALLED_BIN;
    const std::set<std::string> want = {
        modules + "/srv_url_category.so",
        modules + "/rewrite_action_mod.so",
        INSTALLED_LIB "/libasapsdk.so.7.3",
        INSTALLED_TEMPLATES "/srv_url_category/en/DENY",
        bin + "/category-list",
        bin + "/korvalinkposter",
        bin + "/pam-tal-test",
        bin + "/statist",
    };
    std::set<std::string> got;
    files_under(root, "", got);
    EXPECT_EQ(got, want) << testkit::read_file(dest + "/install.log");
    // No installed file names the build tree: not a RUNPATH, not the debug information.
    for (const std::string &f : got)
        EXPECT_EQ(testkit::read_file(root + f).find(BUILD_DIR), std::string::npos) << f << " names " << BUILD_DIR;

    move_preloads_out_of_the_build_tree(dest);
    ASSERT_TRUE(hide_build_tree()) << "cannot hide the build tree: " << strerror(errno);
    ASSERT_NE(access(BUILD_DIR "/lib/libasapsdk.so.7.3", F_OK), 0) << "the build tree is still there";

    // c-icap on the installed plug-ins and templates, with the sample category table.
    testkit::ServerConfig cfg;
    cfg.url_category = false;
    cfg.template_dir = root + INSTALLED_TEMPLATES;
    cfg.modules = "Service url_category " + root + modules + "/srv_url_category.so\n" + "Module common " + root +
                  modules + "/rewrite_action_mod.so\n";
    cfg.files["categories.table"] = testkit::read_file(SOURCE_DIR "/conf/categories.table");
    cfg.extra = "url_category.CommtouchConfig db=@DIR@/categories.table\n"
                "url_category.Profile default url-rewrite /^http:\\/\\/old\\.example\\/(.*)$/ http://new.example/$1 "
                "AbortOnRewrite=off\n"
                "url_category.Profile default block 1 2 3 c7\n"
                "url_category.Profile default match ALL\n";
    testkit::IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();

    IcapConnection conn(srv.port());
    ASSERT_TRUE(conn.connected());
    const IcapReply block = conn.exchange(get("casino.example", "/"));
    ASSERT_TRUE(block.complete) << block.error;
    EXPECT_EQ(block.status, 200);
    EXPECT_EQ(block.http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_NE(block.body.find("The page <b>http://casino.example/</b> is blocked"), std::string::npos) << block.body;
    const IcapReply pass = conn.exchange(get("www.example.com", "/"));
    ASSERT_TRUE(pass.complete) << pass.error;
    EXPECT_EQ(pass.status, 204);
    EXPECT_EQ(pass.header("X-Attribute"), "ALL");
    const IcapReply rewritten = conn.exchange(get("old.example", "/page"));
    ASSERT_TRUE(rewritten.complete) << rewritten.error;
    EXPECT_EQ(rewritten.status, 200);
    EXPECT_EQ(rewritten.http_line(), "GET http://new.example/page HTTP/1.1");
    EXPECT_EQ(conn.finish(), "");
    srv.stop();

    // The programs start from the install; category-list writes the sample fallback file.
    const std::string installed_bin = root + bin;
    const std::string out = dest + "/out";
    EXPECT_EQ(shell(quoted(installed_bin + "/category-list") + " -s db=" + quoted(srv.path("categories.table")) +
                    " -o " + quoted(dest + "/ct_categories.csv") + " 2> " + quoted(out)),
              0)
        << testkit::read_file(out);
    EXPECT_EQ(testkit::read_file(dest + "/ct_categories.csv"),
              testkit::read_file(SOURCE_DIR "/conf/ct_categories.csv"));
    EXPECT_EQ(shell("printf abcabcabcabcabc | " + quoted(installed_bin + "/statist") + " > " + quoted(out) + " 2>&1"),
              0);
    EXPECT_NE(testkit::read_file(out).find("References: 1\n"), std::string::npos) << testkit::read_file(out);
    EXPECT_EQ(shell(quoted(installed_bin + "/korvalinkposter") + " -v > " + quoted(out) + " 2>&1"), 0);
    EXPECT_NE(testkit::read_file(out).find(" KorvalinkPoster Version 111213 ("), std::string::npos)
        << testkit::read_file(out);
    EXPECT_EQ(shell(quoted(installed_bin + "/pam-tal-test") + " > " + quoted(out) + " 2>&1"), 2)
        << testkit::read_file(out);
}

}  // namespace
