// e2e_table_filters.cc - file: and hash: tables with the membership filter that skips the
// tries which cannot hit, inside a real c-icap: a big table blocks exactly its keys, a
// reconfigure with a changed table blocks the new keys and passes the removed ones (for every
// line over one shared file too), and a table named by a FIFO is refused unread.
#include "e2e_support.h"
#include "fifo_writer.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testkit::IcapReply;
using testkit::IcapServer;
using testkit::ServerConfig;

using e2e::logs;

struct Case {
    std::string url;
    std::string db;  // the database that blocks, "" when the request passes
};

// The requests on one keep-alive connection, as a proxy sends them, each answer read whole.
void expect_blocks(const IcapServer &srv, const std::vector<Case> &cases, const std::string &when)
{
    testkit::IcapConnection connection(srv.port());
    for (const Case &c : cases) {
        const IcapReply r = connection.exchange(e2e::get(c.url));
        ASSERT_TRUE(r.complete) << when << ": " << c.url << ": " << r.error;
        if (c.db.empty()) {
            EXPECT_EQ(r.status, 204) << when << ": " << c.url << " " << r.header("X-Attribute");
            continue;
        }
        EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << when << ": " << c.url;
        EXPECT_EQ(r.header("X-Attribute"), c.db) << when << ": " << c.url;
    }
}

// One table for each check, over one file of 100,000 keys, as file: and as hash: tables:
// every kind of key a walk tries is found behind the ones that miss, and near misses pass.
// (Opening the file: tables once took minutes: the check at open asked c-icap, which searches
// such a table line by line, for every key.)
TEST(TableFilters, BigTableBlocksExactlyItsKeys)
{
    e2e::Folder lists("e2e-filters");
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "site" + std::to_string(i) + ".example/path" + std::to_string(i) + "\n";
    text += "bare-host.example\nquery.example/search?\nfull.example/a?x=1\nsimple.example/p?id=7\n";
    const std::string spec_file = lists.file("big.txt", text);
    std::string long_path;
    for (int i = 0; i < 50; ++i)
        long_path += "/segment" + std::to_string(i);
    for (const char *type : {"hash:", "file:"}) {
        ServerConfig cfg;
        const char *checks[][2] = {
            {"s", "url_simple_check"}, {"h", "host"}, {"d", "domain"}, {"u", "url"}, {"f", "full_url"}};
        std::string profile = "url_category.Profile default block";
        for (const auto &c : checks) {
            cfg.extra += std::string("url_category.LookupTableDB ") + c[0] + " " + c[1] + " " + type + spec_file + "\n";
            profile += std::string(" ") + c[0];
        }
        cfg.extra += profile + "\n";
        IcapServer srv(cfg);
        ASSERT_TRUE(srv.start(30000)) << type << " " << srv.failure() << logs(srv);
        EXPECT_EQ(logs(srv).find("every key is searched"), std::string::npos) << logs(srv);
        expect_blocks(srv,
                      {
                          {"http://www.example.com/news/today/index.html?id=42&lang=en", ""},
                          {"http://a.b.www.site17.example" + long_path + "?q=1", ""},
                          {"http://www.site17.example/path17" + long_path + "?q=1", "u"},
                          {"http://site17.example/path18", ""},
                          {"http://site17.example/path17/", "u"},
                          {"http://x.bare-host.example/any/thing?q", "d"},
                          {"http://bare-host.example" + long_path, "h"},
                          {"http://www.query.example/search?q=x", "u"},
                          {"http://www.query.example/search", ""},
                          {"http://m.full.example/a?x=1", "f"},
                          {"http://m.full.example/a?x=2", ""},
                          {"http://simple.example/p?id=7", "s"},
                          {"http://www.simple.example/p?id=7", "f"},
                          {"http://www.simple.example/p?id=8", ""},
                          {"http://site99999.example/path99999", "s"},
                      },
                      std::string("big ") + type + " table");
    }
}

