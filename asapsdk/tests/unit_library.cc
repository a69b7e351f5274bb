// unit_library.cc - the stand-in library through its exported calls: the
// category table and its rules, lists, forced failures, the cache file and its
// damage checks, the misuse trace, and many threads classifying at once.
#include "asapsdk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each fixture gets its own directory under /tmp, removed with everything in it when the fixture
// is destroyed.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/asapsdk-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a
        // pointer to a literal.
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the library reads it.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened yields an empty string, which misuse() relies on when no trace was
// written.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct LastError {
    int type;
    int code;
    std::string text;
};

LastError last_error() {
    csdkstring *d = CSDKException_GetErrorDescription();
    // The description is copied into a std::string before its handle is closed; leaving it open
    // would show up as misuse in the trace.
    LastError e{CSDKException_GetType(), CSDKException_GetErrorCode(), csdkstring_getstring(d)};
    csdkstring_close(d);
    return e;
}

// Standard (or custom) ids of a key; "fail" when the call fails.
std::string ids_of(CSDKMain *inst, const std::string &key, bool custom) {
    // Classify calls must be made attached, and the thread detaches again before returning, so
    // helper calls never add misuse lines.
    CSDKThread_Attach();
    CSDKUrlCat *r = custom ? CSDKMain_CustomClassifyUrl(inst, key.c_str()) : CSDKMain_ClassifyUrl(inst, key.c_str());
    std::string out;
    if (!r) {
        out = "fail";
    } else {
        const unsigned short *ids = nullptr;
        unsigned short count = 0;
        // A negative result gives "nocats", kept apart from "fail" (the classify call itself
        // failed) and "" (success with no ids).
        if (CSDKUrlCat_GetCategories(r, &ids, &count) < 0) {
            out = "nocats";
        } else {
            // Ids are joined in the order returned, so {2, 1, 9} becomes "2,1,9".
            for (unsigned short i = 0; i < count; ++i)
                out += (i ? "," : "") + std::to_string(ids[i]);
        }
        // The result is closed on every success path so none is left over when the instance
        // closes.
        CSDKUrlCat_Close(r);
    }
    CSDKThread_Detach();
    return out;
}

// In the file, the third name reads Wide\, id\n; the table's unescape keeps the comma and turns \n
// into a newline, giving "Wide, id" plus a newline. Category ids may be 70000, but rule ids must
// fit 16 bits. The final "all 9" rule adds 9 last to every key.
const char *kTable = "# categories\n"
                     "standard 1 Adult\n"
                     "standard 2 News and Media\n"
                     "standard 70000 Wide\\, id\\n\n"
                     "custom 5 Local list\n"
                     "\n"
                     "host example.com 2\n"
                     "host shop.example.com 1,c5\n"
                     "prefix news.test/sport 3\n"
                     "key exact.test/a?b=1 4,c7\n"
                     "host broken.test !classify,1\n"
                     "host badcustom.test !custom,1\n"
                     "host nocats.test !categories,!customcategories,c1\n"
                     "all 9\n";

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("table"), kTable);
        // Extra settings passed to create() are appended to this string, so they must begin with
        // ';'.
        config = "db=" + dir.file("table") + ";trace=" + dir.file("trace");
    }
    CSDKMain *create(const std::string &extra = "") { return CSDKMain_Create((config + extra).c_str()); }
    // Keeps only the trace lines holding "misuse:", each cut so it starts at that word, which
    // drops whatever precedes it on the line.
    std::vector<std::string> misuse() const {
        std::istringstream in(read_file(dir.file("trace")));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find("misuse:") != std::string::npos)
                out.push_back(line.substr(line.find("misuse:")));
        return out;
    }
    TempDir dir;
    std::string config;
};

