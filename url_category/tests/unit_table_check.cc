// unit_table_check.cc - the check of a LookupTableDB table while its line is read: every
// table that cannot serve is named with its cause (also, before the open, a directory or a
// device that c-icap would read as an empty table and a FIFO it would wait on), a bdb: file that c-icap would only open
// in its children is opened and verified here without writing beside it (missing, no Berkeley DB file, no B-tree, a
// damaged page), and each child opens it again as it starts.
#include "table_check.h"
#include "table_access.h"
#include "berkeley_db.h"
#include "table_file.h"
#include "testkit.h"
#include "unit_support.h"

#include <c_icap/commands.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class TableCheck : public ::testing::Test {
protected:
    std::string dir = testkit::make_temp_dir("unit-table-check");
    void SetUp() override { table_check_reset(); }
    void TearDown() override
    {
        table_check_reset();
        testkit::remove_tree(dir);
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void mkbdb(const std::string &name, bool btree, const std::string &keys = "blocked.example\n") const
    {
        ASSERT_EQ(testkit::make_berkeley_db(path(name), keys, btree), "");
    }
};

TEST_F(TableCheck, NamesTheTableAndTheCause)
{
    testkit::write_file(path("t.txt"), "a.example\n");
    mkbdb("btree.db", true);
    mkbdb("hash.db", false);
    // A table of many pages, and copies whose first page still opens.
    mkbdb("big.db", true, testkit::numbered_hosts(3000));
    testkit::damaged_copy(path("big.db"), path("zeroed.db"), 10, testkit::PageDamage::zeroed);
    testkit::damaged_copy(path("big.db"), path("random.db"), 10, testkit::PageDamage::random);
    testkit::damaged_copy(path("big.db"), path("cut.db"), 10, testkit::PageDamage::cut);
    mkdir(path("sub").c_str(), 0700);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string damaged = "Berkeley DB's verify finds it damaged (";
    struct Case {
        std::string spec;
        const char *type;  // as c-icap read it, null when it did not
        std::string file;  // as c-icap read it, "" for none
        int opened;
        std::string cause;  // "" when the table serves
    } cases[] = {
        {"file:" + path("t.txt"), "file", path("t.txt"), 1, ""},
        {"bdb:" + path("btree.db"), "bdb", path("btree.db"), 1, ""},
        {"bdb:" + path("big.db"), "bdb", path("big.db"), 1, ""},
        {"regex:" + path("t.txt"), "regex", "", 1, ""},
        {"file:" + path("missing.txt"), "file", path("missing.txt"), 0, "No such file or directory"},
        {"hash:" + path("sub"), "hash", path("sub"), 0, "it is not a regular file"},
        {"hash:" + path("t.txt"), "hash", path("t.txt"), 0, "its content cannot be read as a hash: table"},
        {"nosuch:" + path("t.txt"), nullptr, "", 0,
         "c-icap knows no table type 'nosuch' (is the module that brings it loaded?)"},
        {"bdb:" + path("t.db"), nullptr, "", 0, "c-icap knows no table type 'bdb'"},
        {"regex:" + path("missing.txt") + "{x}", "regex", "", 0, "No such file or directory"},
        // bdb: tables, which c-icap opens only in its children
        {"bdb:" + path("missing.db"), "bdb", path("missing.db"), 1, "No such file or directory"},
        {"bdb:" + path("sub"), "bdb", path("sub"), 1, "it is not a regular file"},
        {"bdb:" + path("t.txt"), "bdb", path("t.txt"), 1, "not a Berkeley DB file ("},
        {"bdb:" + path("hash.db"), "bdb", path("hash.db"), 1,
         "a Berkeley DB file that is not a B-tree: build it with c-icap-mkbdb --btree"},
        {"bdb:" + path("zeroed.db"), "bdb", path("zeroed.db"), 1, damaged},
        {"bdb:" + path("random.db"), "bdb", path("random.db"), 1, damaged},
        {"bdb:" + path("cut.db"), "bdb", path("cut.db"), 1, damaged},
    };
    const std::set<std::string> before = listing(dir);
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
    // Read-only: nothing was written beside the files (c-icap-mkbdb's own __db.* files
    // were there before).
    EXPECT_EQ(listing(dir), before);
}

