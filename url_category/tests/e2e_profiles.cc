// e2e_profiles.cc - profiles, their access lists and their actions inside a
// real c-icap: configuration lines that must stop the server, the choice of a
// profile by c-icap's own acls, and the order in which the actions ask their
// databases, read from the server's log at debug level 9.
#include "e2e_support.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

// The service's own lines of each request's log, without c-icap's time and
// thread prefix, cut at the line that names the request's URL (requests are
// sent one after the other, so their lines do not mix).
std::map<std::string, std::string> log_by_url(const std::string &log)
{
    std::map<std::string, std::string> out;
    const std::string mark = "srv_url_category: URL  page ";
    // Only lines that start with this mark open a new entry; its key is the rest of the line, such
    // as "a.example/" for the request built from host "a.example".
    std::string *current = nullptr;
    size_t pos = 0;
    // A last line with no newline ends at the log's end; pos then passes log.size() and the loop
    // stops.
    while (pos < log.size()) {
        size_t eol = log.find('\n', pos);
        if (eol == std::string::npos)
            eol = log.size();
        std::string line = log.substr(pos, eol - pos);
        pos = eol + 1;
        // "Tue Dec 15 03:59:09 2026, 3462/1564473024, text"
        const size_t first = line.find(", ");
        const size_t second = first == std::string::npos ? first : line.find(", ", first + 2);
        if (second != std::string::npos)
            line.erase(0, second + 2);
        // rfind with position 0 is a prefix test: it looks for the mark only at the line's start.
        if (line.rfind(mark, 0) == 0) {
            // current points into the map; std::map nodes keep their address when later keys are
            // inserted. A URL logged twice adds its later lines to the same entry. Lines before
            // the first URL line are dropped because current is still null.
            current = &out[line.substr(mark.size())];
            continue;
        }
        // Only these three prefixes count, so c-icap's other debug lines and other services' lines
        // stay out of each entry.
        const bool ours = line.rfind("srv_url_category: ", 0) == 0 || line.rfind("url_category: ", 0) == 0 ||
                          line.rfind("Applied action: ", 0) == 0;
        if (current && ours)
            *current += line + "\n";
    }
    return out;
}

// A folder of the test's own (lookup-table files), removed at the end.
using e2e::Folder;

// What follows the prefix on each line of the text that begins with it.
std::vector<std::string> lines_after(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    // Each search starts one past the last hit, so overlapping or repeated prefixes are all
    // visited.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        // A hit inside a line, such as an echo of the prefix after other text, is skipped; only
        // hits at a line's start count.
        if (at > 0 && text[at - 1] != '\n')
            continue;
        // With no newline after the hit, find returns npos and the count is huge; substr then
        // takes the text to its end.
        out.push_back(text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size()));
    }
    return out;
}

// The request is for the host's root path, which is why the tests look up logs under keys like
// "host/".
Reqmod request(const std::string &host, std::vector<std::string> icap_headers = {})
{
    return e2e::get("http://" + host + "/", std::move(icap_headers));
}

// Every line here must make c-icap refuse to start, saying why.
TEST(ProfileConfiguration, ErrorsStopTheServer)
{
    // With "p match", these 48 words make 50 words after the directive, one more than the next
    // test's accepted line of 49.
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 48; ++i)
            s += " ALL";
        return s;
    }();
    // Every listed message must appear, in any order, in the combined output. The 4294967301 bound
    // exceeds 2^32 - 1, so it must be refused rather than wrapped to a small number.
    struct Case {
        std::string lines;
        std::vector<std::string> messages;
    } cases[] = {
        {"url_category.Profile p deny ALL\n",
         {"srv_url_category: Parse error while parsing parameter 'p': wrong action: deny\n"}},
        {"url_category.Profile p block nope other\n",
         {"srv_url_category: WARNING the lookup db nope does not exists!\n",
          "srv_url_category: WARNING the lookup db other does not exists!\n",
          "srv_url_category: Parse error while parsing parameter 'p'\n"}},
        {"url_category.Profile p block ALL{adult<0}\n",
         {"srv_url_category: Configuration error or error allocation memory: block ... ALL{adult<0}\n",
          "srv_url_category: Parse error while parsing parameter 'p'\n"}},
        {"url_category.Profile p match ALL{adult>-3}\n",
         {"srv_url_category: Configuration error or error allocation memory: match ... ALL{adult>-3}\n"}},
        {"url_category.Profile p pass ALL{adult<4294967301}\n",
         {"srv_url_category: Configuration error or error allocation memory: pass ... ALL{adult<4294967301}\n"}},
        {"url_category.ProfileAccess q lo\n",
         {"srv_url_category: Error: Unknown profile q!\nFatal error while parsing"}},
        {"url_category.Profile p DefaultAction Block NoErrorPage\n", {"ERROR: wrong action: Block"}},
        {"url_category.Profile p block ALL\nurl_category.ProfileAccess p lo undefined_acl\n",
         {"srv_url_category: Error adding acl spec: undefined_acl in profile p. Probably does not exist!\n"}},
        {"url_category.Profile p match" + many + "\n",
         {"srv_url_category: Profile line of 'p' has 50 or more words: c-icap keeps only 50, split it into several"
          " Profile lines\n"}},
    };
    for (const auto &c : cases) {
        ServerConfig cfg;
        // The lo acl exists, so in the undefined_acl case only the second acl name can be the
        // cause of the failure.
        cfg.before_service = "acl lo src 127.0.0.1/255.255.255.255\n";
        cfg.extra = c.lines;
        IcapServer srv(cfg);
        // A failed start alone could be a hang or a timeout; exited() also requires the process to
        // have stopped.
        EXPECT_FALSE(srv.start(5000)) << c.lines;
        EXPECT_TRUE(srv.exited()) << c.lines;
        // Parse errors reach either stdout or the server log, so both are searched.
        const std::string out = srv.stdout_log() + srv.server_log();
        for (const auto &m : c.messages)
            EXPECT_NE(out.find(m), std::string::npos) << c.lines << "wants: " << m << "got:\n" << out;
    }
}

