// e2e_classify_binding.cc - the classification library binding inside a real
// c-icap with several children, against the stand-in library: requests blocked
// and passed by category, the CSV fallback, every forced failure's message and
// outcome, balanced attach and detach in the library's trace, and the
// persistent cache when many children stop at once.
#include "asapsdk.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testkit::IcapServer;
using testkit::ServerConfig;

// Table file handed to the classification library through "db=": "standard" and "custom" lines
// give category ids and names (three standard ones, which the high-debug test expects as Count=3),
// and "host" lines map a host to ids, where a "c" prefix names a custom id; the hosts with "!"
// words are the ones whose classification, custom lookup or category read fails, as the expected
// log messages of BlocksAndPassesByCategory show.
const char *kTable = "standard 1 Adult\n"
                     "standard 2 News\n"
                     "standard 5 Five\n"
                     "custom 5 Local five\n"
                     "custom 9 Local list\n"
                     "host adult.test 1\n"
                     "host news.test 2\n"
                     "host five.test 5\n"
                     "host local.test c9\n"
                     "host localfive.test c5\n"
                     "host broken.test !classify,1\n"
                     "host badcustom.test !custom,2\n"
                     "host nocats.test !categories,!customcategories,1\n";

// What one process did, read from the library's trace.
struct ProcessTrace {
    // Event counts of one process; attach must equal detach and create must equal close for the
    // trace to count as balanced.
    int attach = 0, detach = 0, create = 0, close = 0, load = 0, save = 0, classify = 0;
    // Misuse events are kept as whole trace lines so a failing check can print the first of them.
    std::vector<std::string> misuse;
};

// Each test gets a fresh temporary folder holding the table, the library's trace and the cache
// path, so no state passes between tests.
class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All three paths live inside this folder, which TearDown removes with everything a test
        // left in it.
        dir = testkit::make_temp_dir("classify-binding");
        table = dir + "/table";
        trace = dir + "/trace";
        cache = dir + "/cache";
        testkit::write_file(table, kTable);
    }
    void TearDown() override { testkit::remove_tree(dir); }

    // The "db=" and "trace=" words point the library at this test's files; `extra` is appended as
    // is and so must start with ";", as in ";fail=catlist".
    std::string config(const std::string &extra = "") const { return "db=" + table + ";trace=" + trace + extra; }

    // Server lines for `children` children with few threads each.
    static std::string children_lines(int children)
    {
        const std::string n = std::to_string(children);
        // StartServers and MaxServers are both set to the same count; MinSpareThreads 1 keeps
        // spare-thread checks from asking for more children.
        return "StartServers " + n + "\nMaxServers " + n + "\nMinSpareThreads 1\n";
    }

    // The child-count lines come before the caller's lines; three children and debug level 1
    // unless a test asks otherwise.
    ServerConfig server(const std::string &lines, int children = 3, int debug = 1) const
    {
        ServerConfig cfg;
        cfg.threads = 4;
        cfg.debug_level = debug;
        cfg.extra = children_lines(children) + lines;
        return cfg;
    }

    // Parses lines of the form "pid tid event ..." into per-process counts; lines whose first
    // three words cannot be read are skipped.
    std::map<long, ProcessTrace> read_trace() const
    {
        std::map<long, ProcessTrace> out;
        std::istringstream in(testkit::read_file(trace));
        for (std::string line; std::getline(in, line);) {
            std::istringstream w(line);
            long pid, tid;
            std::string event, word;
            if (!(w >> pid >> tid >> event))
                continue;
            // The entry is made before the failed-create check below, so a process whose only
            // event was a failed create still appears, with create 0.
            ProcessTrace &p = out[pid];
            // A create followed by a word starting with "failed" is not counted, so create counts
            // only instances that exist and can be matched by a close.
            if (event == "create" && w >> word && word.starts_with("failed"))
                continue;
            if (event == "attach")
                ++p.attach;
            else if (event == "detach")
                ++p.detach;
            else if (event == "create")
                ++p.create;
            else if (event == "close")
                ++p.close;
            else if (event == "load")
                ++p.load;
            else if (event == "save")
                ++p.save;
            else if (event == "classify")
                ++p.classify;
            else if (event == "misuse:")
                p.misuse.push_back(line);
        }
        return out;
    }

    // Children (every traced process but the main one) balanced and clean.
    // With `instances`, every child made exactly one instance.
    void expect_clean_trace(pid_t main_pid, size_t min_children, bool instances = true) const
    {
        // Every traced process, main one included, must be balanced and free of misuse.
        const auto procs = read_trace();
        size_t children = 0;
        for (const auto &[pid, p] : procs) {
            // The streamed message is only built when the check fails, so front() is never reached
            // on an empty list.
            EXPECT_TRUE(p.misuse.empty()) << pid << ": " << p.misuse.front();
            EXPECT_EQ(p.attach, p.detach) << "process " << pid;
            EXPECT_EQ(p.create, p.close) << "process " << pid;
            // The main process may create and close an instance (the category list is read there)
            // but must never attach a thread.
            if (pid == main_pid) {
                EXPECT_EQ(p.attach, 0) << "the main process never attaches";
                continue;
            }
            ++children;
            // Without `instances` a child with no instance is accepted, as when creation is forced
            // to fail.
            if (instances) {
                EXPECT_EQ(p.create, 1) << "child " << pid;
            }
        }
        // Only a lower bound: c-icap may start more children than asked.
        EXPECT_GE(children, min_children);
    }

    // A block is an ICAP 200 whose HTTP response starts with a 403 line; a passed request is
    // expected to be a 204 instead.
    static bool blocked(const testkit::ClientResult &r)
    {
        return r.icap_status == 200 && !r.response_headers.empty() &&
               r.response_headers[0].find("403") != std::string::npos;
    }

    // Both logs are searched, since some messages (such as the cache load failure) go to standard
    // output rather than the server log.
    static std::string logs(const IcapServer &srv) { return srv.stdout_log() + srv.server_log(); }

    std::string dir, table, trace, cache;
};