// Before c-icap opens a text table: a directory or a device, which c-icap reads as an empty
// table (or without end), and a FIFO, whose open would wait for a writer, are refused
// without being opened; a file, a missing file (named by the open) and other table types go on.
TEST_F(TableCheck, PathsThatCannotHoldATableAreRefusedBeforeTheOpen)
{
    testkit::write_file(path("t.txt"), "a.example\n");
    mkdir(path("sub").c_str(), 0700);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string directory = "it is a directory, which c-icap reads as an empty table";
    const std::string device = "it is a device, which c-icap reads as an empty table or without end";
    const std::string fifo = "it is a FIFO, whose open waits for a writer at every start and reconfigure, and whose "
                             "lines the service cannot check: write the table to a regular file";
    struct Case {
        std::string spec;
        const char *type;   // as c-icap read it, null when it did not
        std::string file;   // as c-icap read it, "" for none
        std::string cause;  // "" when the open may go on
    } cases[] = {
        {"file:" + path("t.txt"), "file", path("t.txt"), ""},
        {"hash:" + path("missing.txt"), "hash", path("missing.txt"), ""},
        {"regex:" + path("t.txt"), "regex", "", ""},
        {"bdb:" + path("sub"), "bdb", path("sub"), ""},  // the bdb: check names it
        {"hash:" + path("sub"), "hash", path("sub"), directory},
        {"file:" + path("sub"), "file", path("sub"), directory},
        {"regex:" + path("sub"), "regex", "", directory},
        {"regex:" + path("sub") + "{x}", nullptr, "", directory},
        {"file:/dev/null", "file", "/dev/null", device},
        {"hash:/dev/zero", "hash", "/dev/zero", device},
        {"file:" + path("fifo"), "file", path("fifo"), fifo},
        {"hash:" + path("fifo"), "hash", path("fifo"), fifo},
        {"regex:" + path("fifo"), "regex", "", fifo},
    };
    for (const auto &c : cases) {
        unit::LogCapture log(1);
        const int ok = table_path_check("db1", c.spec.c_str(), c.type, c.file.empty() ? nullptr : c.file.c_str());
        EXPECT_EQ(ok, c.cause.empty() ? 1 : 0) << c.spec;
        EXPECT_EQ(log.text(), c.cause.empty() ? ""
                                              : "srv_url_category: LookupTableDB db1: cannot open the table " + c.spec +
                                                    ": " + c.cause + "\n")
            << c.spec;
    }
}

// A bdb: file that passed the check is opened again by each child as it starts (the
// command runs in the child before it accepts connections): gone, the child is marked to
// block every request, and each of its tables is named once.
TEST_F(TableCheck, EachChildOpensItsBdbFilesAgain)
{
    mkbdb("hosts.db", true);
    const std::string spec = "bdb:" + path("hosts.db");
    testkit::registered_commands().clear();
    ASSERT_EQ(table_check("first", spec.c_str(), "bdb", path("hosts.db").c_str(), 1), 1);
    ASSERT_EQ(table_check("second", spec.c_str(), "bdb", path("hosts.db").c_str(), 1), 1);
    int registered = 0;
    for (const auto &c : testkit::registered_commands())
        if (c.name == "srv_url_category:check_tables") {
            ++registered;
            EXPECT_EQ(c.type, CI_CMD_CHILD_START);
            EXPECT_EQ(c.action, &table_check_child_start);
        }
    EXPECT_EQ(registered, 1) << "one command for all the tables";

    {
        unit::LogCapture log(1);
        table_check_child_start(nullptr, CI_CMD_CHILD_START, nullptr);
        EXPECT_EQ(child_lacks_table, 0);
        EXPECT_EQ(log.text(), "");
    }
    ASSERT_EQ(unlink(path("hosts.db").c_str()), 0);
    {
        unit::LogCapture log(1);
        table_check_child_start(nullptr, CI_CMD_CHILD_START, nullptr);
        EXPECT_EQ(child_lacks_table, 1);
        const std::string tail = " cannot be opened in this child: No such file or directory; the child blocks "
                                 "every request\n";
        EXPECT_EQ(log.text(), "srv_url_category: LookupTableDB first: the table " + spec + tail +
                                  "srv_url_category: LookupTableDB second: the table " + spec + tail);
    }
    // A new reading of the configuration starts without tables and without the mark.
    table_check_reset();
    EXPECT_EQ(child_lacks_table, 0);
    unit::LogCapture log(1);
    table_check_child_start(nullptr, CI_CMD_CHILD_START, nullptr);
    EXPECT_EQ(child_lacks_table, 0);
}

