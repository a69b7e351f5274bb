// unit_classify_binding.cc - the binding's pieces against the stand-in library:
// the search of a category database (standard then custom, attach balanced),
// the directives, category loading into the database list, and the cache save
// at child stop.
#include "asapsdk.h"
#include "classify_binding.h"
#include "lookup_db.h"
#include "unit_env.h"

#include <gtest/gtest.h>

#include <c_icap/debug.h>

#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Collects every line sent to the log hook. SetUp clears it, so each test sees only its own lines.
std::vector<std::string> g_log;

// Installed as __log_error in SetUp. It formats into an 8192-byte buffer, so vsnprintf cuts off
// anything longer.
void capture_log(void *, const char *format, ...)
{
    char line[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_log.emplace_back(line);
}

// Needs the whole line to be equal, trailing newline included; a substring does not count.
bool logged(const std::string &text)
{
    for (const std::string &l : g_log)
        if (l == text)
            return true;
    return false;
}

// A missing file reads as an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The table the library reads through the db= setting. It lists standard and custom categories
// with their ids, then a result for each host. A "c" prefix marks a custom id, and the "!" entries
// make the matching library call fail, as the logged failures below show.
const char *kTable = "standard 1 Adult\n"
                     "standard 2 News\n"
                     "custom 5 Local five\n"
                     "custom 9 Local list\n"
                     "host adult.test 1\n"
                     "host news.test 2\n"
                     "host zero.test 0\n"
                     "host localfive.test c5\n"
                     "host five.test 5\n"
                     "host brokenc.test !classify,c1\n"
                     "host badcustom.test !custom,2\n"
                     "host cc.test 2,!customcategories,c7\n";

// Each test gets a fresh temporary directory holding the table, a config that points db and trace
// into it, and a log hook at debug level 10 with stdout printing off.
class BindingUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        testkit::init_cicap_library();
        char tmpl[] = "/tmp/binding-unit-XXXXXX";
        // mkdtemp fills in the template in place; the result is copied into dir before tmpl goes
        // out of scope.
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/table") << kTable;
        set_config("");
        g_log.clear();
        __log_error = capture_log;
        CI_DEBUG_LEVEL = 10;
        CI_DEBUG_STDOUT = 0;
    }
    void TearDown() override
    {
        // A test that fails before its own stop still has its instance released here. That keeps
        // the global instance from leaking into the next test.
        if (commtouch_instance)
            stop_commtouch(nullptr, 0, nullptr);
        // The database list is global, so it is emptied between tests.
        lookup_db_free_all();
        __log_error = nullptr;
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    void set_config(const std::string &extra)
    {
        // The extra text must begin with ';', for example ";fail=catlist", so that it adds one
        // more setting.
        snprintf(commtouch_config, sizeof commtouch_config, "db=%s/table;trace=%s/trace%s", dir.c_str(), dir.c_str(),
                 extra.c_str());
    }
    // Attach/detach counts and misuse lines of this process in the trace.
    void expect_balanced_trace() const
    {
        // Every attach in the trace needs a matching detach, and no line may report misuse. At
        // least one attach is required, which shows the trace was actually written.
        std::istringstream in(read_file(dir + "/trace"));
        int attach = 0, detach = 0;
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.find("misuse:"), std::string::npos) << line;
            if (line.ends_with(" attach"))
                ++attach;
            if (line.ends_with(" detach"))
                ++detach;
        }
        EXPECT_EQ(attach, detach);
        EXPECT_GT(attach, 0);
    }
    // Builds a database that has only its name set and a request that has only its key set, and
    // returns the lookup's verdict (1 for match, 0 for no match). A null key is passed through as
    // it is.
    int lookup(const char *name, const char *key)
    {
        lookup_db db{};
        db.name = const_cast<char *>(name);
        auto info = std::make_unique<http_request_info>();
        info->url_key = key ? const_cast<char *>(key) : nullptr;
        category_match match{};
        return commtouch_db_lookup(&db, info.get(), &match, nullptr);
    }
    std::string dir;
};