TEST(ProfileConfiguration, OneKnownDatabaseIsEnoughWithAWarning)
{
    ServerConfig cfg;
    // 49 words after the directive: the most a line may have.
    cfg.extra = "url_category.Profile default match nope ALL{}\nurl_category.Profile default match";
    for (int i = 0; i < 47; ++i)
        cfg.extra += " ALL";
    cfg.extra += "\n";
    cfg.debug_level = 9;
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    const std::string out = srv.stdout_log() + srv.server_log();
    EXPECT_NE(out.find("srv_url_category: WARNING the lookup db nope does not exists!\n"), std::string::npos);
    EXPECT_NE(out.find("srv_url_category: WARNING the category list of ALL{} names no category: the rule matches"
                       " any category\n"),
              std::string::npos);
    // A match hit leaves the request unchanged, hence 204.
    ASSERT_EQ(srv.raw(request("a.example")).status, 204);
    srv.stop();
    // 1 + 47 rules of match actions: every one hits.
    const auto logs = log_by_url(srv.server_log());
    ASSERT_EQ(logs.count("a.example/"), 1u) << srv.server_log();
    const std::string &l = logs.at("a.example/");
    // The ALL{} rule is logged as db 'ALL' as well, so it joins the 47 plain ALL rules in this
    // count.
    EXPECT_EQ(lines_after(l, "srv_url_category: The db 'ALL' MATCHED! ").size(), 48u);
}

