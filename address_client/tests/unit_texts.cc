// Address validation, private prefixes, hand-made number parsing, the number files and the
// bound on texts formatted into the shared buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check_ip.h"
#include "korvalink.h"
#include "log.h"
#include "text.h"

namespace korvalink {
namespace {

TEST(CheckIP, AcceptsOnlyFourDecimalGroups) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"1.2.3.4\n", "1.2.3.4"},
      {"1.2.3.4\n\n\n", "1.2.3.4"},
      {"255.255.255.255", "255.255.255.255"},
      {"01.02.03.04", "01.02.03.04"},
      {"0.1.2.3", "0.0.0.0"},
      {"256.1.1.1", "0.0.0.0"},
      {"1.2.3.256", "0.0.0.0"},
      {"1.2.3", "0.0.0.0"},
      {"1.2.3.4.5", "0.0.0.0"},
      {" 1.2.3.4", "0.0.0.0"},
      {"1.2.3.4 ", "0.0.0.0"},
      {"1.2.3.4\r", "0.0.0.0"},
      {"1a2b3c4", "0.0.0.0"},
      {"1.2.3.4            x", "0.0.0.0"},
      {"", "0.0.0.0"},
      {"abc&x=1", "0.0.0.0"},
      {"1.2.3.4\r\n", "0.0.0.0"},
      {"0001.2.3.4", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(CheckIP(c.text), c.result) << '"' << c.text << '"';
    // This compares pointers: CheckIP returns the shared isIPResult area rather than a new string,
    // so each call overwrites the text an earlier call returned.
    EXPECT_EQ(CheckIP(c.text), isIPResult);
  }
}

TEST(CheckIP, ReadsOnlyNineteenCharactersAndNeverPastThem) {
  std::string longText = "1.2.3.4" + std::string(300, '9');
  EXPECT_STREQ(CheckIP(longText.c_str()), "0.0.0.0");
  EXPECT_EQ(std::strlen(isIPResult), 0u + std::strlen("0.0.0.0"));
  // The result area is zero-filled each time: no tail of a longer earlier text stays.
  CheckIP("123.123.123.123");
  EXPECT_STREQ(CheckIP("1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(isIPResult[8], 0);
}

TEST(CheckIP, ResultCanBeCopiedOntoItsOwnInput) {
  char address[kAddrSize] = "10.20.30.40\n";
  copyCheckedIP(address, address);
  EXPECT_STREQ(address, "10.20.30.40");
  std::strcpy(address, "10.20.30.400");
  copyCheckedIP(address, address);
  EXPECT_STREQ(address, "0.0.0.0");
}

TEST(PrivateIP, PrefixesCompareCharacterByCharacter) {
  for (const char* address :
       {"10.1.2.3", "127.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "192.1680.1.1"})
    EXPECT_EQ(isPrivateIP(address), 1) << address;
  for (const char* address :
       {"100.1.2.3", "127.1.0.1", "172.15.0.1", "172.32.0.1", "192.169.1.1", "0.0.0.0", ""})
    EXPECT_EQ(isPrivateIP(address), 0) << address;
}

// A pattern that fails to compile gives 0, the same as no match. chompNewlines removes only
// trailing '\n', so the '\r' before them stays, and a null pointer must be accepted.
TEST(TextHelpers, RegexAndNewlines) {
  EXPECT_EQ(matchRegex("abc", "^a.c$"), 1);
  EXPECT_EQ(matchRegex("abd", "^a.c$"), 0);
  EXPECT_EQ(matchRegex("abc", "(unclosed"), 0);
  char text[] = "x\r\n\n";
  chompNewlines(text);
  EXPECT_STREQ(text, "x\r");
  chompNewlines(nullptr);
}

// Worked wraps: "2147483648" is 2^31 and comes back as INT32_MIN. "4294967306" is 2^32 + 10 and
// comes back as 10. The 23-digit text wraps at every step of the multiply-add loop. Parsing stops
// at the first non-digit, so "120abc" gives 120 and "1800\r" gives 1800.
TEST(Numbers, ReplyNumbersKeepTheirLow32Bits) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"120", 120},
      {"120abc", 120},
      {"-5", -5},
      {"+7", 7},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"4294967296", 0},
      {"4294967306", 10},
      {"99999999999999999999999", static_cast<int32_t>(4135583743u)},
      {"1800\r", 1800},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLow32(c.text), c.value) << c.text;
}

