// The password mask on its own: each form a service may write a password byte in, the part of
// the password the service got, texts that only look like forms, the mask character, and
// generated echoes that mix the forms at random, none of which may survive the mask.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tal_mask.h"

namespace {

// sent is the number of leading password bytes the service received, and the mask also hides that
// prefix on its own.
struct mask_case {
  const char *name;
  std::string password;
  std::size_t sent;
  std::string text;
  std::string masked;
};

void PrintTo(const mask_case &c, std::ostream *os) { *os << c.name; }

class MaskForms : public testing::TestWithParam<mask_case> {};

// For a usable mask, masked() must succeed and write the text with each form of the password
// replaced by a run of the mask character.
TEST_P(MaskForms, MasksEveryFormAndNothingElse) {
  const auto &c = GetParam();
  const tal_password_mask mask(c.password, c.sent);
  std::string out;
  ASSERT_TRUE(mask.masked(c.text, out));
  EXPECT_EQ(out, c.masked);
}

const std::string kUtf8 = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // e acute, euro sign, an emoji

INSTANTIATE_TEST_SUITE_P(
    Forms, MaskForms,
    testing::Values(
        mask_case{"RawBytes", "pw", 2, "a pw b", "a *** b"},
        mask_case{"PercentCodesInEitherCase", "pW/", 3, "[%70%57%2f] [%70%57%2F]", "[***] [***]"},
        mask_case{"PlusForABlank", "a b", 3, "a+b a%20b a b", "*** *** ***"},
        mask_case{"PlusItself", "a+b", 3, "a+b a%2Bb", "*** ***"},
        mask_case{"EveryShortJsonEscape", "\"\\/\b\f\n\r\t", 8, R"(<\"\\\/\b\f\n\r\t>)", "<***>"},
        mask_case{"UnicodeEscapeOfAnAsciiCharacter", "Ab", 2, R"(\u0041\u0062 \u0041B)", "*** \\u0041B"},
        mask_case{"UnicodeEscapesOfTwoAndThreeBytes", "\xc3\xa9\xe2\x82\xac", 5, R"(\u00E9\u20ac)", "***"},
        mask_case{"SurrogatePairInEitherCase", "\xf0\x9f\x98\x80", 4, R"(\ud83d\ude00 \uD83D\uDE00)", "*** ***"},
        mask_case{"LoneSurrogateAsItsThreeBytes", "\xed\xa0\xbd", 3, R"(\ud83d!)", "***!"},
        mask_case{"LatinOneByteAsAUnicodeEscape", "caf\xe9", 4, R"(caf\u00e9)", "***"},
        mask_case{"PercentCodesOfUtf8Bytes", kUtf8, 9, "%c3%A9%E2%82%ac%F0%9F%98%80", "***"},
        mask_case{"FormsMixedWithinOneSpan", "ab/c\"d e" + kUtf8, 17, R"(a%62\/c\u0022d+e\u00e9%E2%82%AC\uD83D\ude00)",
                  "***"},
        mask_case{"TheSentPartAlone", "abcdef", 3, "abc! ab! abcdef!", "***! ab! ***!"},
        mask_case{"TheWholePasswordPastTheSentPart", "abcdef", 3, "xabcdefx", "x***x"},
        mask_case{"CutPercentCode", "ab", 2, "a%6 a%6", "a%6 a%6"},
        mask_case{"CutUnicodeEscape", "ab", 2, R"(a\u006)", R"(a\u006)"},
        mask_case{"NoSuchEscape", "ab", 2, R"(a\x62 a\B)", R"(a\x62 a\B)"},
        mask_case{"PercentCodeIsNoJsonEscape", "a%62", 4, "a%62 ab", "*** ab"},
        mask_case{"HighSurrogateWithoutItsPair", "\xf0\x9f\x98\x80", 4, R"(\ud83d\u0041)", R"(\ud83d\u0041)"},
        mask_case{"MaskAfterTheFourFirstChoices", "*#?!", 4, "x*#?!x", "x$$$x"},
        mask_case{"EmptyPasswordMasksNothing", "", 0, "anything", "anything"}, mask_case{"EmptyText", "pw", 2, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Bytes 1 to 255 leave no character free for the mask, so the mask is unusable. masked() fails and
// empties out, and write() fails without calling its sink once.
TEST(Mask, PasswordHoldingEveryMaskCharacterShowsNothing) {
  std::string password;
  for (int c = 1; c < 256; ++c) password += static_cast<char>(c);
  const tal_password_mask mask(password, 253);
  EXPECT_FALSE(mask.usable());
  std::string out = "old";
  EXPECT_FALSE(mask.masked("harmless", out));
  EXPECT_EQ(out, "");
  int pieces = 0;
  EXPECT_FALSE(mask.write("harmless", [&](const char *, std::size_t) { ++pieces; }));
  EXPECT_EQ(pieces, 0);
}

// An independent writer of echoes: for each character of the password one of the forms a
// service could use, chosen at random.
class echo_writer {
 public:
  // A fixed seed makes every generated echo repeatable.
  explicit echo_writer(unsigned seed) : random_(seed) {}

  std::string encode(const std::string &password) {
    std::string out;
    for (std::size_t i = 0; i < password.size();) {
      const std::size_t length = utf8_length(password, i);
      if (length > 1 && pick(2) == 0) {
        out += unicode_escape(code_point(password.substr(i, length)));
      } else {
        for (std::size_t b = i; b < i + length; ++b)
          out += byte_form(static_cast<unsigned char>(password[b]), length == 1);
      }
      i += length;
    }
    return out;
  }

  // The alphabet holds '%', a backslash, '+', 'u', hex digits, a quote and a slash, so filler next
  // to the echo can imitate or complete a partial escape.
  std::string filler(std::size_t size) {
    static const std::string alphabet = "ab%\\+u0F \"/";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += alphabet[pick(alphabet.size())];
    return out;
  }

  // The result is uniform over 0 to n-1, so n must be at least 1.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

 private:
  // Each call picks lower- or upper-case digits at random, so one echo can mix both. Digits run
  // from the most significant nibble, so hex(0x2f, 4) gives "002f" or "002F".
  std::string hex(unsigned value, int digits) {
    static const char *cases[] = {"0123456789abcdef", "0123456789ABCDEF"};
    const char *digit = cases[pick(2)];
    std::string out;
    for (int d = digits - 1; d >= 0; --d) out += digit[(value >> (4 * d)) & 0xF];
    return out;
  }

  // Code points from 0x10000 up become a surrogate pair. For 0x1F600, subtracting 0x10000 leaves
  // 0xF600, whose top ten bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
  std::string unicode_escape(unsigned cp) {
    if (cp < 0x10000) return "\\u" + hex(cp, 4);
    cp -= 0x10000;
    return "\\u" + hex(0xD800 + (cp >> 10), 4) + "\\u" + hex(0xDC00 + (cp & 0x3FF), 4);
  }

  // A byte standing alone (ASCII, or a byte of no UTF-8 character) or within a character.
  std::string byte_form(unsigned char c, bool alone) {
    std::vector<std::string> forms = {std::string(1, static_cast<char>(c)), "%" + hex(c, 2)};
    if (c == ' ') forms.push_back("+");
    static const std::string shorts = "\"\\/\b\f\n\r\t";
    static const std::string letters = "\"\\/bfnrt";
    if (const auto at = shorts.find(static_cast<char>(c)); at != std::string::npos)
      forms.push_back(std::string("\\") + letters[at]);
    if (alone) forms.push_back("\\u" + hex(c, 4));
    return forms[pick(forms.size())];
  }

  // Leads 0xF0–0xF4 announce four bytes, other leads from 0xE0 three, and 0xC2–0xDF two. Any other
  // byte, a sequence cut by the end, or a following byte not of the form 10xxxxxx counts as one
  // byte.
  static std::size_t utf8_length(const std::string &s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    if (n == 1 || i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
  }

  // Keeps the lead's payload bits (5, 4 or 3 by length) and appends six bits per following byte.
  // ED A0 BD gives 0xD, then 0x360, then 0xD83D, the value the lone-surrogate case expects.
  static unsigned code_point(const std::string &bytes) {
    const unsigned char lead = static_cast<unsigned char>(bytes[0]);
    unsigned cp = lead & (bytes.size() == 2 ? 0x1F : bytes.size() == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < bytes.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    return cp;
  }

  std::mt19937 random_;
};

TEST(Mask, NoGeneratedEchoSurvives) {
  const std::vector<std::string> passwords = {
      "pw",        "ab/cd/ef7",    "p*q&r9",      "a b\"c\\d",    "\t\n\r\b\f",
      kUtf8 + "z", "caf\xe9 \xff", "%41+\\u0041", "aaaaaaaaaaaa", std::string(260, 'k') + "tail"};
  echo_writer writer(20240611);
  for (const auto &password : passwords) {
    // sent is capped at 253, so for the 264-byte password only a prefix counts as sent while the
    // whole password is still given to the mask.
    const tal_password_mask mask(password, std::min<std::size_t>(password.size(), 253));
    ASSERT_TRUE(mask.usable());
    // Each round wraps a fresh echo in zero to five filler characters on each side. The echo must
    // be gone and a run of three mask characters must appear. Masking the output again must change
    // nothing, showing no form of the password was left.
    for (int round = 0; round < 200; ++round) {
      const std::string echo = writer.encode(password);
      const std::string text = writer.filler(writer.pick(6)) + echo + writer.filler(writer.pick(6));
      std::string out;
      ASSERT_TRUE(mask.masked(text, out));
      EXPECT_EQ(out.find(echo), std::string::npos) << "password " << password << "\ntext " << text << "\nout " << out;
      EXPECT_NE(out.find(std::string(3, mask.mask_character())), std::string::npos) << text;
      std::string again;
      ASSERT_TRUE(mask.masked(out, again));
      EXPECT_EQ(again, out) << "a form of the password was left in " << out;
    }
  }
}

}  // namespace
