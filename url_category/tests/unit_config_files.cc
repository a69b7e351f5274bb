// unit_config_files.cc - the lines of the configuration files c-icap reads: a line of
// 8,191 characters or more is found in any file, whatever it holds, however the text
// arrives; Include lines are followed as c-icap follows them, within bounds.
#include "config_files.h"
#include "testkit.h"
#include "unit_support.h"

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One input text and what the scan must report for it; directive and first_word are compared only
// when a too-long or NUL line is expected, so cases with neither leave them empty.
struct ScanCase {
    const char *name;
    std::string text;
    // The 1-based number of the first line of 8,191 or more characters; the carriage-return case
    // shows that a "\r" before the line feed counts toward that length.
    long too_long_line;     // 0: every line fits
    std::string directive;  // of the refused line
    std::string first_word;
    long nul_line = 0;  // 0: no line holds a NUL byte
};

std::vector<ScanCase> scan_cases()
{
    // Eight thousand two hundred blanks push any line that holds them past the limit, whatever
    // else the line holds.
    const std::string pad(8200, ' ');
    // The NUL cases expect the directive taken from the text before the NUL. In "too long first"
    // the line with the NUL is also too long, and only its length is reported, with nul_line left
    // at 0.
    return {
        {"short lines", "Profile a b\n\nacl x src 1.2.3.4/255.255.255.255\n", 0, "", ""},
        {"8,190 characters", std::string(8190, 'a') + "\n", 0, "", ""},
        {"8,191 characters", std::string(8191, 'a') + "\n", 1, std::string(8191, 'a'), ""},
        {"on line 3", "a\nb\nacl staff src " + pad + "127.0.0.1/255.255.255.255\nc\n", 3, "acl", "staff"},
        {"padded Profile", "url_category.Profile default block hostT" + pad + "urlT\n", 1, "url_category.Profile",
         "default"},
        {"carriage return counts", std::string(8190, 'a') + "\r\n", 1, std::string(8190, 'a'), ""},
        {"last line without line feed", "x\n" + std::string(8191, 'b'), 2, std::string(8191, 'b'), ""},
        {"blank line", "x\n" + pad + "\n", 2, "blank", ""},
        {"comment", "# " + pad + "\n", 1, "comment", ""},
        {"quoted first word", "  url_category.DefaultAction \"a b\" " + pad + "\n", 1, "url_category.DefaultAction",
         "a b"},
        {"empty text", "", 0, "", ""},
        // c-icap ends a line at a NUL byte: "hosts" would be lost
        {"NUL in a Profile line", "a\nurl_category.Profile default block x\0 hosts\nb\n"s, 0, "url_category.Profile",
         "default", 2},
        {"NUL first", "\0url_category.Profile default block x\n"s, 0, "blank", "", 1},
        {"NUL in a comment", "# a\0b\n"s, 0, "comment", "", 1},
        {"NUL in the last line", "a\nb\0"s, 0, "b", "", 2},
        {"too long first", "x\0" + pad + "\n", 1, "x", ""},
    };
}

TEST(ConfigTextScan, FindsTheFirstLineAtTheLimitInAnyPieces)
{
    for (const ScanCase &c : scan_cases()) {
        // The piece sizes are 1, 7, the limit itself and one piece larger than any text, so the
        // results must not depend on where one feed ends and the next begins.
        for (const size_t piece : {size_t(1), size_t(7), size_t(8191), size_t(1) << 20}) {
            config_text_scan scan;
            // The last piece is cut to what remains; empty text is fed nothing at all, and only
            // finish runs.
            for (size_t at = 0; at < c.text.size(); at += piece)
                scan.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
            // finish must follow the last feed: the "last line without line feed" and "NUL in the
            // last line" cases expect the unterminated final line to be counted.
            scan.finish();
            EXPECT_EQ(scan.too_long_line(), c.too_long_line) << c.name << " in pieces of " << piece;
            EXPECT_EQ(scan.nul_line(), c.nul_line) << c.name << " in pieces of " << piece;
            if (c.too_long_line || c.nul_line) {
                EXPECT_EQ(scan.directive(), c.directive) << c.name;
                EXPECT_EQ(scan.first_word(), c.first_word) << c.name;
            }
        }
    }
}

TEST(ConfigTextScan, IncludeLinesAsCIcapReadsThem)
{
    config_text_scan scan;
    // Only "Include" in this exact case opens an include, after any blanks or tabs. A quoted path
    // is kept without its quotes and later words are dropped, a bare Include names nothing, and a
    // relative path is kept as written.
    const std::string text = "Include /a.conf\n"
                             "  \tInclude \"/b dir/c.conf\" extra\r\n"
                             "#Include /comment.conf\n"
                             "   # Include /comment2.conf\n"
                             "include /lower.conf\n"
                             "Include\n"
                             "Include relative.conf";
    scan.feed(text.data(), text.size());
    scan.finish();
    EXPECT_EQ(scan.includes(), (std::vector<std::string>{"/a.conf", "/b dir/c.conf", "relative.conf"}));
}

