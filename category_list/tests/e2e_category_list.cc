// e2e_category_list.cc - the category-list program run against the stand-in
// library: its options, messages, exit statuses and the file it leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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
    int status;        // exit status, or 128 + signal
    std::string err;   // standard error
};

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
    std::string config(const std::string &extra = "") const {
        return "db=" + table + ";trace=" + trace + extra;
    }
    // Runs the tool; file_limit > 0 caps the size of files it writes.
    ToolRun run(const std::vector<std::string> &args, long file_limit = 0) {
        const std::string err_path = dir + "/stderr";
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            if (file_limit > 0) {
                rlimit lim{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
                setrlimit(RLIMIT_FSIZE, &lim);
                signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            }
            std::vector<char *> argv{const_cast<char *>(kTool.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kTool.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), read_file(err_path)};
    }
    // Files left in the folder other than the ones the test made.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != "table" && n != "trace" && n != "stderr" && n != "out.csv" &&
                n != "sub")
                names.push_back(n);
        }
        closedir(d);
        return names;
    }
    std::string misuse() const {
        std::string t = read_file(trace), found;
        std::istringstream in(t);
        for (std::string line; std::getline(in, line);)
            if (line.find("misuse:") != std::string::npos) found += line + "\n";
        return found;
    }
    std::string dir, table, out, trace;
};

TEST_F(CategoryList, WritesTheStandardCategories) {
    const std::string cfg = config();
    const ToolRun r = run({"-s", cfg, "-o", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Using: " + cfg + "\nsrv_url_category: Commtouch Category: Count=3\n");
    EXPECT_EQ(read_file(out), "1,1,Adult\n2,2,News and Media\n40,40,Sport\n");  // custom ones not written
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }());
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
        std::string err;   // expected standard error, or its start when it ends with '*'
        bool file;         // the output file is written
    } cases[] = {
        {"no -o", {"-s", cfg}, 2, "Using: " + cfg + "\ncategory-list: no output file given (-o FILE)\n", false},
        {"config one too long", {"-s", longest + "y", "-o", out}, 1,
         "Connection string can't be longer than 65536\n", false},
        {"too long ends at once, before a later -o is read", {"-o", out, "-s", longest + "y", "-s", cfg}, 1,
         "Connection string can't be longer than 65536\n", false},
        {"config of exactly 65536 is taken", {"-s", padded, "-o", out}, 0,
         "Using: " + padded + "\nsrv_url_category: Commtouch Category: Count=3\n", true},
        {"second -s wins", {"-s", "db=/nonexistent", "-s", cfg, "-o", out}, 0,
         "Using: db=/nonexistent\nUsing: " + cfg + "\nsrv_url_category: Commtouch Category: Count=3\n", true},
        {"last -o wins", {"-o", dir + "/first.csv", "-s", cfg, "-o", out}, 0, "Using: " + cfg + "*", true},
        {"other words are ignored", {"extra", "-s", cfg, "-o", out, "more"}, 0, "Using: " + cfg + "*", true},
        {"unknown option reported by getopt", {"-x", "-s", cfg, "-o", out}, 0, "*", true},
        {"no -s: empty configuration, empty list", {"-o", out}, 0,
         "srv_url_category: Commtouch Category: Count=0\n", true},
        {"output folder missing", {"-s", cfg, "-o", dir + "/no/such.csv"}, 3,
         "Using: " + cfg + "\nsrv_url_category: Commtouch Category: Count=3\n"
         "category-list: cannot open " + dir + "/no/such.csv for writing: No such file or directory\n",
         false},
        {"library cannot be opened: status 0, no file", {"-s", "db=" + dir + "/missing", "-o", out}, 0,
         "Using: db=" + dir + "/missing\nsrv_url_category: CSDKMain_create Failed: Type=1, Code=2, "
         "Desc=cannot read category table " + dir + "/missing\n",
         false},
        {"forced create failure", {"-s", config(";fail=create"), "-o", out}, 0,
         "Using: " + config(";fail=create") +
             "\nsrv_url_category: CSDKMain_create Failed: Type=5, Code=100, Desc=forced failure: create\n",
         false},
        {"standard list cannot be had: status 0, no file", {"-s", config(";fail=catlist"), "-o", out}, 0,
         "Using: " + config(";fail=catlist") + "\nsrv_url_category: CSDKMain_GetWebSecCatList Failed: Type=5, "
         "Code=101, Desc=forced failure: catlist\n",
         false},
        {"custom list cannot be had: reported, file written", {"-s", config(";fail=customlist"), "-o", out}, 0,
         "Using: " + config(";fail=customlist") + "\nsrv_url_category: Commtouch Category: Count=3\n"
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
            EXPECT_EQ(read_file(out), "1,1,Adult\n2,2,News and Media\n40,40,Sport\n") << c.what;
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
        {"count fails: empty file", "standard 1 Adult\n", ";fail=count", ""},
        {"empty list: empty file", "custom 3 Only custom\n", "", ""},
        {"empty name ends the line after the second comma", "standard 5\n", "", "5,5,\n"},
        {"name of 2047 characters whole", "standard 5 " + name2047 + "\n", "", "5,5," + name2047 + "\n"},
        {"longer name cut to 2047", "standard 5 " + name3000 + "\n", "", "5,5," + name3000.substr(0, 2047) + "\n"},
        {"negative and large ids", "standard -4 Neg\nstandard 123456 Big\n", "", "-4,-4,Neg\n123456,123456,Big\n"},
        {"entries that cannot be read are skipped", "standard 1 A\nstandard 2 B\nstandard 3 C\n", ";fail=getat@2",
         "1,1,A\n"},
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
    EXPECT_NE(run({"-s", config(";fail=getat@2"), "-o", out}).err.find(
                  "srv_url_category: CSDKUrlCatList_GetAt Failed: Type=5, Code=104, Desc=forced failure: getat\n"),
              std::string::npos);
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
        EXPECT_EQ(read_file(out), "old\n") << name;   // the previous file stands
        EXPECT_TRUE(leftovers().empty()) << name;
        EXPECT_EQ(misuse(), "") << name;
    }
}

TEST_F(CategoryList, FailedWriteLeavesThePreviousFile) {
    std::string big;
    for (int i = 0; i < 400; ++i) big += "standard " + std::to_string(i) + " Category number " + std::to_string(i) + "\n";
    write_table(big);
    std::ofstream(out) << "old\n";
    // Files of the tool are capped at 4 KiB: a write fails part way (as on a full disk).
    const ToolRun r = run({"-s", config(), "-o", out}, 4096);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("category-list: cannot write " + out + ": File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(out), "old\n");
    EXPECT_TRUE(leftovers().empty());
    // Without the cap the same list is written whole.
    EXPECT_EQ(run({"-s", config(), "-o", out}).status, 0);
    EXPECT_EQ(read_file(out).substr(0, 30), "0,0,Category number 0\n1,1,Cate");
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
