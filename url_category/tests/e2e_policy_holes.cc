// e2e_policy_holes.cc - a block policy that cannot be stepped around or silently emptied,
// inside a real c-icap: a query, a fragment, an encoded "/" or a numeric host form (an
// IPv4-mapped IPv6 literal among them) still reach the entries; a table that cannot serve, or a configuration line that
// c-icap would cut, stops the server at start and at reconfigure with a message that names it; a child that cannot open
// its bdb: table blocks every request; and a long URL writes a bounded line into the log.
#include "berkeley_db.h"
#include "e2e_support.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testkit::IcapReply;
using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

const std::string bdb_module = std::string("Module common ") + CICAP_MODULESDIR + "/bdb_tables.so\n";

using e2e::Folder;

using e2e::expect_reconfigure_refused;
using e2e::expect_refused;
using e2e::logs;

// The number of the line of the configuration file that begins with `start`.
int line_number(const std::string &config, const std::string &start)
{
    const size_t at = config.find("\n" + start);
    int n = 2;
    for (size_t i = 0; at != std::string::npos && i < at; ++i)
        n += config[i] == '\n';
    return at == std::string::npos ? -1 : n;
}

// The forms of a request that origin servers serve as /bad, /dir/secret or the host
// 127.0.0.9 all reach the entries, on one connection as a proxy sends them; the request
// goes on as it was sent.
TEST(PolicyHoles, QueryFragmentEncodedSlashAndNumericHostsReachTheEntries)
{
    Folder lists;
    const std::string urls = lists.file(
        "urls.txt",
        "evil.example/bad\nevil.example/dir/secret\nevil.example/q?\nevil.example/a,b\nevil.example/p?u=/x+y\n");
    const std::string ips = lists.file("ips.txt", "127.0.0.9\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB u url file:" + urls +
                "\n"
                "url_category.LookupTableDB f full_url file:" +
                urls +
                "\n"
                "url_category.LookupTableDB s url_simple_check file:" +
                urls +
                "\n"
                "url_category.LookupTableDB ip host file:" +
                ips +
                "\n"
                "url_category.DefaultAction match HttpHeaderAddIfNone X-Seen yes\n"
                "url_category.Profile default match u f s ip\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        std::string line;
        std::string host;
        std::string hits;  // X-Attribute, "" when the request passes
    } cases[] = {
        // a query
        {"GET http://evil.example/bad?x=1 HTTP/1.1", "evil.example", "u, f"},
        {"GET http://evil.example/bad? HTTP/1.1", "evil.example", "u, f"},
        {"GET http://www.evil.example/dir/secret?a=b&c HTTP/1.1", "www.evil.example", "u, f"},
        {"GET http://evil.example/q?x=1 HTTP/1.1", "evil.example", "u, f"},  // entries with "?" still match
        // a raw fragment
        {"GET http://evil.example/bad#x HTTP/1.1", "evil.example", "u, f, s"},
        {"GET http://evil.example/bad?x=1#y HTTP/1.1", "evil.example", "u, f"},
        {"GET http://evil.example/bad#?x HTTP/1.1", "evil.example", "u, f, s"},
        {"GET /bad#x HTTP/1.1", "evil.example", "u, f, s"},
        // a raw fragment before dot segments: Go's file server keeps the "#" in the path
        {"GET http://evil.example/x#/../bad HTTP/1.1", "evil.example", "u, f, s"},
        {"GET http://evil.example/x#/..%2Fbad HTTP/1.1", "evil.example", "u, f, s"},
        {"GET http://evil.example/dir/x#/../secret HTTP/1.1", "evil.example", "u, f, s"},
        {"GET http://evil.example/x#/../bad?z=1 HTTP/1.1", "evil.example", "u, f"},
        {"GET /x#/../bad HTTP/1.1", "evil.example", "u, f, s"},
        // an encoded "/"
        {"GET http://evil.example/x%2f..%2fbad HTTP/1.1", "evil.example", "u, f, s"},
        {"GET http://evil.example/dir%2Fsecret HTTP/1.1", "evil.example", "u, f, s"},
        {"GET http://evil.example/dir%2fsecret?z HTTP/1.1", "evil.example", "u, f"},
        // a code that origins decode in the path; in a query "%2F" as "/" and "%20" as "+"
        {"GET http://evil.example/a%2Cb HTTP/1.1", "evil.example", "u, f, s"},
        {"GET http://evil.example/a%2cb?x HTTP/1.1", "evil.example", "u, f"},
        {"GET http://evil.example/p?u=%2Fx%20y HTTP/1.1", "evil.example", "f, s"},
        {"GET http://evil.example/p?u=/x+y HTTP/1.1", "evil.example", "f, s"},
        // numeric IPv4 forms
        {"GET http://2130706441/ HTTP/1.1", "2130706441", "ip"},
        {"GET http://0x7f.0.0.9/ HTTP/1.1", "0x7f.0.0.9", "ip"},
        {"GET http://0177.0.0.011/ HTTP/1.1", "0177.0.0.011", "ip"},
        {"GET http://127.9/ HTTP/1.1", "127.9", "ip"},
        {"GET / HTTP/1.1", "0X7F000009:8080", "ip"},
        {"GET http://127.0.0.9../ HTTP/1.1", "127.0.0.9..", "ip"},
        // IPv4-mapped and IPv4-compatible IPv6 literals
        {"GET http://[::ffff:127.0.0.9]/ HTTP/1.1", "[::ffff:127.0.0.9]", "ip"},
        {"GET http://[::ffff:7f00:9]/ HTTP/1.1", "[::ffff:7f00:9]", "ip"},
        {"GET http://[0:0:0:0:0:ffff:127.0.0.9]:8080/ HTTP/1.1", "[0:0:0:0:0:ffff:127.0.0.9]:8080", "ip"},
        {"GET http://[::127.0.0.9]/ HTTP/1.1", "[::127.0.0.9]", "ip"},
        {"CONNECT [::ffff:127.0.0.9]:443 HTTP/1.1", "[::ffff:127.0.0.9]:443", "ip"},
        {"GET / HTTP/1.1", "[::FFFF:127.0.0.9]", "ip"},
        // what stays apart
        {"GET http://evil.example/badx?x=1 HTTP/1.1", "evil.example", ""},
        {"GET http://evil.example/bad%23x HTTP/1.1", "evil.example", ""},
        {"GET http://evil.example/ok?u=%2f..%2fbad HTTP/1.1", "evil.example", ""},
        {"GET http://evil.example/p?u=%2Fx%2By HTTP/1.1", "evil.example", ""},  // "%2B" is a "+", no blank
        {"GET http://evil.example/a%2Cc HTTP/1.1", "evil.example", ""},
        {"GET http://127.0.0.10/ HTTP/1.1", "127.0.0.10", ""},
        {"GET http://0x7f.0.0.9.example/ HTTP/1.1", "0x7f.0.0.9.example", ""},
        {"GET http://[::ffff:127.0.0.10]/ HTTP/1.1", "[::ffff:127.0.0.10]", ""},
        {"GET http://[2001:db8::127.0.0.9]/ HTTP/1.1", "[2001:db8::127.0.0.9]", ""},
        {"GET / HTTP/1.1", "[::fffe:127.0.0.9]", ""},
        {"GET http://evil.example/x#/../ok HTTP/1.1", "evil.example", ""},
        {"GET http://evil.example/bad.html#/../x HTTP/1.1", "evil.example", ""},
    };
    testkit::IcapConnection connection(srv.port());
    for (const auto &c : cases)
        e2e::expect_match_hits(connection.exchange(e2e::request(c.line, c.host)), c.line, c.hits);
    EXPECT_EQ(connection.finish(), "");
}