TEST_F(Binding, BlocksAndPassesByCategory)
{
    // The profile blocks standard 1, custom 9 and the id written "c5".
    IcapServer srv(server("url_category.CommtouchConfig " + config() + " " + cache +
                          "\n"
                          "url_category.Profile default block 1 c9 c5\n"));
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        const char *url;
        bool blocked;
    } cases[] = {
        {"http://adult.test/", true},                                       // standard 1
        {"http://www.adult.test/a?b", true}, {"http://news.test/", false},  // standard 2: not named
        {"http://local.test/", true},                                       // custom 9
        {"http://five.test/", true},                                        // "c5" matches standard id 5 too
        {"http://localfive.test/", true},                                   // custom 5
        {"http://other.test/", false},                                      // nothing
        {"http://broken.test/", false},                                     // failed classification: no match
        {"http://badcustom.test/", false},                                  // standard found 2, custom failed
        {"http://nocats.test/", false},                                     // categories cannot be read
    };
    // Each URL is sent three times; the outcome must be the same every round, whichever child
    // serves it.
    for (int round = 0; round < 3; ++round)
        for (const Case &c : cases) {
            const auto r = srv.client({"-req", c.url});
            EXPECT_EQ(blocked(r), c.blocked) << c.url << " status " << r.icap_status;
            // A passed request must come back as 204, not as a 200 carrying the unchanged request.
            if (!c.blocked) {
                EXPECT_EQ(r.icap_status, 204) << c.url;
            }
        }
    srv.stop();
    const std::string log = logs(srv);
    // Each failure's message gives the library's Type, Code and Desc as the table's "!" words
    // trigger them.
    for (const char *msg : {
             "srv_url_category: CSDKMain_classify_url Failed: Type=3, Code=11, Desc=classification failed for "
             "broken.test/\n",
             "srv_url_category: CSDKMain_customclassify_url Failed: Type=3, Code=12, Desc=classification failed for "
             "badcustom.test/\n",
             "srv_url_category: CSDKMain_get_categories Failed: Type=3, Code=13, Desc=categories of the result cannot "
             "be read\n",
         })
        EXPECT_NE(log.find(msg), std::string::npos) << msg;
    // At least three children must show up in the trace, each with one instance and balanced
    // calls.
    expect_clean_trace(srv.pid(), 3);
}

