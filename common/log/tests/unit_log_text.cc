// unit_log_text.cc - request texts in log lines: cut at 1,024 characters, with a marker
// that gives the full length; shorter texts unchanged but for their control bytes.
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

// A request cannot change how its log line shows on a terminal: every control byte (below
// 0x20, and DEL) is written as %XX; other bytes, "%" among them, stay as they are.
TEST(LogText, WritesControlBytesAsPercentCodes) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"GET http://blocked.example/x\rHTTP/1.1", "GET http://blocked.example/x%0dHTTP/1.1"},
        {"a\x0b"
         "b\x0c"
         "c\n\t",
         "a%0bb%0cc%0a%09"},
        {std::string("\0\x1f\x7f", 3), "%00%1f%7f"},
        {"\x1b[2J%41 \x80\xff~", "%1b[2J%41 \x80\xff~"},
        // the cut counts the request's characters, not the codes written for them
        {std::string(1024, '\r'),
         [] {
             std::string s;
             for (int i = 0; i < 1024; ++i)
                 s += "%0d";
             return s;
         }()},
        {std::string(1023, 'a') + "\r\r", std::string(1023, 'a') + "%0d...(cut, 1025 characters)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(log_text(c.text).text, c.expected) << c.expected.substr(0, 60);
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(log_text(c.text.c_str()).text, c.expected) << c.expected.substr(0, 60);
        }
    }
}

}  // namespace