// A block on a numeric host form gets the page, like the dotted form.
TEST(PolicyHoles, NumericHostIsBlocked)
{
    Folder lists;
    const std::string ips = lists.file("ips.txt", "127.0.0.9\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB ip host file:" + ips +
                "\n"
                "url_category.Profile default block ip\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    testkit::IcapConnection connection(srv.port());
    for (const std::string host : {"127.0.0.9", "2130706441", "0x7f.0.0.9", "0177.0.0.011", "127.9",
                                   "[::ffff:127.0.0.9]", "[::ffff:7f00:9]", "[0:0:0:0:0:ffff:127.0.0.9]"}) {
        const IcapReply r = connection.exchange(e2e::request("GET http://" + host + "/x HTTP/1.1", host));
        ASSERT_TRUE(r.complete) << host << ": " << r.error;
        EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << host;
        EXPECT_NE(r.body.find("Blocked category: ip"), std::string::npos) << host;
    }
}

// Every table that cannot serve stops the server at start, naming the database, the table
// and the cause: bdb: tables too, which c-icap opens only in its children (a damaged page
// opens there without a word), tables that c-icap opens as empty (a directory, a device) or
// whose open waits (a FIFO without a writer), and files whose form leaves no key (CR LF or
// CR line ends, a byte-order mark, UTF-16 with or without a mark, a NUL byte), named with
// the line.
TEST(PolicyHoles, TableThatCannotBeOpenedStopsTheStart)
{
    Folder lists;
    const std::string txt = lists.file("hosts.txt", "blocked.example\n");
    const std::string crlf = lists.file("crlf.txt", "blocked.example\r\nother.example\r\n");
    const std::string bom = lists.file("bom.txt", "\xEF\xBB\xBF"
                                                  "blocked.example\n");
    const std::string cr = lists.file("cr.txt", "blocked.example\rother.example\r");
    using namespace std::string_literals;
    const std::string utf16le_mark = lists.file("le-mark.txt", "\xFF\xFE"
                                                               "b\0.\0x\0\n\0"s);
    const std::string utf16be_mark = lists.file("be-mark.txt", "\xFE\xFF\0b\0.\0x\0\r\0\n"s);
    const std::string utf16le = lists.file("le.txt", "b\0.\0x\0\r\0\n\0"s);
    const std::string utf16be = lists.file("be.txt", "\0b\0.\0x\0\n"s);
    const std::string nul_start = lists.file("nul-start.txt", "other.example\n\0evil.example/bad\n"s);
    const std::string nul_inside = lists.file("nul-inside.txt", "ev\0il.example/bad\n"s);
    const std::string fifo = lists.path + "/fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(testkit::make_berkeley_db(lists.path + "/hash.db", "blocked.example\n", false), "");
    ASSERT_EQ(testkit::make_berkeley_db(lists.path + "/big.db", testkit::numbered_hosts(3000)), "");
    testkit::damaged_copy(lists.path + "/big.db", lists.path + "/zeroed.db", 10, testkit::PageDamage::zeroed);
    testkit::damaged_copy(lists.path + "/big.db", lists.path + "/random.db", 10, testkit::PageDamage::random);
    testkit::damaged_copy(lists.path + "/big.db", lists.path + "/cut.db", 10, testkit::PageDamage::cut);
    const std::string cannot = "cannot open the table ";
    const std::string damaged = ": Berkeley DB's verify finds it damaged (";
    const std::string empty = ": it is a directory, which c-icap reads as an empty table";
    struct Case {
        std::string modules;
        std::string spec;
        std::string message;  // after "LookupTableDB bx: "
    } cases[] = {
        {bdb_module, "bdb:" + lists.path + "/missing.db",
         cannot + "bdb:" + lists.path + "/missing.db: No such file or directory"},
        {bdb_module, "bdb:" + lists.path + "/hash.db",
         cannot + "bdb:" + lists.path +
             "/hash.db: a Berkeley DB file that is not a B-tree: build it with "
             "c-icap-mkbdb --btree"},
        {bdb_module, "bdb:" + txt, cannot + "bdb:" + txt + ": not a Berkeley DB file ("},
        {bdb_module, "bdb:" + lists.path, cannot + "bdb:" + lists.path + ": it is not a regular file"},
        {bdb_module, "bdb:" + lists.path + "/zeroed.db", cannot + "bdb:" + lists.path + "/zeroed.db" + damaged},
        {bdb_module, "bdb:" + lists.path + "/random.db", cannot + "bdb:" + lists.path + "/random.db" + damaged},
        {bdb_module, "bdb:" + lists.path + "/cut.db", cannot + "bdb:" + lists.path + "/cut.db" + damaged},
        {"", "bdb:" + lists.path + "/hash.db",
         cannot + "bdb:" + lists.path +
             "/hash.db: c-icap knows no table type 'bdb' (is the module that brings it "
             "loaded?)"},
        {"", "file:" + lists.path + "/missing.txt",
         cannot + "file:" + lists.path + "/missing.txt: No such file or directory"},
        {"", "hash:" + lists.path + "/missing.txt",
         cannot + "hash:" + lists.path + "/missing.txt: No such file or directory"},
        {"", "regex:" + lists.path + "/missing.txt",
         cannot + "regex:" + lists.path + "/missing.txt: No such file or directory"},
        {"", "hash:" + lists.path, cannot + "hash:" + lists.path + empty},
        {"", "file:" + lists.path, cannot + "file:" + lists.path + empty},
        {"", "regex:" + lists.path, cannot + "regex:" + lists.path + empty},
        {"", "file:/dev/null",
         cannot + "file:/dev/null: it is a device, which c-icap reads as an empty table or without end"},
        {"", "hash:/dev/zero",
         cannot + "hash:/dev/zero: it is a device, which c-icap reads as an empty table or without end"},
        {"", "file:" + fifo, cannot + "file:" + fifo + ": it is a FIFO, whose open waits for a writer"},
        {"", "regex:" + fifo, cannot + "regex:" + fifo + ": it is a FIFO, whose open waits for a writer"},
        {"", "hash:" + crlf,
         crlf + " line 1: the line ends in CR LF, and c-icap keeps the CR in the line's key or last value; save it "
                "with LF line ends"},
        {"", "file:" + bom,
         bom + " line 1: the file begins with a UTF-8 byte-order mark, which c-icap keeps in the first key; save it "
               "without the mark, with LF line ends"},
        {"", "file:" + cr, cr + " line 1: the line ends in CR without LF, and c-icap ends lines only at LF"},
        {"", "hash:" + utf16le_mark,
         utf16le_mark + " line 1: the file is in UTF-16 LE (it begins with the byte-order mark FF FE), which c-icap "
                        "reads as bytes, so that no key matches; save it in UTF-8 without a byte-order mark"},
        {"", "file:" + utf16be_mark,
         utf16be_mark + " line 1: the file is in UTF-16 BE (it begins with the byte-order mark FE FF)"},
        {"", "file:" + utf16le, utf16le + " line 1: the file is in UTF-16 LE (a NUL byte after each ASCII character)"},
        {"", "hash:" + utf16be, utf16be + " line 1: the file is in UTF-16 BE (a NUL byte before each ASCII character)"},
        {"", "hash:" + nul_start,
         nul_start + " line 2: the line holds a NUL byte: c-icap reads the line only up to it, and drops its key or "
                     "values; remove it"},
        {"", "file:" + nul_inside, nul_inside + " line 1: the line holds a NUL byte"},
        {"", "regex:" + nul_inside, nul_inside + " line 1: the line holds a NUL byte"},
    };
    for (const auto &c : cases) {
        ServerConfig cfg;
        cfg.modules = c.modules;
        cfg.extra = "url_category.LookupTableDB bx url " + c.spec + "\nurl_category.Profile default block bx\n";
        IcapServer srv(cfg);
        expect_refused(srv, "srv_url_category: LookupTableDB bx: " + c.message, c.spec);
    }
}

// A table that blocks, then a reconfigure after its file was changed so that it cannot
// serve: c-icap reads the configuration again, and the server stops instead of passing
// every request.
TEST(PolicyHoles, TableThatCannotBeOpenedStopsAReconfigure)
{
    enum class Change { rebuilt_without_btree, removed, damaged, directory, crlf };
    for (const Change change :
         {Change::rebuilt_without_btree, Change::removed, Change::damaged, Change::directory, Change::crlf}) {
        Folder lists;
        const bool bdb =
            change == Change::rebuilt_without_btree || change == Change::removed || change == Change::damaged;
        const std::string keys = testkit::numbered_hosts(3000) + "blocked.example\n";
        const std::string table = lists.path + (bdb ? "/hosts.db" : "/hosts.txt");
        if (bdb)
            ASSERT_EQ(testkit::make_berkeley_db(table, keys), "");
        else
            testkit::write_file(table, keys);
        const std::string spec = (bdb ? "bdb:" : "hash:") + table;
        ServerConfig cfg;
        cfg.modules = bdb_module;
        cfg.extra = "url_category.LookupTableDB bx domain " + spec + "\nurl_category.Profile default block bx\n";
        IcapServer srv(cfg);
        ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv);
        {
            testkit::IcapConnection connection(srv.port());
            const IcapReply blocked = connection.exchange(e2e::get("http://www.blocked.example/"));
            EXPECT_EQ(blocked.http_line(), "HTTP/1.0 403 Forbidden");
            const IcapReply open = connection.exchange(e2e::get("http://open.example/"));
            EXPECT_EQ(open.status, 204);
        }
        std::string message = "srv_url_category: LookupTableDB bx: cannot open the table " + spec + ": ";
        switch (change) {
        case Change::rebuilt_without_btree:
            ASSERT_EQ(unlink(table.c_str()), 0);
            ASSERT_EQ(testkit::make_berkeley_db(table, keys, false), "");
            message += "a Berkeley DB file that is not a B-tree";
            break;
        case Change::removed:
            ASSERT_EQ(unlink(table.c_str()), 0);
            message += "No such file or directory";
            break;
        case Change::damaged:
            testkit::damaged_copy(table, table + ".new", 10, testkit::PageDamage::zeroed);
            ASSERT_EQ(rename((table + ".new").c_str(), table.c_str()), 0);
            message += "Berkeley DB's verify finds it damaged (";
            break;
        case Change::directory:
            ASSERT_EQ(unlink(table.c_str()), 0);
            ASSERT_EQ(mkdir(table.c_str(), 0700), 0);
            message += "it is a directory, which c-icap reads as an empty table";
            break;
        case Change::crlf:
            testkit::write_file(table, "blocked.example\r\n");
            message = "srv_url_category: LookupTableDB bx: " + table + " line 1: the line ends in CR LF";
            break;
        }
        expect_reconfigure_refused(srv, message);
    }
}