// Leading zeros must be read as decimal, so "010" is 10 and not octal 8. The bad inputs cover a
// missing group, a trailing point, an empty group, a hex prefix, a trailing space, a four-digit
// group and empty text.
TEST(Numbers, DottedAddressesAreDecimal) {
  in_addr address{};
  ASSERT_TRUE(parseDottedIPv4("010.001.002.003", &address));
  EXPECT_EQ(ntohl(address.s_addr), (10u << 24) | (1u << 16) | (2u << 8) | 3u);
  for (const char* bad :
       {"1.2.3", "1.2.3.4.", "1.2.3.256", "1..2.3", "0x1.2.3.4", "1.2.3.4 ", "1.2.3.0004", ""})
    EXPECT_FALSE(parseDottedIPv4(bad, &address)) << bad;
}

// The counter starts one below the limit. The first add reaches INT32_MAX, and the second must
// leave it there instead of wrapping to negative.
TEST(Numbers, CountersSaturate) {
  int32_t counter = INT32_MAX - 1;
  saturatingAdd(counter);
  saturatingAdd(counter);
  EXPECT_EQ(counter, INT32_MAX);
}

// Each test gets its own fresh directory from mkdtemp, and TearDown removes it with everything in
// it, so no file carries over between tests.
class NumberFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/korvalink-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The path goes to the shell in single quotes. Any nonzero exit status fails the test.
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Writes the content exactly, with no newline added, and returns the full path. Reusing one name
  // lets every case replace the previous file.
  std::string write(const char* name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(content.c_str(), f);
    std::fclose(f);
    return path;
  }
  std::string dir_;
};

TEST_F(NumberFiles, LeadingNumberIsRead) {
  const struct {
    const char* content;
    NumberFile result;
    int32_t value;
  } cases[] = {
      {"123", NumberFile::kNumber, 123},
      {"  \n 42abc", NumberFile::kNumber, 42},
      {"-1", NumberFile::kNumber, -1},
      {"0", NumberFile::kNumber, 0},
      {"99999999999", NumberFile::kNumber, INT32_MAX},
      {"-99999999999", NumberFile::kNumber, INT32_MIN},
      {"x12", NumberFile::kNoNumber, 7},
      {"", NumberFile::kNoNumber, 7},
  };
  // White space of any length before the number, and numbers that cross the reading pieces.
  const std::string blanks(100, ' ');
  // The characters from '\t' through '\r' and the space all count as white space for
  // readNumberFile.
  const std::string mixed = std::string(40, '\t') + std::string(40, '\n') + " \v\f\r";
  const struct {
    std::string content;
    NumberFile result;
    int32_t value;
  } long_cases[] = {
      {blanks + "4242", NumberFile::kNumber, 4242},
      {mixed + "-17 trailing", NumberFile::kNumber, -17},
      {std::string(62, ' ') + "123456", NumberFile::kNumber, 123456},
      {std::string(5000, ' ') + "99", NumberFile::kNumber, 99},
      {blanks + "x12", NumberFile::kNoNumber, 7},
      {blanks, NumberFile::kNoNumber, 7},
  };
  // value is reset to 7 before each read, so a kNoNumber case proves that a failed read leaves the
  // output untouched.
  for (const auto& c : cases) {
    int32_t value = 7;
    EXPECT_EQ(readNumberFile(write("n", c.content).c_str(), &value), c.result) << c.content;
    EXPECT_EQ(value, c.value) << c.content;
  }
  for (const auto& c : long_cases) {
    int32_t value = 7;
    EXPECT_EQ(readNumberFile(write("n", c.content).c_str(), &value), c.result) << c.content.size();
    EXPECT_EQ(value, c.value) << c.content.size();
  }
  int32_t value = 7;
  // A missing file is kUnreadable, which is a different result from an empty file's kNoNumber.
  EXPECT_EQ(readNumberFile((dir_ + "/missing").c_str(), &value), NumberFile::kUnreadable);
}