TEST_F(Binding, LibraryStepsAtHighDebugLevel)
{
    // One child at debug level 10, so every step of the binding is logged by the same process.
    IcapServer srv(server("url_category.CommtouchConfig " + config() + " " + cache +
                              "\n"
                              "url_category.Profile default block c5\n",
                          1, 10));
    ASSERT_TRUE(srv.start()) << srv.failure();
    const auto r = srv.client({"-req", "http://localfive.test/p"});
    EXPECT_TRUE(blocked(r)) << r.icap_status;
    srv.stop();
    const std::string log = logs(srv);
    // In this order, each once at least.
    const char *steps[] = {
        "srv_url_category: cfg_commtouch loading Commtouch Config ",
        "cfg_commtouch loading Commtouch Config, persistent URLF cache file: ",
        "srv_url_category: Commtouch Category: Count=3\n",
        "srv_url_category: CommtouchCategory: name(nId)=1 csName=Adult\n",
        "srv_url_category: CommtouchCategory: name(nId)=5 csName=Five\n",
        "srv_url_category: Initialize commtouch\n",
        "srv_url_category: Commtouch instance created\n",
        "srv_url_category: Load persistent cache file '",
        "srv_url_category: Commtouch initialization done\n",
        "srv_url_category: Perform commtouch lookup on category c5\n",
        "srv_url_category: Attach to CSDK\n",
        "srv_url_category: Classify URL 'localfive.test/p'\n",
        "srv_url_category: Retrieve categories for URL 'localfive.test/p'\n",
        "srv_url_category: Check custom categories for URL 'localfive.test/p'\n",
        "srv_url_category: 1 custom categories found for [localfive.test/p]\n",
        "srv_url_category: name[5] == found[5] (1 of 1)\n",
        "srv_url_category: Prepare to close commtouch library\n",
        "srv_url_category: Close commtouch database\n",
        "srv_url_category: Write down persistent commtouch cache file to '",
        "srv_url_category: Going to close commtouch library\n",
        "srv_url_category: Commtouch closed\n",
    };
    // Each step is searched from where the previous one was found, so a step logged only before
    // its predecessor fails the check; a step may match at the same offset as the previous one.
    size_t at = 0;
    for (const char *step : steps) {
        const size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
        at = found;
    }
    // No standard category matched, so no standard "categories found" line.
    EXPECT_EQ(log.find("srv_url_category: 0 categories found"), std::string::npos);
    expect_clean_trace(srv.pid(), 1);
}

// The cache written when the first server stops must be read by the second one's child.
TEST_F(Binding, CacheIsSavedAtStopAndLoadedAtStart)
{
    const std::string lines = "url_category.CommtouchConfig " + config() + " " + cache +
                              "\n"
                              "url_category.Profile default block 1\n";
    {
        // One child: with several, the last to stop writes its own cache over the others'.
        IcapServer srv(server(lines, 1, 0));
        // Debug level 0 here, so the messages checked below are those printed regardless of level.
        ASSERT_TRUE(srv.start()) << srv.failure();
        // No cache yet: printed on standard output even at debug level 0, and the child serves.
        EXPECT_TRUE(srv.wait_for_log("Failed to load URLF cache file " + cache +
                                         ": Type=2, Code=2, Desc=cannot read cache file " + cache +
                                         ": No such file or directory\n",
                                     testkit::Log::stdout_));
        // This URL is classified as 1 and blocked, which puts it in the cache that the stop
        // writes.
        EXPECT_TRUE(blocked(srv.client({"-req", "http://adult.test/one"})));
        srv.stop();
    }
    const std::string text = testkit::read_file(cache);
    // The saved text holds the URL from the first run with its category 1.
    EXPECT_NE(text.find(" adult.test/one 1 -\n"), std::string::npos) << text;
    {
        // A new server on the same cache path; this time the load must succeed silently.
        IcapServer srv(server(lines, 1, 0));
        ASSERT_TRUE(srv.start()) << srv.failure();
        EXPECT_TRUE(blocked(srv.client({"-req", "http://adult.test/two"})));
        srv.stop();
        EXPECT_EQ(srv.stdout_log().find("Failed to load URLF cache file"), std::string::npos) << srv.stdout_log();
    }
    // The library's trace confirms that the second start loaded the file.
    EXPECT_NE(testkit::read_file(trace).find("load " + cache + " ok"), std::string::npos);
    // Only the cache itself is left: no temporary files of the saves.
    DIR *d = opendir(dir.c_str());
    std::set<std::string> names;
    while (dirent *e = readdir(d))
        names.insert(e->d_name);
    closedir(d);
    // Exactly the three files the fixture made: the temporary file of each save was renamed away,
    // not left beside the cache.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "cache", "table", "trace"}));
}

