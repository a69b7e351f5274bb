// unit_config_line.cc - the check before every directive's handler: lines that reach
// c-icap's word or character limit are refused with a message, shorter ones pass, and
// the length is counted as the words must at least have been written.
#include "config_line.h"
#include "unit_support.h"

#include <string>
#include <vector>

namespace {

struct Line {
    std::vector<std::string> words;
    std::vector<const char *> argv;
    explicit Line(std::vector<std::string> w) : words(std::move(w))
    {
        for (const auto &s : words)
            argv.push_back(s.c_str());
        argv.push_back(nullptr);
    }
};

// The words after the directive of a line of exactly `length` characters written with
// one blank between words: "url_category.DIRECTIVE first x...x".
Line line_of_length(const std::string &directive, const std::string &first, size_t length)
{
    const size_t fixed = std::string("url_category.").size() + directive.size() + 1 + first.size() + 1;
    return Line({first, std::string(length - fixed, 'x')});
}

const char *const directives[] = {"CommtouchFallbackFile", "CommtouchConfig", "LookupTableDB", "Profile",
                                  "ProfileAccess",         "EarlyResponses",  "DefaultAction", "ConvertPercentCodesTo"};

std::string advice(const std::string &directive)
{
    if (directive == "Profile" || directive == "DefaultAction")
        return "split it into several " + directive + " lines";
    return "shorten it";
}

TEST(ConfigLineGuard, FortyNineWordsPassFiftyAreRefused)
{
    for (const std::string d : directives) {
        std::vector<std::string> words(49, "w");
        words[0] = "first";
        {
            unit::LogCapture log(1);
            EXPECT_EQ(config_line_guard(d.c_str(), Line(words).argv.data()), 1) << d;
            EXPECT_EQ(log.text(), "") << d;
        }
        words.push_back("w");
        unit::LogCapture log(1);
        EXPECT_EQ(config_line_guard(d.c_str(), Line(words).argv.data()), 0) << d;
        EXPECT_EQ(log.text(), "srv_url_category: " + d +
                                  " line of 'first' has 50 or more words: c-icap keeps only 50, " + advice(d) + "\n");
    }
}

TEST(ConfigLineGuard, LinesThatReachTheCharacterLimitAreRefused)
{
    for (const std::string d : directives) {
        const Line fits = line_of_length(d, "first", CFG_LINE_MAX_CHARS - 1);
        EXPECT_EQ(config_line_length(d.c_str(), fits.argv.data()), 8190u) << d;
        {
            unit::LogCapture log(1);
            EXPECT_EQ(config_line_guard(d.c_str(), fits.argv.data()), 1) << d;
            EXPECT_EQ(log.text(), "") << d;
        }
        for (const size_t length : {8191u, 8192u, 20000u}) {
            const Line cut = line_of_length(d, "first", length);
            unit::LogCapture log(1);
            EXPECT_EQ(config_line_guard(d.c_str(), cut.argv.data()), 0) << d << " " << length;
            EXPECT_EQ(log.text(), "srv_url_category: " + d +
                                      " line of 'first' has 8191 or more characters: c-icap "
                                      "keeps only 8191, " +
                                      advice(d) + "\n");
        }
    }
}

TEST(ConfigLineGuard, LengthCountsWordsAsTheyMustHaveBeenWritten)
{
    struct Case {
        std::vector<std::string> words;
        size_t length;
    } cases[] = {
        {{}, 20},                     // url_category.Profile
        {{"p", "block", "ALL"}, 32},  // ... p block ALL
        {{"a b"}, 20 + 1 + 5},        // "a b"
        {{"a\tb"}, 20 + 1 + 5},
        {{"say \"hi\""}, 20 + 1 + 12},  // "say \"hi\""
        {{"x\"y"}, 20 + 1 + 3},         // no blank: written as it is
    };
    for (const auto &c : cases) {
        const Line l(c.words);
        EXPECT_EQ(config_line_length("Profile", l.argv.data()), c.length) << (c.words.empty() ? "" : c.words[0]);
    }
    // A word with blanks that brings the line to the limit only through its quotes.
    std::string quoted(CFG_LINE_MAX_CHARS - 1 - 20 - 1 - 2, 'q');
    quoted[10] = ' ';
    EXPECT_EQ(config_line_guard("Profile", Line({quoted}).argv.data()), 1);
    quoted += "q";
    unit::LogCapture log(1);
    EXPECT_EQ(config_line_guard("Profile", Line({quoted}).argv.data()), 0);
}

TEST(ConfigLineGuard, LongFirstWordIsCutInTheMessage)
{
    const std::string config(9000, 'c');
    unit::LogCapture log(1);
    EXPECT_EQ(config_line_guard("CommtouchConfig", Line({config}).argv.data()), 0);
    EXPECT_EQ(log.text(), "srv_url_category: CommtouchConfig line of '" + config.substr(0, 64) +
                              "' has 8191 or more characters: c-icap keeps only 8191, shorten it\n");
}

}  // namespace