TEST_F(Library, ClassifiesByTheTableRules) {
    // Trace for "shop.example.com/cart": its host is a subdomain of example.com (adds 2), equals
    // shop.example.com (adds 1 and c5), and "all" adds 9, giving "2,1,9" and "5". "notexample.com"
    // ends with example.com, but the character before it is 't', not '.', so only 9 applies.
    CSDKMain *inst = create();
    ASSERT_NE(inst, nullptr) << last_error().text;
    struct Case {
        const char *key;
        const char *standard;
        const char *custom;
    } cases[] = {
        {"example.com/", "2,9", ""},
        {"www.EXAMPLE.com/x", "2,9", ""},         // subdomain, host compared in lower case
        {"notexample.com/", "9", ""},             // not a subdomain
        {"example.com:8080/x", "2,9", ""},        // port is not part of the host
        {"shop.example.com/cart", "2,1,9", "5"},  // two host rules, ids in rule order
        {"news.test/sport/today", "3,9", ""},
        {"news.test/sports", "3,9", ""},  // a plain text prefix
        {"news.test/politics", "9", ""},
        {"exact.test/a?b=1", "4,9", "7"},
        {"exact.test/a?b=12", "9", ""},
        {"broken.test/", "fail", ""},  // only the standard call fails
        {"badcustom.test/", "1,9", "fail"},
        {"nocats.test/", "nocats", "nocats"},
    };
    // Each key is classified twice: the standard call and the custom call fail or succeed
    // independently, according to the rule's flags.
    for (const Case &c : cases) {
        EXPECT_EQ(ids_of(inst, c.key, false), c.standard) << c.key;
        EXPECT_EQ(ids_of(inst, c.key, true), c.custom) << c.key;
    }
    CSDKThread_Attach();
    // The forced data failure leaves a DATA error whose text names the key.
    EXPECT_EQ(CSDKMain_ClassifyUrl(inst, "broken.test/"), nullptr);
    const LastError e = last_error();
    CSDKThread_Detach();
    EXPECT_EQ(e.type, CSDK_ERR_DATA);
    EXPECT_NE(e.text.find("broken.test/"), std::string::npos);
    CSDKMain_Close(inst);
    // No misuse after close shows every result was closed and every attach matched by a detach.
    EXPECT_TRUE(misuse().empty());
}