// CommtouchConfig with no cache word disables the persistent cache.
TEST_F(Binding, WithoutCacheFileNothingIsLoadedOrSaved)
{
    IcapServer srv(server("url_category.CommtouchConfig " + config() +
                              "\n"
                              "url_category.Profile default block 2\n",
                          2, 2));
    ASSERT_TRUE(srv.start()) << srv.failure();
    EXPECT_TRUE(blocked(srv.client({"-req", "http://news.test/"})));
    srv.stop();
    EXPECT_NE(logs(srv).find("cfg_commtouch: no cache file name provided, persistent URLF cache is disabled.\n"),
              std::string::npos);
    // No process, children or main, loads or saves anything.
    for (const auto &[pid, p] : read_trace()) {
        EXPECT_EQ(p.load, 0) << pid;
        EXPECT_EQ(p.save, 0) << pid;
    }
    expect_clean_trace(srv.pid(), 2);
}

// ";fail=catlist" makes the library unable to list categories, so the service turns to the CSV
// file named before the config line.
TEST_F(Binding, CsvFallbackWhenTheLibraryCannotListCategories)
{
    const std::string csv = dir + "/categories.csv";
    // Two lines of id, id, name; the profile then blocks id 2 (News) and passes Adult with a 204.
    testkit::write_file(csv, "1,1,Adult\n2,2,News\n");
    IcapServer srv(server("url_category.CommtouchFallbackFile " + csv +
                              "\n"
                              "url_category.CommtouchConfig " +
                              config(";fail=catlist") +
                              "\n"
                              "url_category.Profile default block 2\n",
                          2, 1));
    ASSERT_TRUE(srv.start()) << srv.failure();
    EXPECT_TRUE(blocked(srv.client({"-req", "http://news.test/"})));
    EXPECT_EQ(srv.client({"-req", "http://adult.test/"}).icap_status, 204);
    srv.stop();
    const std::string log = logs(srv);
    // Later checks search only after this line, so loaded entries logged before the attempt would
    // not count.
    const size_t from = log.find("srv_url_category: Try to load fallback categories from " + csv + "\n");
    ASSERT_NE(from, std::string::npos) << log;
    // The file's last line first.
    const size_t two = log.find("srv_url_category: Loaded fallback category: 2 News\n", from);
    const size_t one = log.find("srv_url_category: Loaded fallback category: 1 Adult\n", from);
    EXPECT_NE(two, std::string::npos);
    EXPECT_NE(one, std::string::npos);
    // The second CSV line must be logged before the first.
    EXPECT_LT(two, one);
    expect_clean_trace(srv.pid(), 2);
}