// A reconfigure reads the changed table files again: the new keys block, the removed
// ones pass, for each table type and walk.
TEST(TableFilters, ReconfigureWithAChangedTableBlocksTheNewKeys)
{
    e2e::Folder lists("e2e-filters");
    const std::string before = "old.example/x\nkept.example\n";
    const std::string after = "kept.example\nnew.example/y/z\n";
    const std::string file_table = lists.file("f.txt", before), hash_table = lists.file("h.txt", before);
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB f url file:" + file_table +
                "\n"
                "url_category.LookupTableDB h full_url hash:" +
                hash_table +
                "\n"
                "url_category.LookupTableDB d domain hash:" +
                hash_table +
                "\n"
                "url_category.Profile default block f h d\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv);
    expect_blocks(srv,
                  {
                      {"http://www.old.example/x/1", "f"},
                      {"http://www.old.example/x", "f"},
                      {"http://old.example/x", "f"},
                      {"http://a.kept.example/", "f"},
                      {"http://www.new.example/y/z", ""},
                      {"http://new.example/y/z", ""},
                  },
                  "before");
    testkit::write_file(file_table, after);
    testkit::write_file(hash_table, after);
    ASSERT_TRUE(srv.command("reconfigure"));
    // The new children answer with the new tables (bounded wait, each try a new connection).
    bool changed = false;
    for (int i = 0; i < 200 && !changed; ++i) {
        const IcapReply r = srv.raw(e2e::get("http://www.new.example/y/z/1"));
        changed = r.complete && r.status == 200;
        if (!changed)
            usleep(50 * 1000);
    }
    ASSERT_TRUE(changed) << logs(srv).substr(0, 3000);
    expect_blocks(srv,
                  {
                      {"http://www.new.example/y/z/1", "f"},
                      {"http://new.example/y/z", "f"},
                      {"http://www.new.example/y", ""},
                      {"http://www.old.example/x/1", ""},
                      {"http://old.example/x", ""},
                      {"http://a.kept.example/", "f"},
                  },
                  "after");
}

// Lines over one table file with one definition share its table and filter; a reconfigure
// with the file changed reads it again for all of them, and each line then finds the new keys
// and none of the removed ones.  A match action lists every database that holds the URL.
TEST(TableFilters, LinesOverOneFileFollowItAcrossAReconfigure)
{
    e2e::Folder lists("e2e-filters");
    const std::string list = lists.file("list.txt", "listed.example\nother.example/p\n");
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB u url file:" + list + "\nurl_category.LookupTableDB d domain file:" + list +
                "\nurl_category.LookupTableDB h host hash:" + list + "\nurl_category.Profile default match u d h\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << logs(srv);
    const auto expect_matches = [&](const std::vector<std::pair<std::string, std::string>> &cases,
                                    const std::string &when) {
        testkit::IcapConnection connection(srv.port());
        for (const auto &[url, matched] : cases) {
            const IcapReply r = connection.exchange(e2e::get(url));
            ASSERT_TRUE(r.complete) << when << ": " << url << ": " << r.error;
            EXPECT_EQ(r.status, 204) << when << ": " << url;
            EXPECT_EQ(r.header("X-Attribute"), matched) << when << ": " << url;
        }
    };
    expect_matches(
        {
            {"http://www.listed.example/x", "u, d"},
            {"http://listed.example/", "u, d, h"},
            {"http://other.example/p/q", "u"},
            {"http://other.example/", ""},
            {"http://www.new.example/a", ""},
        },
        "before");
    testkit::write_file(list, "new.example\n");
    ASSERT_TRUE(srv.command("reconfigure"));
    bool changed = false;
    for (int i = 0; i < 200 && !changed; ++i) {
        const IcapReply r = srv.raw(e2e::get("http://new.example/"));
        changed = r.complete && r.header("X-Attribute") == "u, d, h";
        if (!changed)
            usleep(50 * 1000);
    }
    ASSERT_TRUE(changed) << logs(srv).substr(0, 3000);
    expect_matches(
        {
            {"http://www.new.example/a", "u, d"},
            {"http://new.example/", "u, d, h"},
            {"http://www.listed.example/x", ""},
            {"http://listed.example/", ""},
            {"http://other.example/p/q", ""},
        },
        "after");
}

// A table named by a FIFO, even one with a writer waiting for its reader: c-icap would read
// it once, and wait for a writer again at each reconfigure, while the service can check
// none of its lines.  The start is refused, and nothing opened the FIFO.
TEST(TableFilters, FifoTableIsRefusedUnread)
{
    e2e::Folder lists("e2e-filters");
    const std::string path = lists.path + "/fifo.txt";
    testkit::FifoWriter fifo(path, "evil.example/bad\nother.example\n");
    ASSERT_TRUE(fifo.made());
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB u url hash:" + path +
                "\n"
                "url_category.Profile default block u\n";
    IcapServer srv(cfg);
    e2e::expect_refused(srv,
                        "srv_url_category: LookupTableDB u: cannot open the table hash:" + path +
                            ": it is a FIFO, whose open waits for a writer",
                        "fifo");
    fifo.done();
    EXPECT_FALSE(fifo.wrote()) << "the FIFO was opened";
}

}  // namespace
