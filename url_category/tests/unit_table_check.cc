// unit_table_check.cc - the check of a LookupTableDB table while its line is read: every
// table that cannot serve is named with its cause, and a bdb: file that c-icap would only
// open in its children is opened here (missing, no Berkeley DB file, no B-tree).
#include "table_check.h"
#include "testkit.h"
#include "unit_support.h"

#include <sys/stat.h>

#include <string>

namespace {

class TableCheck : public ::testing::Test {
protected:
    std::string dir = testkit::make_temp_dir("unit-table-check");
    void TearDown() override { testkit::remove_tree(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void mkbdb(const std::string &name, bool btree) const
    {
        testkit::write_file(path("in.txt"), "blocked.example\n");
        std::vector<std::string> argv = {"c-icap-mkbdb", "-i", path("in.txt"), "-o", path(name)};
        if (btree)
            argv.push_back("--btree");
        const auto r = testkit::run_process(argv, 30);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
};

TEST_F(TableCheck, NamesTheTableAndTheCause)
{
    testkit::write_file(path("t.txt"), "a.example\n");
    mkbdb("btree.db", true);
    mkbdb("hash.db", false);
    mkdir(path("sub").c_str(), 0700);
    struct Case {
        std::string spec;
        const char *type;  // as c-icap read it, null when it did not
        std::string file;  // as c-icap read it, "" for none
        int opened;
        std::string cause;  // "" when the table serves
    } cases[] = {
        {"file:" + path("t.txt"), "file", path("t.txt"), 1, ""},
        {"bdb:" + path("btree.db"), "bdb", path("btree.db"), 1, ""},
        {"file:" + path("missing.txt"), "file", path("missing.txt"), 0, "No such file or directory"},
        {"hash:" + path("sub"), "hash", path("sub"), 0, "it is not a regular file"},
        {"hash:" + path("t.txt"), "hash", path("t.txt"), 0, "its content cannot be read as a hash: table"},
        {"nosuch:" + path("t.txt"), nullptr, "", 0,
         "c-icap knows no table type 'nosuch' (is the module that brings it loaded?)"},
        {"bdb:" + path("t.db"), nullptr, "", 0, "c-icap knows no table type 'bdb'"},
        {"regex:" + path("missing.txt") + "{x}", "regex", "", 0, "No such file or directory"},
        {"bdb:" + path("missing.db"), "bdb", path("missing.db"), 1, "No such file or directory"},
        {"bdb:" + path("sub"), "bdb", path("sub"), 1, "it is not a regular file"},
        {"bdb:" + path("t.txt"), "bdb", path("t.txt"), 1, "not a Berkeley DB file ("},
        {"bdb:" + path("hash.db"), "bdb", path("hash.db"), 1,
         "a Berkeley DB file that is not a B-tree: build it with c-icap-mkbdb --btree"},
    };
    for (const auto &c : cases) {
        unit::LogCapture log(1);
        const int ok = table_check("db1", c.spec.c_str(), c.type, c.file.empty() ? nullptr : c.file.c_str(), c.opened);
        EXPECT_EQ(ok, c.cause.empty() ? 1 : 0) << c.spec;
        if (c.cause.empty()) {
            EXPECT_EQ(log.text(), "") << c.spec;
        } else {
            EXPECT_EQ(log.text().rfind(
                          "srv_url_category: LookupTableDB db1: cannot open the table " + c.spec + ": " + c.cause, 0),
                      0u)
                << c.spec << "\n"
                << log.text();
        }
    }
}

}  // namespace