// Configurations c-icap must refuse, with the message that says why.
TEST_F(Binding, RefusedConfigurations)
{
    // The second line has an empty name, which makes the fallback file fail to parse.
    const std::string csv = dir + "/categories.csv";
    testkit::write_file(csv, "1,1,Adult\n2,2,\n");
    // `messages` lists texts that must all appear somewhere in the logs; an empty list checks only
    // the refusal.
    struct Case {
        const char *what;
        std::string lines;
        std::vector<std::string> messages;
    } cases[] = {
        {"library cannot be created",
         "url_category.CommtouchConfig " + config(";fail=create") + "\n",
         {"srv_url_category: CSDKMain_create Failed: Type=5, Code=100, Desc=forced failure: create\n",
          "srv_url_category: failed to load Commtouch Categories\n"}},
        {"no list and no fallback file",
         "url_category.CommtouchFallbackFile " + dir +
             "/missing.csv\n"
             "url_category.CommtouchConfig " +
             config(";fail=catlist") + "\n",
         {"Can't read file: No such file or directory\n",
          "srv_url_category: Failed to load Commtouch categories from file\n",
          "srv_url_category: failed to load Commtouch Categories\n"}},
        {"fallback file with a bad line",
         "url_category.CommtouchFallbackFile " + csv +
             "\n"
             "url_category.CommtouchConfig " +
             config(";fail=catlist") + "\n",
         {"Failed to parse line:2: 2,2,\n\n", "srv_url_category: Failed to load Commtouch categories from file\n"}},
        {"fallback file named after CommtouchConfig is not used",
         "url_category.CommtouchConfig " + config(";fail=catlist") +
             "\n"
             "url_category.CommtouchFallbackFile " +
             dir + "/categories.csv\n",
         {"srv_url_category: Try to load fallback categories from /usr/share/commtouch/ct_categories.csv\n"}},
        {"empty fallback word changes nothing",
         "url_category.CommtouchFallbackFile\n"
         "url_category.CommtouchConfig " +
             config(";fail=catlist") + "\n",
         {"srv_url_category: Try to load fallback categories from /usr/share/commtouch/ct_categories.csv\n"}},
        {"CommtouchConfig without a word", "url_category.CommtouchConfig\n", {}},
    };
    for (const Case &c : cases) {
        IcapServer srv(server(c.lines, 1, 1));
        // The server must not come up and must have exited, so a refusal is not mistaken for a
        // slow start.
        EXPECT_FALSE(srv.start()) << c.what;
        EXPECT_TRUE(srv.exited()) << c.what;
        const std::string log = logs(srv);
        for (const std::string &m : c.messages)
            EXPECT_NE(log.find(m), std::string::npos) << c.what << ": " << m << "\n" << log;
    }
}