// Profiles are chosen by c-icap's acls: the newest profile whose access list
// allows the request wins, else "default".
TEST(ProfileSelection, ByRealAcls)
{
    ServerConfig cfg;
    cfg.debug_level = 9;
    // office and lab test the HTTP client address sent in X-Client-IP; vip and staffhdr test an
    // ICAP header against anchored patterns.
    cfg.before_service = "acl lo src 127.0.0.1/255.255.255.255\n"
                         "acl elsewhere src 10.9.9.9/255.255.255.255\n"
                         "acl vip icap_header{X-Profile} /^vip$/\n"
                         "acl staffhdr icap_header{X-Profile} /^staff$/\n"
                         "acl office http_client_ip 192.0.2.0/255.255.255.0\n"
                         "acl lab http_client_ip 198.51.100.0/255.255.255.0\n";
    // vip is newer than office, so vip.example, which carries an office address and "X-Profile:
    // vip", gets vip. "Default" and remote have no acl the requests meet; remote's acl names an
    // address the test never connects from.
    cfg.extra = "url_category.Profile default match ALL\n"
                "url_category.Profile office block ALL\n"
                "url_category.ProfileAccess office office\n"
                "url_category.ProfileAccess office lab\n"
                "url_category.Profile vip pass ALL\n"
                "url_category.ProfileAccess vip vip\n"
                "url_category.Profile staff match ALL\n"
                "url_category.ProfileAccess staff lo staffhdr\n"
                "url_category.Profile Default block ALL\n"
                "url_category.Profile remote block ALL\n"
                "url_category.ProfileAccess remote elsewhere\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    struct Case {
        std::string host;
        std::vector<std::string> icap_headers;
        std::string profile;  // "" for the fallback
        // For the fallback rows, "default" is the profile's expected name.
        std::string info;     // X-Response-Info: a match, which returns 0, sets none
    } cases[] = {
        {"plain.example", {}, "", ""},
        {"office.example", {"X-Client-IP: 192.0.2.7"}, "office", "BLOCKED"},
        {"lab.example", {"X-Client-IP: 198.51.100.9"}, "office", "BLOCKED"},
        {"outside.example", {"X-Client-IP: 203.0.113.5"}, "", ""},
        {"vip.example", {"X-Client-IP: 192.0.2.7", "X-Profile: vip"}, "vip", "ALLOWED"},
        {"staff.example", {"X-Profile: staff"}, "staff", ""},
        {"notvip.example", {"X-Profile: vipx"}, "", ""},
    };
    for (const auto &c : cases) {
        const auto r = srv.raw(request(c.host, c.icap_headers));
        ASSERT_TRUE(r.complete) << r.error;
        // Only a block answers 200 with a 403 page; pass and match answer 204.
        const bool blocked = c.info == "BLOCKED";
        EXPECT_EQ(r.status, blocked ? 200 : 204) << c.host;
        if (blocked) {
            EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden") << c.host;
        }
        EXPECT_EQ(r.header("X-ICAP-Profile"), c.profile.empty() ? "default" : c.profile) << c.host;
        EXPECT_EQ(r.header("X-Response-Info"), c.info) << c.host;
        // Every row hits db ALL, so X-Attribute names it whether the action was match, pass or
        // block.
        EXPECT_EQ(r.header("X-Attribute"), "ALL") << c.host;
    }
    // All 7 are counted because each one, including the fallbacks, selects a profile.
    EXPECT_EQ(srv.counter("Requests processed"), 7);
    srv.stop();
    const auto logs = log_by_url(srv.server_log());
    // A request that no access list allows walks every profile from newest to oldest. It ends at
    // the lower-case default, which is then selected.
    const std::string walk_all = "url_category: Will check for profile remote\n"
                                 "url_category: Will check for profile Default\n"
                                 "url_category: Will check for profile staff\n"
                                 "url_category: Will check for profile vip\n"
                                 "url_category: Will check for profile office\n"
                                 "url_category: Will check for profile default\n"
                                 "url_category: Default profile selected!\n";
    for (const auto &c : cases) {
        const std::string url = c.host + "/";
        ASSERT_EQ(logs.count(url), 1u) << url;
        const std::string &l = logs.at(url);
        if (c.profile.empty()) {
            // A fallback row must show the whole walk and the default profile's own match hit on
            // ALL.
            EXPECT_NE(l.find(walk_all), std::string::npos) << url << "\n" << l;
            EXPECT_NE(l.find("The db 'ALL' MATCHED! "), std::string::npos) << l;
        } else {
            EXPECT_NE(l.find("url_category: profile " + c.profile + " matches!\n"), std::string::npos) << url << l;
            // A selected profile stops the walk before the fallback is reached.
            EXPECT_EQ(l.find("Default profile selected!"), std::string::npos) << url;
        }
    }
    EXPECT_NE(logs.at("office.example/").find("The db 'ALL' BLOCKED! "), std::string::npos);
    EXPECT_NE(logs.at("vip.example/").find("The db 'ALL' ALLOWED! "), std::string::npos);
}

// Without a "default" profile a request that no access list allows passes
// uncounted; a profile named "Default" is no fallback.
TEST(ProfileSelection, NoFallbackPassesUncounted)
{
    ServerConfig cfg;
    cfg.debug_level = 5;
    cfg.before_service = "acl office http_client_ip 192.0.2.0/255.255.255.0\n";
    // "Default" is never a fallback, and office is the only profile any request can select.
    cfg.extra = "url_category.Profile Default block ALL\n"
                "url_category.Profile office match ALL\n"
                "url_category.ProfileAccess office office\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();
    // Said at start, and at every reconfigure.
    const std::string said = "srv_url_category: no profile is named default: requests that no ProfileAccess selects "
                             "pass (profile names are case-sensitive: Default is not the fallback profile default)\n";
    EXPECT_TRUE(srv.wait_for_log(said)) << srv.server_log();
    // The request has no X-Client-IP, so office's acl fails and no profile applies; it passes and
    // is not counted.
    EXPECT_EQ(srv.raw(request("a.example")).status, 204);
    EXPECT_TRUE(srv.wait_for_log("srv_url_category: No Profile configured! Allowing the request...\n"));
    EXPECT_EQ(srv.counter("Requests processed"), 0);
    EXPECT_EQ(srv.raw(request("b.example", {"X-Client-IP: 192.0.2.1"})).status, 204);
    EXPECT_EQ(srv.counter("Requests processed"), 1);
    ASSERT_TRUE(srv.command("reconfigure"));
    // Waits up to 100 × 50 ms for the second copy of the message, which reconfigure logs.
    for (int i = 0; i < 100 && e2e::occurrences(srv.server_log(), said) < 2; ++i)
        usleep(50 * 1000);
    // Exactly two copies: one from start and one from the reconfigure, with no repeat per request.
    EXPECT_EQ(e2e::occurrences(srv.server_log(), said), 2u) << srv.server_log();
}

