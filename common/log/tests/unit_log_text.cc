// unit_log_text.cc - request texts in log lines: cut at 1,024 characters, with a marker
// that gives the full length; shorter texts unchanged.
#include "log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogText, CutsLongTextsAndSaysHowLongTheyWere) {
    struct Case {
        size_t length;
        std::string expected;
    } cases[] = {
        {0, ""},
        {5, "aaaaa"},
        {1024, std::string(1024, 'a')},
        {1025, std::string(1024, 'a') + "...(cut, 1025 characters)"},
        {65535, std::string(1024, 'a') + "...(cut, 65535 characters)"},
    };
    for (const auto &c : cases) {
        const std::string text(c.length, 'a');
        EXPECT_EQ(log_text(text).text, c.expected) << c.length;
        EXPECT_EQ(log_text(text.c_str()).text, c.expected) << c.length;
    }
    EXPECT_STREQ(log_text(static_cast<const char *>(nullptr)).text, "");
}

}  // namespace