TEST(ConfigLineWords, SplitAsCIcapSplits)
{
    // Blanks and tabs separate words and the trailing "\r" is dropped. Quotes hold a word with a
    // blank, and a backslash keeps a quote inside it.
    EXPECT_EQ(config_line_words("  a\tb  \"c d\" \"e\\\"f\" g\r", 10),
              (std::vector<std::string>{"a", "b", "c d", "e\"f", "g"}));
    // The second argument caps the words returned: two of three here.
    EXPECT_EQ(config_line_words("a b c", 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(config_line_words(" # a b", 5).empty());
    // "#" opens a comment only as the line's first word; inside a word, or at the start of a later
    // word, it is kept.
    EXPECT_EQ(config_line_words("a#b #c", 5), (std::vector<std::string>{"a#b", "#c"}));
}

// Each test gets its own temporary directory, removed in TearDown. file writes a file there and
// returns its full path, and writing the same name again gives the file its new text.
class ConfigFiles : public ::testing::Test {
protected:
    std::string dir = testkit::make_temp_dir("unit-config-files");
    void TearDown() override { testkit::remove_tree(dir); }
    std::string file(const std::string &name, const std::string &text) const
    {
        testkit::write_file(dir + "/" + name, text);
        return dir + "/" + name;
    }
};

TEST_F(ConfigFiles, ALongLineInAnIncludedFileIsNamed)
{
    const std::string sub =
        file("sub.conf", "# acls\n\nacl staff src 127.0.0.1/255.255.255.255" + std::string(8200, ' ') + "staffhdr\n");
    // The missing included file is passed over without a message, since the expected log holds
    // only the long-line message.
    const std::string main = file("main.conf", "Port 1344\nInclude " + dir + "/missing.conf\nInclude " + sub + "\n");
    unit::LogCapture log(1);
    // 0 means a line at the limit was found, and 1 means none was.
    EXPECT_EQ(config_files_check(main.c_str()), 0);
    // The message names the included file that holds the line, not main.conf, and the acl's first
    // word.
    EXPECT_EQ(log.text(), "srv_url_category: " + sub +
                              " line 3: acl line of 'staff' has 8191 or more characters: c-icap keeps only 8191, "
                              "shorten it\n");

    file("sub.conf", "acl staff src 127.0.0.1/255.255.255.255\n");
    // Clears what was captured, so the second check's log is compared on its own.
    unit::captured().clear();
    EXPECT_EQ(config_files_check(main.c_str()), 1);
    EXPECT_EQ(log.text(), "");
    // A null or empty path finds nothing to report and returns 1.
    EXPECT_EQ(config_files_check(nullptr), 1);
    EXPECT_EQ(config_files_check(""), 1);
}

TEST_F(ConfigFiles, ANulByteIsNamedWithItsLine)
{
    // The s suffix keeps the bytes after the NUL in the string, so " hosts" reaches the file.
    const std::string sub = file("sub.conf", "# service\nurl_category.Profile default block x\0 hosts\n"s);
    const std::string main = file("main.conf", "Port 1344\nInclude " + sub + "\n");
    unit::LogCapture log(1);
    EXPECT_EQ(config_files_check(main.c_str()), 0);
    // The message names the directive without its "url_category." prefix.
    EXPECT_EQ(log.text(), "srv_url_category: " + sub +
                              " line 2: Profile line of 'default' holds a NUL byte: c-icap reads the line only up to "
                              "it, remove it\n");
}

// The user c-icap serves as: the last User and Group lines in c-icap's order of reading,
// included files read in place; "user" is no directive of c-icap's.
TEST_F(ConfigFiles, UserAndGroupAreTheLastOnesRead)
{
    const std::string sub = file("sub.conf", "User second\nGroup staff\n");
    struct Case {
        std::string main;
        std::string user, group;
    } cases[] = {
        {"Port 1344\n", "", ""},
        {"User first\n", "first", ""},
        {"User first\nInclude " + sub + "\n", "second", "staff"},
        {"User first\nInclude " + sub + "\nUser third\n", "third", "staff"},
        {"Include " + sub + "\n  User \"fourth\"\nGroup wheel\nuser lower\n# User comment\n", "fourth", "wheel"},
    };
    for (const auto &c : cases) {
        config_run_as run_as;
        // Every case here holds no long line, so the check returns 1 while it fills run_as.
        EXPECT_EQ(config_files_check(file("main.conf", c.main).c_str(), &run_as), 1) << c.main;
        EXPECT_EQ(run_as.user, c.user) << c.main;
        EXPECT_EQ(run_as.group, c.group) << c.main;
    }
}

TEST_F(ConfigFiles, IncludesAreFollowedWithinBounds)
{
    // A file that includes itself: c-icap follows five levels and stops; so does the check.
    const std::string self = dir + "/self.conf";
    file("self.conf", "Include " + self + "\n");
    unit::LogCapture log(1);
    // The self-inclusion ends without a message and counts as nothing found.
    EXPECT_EQ(config_files_check(self.c_str()), 1);
    EXPECT_EQ(log.text(), "");

    // Included six levels down: c-icap never reads that file, nor does the check; five
    // levels down it is read.
    for (int level = 0; level < 6; ++level)
        file("l" + std::to_string(level) + ".conf", "Include " + dir + "/l" + std::to_string(level + 1) + ".conf\n");
    // A 9,000-character line: it is reported only if the check reads l6.conf.
    file("l6.conf", std::string(9000, 'x') + "\n");
    // From l0.conf, l6.conf is six levels down and is not read.
    EXPECT_EQ(config_files_check((dir + "/l0.conf").c_str()), 1);
    EXPECT_EQ(config_files_check((dir + "/l1.conf").c_str()), 0);

    // Four includes of itself on each of five levels would be 1,365 files.
    file("fan.conf", "Include " + dir + "/fan.conf\nInclude " + dir + "/fan.conf\nInclude " + dir +
                         "/fan.conf\nInclude " + dir + "/fan.conf\n");
    unit::captured().clear();
    // 1 + 4 + 16 + 64 + 256 + 1,024 = 1,365 files would pass 256, so the check stops, logs and
    // returns 0.
    EXPECT_EQ(config_files_check((dir + "/fan.conf").c_str()), 0);
    EXPECT_NE(log.text().find("srv_url_category: the configuration names more than 256 files"), std::string::npos)
        << log.text();
}

}  // namespace
