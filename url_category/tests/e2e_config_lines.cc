// e2e_config_lines.cc - configuration lines that c-icap would cut inside a real c-icap:
// c-icap keeps 8,191 characters of a line and 50 words after its directive and drops the
// rest without a word, so every directive of the service refuses a line that reaches
// either limit (a long one is named by its file and line, read from the file itself), and
// a line just under them keeps its meaning to its last character.
#include "e2e_support.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testkit::IcapServer;
using testkit::Reqmod;
using testkit::ServerConfig;

using e2e::Folder;

Reqmod request(const std::string &host, std::vector<std::string> icap_headers = {})
{
    return e2e::get("http://" + host + "/", std::move(icap_headers));
}

std::string repeat(const std::string &word, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " " + word;
    return s;
}

// The line `start` + one name of padding + `end`, exactly `length` characters long.
std::string line_of(const std::string &start, const std::string &end, size_t length)
{
    return start + std::string(length - start.size() - end.size(), 'n') + end;
}

// Where the first line of the configuration file that reaches 8,191 characters stands:
// "FILE line N: ", as the refusal of a line read in its file names it.
std::string where_long_line(const IcapServer &srv)
{
    const std::string &text = srv.config_text();
    int n = 1;
    for (size_t at = 0; at < text.size(); ++n) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end - at >= 8191)
            return srv.path("c-icap.conf") + " line " + std::to_string(n) + ": ";
        at = end + 1;
    }
    return "";
}

// c-icap must refuse to start, and the log must say why ("@WHERE@" in the message: the
// file and line of the long line).
void expect_refused(const ServerConfig &cfg, std::string message, const std::string &what)
{
    IcapServer srv(cfg);
    EXPECT_FALSE(srv.start(5000)) << what;
    EXPECT_TRUE(srv.exited()) << what;
    if (const size_t at = message.find("@WHERE@"); at != std::string::npos)
        message.replace(at, 7, where_long_line(srv));
    const std::string out = srv.stdout_log() + srv.server_log();
    EXPECT_NE(out.find(message), std::string::npos) << what << "\nwants: " << message << "\ngot:\n"
                                                    << out.substr(0, 3000);
}

// c-icap ends a line at a NUL byte: "hosts" would be lost without a word, and the site it
// lists would pass.  The line is refused, named by its file and line.
TEST(ConfigLines, ANulByteInALineIsRefused)
{
    Folder lists;
    ServerConfig cfg;
    cfg.extra = "url_category.LookupTableDB x host file:" + lists.file("x.txt", "x.example\n") +
                "\nurl_category.LookupTableDB hosts host file:" + lists.file("hosts.txt", "h.example\n") +
                "\nurl_category.Profile default block x" + std::string(1, '\0') + " hosts\n";
    IcapServer srv(cfg);
    EXPECT_FALSE(srv.start(5000));
    EXPECT_TRUE(srv.exited());
    const std::string &text = srv.config_text();
    const long line = 1 + std::count(text.begin(), text.begin() + text.find('\0'), '\n');
    const std::string message = "srv_url_category: " + srv.path("c-icap.conf") + " line " + std::to_string(line) +
                                ": Profile line of 'default' holds a NUL byte: c-icap reads the line only up to it, "
                                "remove it\n";
    EXPECT_NE(e2e::logs(srv).find(message), std::string::npos) << "wants: " << message << "\ngot:\n"
                                                               << e2e::logs(srv).substr(0, 3000);
}