// A bdb: file removed after the start: each child that starts later cannot open it, and
// blocks every request it serves (listed or not), by the block default action, each
// answer whole on one connection; the child names the table once.
TEST(PolicyHoles, ChildWithoutItsBdbFileBlocksEveryRequest)
{
    Folder lists;
    const std::string db = lists.path + "/hosts.db";
    ASSERT_EQ(testkit::make_berkeley_db(db, "blocked.example\n"), "");
    ServerConfig cfg;
    cfg.modules = bdb_module;
    cfg.extra = "url_category.LookupTableDB bx domain bdb:" + db +
                "\n"
                "url_category.DefaultAction block AddXHeader \"X-Blocked: yes\"\n"
                "url_category.Profile default block bx\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv);
    {
        testkit::IcapConnection connection(srv.port());
        EXPECT_EQ(connection.exchange(e2e::get("http://www.blocked.example/")).http_line(), "HTTP/1.0 403 Forbidden");
        EXPECT_EQ(connection.exchange(e2e::get("http://open.example/")).status, 204);
    }
    // The file goes, and c-icap starts a new child in place of one that died.
    ASSERT_EQ(unlink(db.c_str()), 0);
    const std::set<std::string> before = e2e::children_of(srv.pid());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(kill(std::stoi(*before.begin()), SIGKILL), 0);
    const std::string named = "srv_url_category: LookupTableDB bx: the table bdb:" + db +
                              " cannot be opened in this child: No such file or directory; the child blocks every "
                              "request\n";
    std::set<std::string> now;
    for (int i = 0; i < 300 && ((now = e2e::children_of(srv.pid())).size() != 1 || now == before); ++i)
        usleep(50 * 1000);
    ASSERT_EQ(now.size(), 1u);
    ASSERT_NE(now, before);
    EXPECT_TRUE(srv.wait_for_log(named, testkit::Log::server, 5000)) << logs(srv);

    testkit::IcapConnection connection(srv.port());
    for (const std::string url : {"http://open.example/", "http://www.blocked.example/", "http://other.example/x?y"}) {
        const IcapReply r = connection.exchange(e2e::get(url));
        ASSERT_TRUE(r.complete) << url << ": " << r.error;
        EXPECT_EQ(r.status, 200) << url;
        EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << url;
        EXPECT_EQ(r.header("X-Response-Info"), "BLOCKED") << url;
        EXPECT_EQ(r.header("X-Blocked"), "yes") << url;
    }
    EXPECT_EQ(connection.finish(), "");
    EXPECT_EQ(e2e::occurrences(srv.server_log(), named), 1u) << srv.server_log();
    EXPECT_EQ(srv.counter("Requests blocked"), 1 + 3);  // c-icap's counters outlive a child
}