// Under a User other than root, a table that user cannot read, or a bdb: table whose
// Berkeley DB environment it cannot open (no __db.* files and a folder it cannot write, or
// __db.* files it cannot write, as c-icap-mkbdb run as root leaves them), is refused with
// the user's name; the check writes nothing.  Without a User, with User root, or with a
// user c-icap does not know (c-icap stops on it), the same tables pass.
TEST_F(TableCheck, TablesTheServersUserCannotUseAreRefused)
{
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    testkit::write_file(path("open.txt"), "a.example\n");
    testkit::write_file(path("closed.txt"), "a.example\n");
    ASSERT_EQ(chmod(path("closed.txt").c_str(), 0600), 0);
    for (const char *sub : {"root-env", "no-env", "own-env", "closed-db"}) {
        ASSERT_EQ(mkdir(path(sub).c_str(), 0755), 0);
        mkbdb(std::string(sub) + "/t.db", true);
    }
    for (const char *sub : {"no-env", "own-env"})
        for (const char *f : {"__db.001", "__db.002", "__db.003"})
            unlink((path(sub) + "/" + f).c_str());
    ASSERT_EQ(chown(path("own-env").c_str(), 65534, 65534), 0);
    for (const std::string &f : listing(path("closed-db"))) {
        if (f[0] != '.') {
            ASSERT_EQ(chown((path("closed-db") + "/" + f).c_str(), 65534, 65534), 0);
        }
    }
    ASSERT_EQ(chmod(path("closed-db/t.db").c_str(), 0600), 0);
    ASSERT_EQ(chown(path("closed-db/t.db").c_str(), 0, 0), 0);

    const std::string who = "the user nobody, which c-icap serves as, ";
    const std::string unread = who + "cannot read it (Permission denied): c-icap reads it as nobody at every "
                                     "reconfigure, and would end there; let nobody read it";
    struct Case {
        std::string spec;
        std::string cause;  // under User nobody, "" when the table serves
    } cases[] = {
        {"file:" + path("open.txt"), ""},
        {"hash:" + path("open.txt"), ""},
        {"regex:" + path("open.txt"), ""},
        {"file:" + path("closed.txt"), unread},
        {"hash:" + path("closed.txt"), unread},
        {"regex:" + path("closed.txt"), unread},
        {"bdb:" + path("own-env/t.db"), ""},
        {"bdb:" + path("root-env/t.db"), who + "cannot open " + path("root-env") + "/__db.00"},
        {"bdb:" + path("no-env/t.db"), who + "cannot write in its folder " + path("no-env") +
                                           " (Permission denied), where c-icap's children create Berkeley DB's "
                                           "__db.* files, and would pass every request; let nobody write there"},
        {"bdb:" + path("closed-db/t.db"),
         who + "cannot read it (Permission denied): c-icap's children open it as nobody, and would pass every "
               "request; let nobody read it"},
    };
    const std::set<std::string> before = listing(path("no-env"));
    struct Run {
        std::string user, group;
        bool refuses;
    } runs[] = {{"nobody", "", true}, {"nobody", "nogroup", true}, {"", "", false},
                {"root", "", false},  {"nosuchuser", "", false},   {"nobody", "nosuchgroup", false}};
    for (const Run &run : runs) {
        table_access_set_user(run.user, run.group);
        for (const auto &c : cases) {
            const bool refused = run.refuses && !c.cause.empty();
            const std::string type = c.spec.substr(0, c.spec.find(':'));
            const std::string file = c.spec.substr(c.spec.find(':') + 1);
            unit::LogCapture log(1);
            EXPECT_EQ(table_check("db1", c.spec.c_str(), type.c_str(), type == "regex" ? nullptr : file.c_str(), 1),
                      refused ? 0 : 1)
                << run.user << " " << c.spec;
            if (refused) {
                EXPECT_EQ(log.text().rfind("srv_url_category: LookupTableDB db1: cannot open the table " + c.spec +
                                               ": " + c.cause,
                                           0),
                          0u)
                    << log.text();
            } else {
                EXPECT_EQ(log.text(), "") << run.user << " " << c.spec;
            }
        }
        table_check_reset();
    }
    table_access_set_user("", "");
    EXPECT_EQ(listing(path("no-env")), before);
}

