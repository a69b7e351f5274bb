// fuzz_tal_mask.cc - libFuzzer target for pam-tal-test's password mask: no form in which a
// service could send the password back reaches a message or the echo of a reply.
// Input: the password (1 to 64 bytes), a NUL byte, then the text the service sends, in which a
// byte 0xFF and the byte after it stand for the password in one of the forms below, so that
// the fuzzer finds them.  The text goes through a message, as outside text, and the echo of a
// body while the operation's mask is open.  Neither output may hold a stretch that reads as the
// password: as its bytes, through a JSON string's escapes (\" \\ \/ \b \f \n \r \t, \uXXXX of
// a byte or of a character, in either case) or through percent codes (either case, "+" for a
// blank), the kinds mixed in any way.
#include "fuzz_support.h"
#include "tal_client.h"
#include "tal_output.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const char hex_lower[] = "0123456789abcdef";
const char hex_upper[] = "0123456789ABCDEF";

std::string percent(std::string_view pw, const char *hex, bool plus, bool every) {
  std::string out;
  for (const unsigned char c : pw) {
    const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (plus && c == ' ')
      out += '+';
    else if (plain && !every)
      out += static_cast<char>(c);
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

std::string unicode_escape(unsigned cp, const char *hex) {
  return {'\\', 'u', hex[(cp >> 12) & 15], hex[(cp >> 8) & 15], hex[(cp >> 4) & 15], hex[cp & 15]};
}

// JSON string forms: `slash` escapes "/", `every` writes each byte as \u00XX, `characters`
// writes each UTF-8 character as its code point (\uXXXX, a surrogate pair past U+FFFF).
std::string json(std::string_view pw, const char *hex, bool slash, bool every, bool characters) {
  std::string out;
  for (size_t i = 0; i < pw.size(); ++i) {
    const unsigned char c = pw[i];
    if (characters && c >= 0xC2 && c <= 0xF4) {
      const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      unsigned cp = c & (0x7F >> n);
      bool whole = i + n <= pw.size();
      for (size_t k = 1; whole && k < n; ++k) {
        whole = (static_cast<unsigned char>(pw[i + k]) & 0xC0) == 0x80;
        cp = cp << 6 | (pw[i + k] & 0x3F);
      }
      if (whole) {
        if (cp > 0xFFFF)
          out += unicode_escape(0xD800 + ((cp - 0x10000) >> 10), hex) +
                 unicode_escape(0xDC00 + ((cp - 0x10000) & 0x3FF), hex);
        else
          out += unicode_escape(cp, hex);
        i += n - 1;
        continue;
      }
    }
    if (every || c < 0x20)
      out += unicode_escape(c, hex);
    else if (c == '"' || c == '\\' || (slash && c == '/'))
      out += {'\\', static_cast<char>(c)};
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string form(std::string_view pw, unsigned which) {
  switch (which % 10) {
    case 0:
      return std::string(pw);
    case 1:
      return json(pw, hex_lower, false, false, false);
    case 2:
      return json(pw, hex_lower, true, false, false);
    case 3:
      return json(pw, hex_lower, false, true, false);
    case 4:
      return json(pw, hex_upper, true, true, false);
    case 5:
      return json(pw, hex_upper, true, false, true);
    case 6:
      return percent(pw, hex_lower, true, false);
    case 7:
      return percent(pw, hex_upper, true, false);
    case 8:
      return percent(pw, hex_upper, false, false);
    default:
      return percent(pw, hex_lower, false, true);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(std::string_view s, size_t at, unsigned &value) {
  if (at + 4 > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int v = hex_value(s[i]);
    if (v < 0) return false;
    value = value << 4 | static_cast<unsigned>(v);
  }
  return true;
}

std::string utf8(unsigned cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    out += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  } else {
    out += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  }
  return out;
}

using reading = std::pair<size_t, std::string>;  // bytes of the text taken, bytes they stand for

// What the text at `at` can stand for, read as a JSON string.
std::vector<reading> json_readings(std::string_view s, size_t at) {
  std::vector<reading> r{{1, std::string(1, s[at])}};
  if (s[at] != '\\' || at + 1 >= s.size()) return r;
  static const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
  if (const size_t k = from.find(s[at + 1]); k != std::string_view::npos) r.push_back({2, std::string(1, to[k])});
  unsigned cp = 0, low = 0;
  if (s[at + 1] == 'u' && hex4(s, at + 2, cp)) {
    r.push_back({6, utf8(cp)});
    if (cp < 0x100) r.push_back({6, std::string(1, static_cast<char>(cp))});  // a byte, as Latin-1
    if (cp >= 0xD800 && cp < 0xDC00 && s.substr(at + 6, 2) == "\\u" && hex4(s, at + 8, low) && low >= 0xDC00 &&
        low < 0xE000)
      r.push_back({12, utf8(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00))});
  }
  return r;
}

// What the text at `at` can stand for, read as percent codes.
std::vector<reading> percent_readings(std::string_view s, size_t at) {
  std::vector<reading> r{{1, std::string(1, s[at])}};
  if (s[at] == '+') r.push_back({1, " "});
  if (s[at] == '%' && at + 2 < s.size() && hex_value(s[at + 1]) >= 0 && hex_value(s[at + 2]) >= 0)
    r.push_back({3, std::string(1, static_cast<char>(hex_value(s[at + 1]) * 16 + hex_value(s[at + 2])))});
  return r;
}

// True when some stretch of the text, read one way, is the password.
template <typename Readings>
bool holds(std::string_view text, std::string_view pw, Readings readings_at) {
  // reached[j][k]: the text up to j can end a stretch that stands for the first k bytes.
  std::vector<std::vector<bool>> reached(text.size() + 1, std::vector<bool>(pw.size() + 1, false));
  for (size_t j = 0; j < text.size(); ++j) {
    reached[j][0] = true;
    const std::vector<reading> readings = readings_at(text, j);
    for (size_t k = 0; k < pw.size(); ++k) {
      if (!reached[j][k]) continue;
      for (const auto &[taken, bytes] : readings) {
        if (j + taken > text.size() || pw.compare(k, bytes.size(), bytes) != 0) continue;
        if (k + bytes.size() == pw.size()) return true;
        reached[j + taken][k + bytes.size()] = true;
      }
    }
  }
  return false;
}

// Every reading of both kinds: a service may mix them within one stretch.
std::vector<reading> any_readings(std::string_view s, size_t at) {
  std::vector<reading> r = json_readings(s, at);
  for (reading &p : percent_readings(s, at)) r.push_back(std::move(p));
  return r;
}

bool shows(std::string_view text, std::string_view pw) { return holds(text, pw, any_readings); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  if (nul == 0 || nul == std::string_view::npos || nul > 64) return 0;
  const std::string pw(input.substr(0, nul));
  std::string text;
  for (size_t i = nul + 1; i < input.size(); ++i) {
    if (static_cast<unsigned char>(input[i]) == 0xFF && i + 1 < input.size())
      text += form(pw, static_cast<unsigned char>(input[++i]));
    else if (input[i] != '\0')
      text += input[i];
  }

  const fuzz::Output printed = fuzz::capture_output([&] {
    const tal_secret_scope secret(pw.c_str());
    tal_log(0, 6, "%s", tal_outside_text(text.c_str()).c_str());  // as the layer logs a service's text
    tal_echo_body(0, text.c_str());
  });
  const std::string &echoed = printed.out, &logged = printed.err;

  // The program's own words around the text: the level before the message, a line end after
  // each output.
  static const std::string_view prefix = "INFO - ";
  if (logged.compare(0, prefix.size(), prefix) != 0 || logged.back() != '\n' || echoed.empty() || echoed.back() != '\n')
    abort();
  const std::string_view message = std::string_view(logged).substr(prefix.size(), logged.size() - prefix.size() - 1);
  if (shows(message, pw) || shows(std::string_view(echoed).substr(0, echoed.size() - 1), pw)) {
    std::fprintf(stderr, "the password shows: log %s echo %s\n", logged.c_str(), echoed.c_str());
    abort();
  }
  return 0;
}