TEST_F(Library, ListsCategoriesInTableOrder) {
    CSDKMain *inst = create();
    ASSERT_NE(inst, nullptr);
    CSDKUrlCatList *standard = CSDKMain_GetWebSecCatList(inst);
    CSDKUrlCatList *custom = CSDKMain_GetWebSecCustomCatList(inst);
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(custom, nullptr);
    ASSERT_EQ(CSDKUrlCatList_GetCount(standard), 3);
    ASSERT_EQ(CSDKUrlCatList_GetCount(custom), 1);
    const std::pair<int, std::string> want[] = {{1, "Adult"}, {2, "News and Media"}, {70000, "Wide, id\n"}};
    for (int i = 0; i < 3; ++i) {
        int id = -1;
        csdkstring *name = nullptr, *second = nullptr;
        // Each call hands out two string handles, and both must be closed, or closing the instance
        // reports strings still held.
        ASSERT_EQ(CSDKUrlCatList_GetAt(standard, i, &id, &name, &second), 0);
        EXPECT_EQ(id, want[i].first);
        EXPECT_EQ(csdkstring_getstring(name), want[i].second);
        csdkstring_close(second);
        csdkstring_close(name);
    }
    // Out of range: an error, and the outputs are left as they were.
    int id = 42;
    csdkstring *name = nullptr, *second = nullptr;
    // Index 3 is one past the last of three entries, and -1 is below the first; both must fail.
    EXPECT_LT(CSDKUrlCatList_GetAt(standard, 3, &id, &name, &second), 0);
    EXPECT_LT(CSDKUrlCatList_GetAt(standard, -1, &id, &name, &second), 0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(name, nullptr);
    // The type read here comes from the -1 call, the later of the two failures.
    EXPECT_EQ(last_error().type, CSDK_ERR_ARGUMENT);
    CSDKMain_Close(inst);
}

TEST_F(Library, RefusesBadConfigurationAndTables) {
    struct Case {
        const char *config;  // "TABLE" stands for a table file holding `table`
        const char *table;
        const char *error;  // part of the description
    } cases[] = {
        {"db=/nonexistent/table", nullptr, "cannot read category table"},
        {"colour=blue", nullptr, "unknown setting 'colour'"},
        {"justaword", nullptr, "setting without '='"},
        {"fail=create,explode", nullptr, "unknown failure 'explode'"},
        {"fail=save@0", nullptr, "bad call number"},
        {"save_delay=-1", nullptr, "bad save_delay"},
        {"TABLE", "standard x Name\n", "line 1: bad category id"},
        {"TABLE", "standard 1 A\nhost\n", "line 2: rule without a pattern"},
        {"TABLE", "host a.test 1,70000\n", "bad id '70000'"},
        {"TABLE", "all\n", "rule without ids"},
        {"TABLE", "all 1 2\n", "text after the ids"},
        {"TABLE", "block a.test 1\n", "unknown statement 'block'"},
    };
    for (const Case &c : cases) {
        std::string cfg = c.config;
        // A table case replaces the whole configuration, so it carries no trace setting.
        if (c.table) {
            write_file(dir.file("bad"), c.table);
            cfg = "db=" + dir.file("bad");
        }
        // Each bad case must refuse creation with a CONFIG error whose description contains the
        // expected fragment; "70000" in a rule fails because it does not fit 16 bits, and
        // "fail=save@0" because call numbers start at 1.
        EXPECT_EQ(CSDKMain_Create(cfg.c_str()), nullptr) << cfg;
        const LastError e = last_error();
        EXPECT_EQ(e.type, CSDK_ERR_CONFIG) << cfg;
        EXPECT_NE(e.text.find(c.error), std::string::npos) << cfg << ": " << e.text;
    }
    // An empty string is a valid configuration: no categories, nothing classified.
    CSDKMain *empty = CSDKMain_Create("");
    ASSERT_NE(empty, nullptr);
    // With no db setting there are no categories and no rules, so classification succeeds with no
    // ids.
    EXPECT_EQ(CSDKUrlCatList_GetCount(CSDKMain_GetWebSecCatList(empty)), 0);
    EXPECT_EQ(ids_of(empty, "example.com/", false), "");
    CSDKMain_Close(empty);
}

TEST_F(Library, ForcedFailuresFailTheirCallOnly) {
    const std::string cache = dir.file("cache");
    struct Case {
        const char *fail;
        int code;
    } cases[] = {{"catlist", 101}, {"customlist", 102}, {"count", 103}, {"getat", 104}, {"load", 105}, {"save", 106}};
    // Call counters are process-wide and keep counting across instances and tests; these cases use
    // no @N, so each forced kind fails from its first call, whatever came before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail);
        CSDKMain *inst = create(std::string(";fail=") + c.fail);
        ASSERT_NE(inst, nullptr);
        const std::string f = c.fail;
        // Each call in turn; the forced one must fail with its own error, the others succeed.
        auto expect = [&](const char *call, bool failed) {
            EXPECT_EQ(failed, f == call) << call;
            if (!failed)
                return;
            const LastError e = last_error();
            EXPECT_EQ(e.type, CSDK_ERR_FORCED);
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.text, "forced failure: " + f);
        };
        // When the list call is forced to fail, count and getat cannot be tried and are skipped.
        CSDKUrlCatList *list = CSDKMain_GetWebSecCatList(inst);
        expect("catlist", list == nullptr);
        expect("customlist", CSDKMain_GetWebSecCustomCatList(inst) == nullptr);
        if (list) {
            expect("count", CSDKUrlCatList_GetCount(list) < 0);
            int id;
            csdkstring *name = nullptr, *second = nullptr;
            expect("getat", CSDKUrlCatList_GetAt(list, 0, &id, &name, &second) < 0);
            // A failed getat may leave the outputs untouched, so only non-null handles are closed.
            if (name)
                csdkstring_close(name);
            if (second)
                csdkstring_close(second);
        }
        CSDKThread_Attach();
        // Save runs before load so load finds a file; when save is forced no file is written, and
        // load is skipped because it would then fail for the missing file.
        expect("save", CSDKMain_SaveWebSecCache(inst, cache.c_str()) != 0);
        if (f != "save")
            expect("load", CSDKMain_LoadWebSecCache(inst, cache.c_str()) != 0);
        CSDKThread_Detach();
        CSDKMain_Close(inst);
        // Removing the file gives the next case a clean start.
        std::remove(cache.c_str());
    }
    EXPECT_EQ(create(";fail=create"), nullptr);
    // A forced create failure has its own code, 100, below the per-call codes 101 to 106.
    EXPECT_EQ(last_error().code, 100);
    EXPECT_TRUE(misuse().empty());
}

