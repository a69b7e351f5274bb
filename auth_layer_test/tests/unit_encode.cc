// Form encoding of query values: which bytes pass, how the rest is escaped, and where the
// encoding stops for an area of a given size.
#include <gtest/gtest.h>

#include <string>

#include "tal_client.h"

namespace {

struct encode_case {
  const char *name;
  std::string source;
  // Size of the area handed to the encoder, terminator included; expected is the text before that
  // terminator.
  std::size_t size;
  std::string expected;
};

void PrintTo(const encode_case &c, std::ostream *os) { *os << c.name; }

class UrlEncode : public testing::TestWithParam<encode_case> {};

TEST_P(UrlEncode, WritesTheEncodingWithinTheArea) {
  const auto &c = GetParam();
  // Guard bytes behind the area catch a write past its end.
  std::string area(c.size + 16, '#');
  // Across the cases, a source byte is taken only while the output so far plus three stays below
  // size, leaving room for an escape and the terminator: with size 5, a and b are taken at lengths
  // 0 and 1, and c is not, since 2 + 3 = 5.
  tal_url_encode(c.source.c_str(), area.data(), c.size);
  EXPECT_EQ(std::string(area.c_str()), c.expected);
  // The terminator must land inside the area, so the text is shorter than size.
  EXPECT_LT(std::string(area.c_str()).size(), c.size);
  EXPECT_EQ(area.substr(c.size), std::string(16, '#'));
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Escapes use lowercase hex, a blank becomes '+', and UTF-8 and high bytes are escaped one byte at
// a time.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlEncode,
    testing::Values(encode_case{"Empty", "", 256, ""}, encode_case{"Unreserved", "azAZ09-._~", 256, "azAZ09-._~"},
                    encode_case{"BlankAndAmpersand", "a b&", 256, "a+b%26"},
                    encode_case{"Reserved", "=+%/?#:;@,", 256, "%3d%2b%25%2f%3f%23%3a%3b%40%2c"},
                    encode_case{"QuotesAndControls", "\"'\t\r\n\x7f", 256, "%22%27%09%0d%0a%7f"},
                    encode_case{"Utf8", "J\xc3\xb6rg \xe2\x82\xac", 256, "J%c3%b6rg+%e2%82%ac"},
                    encode_case{"HighBytes", "\x80\xff", 256, "%80%ff"},
                    encode_case{"LettersCutAt253", std::string(300, 'u'), 256, std::string(253, 'u')},
                    encode_case{"EscapesCutAt85", std::string(100, '&'), 256, repeat("%26", 85)},
                    encode_case{"EscapeAfterPlainNearTheEnd", std::string(252, 'u') + "&&", 256,
                                std::string(252, 'u') + "%26"},
                    encode_case{"SizeFourTakesOneByte", "&a", 4, "%26"},
                    encode_case{"SizeFiveTakesTwoPlain", "abc", 5, "ab"}, encode_case{"SizeThreeIsEmpty", "abc", 3, ""},
                    encode_case{"SizeOneIsEmpty", "abc", 1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UrlEncodeCount, TellsHowManySourceBytesWereTaken) {
  char area[256];
  // 253 and 85 match the cut points of the cases above; a blank counts as one source byte even
  // though it is written as '+'.
  EXPECT_EQ(tal_url_encode_count(std::string(300, 'u').c_str(), area, sizeof area), 253u);
  EXPECT_EQ(tal_url_encode_count(std::string(100, '&').c_str(), area, sizeof area), 85u);
  EXPECT_EQ(tal_url_encode_count("a b", area, sizeof area), 3u);
}

TEST(UrlEncodeCount, SizeZeroWritesNothing) {
  char area[4] = {'#', '#', '#', '#'};
  // With size 0 not even a terminator fits, so the area keeps its guard bytes.
  EXPECT_EQ(tal_url_encode_count("abc", area, 0), 0u);
  EXPECT_EQ(std::string(area, 4), "####");
}

}  // namespace