// A bdb: file that is no longer the one verified (written in place, or replaced by a
// damaged copy) is verified again by each child before it serves: damaged, the child
// blocks every request and names each table once; the same file unchanged is not.
TEST_F(TableCheck, ChildVerifiesAChangedBdbFileAgain)
{
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "replaced");
        table_check_reset();
        mkbdb("hosts.db", true, testkit::numbered_hosts(3000));
        const std::string spec = "bdb:" + path("hosts.db");
        ASSERT_EQ(table_check("hosts", spec.c_str(), "bdb", path("hosts.db").c_str(), 1), 1);
        {
            unit::LogCapture log(1);
            table_check_child_start(nullptr, CI_CMD_CHILD_START, nullptr);
            EXPECT_EQ(child_lacks_table, 0);
        }
        if (in_place) {
            ASSERT_TRUE(testkit::zero_middle(path("hosts.db")));
        } else {
            testkit::damaged_copy(path("hosts.db"), path("hosts.new"), 10, testkit::PageDamage::zeroed);
            ASSERT_EQ(rename(path("hosts.new").c_str(), path("hosts.db").c_str()), 0);
        }
        unit::LogCapture log(1);
        table_check_child_start(nullptr, CI_CMD_CHILD_START, nullptr);
        EXPECT_EQ(child_lacks_table, 1);
        EXPECT_EQ(log.text().rfind("srv_url_category: LookupTableDB hosts: the table " + spec +
                                       " cannot be opened in this child: Berkeley DB's verify finds it damaged (",
                                   0),
                  0u)
            << log.text();
        EXPECT_NE(log.text().find("; the child blocks every request\n"), std::string::npos) << log.text();
        EXPECT_EQ(std::count(log.text().begin(), log.text().end(), '\n'), 1);
    }
}

// The form of a whole file that no key matches in, named with its line and the form.
TEST_F(TableCheck, FormsThatNoKeyMatchesInAreRefused)
{
    const std::string at = "srv_url_category: LookupTableDB db1: /x/t.txt line ";
    const std::string wide = "), which c-icap reads as bytes, so that no key matches; save it in UTF-8 without a "
                             "byte-order mark, with LF line ends\n";
    struct Case {
        table_file_form form;
        std::string message;  // "" when it fits
    } cases[] = {
        {{}, ""},
        {{FORM_CRLF, 4, false},
         at + "4: the line ends in CR LF, and c-icap keeps the CR in the line's key or last value; save it with LF "
              "line ends\n"},
        {{FORM_CR, 1, false},
         at + "1: the line ends in CR without LF, and c-icap ends lines only at LF: it reads the lines that CR ends "
              "as one, CR included; save it with LF line ends\n"},
        {{FORM_UTF8_MARK, 1, false},
         at + "1: the file begins with a UTF-8 byte-order mark, which c-icap keeps in the first key; save it "
              "without the mark, with LF line ends\n"},
        {{FORM_NUL, 7, false},
         at + "7: the line holds a NUL byte: c-icap reads the line only up to it, and drops its key or values; "
              "remove it\n"},
        {{FORM_UTF16_LE, 1, true}, at + "1: the file is in UTF-16 LE (it begins with the byte-order mark FF FE" + wide},
        {{FORM_UTF16_BE, 1, true}, at + "1: the file is in UTF-16 BE (it begins with the byte-order mark FE FF" + wide},
        {{FORM_UTF32_LE, 1, true},
         at + "1: the file is in UTF-32 LE (it begins with the byte-order mark FF FE 00 00" + wide},
        {{FORM_UTF32_BE, 1, true},
         at + "1: the file is in UTF-32 BE (it begins with the byte-order mark 00 00 FE FF" + wide},
        {{FORM_UTF16_LE, 1, false}, at + "1: the file is in UTF-16 LE (a NUL byte after each ASCII character" + wide},
        {{FORM_UTF16_BE, 1, false}, at + "1: the file is in UTF-16 BE (a NUL byte before each ASCII character" + wide},
        {{FORM_UTF32_LE, 1, false},
         at + "1: the file is in UTF-32 LE (three NUL bytes after each ASCII character" + wide},
        {{FORM_UTF32_BE, 1, false},
         at + "1: the file is in UTF-32 BE (three NUL bytes before each ASCII character" + wide},
    };
    for (const auto &c : cases) {
        unit::LogCapture log(1);
        EXPECT_EQ(table_form_check("db1", "hash:/x/t.txt", c.form), c.message.empty() ? 1 : 0);
        EXPECT_EQ(log.text(), c.message);
    }
}

}  // namespace