// The only child of the server ended, and the one c-icap starts in its place; "" when none
// came within the bound.
std::string restart_child(const IcapServer &srv)
{
    const std::set<std::string> before = e2e::children_of(srv.pid());
    if (before.size() != 1 || kill(std::stoi(*before.begin()), SIGKILL) != 0)
        return "";
    std::set<std::string> now;
    for (int i = 0; i < 300 && ((now = e2e::children_of(srv.pid())).size() != 1 || now == before); ++i)
        usleep(50 * 1000);
    return now.size() == 1 && now != before ? *now.begin() : "";
}

// A bdb: file damaged after the start (16 KiB zeroed in its middle, in place or by a damaged
// copy moved over it): the child that starts next verifies it again, names the cause once,
// and blocks every request, each answered within its bound; no search reaches the file.
TEST(PolicyHoles, ChildWithADamagedBdbFileBlocksEveryRequest)
{
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "zeroed in place" : "a damaged copy moved over it");
        Folder lists;
        const std::string db = lists.path + "/hosts.db";
        ASSERT_EQ(testkit::make_berkeley_db(db, testkit::numbered_hosts(20000) + "blocked.example\n"), "");
        ServerConfig cfg;
        cfg.modules = bdb_module;
        cfg.extra = "url_category.LookupTableDB bx domain bdb:" + db +
                    "\n"
                    "url_category.Profile default block bx\n";
        IcapServer srv(cfg);
        ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv);
        {
            testkit::IcapConnection connection(srv.port());
            EXPECT_EQ(connection.exchange(e2e::get("http://www.blocked.example/")).http_line(),
                      "HTTP/1.0 403 Forbidden");
            EXPECT_EQ(connection.exchange(e2e::get("http://open.example/")).status, 204);
        }
        const std::string target = in_place ? db : db + ".new";
        if (!in_place)
            testkit::write_file(target, testkit::read_file(db));
        ASSERT_TRUE(testkit::zero_middle(target));
        if (!in_place) {
            ASSERT_EQ(rename(target.c_str(), db.c_str()), 0);
        }
        ASSERT_NE(restart_child(srv), "");
        const std::string named = "srv_url_category: LookupTableDB bx: the table bdb:" + db +
                                  " cannot be opened in this child: Berkeley DB's verify finds it damaged (";
        EXPECT_TRUE(srv.wait_for_log(named, testkit::Log::server, 10000)) << logs(srv);

        testkit::IcapConnection connection(srv.port());
        for (int i = 0; i < 60; ++i) {  // c-icap closes a connection after 100 requests
            const std::string url =
                i % 2 ? "http://host" + std::to_string(i * 97) + ".example/" : "http://open.example/";
            const IcapReply r = connection.exchange(e2e::get(url), 10000);
            ASSERT_TRUE(r.complete) << url << ": " << r.error;
            ASSERT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << url;
        }
        EXPECT_EQ(connection.finish(), "");
        EXPECT_EQ(e2e::occurrences(srv.server_log(), named), 1u) << srv.server_log();
    }
}