TEST_F(Library, CacheCarriesClassificationsAcrossInstances) {
    const std::string cache = dir.file("cache");
    CSDKMain *first = create();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ids_of(first, "shop.example.com/cart", false), "2,1,9");
    EXPECT_EQ(ids_of(first, "news.test/sport", false), "3,9");
    ids_of(first, "broken.test/", false);  // failures are not cached
    CSDKThread_Attach();
    ASSERT_EQ(CSDKMain_SaveWebSecCache(first, cache.c_str()), 0);
    CSDKThread_Detach();
    CSDKMain_Close(first);
    const std::string text = read_file(cache);
    // Each cache line starts with the writer's pid, then the key and its standard and custom ids,
    // so the leading space marks where the key begins.
    EXPECT_NE(text.find(" shop.example.com/cart 2,1,9 5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("broken.test"), std::string::npos) << text;

    // A new instance whose table knows nothing answers from the loaded cache.
    write_file(dir.file("empty"), "");
    CSDKMain *second = CSDKMain_Create(("db=" + dir.file("empty") + ";trace=" + dir.file("trace")).c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ids_of(second, "shop.example.com/cart", false), "");
    CSDKMain_Close(second);
    // A fresh instance makes sure the answers below come from the loaded file, not from anything
    // the previous empty-table instance kept.
    second = CSDKMain_Create(("db=" + dir.file("empty") + ";trace=" + dir.file("trace")).c_str());
    CSDKThread_Attach();
    ASSERT_EQ(CSDKMain_LoadWebSecCache(second, cache.c_str()), 0);
    CSDKThread_Detach();
    EXPECT_EQ(ids_of(second, "shop.example.com/cart", false), "2,1,9");
    // The custom ids come back from the file too, though the empty table has no custom rule.
    EXPECT_EQ(ids_of(second, "shop.example.com/cart", true), "5");
    EXPECT_EQ(ids_of(second, "news.test/sport", false), "3,9");
    CSDKMain_Close(second);
    EXPECT_TRUE(misuse().empty());
}

TEST_F(Library, DamagedOrMixedCacheFilesAreRefused) {
    CSDKMain *inst = create();
    ASSERT_NE(inst, nullptr);
    ids_of(inst, "example.com/", false);
    ids_of(inst, "news.test/sport", false);
    const std::string good_path = dir.file("good");
    CSDKThread_Attach();
    ASSERT_EQ(CSDKMain_SaveWebSecCache(inst, good_path.c_str()), 0);
    CSDKThread_Detach();
    const std::string good = read_file(good_path);
    // The first line is the header; the pid is the first word of the second line, read so that
    // edits can target the key and the pid exactly.
    const size_t second_line = good.find('\n') + 1;
    const std::string pid = good.substr(second_line, good.find(' ', second_line) - second_line);

    std::string flipped = good;
    // Skipping the pid and its following space lands on the key's first byte; flipping its low bit
    // must break the checksum.
    flipped[second_line + pid.size() + 1] ^= 1;  // one byte of a key
    std::string other_pid = good;
    // Appending "0" to one line's pid makes that line appear to come from another writer.
    other_pid.replace(second_line, pid.size(), pid + "0");  // one line by another writer
    std::string swapped_count = good;                       // header changed, checksum stale
    // Replacing the header's last character, the one before its newline, leaves the checksum line
    // describing the old header.
    swapped_count.replace(good.find('\n') - 1, 1, "7");
    struct Case {
        const char *what;
        std::string text;
        int type;
    } cases[] = {
        {"flipped byte", flipped, CSDK_ERR_DATA},
        {"line of another writer", other_pid, CSDK_ERR_DATA},
        {"changed header", swapped_count, CSDK_ERR_DATA},
        {"cut short", good.substr(0, good.size() / 2), CSDK_ERR_DATA},
        {"end line missing its newline", good.substr(0, good.size() - 1), CSDK_ERR_DATA},
        {"two files one after the other", good + good, CSDK_ERR_DATA},
        {"empty", "", CSDK_ERR_DATA},
        {"not a cache", "hello\nworld\n", CSDK_ERR_DATA},
    };
    // Every damaged variant must fail with a DATA error whose text says "damaged cache file",
    // whatever the kind of damage.
    for (const Case &c : cases) {
        write_file(dir.file("bad"), c.text);
        CSDKThread_Attach();
        EXPECT_NE(CSDKMain_LoadWebSecCache(inst, dir.file("bad").c_str()), 0) << c.what;
        const LastError e = last_error();
        CSDKThread_Detach();
        EXPECT_EQ(e.type, c.type) << c.what;
        EXPECT_NE(e.text.find("damaged cache file"), std::string::npos) << c.what << ": " << e.text;
    }
    CSDKThread_Attach();
    // A missing file is an IO error, not a damaged one.
    EXPECT_NE(CSDKMain_LoadWebSecCache(inst, dir.file("missing").c_str()), 0);
    EXPECT_EQ(last_error().type, CSDK_ERR_IO);
    // The good file still loads after all the refusals, so a refused load leaves the instance
    // usable.
    EXPECT_EQ(CSDKMain_LoadWebSecCache(inst, good_path.c_str()), 0);
    EXPECT_NE(CSDKMain_SaveWebSecCache(inst, dir.file("no/such/dir").c_str()), 0);
    EXPECT_EQ(last_error().type, CSDK_ERR_IO);
    CSDKThread_Detach();
    CSDKMain_Close(inst);
}

// Each case runs against a fresh instance and an emptied trace, so only that case's lines are
// counted.
TEST_F(Library, TraceReportsMisuse) {
    struct Case {
        const char *what;
        void (*run)(CSDKMain *inst);
        const char *misuse;  // null: no misuse line
    } cases[] = {
        {"classify attached", [](CSDKMain *i) { ids_of(i, "example.com/", false); }, nullptr},
        {"classify unattached", [](CSDKMain *i) { CSDKUrlCat_Close(CSDKMain_ClassifyUrl(i, "example.com/")); },
         "misuse: CSDKMain_ClassifyUrl called unattached"},
        {"custom classify unattached",
         [](CSDKMain *i) { CSDKUrlCat_Close(CSDKMain_CustomClassifyUrl(i, "example.com/")); },
         "misuse: CSDKMain_CustomClassifyUrl called unattached"},
        {"save unattached", [](CSDKMain *i) { CSDKMain_SaveWebSecCache(i, "/dev/null"); },
         "misuse: CSDKMain_SaveWebSecCache called unattached"},
        {"list attached",
         [](CSDKMain *i) {
             CSDKThread_Attach();
             CSDKMain_GetWebSecCatList(i);
             CSDKThread_Detach();
         },
         "misuse: CSDKMain_GetWebSecCatList called attached"},
        {"attach twice",
         [](CSDKMain *) {
             CSDKThread_Attach();
             CSDKThread_Attach();
             CSDKThread_Detach();
         },
         "misuse: CSDKThread_Attach while attached"},
        {"detach unattached", [](CSDKMain *) { CSDKThread_Detach(); }, "misuse: CSDKThread_Detach while not attached"},
        {"string kept at close",
         [](CSDKMain *i) {
             int id;
             csdkstring *name, *second;
             // Only the second string is closed; the kept name is what closing the instance
             // reports.
             CSDKUrlCatList_GetAt(CSDKMain_GetWebSecCatList(i), 0, &id, &name, &second);
             csdkstring_close(second);
         },
         "misuse: 1 strings not released at close"},
        {"result kept at close",
         [](CSDKMain *i) {
             CSDKThread_Attach();
             // The result is never closed, so closing the instance reports one result.
             CSDKMain_ClassifyUrl(i, "example.com/");
             CSDKThread_Detach();
         },
         "misuse: 1 results not released at close"},
        {"string closed twice",
         [](CSDKMain *) {
             csdkstring *d = CSDKException_GetErrorDescription();
             csdkstring_close(d);
             csdkstring_close(d);
         },
         "misuse: csdkstring_close on a string that is not live"},
        {"null string closed", [](CSDKMain *) { csdkstring_close(nullptr); },
         "misuse: csdkstring_close on a string that is not live"},
        {"thread ends attached", [](CSDKMain *) { std::thread([] { CSDKThread_Attach(); }).join(); },
         "misuse: thread ended attached"},
    };
    for (const Case &c : cases) {
        std::remove(dir.file("trace").c_str());
        CSDKMain *inst = create();
        ASSERT_NE(inst, nullptr);
        c.run(inst);
        CSDKMain_Close(inst);
        const std::vector<std::string> lines = misuse();
        if (!c.misuse) {
            // The streamed message is evaluated only when the expectation fails, when lines is
            // non-empty, so front() always has an element.
            EXPECT_TRUE(lines.empty()) << c.what << ": " << lines.front();
        } else {
            // Exactly one misuse line per case; more would mean the scenario tripped a second
            // check.
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0], c.misuse) << c.what;
        }
    }
}