// A profile's actions run in the order of its lines; a pass or block hit ends
// the list, a match goes on through all of its databases.
TEST(ProfileActions, RunInLineOrderUntilAPassOrBlockHits)
{
    const Folder lists;
    // none holds only nothing.invalid, so it never hits order.example and every hit comes from
    // ALL.
    testkit::write_file(lists.path + "/none.txt", "nothing.invalid\n");
    ServerConfig cfg;
    cfg.debug_level = 9;
    // Trace: the match line hits ALL, misses none and goes on. The pass line misses none. The
    // block line misses none and hits ALL, which ends the list, so its last none is not asked and
    // the final match line never runs.
    cfg.extra = "url_category.LookupTableDB none host file:" + lists.path +
                "/none.txt Nothing\n"
                "url_category.Profile default match ALL none\n"
                "url_category.Profile default pass none\n"
                "url_category.Profile default block none ALL none\n"
                "url_category.Profile default match ALL\n";
    IcapServer run(cfg);
    ASSERT_TRUE(run.start()) << run.failure();
    const auto r = run.raw(request("order.example"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden");
    // Both hits were on ALL, the match and then the block, so the db is listed twice.
    EXPECT_EQ(r.header("X-Attribute"), "ALL, ALL");
    EXPECT_EQ(r.header("X-Response-Info"), "BLOCKED");
    run.stop();
    const auto logs = log_by_url(run.server_log());
    ASSERT_EQ(logs.count("order.example/"), 1u) << run.server_log();
    const std::string &l = logs.at("order.example/");
    EXPECT_EQ(
        lines_after(l, "srv_url_category: Going to check the db "),
        (std::vector<std::string>{"ALL for MATCHED request", "none for MATCHED request", "none for ALLOWED request",
                                  "none for BLOCKED request", "ALL for BLOCKED request"}))
        << l;
    EXPECT_NE(l.find("srv_url_category: Build info for db :ALL/All (Internal DB)\n"), std::string::npos);
    // The list has one entry for each action line reached, including the pass line that hit
    // nothing, and none for the final line.
    EXPECT_EQ(lines_after(l, "Applied action: "), (std::vector<std::string>{"MATCHED", "ALLOWED", "BLOCKED"}));
}

// A profile's own default actions come from Profile lines whose second word
// is DefaultAction in any case; they replace the global ones of their type.
TEST(ProfileActions, OwnDefaultActions)
{
    ServerConfig cfg;
    cfg.before_service = "acl quiet icap_header{X-Profile} /^quiet$/\n"
                         "acl empty icap_header{X-Profile} /^empty$/\n";
    // The DefaultAction keyword is written in three cases here, and all of them are accepted.
    // empty's two DefaultAction match lines together make one record.
    cfg.extra = "url_category.Profile default block ALL\n"
                "url_category.Profile quiet DEFAULTACTION block NoErrorPage\n"
                "url_category.Profile quiet block ALL\n"
                "url_category.ProfileAccess quiet quiet\n"
                "url_category.Profile empty defaultaction match NoDefaultXHeaders\n"
                "url_category.Profile empty DefaultAction match AddXHeader X-Own:empty\n"
                "url_category.Profile empty match ALL\n"
                "url_category.ProfileAccess empty empty\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure();

    // No X-Profile header, so default blocks with the global default action: a 403 page.
    auto r = srv.raw(request("a.example"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.http_line(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(r.header("X-ICAP-Profile"), "default");

    // quiet's NoErrorPage block gives 204 without a page, yet the decision header still reports
    // BLOCKED.
    r = srv.raw(request("b.example", {"X-Profile: quiet"}));
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.header("X-ICAP-Profile"), "quiet");
    EXPECT_EQ(r.header("X-Response-Info"), "BLOCKED");

    // The match hit applies the profile's own record: its X-header, and none of the
    // decision X-headers.
    r = srv.raw(request("c.example", {"X-Profile: empty"}));
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.header("X-Own"), "empty");
    for (const char *h : {"X-ICAP-Profile", "X-Attribute", "X-Attribute-Prefix", "X-Response-Info", "X-Response-Desc"})
        EXPECT_FALSE(r.has_header(h)) << h;
    // a.example and b.example were both blocks, and c.example was the only match; all three were
    // processed.
    EXPECT_EQ(srv.counter("Requests blocked"), 2);
    EXPECT_EQ(srv.counter("Requests matched"), 1);
    EXPECT_EQ(srv.counter("Requests processed"), 3);
}

}  // namespace