// c-icap reads its tables as root at start, but as its User at every reconfigure, and its
// children open bdb: tables as that user: a table that user cannot use stops the start,
// naming the table and the user (it would end the server at the next reconfigure, or leave
// every child passing every request).  Readable tables beside them start, and serve after
// a reconfigure.
TEST(PolicyHoles, TableTheServersUserCannotUseStopsTheStart)
{
    Folder lists;
    ASSERT_EQ(chmod(lists.path.c_str(), 0755), 0);
    const std::string open_txt = lists.file("open.txt", "blocked.example\n");
    const std::string closed = lists.file("closed.txt", "blocked.example\n");
    const std::string closed_regex = lists.file("closed-regex.txt", "/blocked/\n");
    for (const std::string &f : {closed, closed_regex})
        ASSERT_EQ(chmod(f.c_str(), 0600), 0);
    for (const char *sub : {"/root-env", "/own-env"}) {
        ASSERT_EQ(mkdir((lists.path + sub).c_str(), 0755), 0);
        ASSERT_EQ(testkit::make_berkeley_db(lists.path + sub + "/t.db", "bdb.example\n"), "");
    }
    // c-icap-mkbdb, run as root, left __db.* files that nobody cannot open.
    for (const char *f : {"/__db.001", "/__db.002", "/__db.003"})
        unlink((lists.path + "/own-env" + f).c_str());
    ASSERT_EQ(chown((lists.path + "/own-env").c_str(), 65534, 65534), 0);
    const std::string who = ": the user nobody, which c-icap serves as, ";
    struct Case {
        std::string spec;
        std::string message;  // after "cannot open the table SPEC"
    } cases[] = {
        {"file:" + closed, who + "cannot read it (Permission denied): c-icap reads it as nobody at every reconfigure"},
        {"hash:" + closed, who + "cannot read it (Permission denied)"},
        {"regex:" + closed_regex, who + "cannot read it (Permission denied)"},
        {"bdb:" + lists.path + "/root-env/t.db", who + "cannot open " + lists.path + "/root-env/__db.00"},
    };
    for (const auto &c : cases) {
        ServerConfig cfg;
        cfg.before_service = "User nobody\n";
        cfg.modules = bdb_module;
        cfg.extra = "url_category.LookupTableDB ok domain file:" + open_txt +
                    "\nurl_category.LookupTableDB bx domain " + c.spec + "\nurl_category.Profile default block ok bx\n";
        IcapServer srv(cfg);
        e2e::for_nobody(srv);
        expect_refused(srv, "srv_url_category: LookupTableDB bx: cannot open the table " + c.spec + c.message, c.spec);
    }
    ServerConfig cfg;
    cfg.before_service = "User nobody\n";
    cfg.modules = bdb_module;
    cfg.extra = "url_category.LookupTableDB ok domain file:" + open_txt +
                "\nurl_category.LookupTableDB bx domain bdb:" + lists.path +
                "/own-env/t.db\nurl_category.Profile default block ok bx\n";
    IcapServer srv(cfg);
    e2e::for_nobody(srv);
    ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "after a reconfigure" : "after the start");
        testkit::IcapConnection connection(srv.port());
        for (const std::string host : {"www.blocked.example", "bdb.example"})
            EXPECT_EQ(connection.exchange(e2e::get("http://" + host + "/")).http_line(), "HTTP/1.0 403 Forbidden")
                << host;
        EXPECT_EQ(connection.exchange(e2e::get("http://open.example/")).status, 204);
        EXPECT_EQ(connection.finish(), "");
        if (round == 0) {
            const std::set<std::string> old = e2e::children_of(srv.pid());
            ASSERT_TRUE(srv.command("reconfigure"));
            std::set<std::string> now;
            for (int i = 0; i < 400 && ((now = e2e::children_of(srv.pid())).empty() || now == old); ++i)
                usleep(50 * 1000);
            ASSERT_TRUE(srv.running()) << logs(srv);
            ASSERT_FALSE(now.empty());
        }
    }
    EXPECT_EQ(logs(srv).find("Permission denied"), std::string::npos) << logs(srv);
    EXPECT_EQ(logs(srv).find("Environment open failed"), std::string::npos) << logs(srv);
}