// A FIFO would block an open for good (no writer, or no reader); it and a directory count as
// unreadable, and nothing is written into a FIFO that has a reader.
TEST_F(NumberFiles, PathsThatAreNoRegularFileAreNeitherReadNorWritten) {
  // If an open blocks, SIGALRM arrives after ten seconds. Its default action ends the process, so
  // a hang becomes a failure.
  alarm(10);  // an open that waits for the other end ends the test
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int32_t value = 7;
  EXPECT_EQ(readNumberFile(fifo.c_str(), &value), NumberFile::kUnreadable);
  EXPECT_FALSE(writeNumberFile(fifo.c_str(), 5));
  // The reader is opened with O_NONBLOCK so that the open itself does not wait for a writer. With
  // a reader present, a write to the FIFO could now succeed, and writeNumberFile must still
  // refuse.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(writeNumberFile(fifo.c_str(), 5));
  char got[8];
  // read gives 0 or -1 when the FIFO is empty, so a positive count would mean something was
  // written.
  EXPECT_LE(read(reader, got, sizeof got), 0);
  close(reader);
  EXPECT_EQ(readNumberFile(dir_.c_str(), &value), NumberFile::kUnreadable);
  EXPECT_FALSE(writeNumberFile(dir_.c_str(), 5));
  // None of the failed reads may have changed value.
  EXPECT_EQ(value, 7);
  // Cancels the pending alarm so it cannot end a later test.
  alarm(0);
}

// Reading or writing through the link must fail even though its target is a readable regular file.
// The direct read of the target shows the target itself is fine.
TEST_F(NumberFiles, SymbolicLinksAreNotFollowed) {
  const std::string target = write("target", "77");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  int32_t value = 0;
  EXPECT_EQ(readNumberFile(link.c_str(), &value), NumberFile::kUnreadable);
  EXPECT_FALSE(writeNumberFile(link.c_str(), 5));
  EXPECT_EQ(readNumberFile(target.c_str(), &value), NumberFile::kNumber);
  EXPECT_EQ(value, 77);
}

// The file starts with content longer than any number written here. An exact match therefore shows
// each write empties the file first. INT32_MIN checks the one value whose magnitude does not fit
// in int32_t.
TEST_F(NumberFiles, WriteEmptiesAndWritesDecimalWithoutNewline) {
  const std::string path = write("p", "123456789 old content");
  for (int32_t v : {4242, -17, 0, INT32_MIN}) {
    ASSERT_TRUE(writeNumberFile(path.c_str(), v));
    FILE* f = std::fopen(path.c_str(), "r");
    // fread adds no terminator, so the buffer is zeroed beforehand.
    char text[64] = {};
    std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text), std::to_string(v));
  }
}

// The formatted text would be over 1000 characters long, and what stays in buffer must be exactly
// 254 of them.
TEST(Buffer, FormattedTextsAreCutAt254) {
  const std::string big(1000, 'x');
  formatBuffer("--> %s  [%s]", big.c_str(), "1.2.3.4");
  EXPECT_EQ(std::strlen(buffer), 254u);
  // A text with conversions in it stays text when passed as an argument.
  formatBuffer("%s", "%s%n%x");
  // The conversions in the argument must come out as literal characters and must not be
  // interpreted.
  EXPECT_STREQ(buffer, "%s%n%x");
}

}  // namespace
}  // namespace korvalink