TEST_F(Library, ManyThreadsClassifyOneInstanceAtOnce) {
    CSDKMain *inst = create();
    ASSERT_NE(inst, nullptr);
    const std::pair<std::string, std::string> keys[] = {
        {"shop.example.com/cart", "2,1,9"}, {"news.test/sport/x", "3,9"}, {"a.test/", "9"}, {"example.com/", "2,9"}};
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the error counts need no lock.
    std::vector<int> wrong(16, 0);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 300; ++n) {
                // (t + n) % 4 rotates the four keys, so threads start on different keys at any
                // moment.
                const auto &[key, want] = keys[(t + n) % 4];
                // Distinct keys too, so the cache grows while others read it.
                const std::string extra = key + "?t=" + std::to_string(t) + "&n=" + std::to_string(n);
                if (ids_of(inst, key, false) != want)
                    ++wrong[t];
                // Every key matches at least the "all" rule, so an empty answer means a lost or
                // wrong result.
                if (ids_of(inst, extra, false).empty())
                    ++wrong[t];
            }
        });
    }
    for (auto &t : threads)
        t.join();
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    CSDKMain_Close(inst);
    // 16 threads, each making 600 attached calls, must leave no misuse in the trace.
    EXPECT_TRUE(misuse().empty());
}

}  // namespace