// The acl names of one ProfileAccess line must all match: a line of 51 words would lose
// its last acl and let every client of the others in.
TEST(ConfigLines, ProfileAccessOfFiftyWordsIsRefused)
{
    ServerConfig cfg;
    cfg.before_service = "acl lo src 127.0.0.1/255.255.255.255\n"
                         "acl kidshdr icap_header{X-Kids} /^yes$/\n";
    cfg.extra = "url_category.Profile default match ALL\n"
                "url_category.Profile kids block ALL\n"
                "url_category.ProfileAccess kids" +
                repeat("lo", 49) + " kidshdr\n";
    expect_refused(cfg,
                   "srv_url_category: ProfileAccess line of 'kids' has 50 or more words: c-icap keeps only 50,"
                   " shorten it\n",
                   "49 x lo, kidshdr");

    // 49 words after the directive: the whole line counts.
    cfg.extra = "url_category.Profile default match ALL\n"
                "url_category.Profile kids block ALL\n"
                "url_category.ProfileAccess kids" +
                repeat("lo", 47) + " kidshdr\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log();
    auto r = srv.raw(request("a.example"));
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.header("X-ICAP-Profile"), "default");
    r = srv.raw(request("b.example", {"X-Kids: yes"}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-ICAP-Profile"), "kids");
}

// A category list of 2,000 names (14 KB) would lose its end; at the limit the last
// character of a score would go.  A line of 8,190 characters is whole.
TEST(ConfigLines, ProfileLinesAtTheCharacterLimit)
{
    Folder lists;
    testkit::write_file(lists.path + "/z.txt", "zz.example: zz\nadult.example: adult:15\n");
    const std::string table = "url_category.LookupTableDB z domain file:" + lists.path + "/z.txt\n";

    std::string names;
    for (int i = 0; i < 2000; ++i)
        names += "c" + std::to_string(10000 + i) + ",";
    ServerConfig cfg;
    cfg.extra = table + "url_category.Profile default block z{" + names + "zz}\n";
    expect_refused(
        cfg,
        "srv_url_category: @WHERE@Profile line of 'default' has 8191 or more characters: c-icap keeps only 8191,"
        " split it into several Profile lines\n",
        "2,000 names");

    const std::string start = "url_category.Profile default block z{";
    for (const size_t length : {8191u, 8192u, 8193u}) {
        cfg.extra = table + line_of(start, ",adult>15}", length) + "\n";
        expect_refused(cfg, "srv_url_category: @WHERE@Profile line of 'default' has 8191 or more characters",
                       std::to_string(length) + " characters");
    }

    // 8,190 characters: the last name and the whole score count.
    cfg.extra = table + line_of(start, ",zz,adult>14}", 8190) + "\n";
    IcapServer srv(cfg);
    ASSERT_TRUE(srv.start()) << srv.failure() << srv.stdout_log().substr(0, 2000);
    EXPECT_EQ(srv.raw(request("zz.example")).header("X-Attribute"), "z{zz}");
    EXPECT_EQ(srv.raw(request("adult.example")).header("X-Attribute"), "z{adult}");
    EXPECT_EQ(srv.raw(request("other.example")).status, 204);
}

// Every directive of the service refuses both cuts alike, with the same message.
TEST(ConfigLines, EveryDirectiveRefusesBothCuts)
{
    Folder lists;
    const std::string t = lists.path + "/t.txt";
    testkit::write_file(t, "a.example\n");
    struct Directive {
        std::string name;
        std::string first;  // the first word after the directive
        std::string rest;   // the words that make a line it takes
        std::string advice;
    } directives[] = {
        {"CommtouchFallbackFile", lists.path + "/ct.csv", "", "shorten it"},
        {"CommtouchConfig", "db=" + lists.path + "/none.table", "", "shorten it"},
        {"LookupTableDB", "t", "host file:" + t + " Description", "shorten it"},
        {"Profile", "p", "block ALL", "split it into several Profile lines"},
        {"ProfileAccess", "p", "lo", "shorten it"},
        {"EarlyResponses", "on", "", "shorten it"},
        {"DefaultAction", "block", "AddXHeader X-A:1", "split it into several DefaultAction lines"},
        {"ConvertPercentCodesTo", "lowercase", "", "shorten it"},
    };
    for (const auto &d : directives) {
        const std::string start = "url_category." + d.name + " " + d.first + (d.rest.empty() ? "" : " " + d.rest);
        int words = 1;
        for (char c : d.rest)
            words += c == ' ';
        words += d.rest.empty() ? 0 : 1;
        ServerConfig cfg;
        cfg.before_service = "acl lo src 127.0.0.1/255.255.255.255\n";
        const std::string profile = d.name == "ProfileAccess" ? "url_category.Profile p block ALL\n" : "";
        cfg.extra = profile + start + repeat("w", 50 - words) + "\n";
        expect_refused(cfg,
                       "srv_url_category: " + d.name + " line of '" + d.first.substr(0, 64) +
                           "' has 50 or more words: c-icap keeps only 50, " + d.advice + "\n",
                       d.name + " 50 words");
        cfg.extra = profile + line_of(start + " ", "", 8191) + "\n";
        expect_refused(cfg,
                       "srv_url_category: @WHERE@" + d.name + " line of '" + d.first.substr(0, 64) +
                           "' has 8191 or more characters: c-icap keeps only 8191, " + d.advice + "\n",
                       d.name + " 8,191 characters");
    }
}

}  // namespace