// An entry written with raw UTF-8 bytes blocks the request that spells them with percent
// codes, in either case, or raw; an entry written with codes in upper case is logged at the
// start as never matching, with the spelling that matches.
TEST(PolicyHoles, RawUtf8EntriesBlockTheirCodes)
{
    Folder lists;
    const std::string urls = lists.file("urls.txt", "raw.example/\xc3\xbc"
                                                    "ber\n"
                                                    "raw.example/q?w=\xc3\xa4\n"
                                                    "up.example/%C3%BCber\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB u url file:" + urls +
                "\n"
                "url_category.LookupTableDB f full_url file:" +
                urls + "\nurl_category.Profile default block u f\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv);
    struct Case {
        std::string line;
        bool blocked;
    } cases[] = {
        {"GET http://raw.example/%C3%BCber HTTP/1.1", true},
        {"GET http://raw.example/%c3%bcber HTTP/1.1", true},
        {"GET http://www.raw.example/%c3%bcber/x?y HTTP/1.1", true},
        {"GET http://raw.example/\xc3\xbc"
         "ber HTTP/1.1",
         true},
        {"GET http://raw.example/q?w=%C3%A4 HTTP/1.1", true},
        {"GET http://raw.example/%c3%bcbe HTTP/1.1", false},
        {"GET http://raw.example/%c3%bc HTTP/1.1", false},
        {"GET http://up.example/%C3%BCber HTTP/1.1", false},
    };
    testkit::IcapConnection connection(srv.port());
    for (const auto &c : cases) {
        const size_t host_at = c.line.find("//") + 2;
        const IcapReply r =
            connection.exchange(e2e::request(c.line, c.line.substr(host_at, c.line.find('/', host_at) - host_at)));
        ASSERT_TRUE(r.complete) << c.line << ": " << r.error;
        EXPECT_EQ(r.status, c.blocked ? 200 : 204) << c.line;
        if (c.blocked) {
            EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << c.line;
        }
    }
    EXPECT_EQ(connection.finish(), "");
    EXPECT_NE(srv.server_log().find("srv_url_category: LookupTableDB u: " + urls +
                                    " line 3: 1 key can never match (the first on this line, "
                                    "'up.example/%C3%BCber'): percent codes in upper case, which request keys hold in "
                                    "lower case (ConvertPercentCodesTo lowercase): write 'up.example/%c3%bcber'\n"),
              std::string::npos)
        << srv.server_log();
}

// ---- lines that c-icap would cut ----

const std::string padding(8200, ' ');

// The line `start` + blanks + `end`, `length` characters long.
std::string padded(const std::string &start, const std::string &end, size_t length)
{
    return start + std::string(length - start.size() - end.size(), ' ') + end;
}

struct PaddedLine {
    std::string name;
    std::string start;    // the line up to the padding
    std::string end;      // the word after it, which c-icap would drop
    std::string message;  // what the refusal says after "FILE line N: "
};

// acl lines first: the profiles and tables they need come after the service.
const PaddedLine padded_lines[] = {
    {"Profile", "url_category.Profile default block hostT", " urlT",
     "Profile line of 'default' has 8191 or more characters: c-icap keeps only 8191, split it into several "
     "Profile lines\n"},
    {"ProfileAccess", "url_category.ProfileAccess staff staffnet", " staffhdr",
     "ProfileAccess line of 'staff' has 8191 or more characters: c-icap keeps only 8191, shorten it\n"},
    {"acl", "acl staffnet src 10.9.9.9/255.255.255.255", " 127.0.0.1/255.255.255.255",
     "acl line of 'staffnet' has 8191 or more characters: c-icap keeps only 8191, shorten it\n"},
};

// The policy of the padded lines: hostT and urlT block; the profile staff passes
// everything for a client in staffnet that sends "X-Staff: yes".
struct Policy {
    Folder lists;
    std::string tables;
    Policy()
    {
        tables = "url_category.LookupTableDB hostT host file:" + lists.file("hosts.txt", "h.example\n") + "\n" +
                 "url_category.LookupTableDB urlT url file:" + lists.file("urls.txt", "u.example/x\n") + "\n" +
                 "url_category.Profile staff pass ALL\n";
    }
    // The configuration with the given Profile, ProfileAccess and acl lines.
    std::string acls(const std::string &acl) const
    {
        return "acl staffhdr icap_header{X-Staff} /^yes$/\n" + acl + "\n";
    }
    std::string service(const std::string &profile, const std::string &access) const
    {
        return tables + profile + "\n" + access + "\n";
    }
};

std::string line(const PaddedLine &l, size_t length) { return padded(l.start, l.end, length); }

// Each padded line, in the main file and in an included one, stops the start, naming the
// file and the line.
TEST(PaddedLines, RefusedInTheMainFileAndInAnIncludedOne)
{
    for (const PaddedLine &l : padded_lines) {
        for (const bool included : {false, true}) {
            Policy p;
            const std::string padded_line = l.start + padding + l.end;
            std::string lines[3] = {line(padded_lines[0], 100), line(padded_lines[1], 100), line(padded_lines[2], 100)};
            lines[&l - padded_lines] = padded_line;
            ServerConfig cfg;
            std::string acls = p.acls(lines[2]);
            std::string service = p.service(lines[0], lines[1]);
            const std::string what = l.name + (included ? " in an included file" : " in the main file");
            if (included) {
                // The service's own lines and the acls each in a file of their own.
                const std::string acl_file = p.lists.file("acls.conf", "# acls\n" + acls);
                const std::string service_file = p.lists.file("service.conf", "\n" + service);
                cfg.before_service = "Include " + acl_file + "\n";
                cfg.extra = "Include " + service_file + "\n";
            } else {
                cfg.before_service = acls;
                cfg.extra = service;
            }
            IcapServer srv(cfg);
            std::string where;
            if (included) {
                const bool in_acls = l.name == "acl";
                const std::string file = p.lists.path + (in_acls ? "/acls.conf" : "/service.conf");
                const std::string text = testkit::read_file(file);
                where = file + " line " + std::to_string(line_number(text, l.start)) + ": ";
            }
            EXPECT_FALSE(srv.start(5000)) << what;
            if (!included)
                where =
                    srv.path("c-icap.conf") + " line " + std::to_string(line_number(srv.config_text(), l.start)) + ": ";
            EXPECT_NE(logs(srv).find("srv_url_category: " + where + l.message), std::string::npos)
                << what << "\nwants: " << where << l.message << "got:\n"
                << logs(srv).substr(0, 3000);
        }
    }
}

// An Include with a relative path is read where c-icap reads it, under its configuration
// folder: a padded line in that file stops the start too, the message naming the file.
TEST(PaddedLines, RefusedInAFileIncludedByARelativePath)
{
    const auto configdir = testkit::run_process({"c-icap-config", "--configdir"}, 10);
    ASSERT_EQ(configdir.exit_code, 0) << configdir.err;
    std::string confdir = configdir.out.substr(0, configdir.out.find_first_of("\r\n"));
    while (confdir.size() > 1 && confdir.back() == '/')
        confdir.pop_back();
    Policy p;
    const std::string service_file =
        p.lists.file("service.conf", "\n" + p.service(padded_lines[0].start + padding + padded_lines[0].end,
                                                      line(padded_lines[1], 100)));
    // From the configuration folder up to "/", then down to the file.
    std::string relative;
    for (const char c : confdir)
        if (c == '/')
            relative += "../";
    relative += service_file.substr(1);
    ServerConfig cfg;
    cfg.before_service = p.acls(line(padded_lines[2], 100));
    cfg.extra = "Include " + relative + "\n";
    IcapServer srv(cfg);
    const std::string where = confdir + "/" + relative + " line " +
                              std::to_string(line_number(testkit::read_file(service_file), padded_lines[0].start)) +
                              ": ";
    expect_refused(srv, "srv_url_category: " + where + padded_lines[0].message, "relative Include");

    // The same file unpadded: c-icap reads it by that path, and its Profile line blocks.
    testkit::write_file(service_file, p.service(line(padded_lines[0], 100), line(padded_lines[1], 100)));
    IcapServer plain(cfg);
    ASSERT_TRUE(plain.start()) << plain.failure() << logs(plain).substr(0, 3000);
    testkit::IcapConnection connection(plain.port());
    EXPECT_EQ(connection.exchange(e2e::get("http://h.example/")).http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(connection.exchange(e2e::get("http://o.example/")).status, 204);
}

// One character under the limit each line keeps its last word: urlT blocks, and the
// profile staff needs both staffnet (whose last address is the client's) and staffhdr.
TEST(PaddedLines, UnderTheLimitTheLastWordCounts)
{
    Policy p;
    ServerConfig cfg;
    cfg.before_service = p.acls(line(padded_lines[2], 8190));
    cfg.extra = p.service(line(padded_lines[0], 8190), line(padded_lines[1], 8190));
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv).substr(0, 3000);
    struct Case {
        std::string url;
        bool staff;
        std::string profile;
        int status;
    } cases[] = {
        {"http://h.example/", false, "default", 200},
        {"http://u.example/x", false, "default", 200},
        {"http://o.example/", false, "default", 204},
        {"http://u.example/x", true, "staff", 204},
    };
    testkit::IcapConnection connection(srv.port());
    for (const auto &c : cases) {
        Reqmod q = e2e::get(c.url, {c.staff ? "X-Staff: yes" : "X-Staff: no"});
        const IcapReply r = connection.exchange(q);
        ASSERT_TRUE(r.complete) << c.url << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.header("X-ICAP-Profile"), c.profile) << c.url << " staff " << c.staff;
        if (c.status == 200 && c.profile == "default") {
            EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << c.url;
        }
    }
}