// Failures the service lives with: each one's message and what requests then meet.
TEST_F(Binding, ForcedFailuresAtRunTime)
{
    struct Case {
        const char *what;
        std::string fail;
        bool with_cache;
        std::string profile;
        // Each pair is a URL and whether it must be blocked.
        std::vector<std::pair<const char *, bool>> requests;  // url, blocked
        std::vector<std::string> messages;
    } cases[] = {
        {"children cannot create their instance: every request on a category database is blocked",
         ";fail=create@2",
         true,
         "block 1",
         {{"http://news.test/", true}, {"http://other.test/", true}},
         {"srv_url_category: CSDKMain_create Failed : Type=5, Code=100, Desc=forced failure: create\n",
          "srv_url_category: Could not lookup using commtouch because it is not initialized\n"}},
        {"custom list missing: standard databases stand",
         ";fail=customlist",
         false,
         "block 1 c9",
         {{"http://adult.test/", true}, {"http://local.test/", false}},
         {"srv_url_category: CSDKMain_GetWebSecCustomCatList Failed: Type=5, Code=102, Desc=forced failure: "
          "customlist\n"}},
        {"an entry that cannot be read is skipped",
         ";fail=getat@2",
         false,
         "block 1 2",
         {{"http://adult.test/", true}, {"http://news.test/", false}},
         {"srv_url_category: CSDKUrlCatList_GetAt Failed: Type=5, Code=104, Desc=forced failure: getat\n"}},
        {"cache cannot be loaded: the child goes on",
         ";fail=load",
         true,
         "block 1",
         {{"http://adult.test/", true}, {"http://news.test/", false}},
         {"Failed to load URLF cache file " + cache + ": Type=5, Code=105, Desc=forced failure: load\n"}},
        {"cache cannot be saved: reported, instance closed",
         ";fail=save",
         true,
         "block 1",
         {{"http://adult.test/", true}},
         {"srv_url_category: Failed to save URLF cache file " + cache +
          ": Type=5, Code=106, Desc=forced failure: "
          "save\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Trace and cache are removed so each case reads only what its own run wrote.
        std::remove(trace.c_str());
        std::remove(cache.c_str());
        // The cache path word is added only for the cases whose failure concerns the cache.
        IcapServer srv(server("url_category.CommtouchConfig " + config(c.fail) + (c.with_cache ? " " + cache : "") +
                                  "\nurl_category.Profile default " + c.profile + "\n",
                              2, 1));
        ASSERT_TRUE(srv.start()) << srv.failure();
        for (const auto &[url, want] : c.requests) {
            const auto r = srv.client({"-req", url});
            EXPECT_EQ(blocked(r), want) << url << " status " << r.icap_status;
        }
        srv.stop();
        const std::string log = logs(srv);
        for (const std::string &m : c.messages)
            EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
        // A failed save must leave no cache file behind.
        if (c.fail == ";fail=save") {
            EXPECT_NE(access(cache.c_str(), F_OK), 0) << "no cache written";
        }
        // When children cannot create instances there is no minimum child count and no
        // one-instance check.
        const bool instances = c.fail != ";fail=create@2";
        expect_clean_trace(srv.pid(), instances ? 2 : 0, instances);
    }
}

// A save that cannot be renamed into place (the cache path is a folder) says so with the
// rename's error, not with the library's last error, which is the load's.
TEST_F(Binding, CacheThatCannotBeRenamedNamesTheRename)
{
    // The cache path is made a folder, so renaming the saved temporary file over it fails.
    ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
    IcapServer srv(server(
        "url_category.CommtouchConfig " + config() + " " + cache + "\nurl_category.Profile default block 1\n", 1, 1));
    ASSERT_TRUE(srv.start()) << srv.failure();
    EXPECT_TRUE(blocked(srv.client({"-req", "http://adult.test/"})));
    srv.stop();
    const std::string log = logs(srv);
    const std::string failed = "srv_url_category: Failed to save URLF cache file " + cache + ": ";
    // The message must name the rename of a "<cache>.tmp." file, not the library's save.
    const std::size_t at = log.find(failed + "cannot rename " + cache + ".tmp.");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string cause = " over it: Is a directory\n";
    // The cause after " over it: " must be the rename's own error text.
    EXPECT_EQ(log.compare(log.find(" over it: ", at), cause.size(), cause), 0) << log.substr(at);
    // A message with "Type=" right after the prefix would mean the library's last error (the
    // load's) was reported instead.
    EXPECT_EQ(log.find(failed + "Type="), std::string::npos) << log;
    // The failed rename must still remove its temporary file.
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        EXPECT_EQ(std::string(e->d_name).find(".tmp."), std::string::npos) << e->d_name;
    closedir(d);
    expect_clean_trace(srv.pid(), 1);
}

// The same CommtouchConfig line twice must behave like once.
TEST_F(Binding, RepeatedConfigLineRegistersOnceAndAddsNoDatabases)
{
    const std::string line = "url_category.CommtouchConfig " + config() + " " + cache + "\n";
    IcapServer srv(server(line + line + "url_category.Profile default block 1\n", 2, 5));
    ASSERT_TRUE(srv.start()) << srv.failure();
    EXPECT_TRUE(blocked(srv.client({"-req", "http://adult.test/"})));
    srv.stop();
    const std::string log = logs(srv);
    size_t adds = 0;
    // ++at moves past each match so every occurrence is counted once.
    for (size_t at = 0; (at = log.find("srv_url_category: Add lookup db '1'.", at)) != std::string::npos; ++at)
        ++adds;
    EXPECT_EQ(adds, 1u);
    for (const auto &[pid, p] : read_trace()) {
        if (pid == srv.pid())
            continue;
        // Each child loaded and saved once, so the repeated line added no second start or stop
        // command.
        EXPECT_EQ(p.load, 1) << "child " << pid << " ran its start command once";
        EXPECT_EQ(p.save, 1) << "child " << pid << " ran its stop command once";
    }
    expect_clean_trace(srv.pid(), 2);
}

// The cache file after children stopped together: it must load, and all of it
// must come from one child.  Returns that child's pid, or -1.
long whole_cache_writer(const std::string &path)
{
    // An instance in the test process itself with an empty config, used only to ask the library
    // whether the file loads.
    CSDKMain *inst = CSDKMain_Create("");
    if (!inst)
        return -1;
    // Attach and detach are paired around the load, and detach and close run before rc is checked,
    // so a failed load leaves nothing open.
    CSDKThread_Attach();
    const int rc = CSDKMain_LoadWebSecCache(inst, path.c_str());
    CSDKThread_Detach();
    CSDKMain_Close(inst);
    // -1 when the library rejects the file; -1 is also returned above when no instance can be
    // made.
    if (rc != 0)
        return -1;
    std::istringstream in(testkit::read_file(path));
    std::string magic, version;
    long pid = -1;
    in >> magic >> version >> pid;
    return pid;
}

// Ten children save at once, each slowly: saved straight to the final path (the library's own
// save), the file ends up mixed and this test fails; it is whole through the service's
// temporary file and rename.
TEST_F(Binding, TenChildrenStoppingTogetherLeaveOneWholeCache)
{
    // The library's save_delay option slows each save, so the children's saves overlap.
    const std::string lines = "url_category.CommtouchConfig " + config(";save_delay=15") + " " + cache +
                              "\n"
                              "url_category.Profile default block 1\n";
    // Four rounds on the same cache path; each round must leave a file written by one of its own
    // children.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Only the trace is reset; the cache from the previous round stays in place.
        std::remove(trace.c_str());
        IcapServer srv(server(lines, 10, 0));
        ASSERT_TRUE(srv.start()) << srv.failure();
        // Wait (bounded) until all ten children made their instance.
        std::set<long> children;
        // Polls every 50 ms at most 100 times, so the wait is bounded near 5 s.
        for (int i = 0; i < 100 && children.size() < 10; ++i) {
            children.clear();
            for (const auto &[pid, p] : read_trace())
                if (pid != srv.pid() && p.create > 0)
                    children.insert(pid);
            usleep(50 * 1000);
        }
        // All ten children must have an instance, else not all of them would save at the stop.
        ASSERT_EQ(children.size(), 10u);
        for (int i = 0; i < 10; ++i)
            srv.client({"-req", "http://adult.test/r" + std::to_string(round) + "/" + std::to_string(i)});
        srv.stop();
        const long writer = whole_cache_writer(cache);
        // The writer must be one of this round's children; a file left unchanged by an earlier
        // round would name another pid.
        EXPECT_TRUE(children.count(writer)) << "cache written by " << writer << "\n"
                                            << testkit::read_file(cache).substr(0, 400);
        size_t saves = 0;
        for (const auto &[pid, p] : read_trace())
            saves += p.save;
        // At least two saves show the stop really made several children write at once.
        EXPECT_GE(saves, 2u) << "several children saved at once";
        // No ".tmp." file may survive the concurrent saves.
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            EXPECT_EQ(std::string(e->d_name).find(".tmp."), std::string::npos) << e->d_name;
        closedir(d);
    }
}

}  // namespace