TEST_F(BindingUnit, SearchComparesStandardThenCustomIds)
{
    // An empty cache path means init loads no cache, so every result comes from the table.
    commtouch_cache_file[0] = '\0';
    init_commtouch(nullptr, 0, nullptr);
    ASSERT_NE(commtouch_instance, nullptr);
    struct Case {
        const char *db;
        const char *key;
        // The database name is read with strtol. "news" reads as 0 and matches zero.test, whose
        // result is 0. " 2", "+2" and "2abc" all read as 2. "65538" would become 2 if cut to 16
        // bits, so getting no match shows it is not cut.
        int match;
    } cases[] = {
        {"1", "adult.test/", 1},     {"c1", "adult.test/", 1},      // custom database, standard id equal
        {"2", "adult.test/", 0},     {"5", "localfive.test/x", 1},  // standard database, custom id equal
        {"c5", "five.test/", 1},     {"c5", "localfive.test/", 1},
        {"news", "zero.test/", 1},                             // no digits reads as 0
        {"news", "adult.test/", 0},  {" 2", "news.test/", 1},  // strtol: leading blank
        {"+2", "news.test/", 1},     {"2abc", "news.test/", 1},
        {"65538", "news.test/", 0},   // no 16-bit wrap of the name
        {"1", "brokenc.test/", 0},    // standard failed: custom (which has 1) not tried
        {"9", "badcustom.test/", 0},  // custom failed
        {"7", "cc.test/", 0},         // custom categories unreadable after standard found 2
        {"2", "cc.test/", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lookup(c.db, c.key), c.match) << c.db << " " << c.key;
    // The failed standard classify for brokenc.test stops the lookup before the custom classify,
    // so the trace never records one.
    EXPECT_EQ(read_file(dir + "/trace").find("classify custom brokenc.test/"), std::string::npos);
    EXPECT_TRUE(logged("srv_url_category: CSDKMain_classify_url Failed: Type=3, Code=11, Desc=classification failed "
                       "for brokenc.test/\n"));
    EXPECT_TRUE(logged("srv_url_category: CSDKMain_customclassify_url Failed: Type=3, Code=12, Desc=classification "
                       "failed for badcustom.test/\n"));
    EXPECT_TRUE(logged("srv_url_category: CSDKMain_get_categories Failed: Type=3, Code=13, Desc=categories of the "
                       "result cannot be read\n"));
    EXPECT_TRUE(logged("srv_url_category: 1 categories found for [cc.test/]\n"));
    // For cc.test the standard search found 2 and the custom categories could not be read, so only
    // 2 is compared against 7, and that fails.
    EXPECT_TRUE(logged("srv_url_category: name[7] == found[2] (1 of 1)\n"));

    // A key the parser could not give counts as a match, like a missing instance.
    EXPECT_EQ(lookup("1", nullptr), 1);
    EXPECT_TRUE(logged("srv_url_category: passed NULL urli (Bug?)\n"));
    stop_commtouch(nullptr, 0, nullptr);
    EXPECT_EQ(commtouch_instance, nullptr);
    // With no instance, every lookup counts as a match and logs that it could not look up.
    EXPECT_EQ(lookup("1", "news.test/"), 1);
    EXPECT_TRUE(logged("srv_url_category: Could not lookup using commtouch because it is not initialized\n"));
    expect_balanced_trace();
}

TEST_F(BindingUnit, DirectiveWords)
{
    // CommtouchFallbackFile: a missing or empty word changes nothing; a long path is cut.
    const std::string start = commtouch_fallback_file;
    EXPECT_EQ(start, "/usr/share/commtouch/ct_categories.csv");
    const char *none[] = {nullptr};
    const char *empty[] = {"", nullptr};
    // A missing or empty first word still returns 1 but leaves the path as it was.
    EXPECT_EQ(cfg_fallback_file("CommtouchFallbackFile", none, nullptr), 1);
    EXPECT_EQ(cfg_fallback_file("CommtouchFallbackFile", empty, nullptr), 1);
    EXPECT_EQ(std::string(commtouch_fallback_file), start);
    const std::string long_path(5000, 'p');
    const char *long_words[] = {long_path.c_str(), "ignored", nullptr};
    EXPECT_EQ(cfg_fallback_file("CommtouchFallbackFile", long_words, nullptr), 1);
    // The copy is cut to fit the buffer with its terminator: COMMTOUCH_PATH_SIZE - 1 characters.
    EXPECT_EQ(std::string(commtouch_fallback_file), long_path.substr(0, COMMTOUCH_PATH_SIZE - 1));
    // The path is a process-wide global, so the default is put back for later tests.
    snprintf(commtouch_fallback_file, sizeof commtouch_fallback_file, "%s", start.c_str());

    // CommtouchConfig: no word or an empty word fails without a message.
    EXPECT_EQ(cfg_commtouch("CommtouchConfig", none, nullptr), 0);
    EXPECT_EQ(cfg_commtouch("CommtouchConfig", empty, nullptr), 0);
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(testkit::registered_commands().empty());

    const std::string cfg = std::string("db=") + dir + "/table";
    const std::string cache = dir + "/cache";
    // The first word is the config and the second is the cache path; the third word is ignored.
    const char *with_cache[] = {cfg.c_str(), cache.c_str(), "extra", nullptr};
    EXPECT_EQ(cfg_commtouch("CommtouchConfig", with_cache, nullptr), 1);
    EXPECT_EQ(std::string(commtouch_config), cfg);
    EXPECT_EQ(std::string(commtouch_cache_file), cache);
    EXPECT_TRUE(logged("srv_url_category: cfg_commtouch loading Commtouch Config " + cfg + "\n"));
    EXPECT_TRUE(logged("cfg_commtouch loading Commtouch Config, persistent URLF cache file: " + cache + "\n"));
    const auto &commands = testkit::registered_commands();
    // The first accepted line registers the init and stop commands with the types recorded here.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].name, "srv_url_category:init_commtouch");
    EXPECT_EQ(commands[0].type, 8);
    EXPECT_EQ(commands[0].action, &init_commtouch);
    EXPECT_EQ(commands[1].name, "srv_url_category:stop_commtouch");
    EXPECT_EQ(commands[1].type, 16);
    EXPECT_EQ(commands[1].action, &stop_commtouch);

    // A second line replaces the settings but registers nothing more and adds no databases.
    int before = 0;
    for (lookup_db *db = lookup_db_list; db; db = db->next)
        ++before;
    const std::string cfg2 = cfg + ";save_delay=1";
    const char *without_cache[] = {cfg2.c_str(), nullptr};
    // A line without a cache word clears the cache path that an earlier line set, and logs that
    // the cache is off.
    EXPECT_EQ(cfg_commtouch("CommtouchConfig", without_cache, nullptr), 1);
    EXPECT_EQ(std::string(commtouch_config), cfg2);
    EXPECT_EQ(commtouch_cache_file[0], '\0');
    EXPECT_TRUE(logged("cfg_commtouch: no cache file name provided, persistent URLF cache is disabled.\n"));
    // The command list stays at two, so the second line registered nothing new.
    EXPECT_EQ(commands.size(), 2u);
    int after = 0;
    for (lookup_db *db = lookup_db_list; db; db = db->next)
        ++after;
    EXPECT_EQ(after, before);
}

TEST_F(BindingUnit, CategoriesBecomeDatabases)
{
    const std::string name2047(2047, 'n');
    const std::string name3000(3000, 'm');
    struct Case {
        const char *what;
        std::string table;
        std::string fail;
        const char *csv;  // fallback file content, null: none
        int rc;
        // Each entry is name, description and check, joined by '|'; entries are joined by ';' in
        // list order.
        std::string dbs;  // "name|description|check;..."
    } cases[] = {
        {"standard then custom", "standard 1 Adult\nstandard 20 News\ncustom 5 Local\n", "", nullptr, 1,
         "1|Adult|0;20|News|0;c5|Local|1"},
        {"custom list missing: standard stand", "standard 1 Adult\ncustom 5 Local\n", ";fail=customlist", nullptr, 1,
         "1|Adult|0"},
        {"empty standard list is no failure", "custom 5 Local\n", "", nullptr, 1, "c5|Local|1"},
        {"no list: CSV, last line first", "standard 1 Adult\n", ";fail=catlist", "1,one,Adult\n2,two,News\n", 1,
         "two|News|0;one|Adult|0"},
        {"no list, bad CSV", "standard 1 Adult\n", ";fail=catlist", "1,one,\n", -1, ""},
        {"no list, no CSV", "standard 1 Adult\n", ";fail=catlist", nullptr, -1, ""},
        {"no instance: CSV not tried", "standard 1 Adult\n", ";fail=create", "1,one,Adult\n", -1, ""},
        {"count fails: none", "standard 1 Adult\ncustom 5 Local\n", ";fail=count", nullptr, 1, ""},
        {"long names", "standard 1 " + name2047 + "\nstandard 2 " + name3000 + "\n", "", nullptr, 1,
         "1|" + name2047 + "|0;2|" + name3000.substr(0, 2047) + "|0"},
    };
    // Each case rewrites the table, writes or removes the fallback CSV, and sets the fail switch
    // before loading the categories.
    for (const Case &c : cases) {
        std::ofstream(dir + "/table") << c.table;
        const std::string csv = dir + "/fallback.csv";
        std::remove(csv.c_str());
        if (c.csv)
            std::ofstream(csv) << c.csv;
        snprintf(commtouch_fallback_file, sizeof commtouch_fallback_file, "%s", csv.c_str());
        set_config(c.fail);
        ::testing::internal::CaptureStderr();
        // Stderr is captured only to keep the output quiet, then thrown away.
        EXPECT_EQ(load_commtouch_categories(), c.rc) << c.what;
        ::testing::internal::GetCapturedStderr();
        std::string dbs;
        // Only databases whose lookup is commtouch_db_lookup are counted, so any other entries in
        // the list do not count.
        for (lookup_db *db = lookup_db_list; db; db = db->next) {
            if (db->lookup_db != commtouch_db_lookup)
                continue;
            EXPECT_EQ(db->type, 2) << c.what;
            EXPECT_EQ(db->db_open, nullptr) << c.what;
            EXPECT_EQ(db->db_close, nullptr) << c.what;
            // Custom categories become "c<id>" with check 1, and standard ones keep their id with
            // check 0. Names from the CSV come out last line first, and descriptions are cut to
            // 2047 characters.
            dbs += (dbs.empty() ? "" : ";") + std::string(db->name) + "|" + db->description + "|" +
                   std::to_string(db->check);
        }
        EXPECT_EQ(dbs, c.dbs) << c.what;
        // The list is emptied so that the next case sees only its own databases.
        lookup_db_free_all();
    }
    snprintf(commtouch_fallback_file, sizeof commtouch_fallback_file, "/usr/share/commtouch/ct_categories.csv");
}

TEST_F(BindingUnit, StopSavesTheCacheThroughARename)
{
    const std::string cache = dir + "/cache";
    snprintf(commtouch_cache_file, sizeof commtouch_cache_file, "%s", cache.c_str());
    init_commtouch(nullptr, 0, nullptr);
    ASSERT_NE(commtouch_instance, nullptr);
    EXPECT_EQ(lookup("1", "adult.test/page"), 1);
    stop_commtouch(nullptr, 0, nullptr);
    // The lookup result for adult.test/page reaches the cache file that stop writes.
    EXPECT_NE(read_file(cache).find(" adult.test/page 1 -\n"), std::string::npos);
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    // No ".tmp." file may be left behind, because the save goes through a temporary file that is
    // then renamed.
    for (const std::string &n : names)
        EXPECT_EQ(n.find(".tmp."), std::string::npos) << n;

    // A failed save is reported, leaves no temporary file, and the instance is closed all the same.
    const std::string bad = dir + "/no/such/cache";
    // The directory does not exist, so both loading and saving this cache path fail.
    snprintf(commtouch_cache_file, sizeof commtouch_cache_file, "%s", bad.c_str());
    CI_DEBUG_LEVEL = 0;  // printed on standard output at any level, not through the logger
    ::testing::internal::CaptureStdout();
    init_commtouch(nullptr, 0, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to load URLF cache file " + bad +
                                                            ": Type=2, Code=2, Desc=cannot read cache file " + bad +
                                                            ": No such file or directory\n");
    CI_DEBUG_LEVEL = 10;
    stop_commtouch(nullptr, 0, nullptr);
    // Even when the save fails, stop still clears the instance.
    EXPECT_EQ(commtouch_instance, nullptr);
    bool reported = false;
    for (const std::string &l : g_log)
        reported |= l.starts_with("srv_url_category: Failed to save URLF cache file " + bad + ": Type=2, Code=2,");
    EXPECT_TRUE(reported);
    // Clearing the path means later tests in this process start without a cache.
    commtouch_cache_file[0] = '\0';
    expect_balanced_trace();
}

}  // namespace