// An included file that gains a padded line: the reconfigure reads it and stops the server.
TEST(PaddedLines, RefusedAtReconfigure)
{
    Policy p;
    const std::string service_file =
        p.lists.file("service.conf", p.service(line(padded_lines[0], 100), line(padded_lines[1], 100)));
    ServerConfig cfg;
    cfg.before_service = p.acls(line(padded_lines[2], 100));
    cfg.extra = "Include " + service_file + "\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv).substr(0, 3000);
    testkit::write_file(service_file,
                        p.service(line(padded_lines[0], 100), padded_lines[1].start + padding + padded_lines[1].end));
    const int n = line_number(testkit::read_file(service_file), padded_lines[1].start);
    expect_reconfigure_refused(srv, "srv_url_category: " + service_file + " line " + std::to_string(n) + ": " +
                                        padded_lines[1].message);
}

// ---- log lines ----

// A URL of 60,000 characters at debug level 9: every line the service writes about it
// holds at most 1,024 of its characters and says how long it was, the walk's lines for a
// miss and the level-4 decision line for a hit alike.
TEST(LogLines, LongUrlsAreCutInTheLog)
{
    Folder lists;
    const std::string urls = lists.file("urls.txt", "evil.example/bad\n");
    ServerConfig cfg;
    cfg.debug_level = 9;
    cfg.extra = "url_category.LookupTableDB u url file:" + urls +
                "\n"
                "url_category.LookupTableDB s url_simple_check file:" +
                urls +
                "\n"
                "url_category.Profile default block u s\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const auto cut = [](const std::string &text) {
        return text.substr(0, 1024) + "...(cut, " + std::to_string(text.size()) + " characters)";
    };
    testkit::IcapConnection connection(srv.port());
    const std::string path = "/" + std::string(60000, 'p');
    const IcapReply r = connection.exchange(e2e::get("http://www.evil.example" + path));
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, 204);
    const std::string key = "www.evil.example" + path;
    const std::string hit_path = "/bad/" + std::string(60000, 'p');
    const IcapReply hit = connection.exchange(e2e::get("http://www.evil.example" + hit_path));
    ASSERT_TRUE(hit.complete) << hit.error;
    EXPECT_EQ(hit.http_line(), "HTTP/1.0 403 Forbidden");
    for (const std::string &message :
         {"srv_url_category: Checking  URL " + cut(key) + " ....\n",
          "srv_url_category: Going to check url: " + cut(key) + "\n", "srv_url_category: URL  page " + cut(key) + "\n",
          "srv_url_category: BLOCKED: u, http url: " + cut("www.evil.example" + hit_path) + "\n"})
        EXPECT_TRUE(srv.wait_for_log(message)) << message.substr(0, 80);
    // No line of the service's carries more of the URL.
    const std::string log = srv.server_log();
    size_t longest = 0;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string_view text(log.data() + at, end - at);
        if (text.find("srv_url_category") != std::string_view::npos)
            longest = std::max(longest, text.size());
        at = end + 1;
    }
    EXPECT_LT(longest, 1024u + 200u);
}

}  // namespace