namespace {

// A reconfiguration loads the service afresh: the categories are listed
// again and the new children make their own instances.
TEST_F(Binding, ReconfigurationLoadsTheCategoriesAgain)
{
    // Two children at debug level 5, so the category count line is logged.
    IcapServer srv(server("url_category.CommtouchConfig " + config() + "\n", 2, 5));
    ASSERT_TRUE(srv.start()) << srv.failure();
    // After the reconfigure the category list must be read again, which logs the count a second
    // time.
    ASSERT_TRUE(srv.command("reconfigure"));
    const std::string count = "srv_url_category: Commtouch Category: Count=3\n";
    bool twice = false;
    for (int i = 0; i < 100 && !twice; ++i) {
        const std::string log = logs(srv);
        const size_t first = log.find(count);
        // The second search starts one past the first match, so the same line cannot be counted
        // twice.
        twice = first != std::string::npos && log.find(count, first + 1) != std::string::npos;
        usleep(50 * 1000);
    }
    EXPECT_TRUE(twice) << logs(srv);
    // The two new children run their start command too (bounded wait).
    size_t children = 0;
    // Two first children and two new ones: up to 5 s for four processes with an instance.
    for (int i = 0; i < 100 && children < 4; ++i) {
        children = 0;
        for (const auto &[pid, p] : read_trace())
            children += pid != srv.pid() && p.create > 0;
        usleep(50 * 1000);
    }
    srv.stop();
    // The fresh load must never report that something was already loaded.
    EXPECT_EQ(logs(srv).find("already loaded"), std::string::npos);
    // Old and new children alike must be balanced, each with one instance.
    expect_clean_trace(srv.pid(), 4);
}

}  // namespace
