// The password mask: the forms a text position can decode as, the row-by-row match from each
// start, and the runs written with the mask character.
#include "tal_mask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// One way to read the text at a position: `length` characters that stand for `size` bytes.
struct form {
  unsigned char length;
  unsigned char size;
  unsigned char bytes[4];
};

constexpr std::size_t kLongestForm = 12;  // a surrogate pair: \uD83D\uDE00
constexpr std::size_t kRing = kLongestForm + 1;
constexpr std::size_t kMostForms = 4;  // the byte, a pair, one \u character, its Latin-1 byte

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hex digits at text[at], or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = hex_value(text[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// A \uXXXX escape at text[at]: its code unit, or -1.
long unit_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  return hex_at(text, at + 2, 4);
}

form utf8_form(unsigned char length, unsigned long cp) {
  form f{length, 0, {}};
  if (cp < 0x80) {
    f.bytes[f.size++] = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    f.bytes[f.size++] = static_cast<unsigned char>(0xC0 | cp >> 6);
    f.bytes[f.size++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    f.bytes[f.size++] = static_cast<unsigned char>(0xE0 | cp >> 12);
    f.bytes[f.size++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    f.bytes[f.size++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    f.bytes[f.size++] = static_cast<unsigned char>(0xF0 | cp >> 18);
    f.bytes[f.size++] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    f.bytes[f.size++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    f.bytes[f.size++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  return f;
}

unsigned char simple_escape(char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Every way to read the text at position k; returns how many were written to out.
std::size_t forms_at(std::string_view text, std::size_t k, form *out) {
  const unsigned char c = static_cast<unsigned char>(text[k]);
  std::size_t n = 0;
  out[n++] = {1, 1, {c}};
  if (c == '+') {
    out[n++] = {1, 1, {' '}};
  } else if (c == '%') {
    const long v = hex_at(text, k + 1, 2);
    if (v >= 0) out[n++] = {3, 1, {static_cast<unsigned char>(v)}};
  } else if (c == '\\' && k + 1 < text.size()) {
    if (const unsigned char e = simple_escape(text[k + 1])) {
      out[n++] = {2, 1, {e}};
    } else if (const long unit = unit_at(text, k); unit >= 0) {
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = unit_at(text, k + 6);
        if (low >= 0xDC00 && low <= 0xDFFF)
          out[n++] = utf8_form(12, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      }
      out[n++] = utf8_form(6, static_cast<unsigned long>(unit));
      if (unit >= 0x80 && unit <= 0xFF) out[n++] = {6, 1, {static_cast<unsigned char>(unit)}};
    }
  }
  return n;
}

bool may_mask(unsigned char c, std::string_view password) {
  const bool syntax = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '%' ||
                      c == '\\' || c == '+' || c == '"' || c == '/';
  return c != 0 && !syntax && password.find(static_cast<char>(c)) == std::string_view::npos;
}

char choose_mask(std::string_view password) {
  for (const char c : {'*', '#', '?', '!'})
    if (may_mask(static_cast<unsigned char>(c), password)) return c;
  // Then any other printable character, then the rest.
  for (int pass = 0; pass < 2; ++pass)
    for (int c = 1; c < 256; ++c) {
      const bool printable = c > 0x20 && c < 0x7F;
      if (printable == (pass == 0) && may_mask(static_cast<unsigned char>(c), password)) return static_cast<char>(c);
    }
  return 0;
}

// For every start in the text at once, the password offsets reached at each text position:
// a row per position ahead holds, for each offset reached there, the earliest start that
// reaches it. A later start that reaches the same offset at the same position can only end
// where the earliest one ends, so its span lies within the earliest one's and adds nothing to
// the masked runs. Each match is noted as the longest span from its start.
class matcher {
 public:
  matcher(std::string_view password, std::size_t sent) : password_(password), sent_(sent) {
    for (row &r : rows_) r.start_of.assign(password.size(), kNone);
  }

  // For each start in the text, the length of the longest match from it, 0 for none.
  std::vector<std::uint32_t> spans(std::string_view text) {
    std::vector<std::uint32_t> longest(text.size(), 0);
    const auto first = static_cast<unsigned char>(password_[0]);
    form forms[kMostForms];
    for (std::size_t k = 0; k < text.size(); ++k) {
      row &here = rows_[k % kRing];
      const auto c = static_cast<unsigned char>(text[k]);
      const bool may_begin = c == first || c == '+' || c == '%' || c == '\\';
      if (here.live.empty() && !may_begin) continue;
      if (may_begin) here.reach(0, static_cast<std::uint32_t>(k));  // a match may start here
      const std::size_t count = forms_at(text, k, forms);
      for (std::size_t f = 0; f < count; ++f) advance(k, here, forms[f], longest);
      for (const std::uint32_t offset : here.live) here.start_of[offset] = kNone;
      here.live.clear();
    }
    return longest;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct row {
    std::vector<std::uint32_t> start_of;  // per password offset: the earliest start, or kNone
    std::vector<std::uint32_t> live;      // the offsets reached
    void reach(std::size_t offset, std::uint32_t start) {
      std::uint32_t &s = start_of[offset];
      if (s == kNone) live.push_back(static_cast<std::uint32_t>(offset));
      s = std::min(s, start);
    }
  };

  // Reads the form x at k from every offset reached there.
  void advance(std::size_t k, const row &here, const form &x, std::vector<std::uint32_t> &longest) {
    const std::size_t end = k + x.length;
    row &there = rows_[end % kRing];
    const auto *p = reinterpret_cast<const unsigned char *>(password_.data());
    const std::size_t m = password_.size();
    for (const std::uint32_t offset : here.live) {
      if (offset + x.size > m || p[offset] != x.bytes[0] ||
          (x.size > 1 && std::memcmp(p + offset + 1, x.bytes + 1, x.size - 1u) != 0))
        continue;
      const std::size_t reached = offset + x.size;
      const std::uint32_t start = here.start_of[offset];
      if (reached == m || reached == sent_)
        longest[start] = std::max(longest[start], static_cast<std::uint32_t>(end - start));
      if (reached < m) there.reach(reached, start);
    }
  }

  std::string_view password_;
  std::size_t sent_;
  std::array<row, kRing> rows_;  // one per text position ahead
};

}  // namespace

tal_password_mask::tal_password_mask(std::string_view password, std::size_t sent) noexcept
    : password_(password), sent_(std::min(sent, password.size())), mask_(choose_mask(password)) {}

bool tal_password_mask::write(std::string_view text, sink out, void *context) const noexcept {
  if (!usable()) return false;
  if (password_.empty()) {
    out(context, text.data(), text.size());
    return true;
  }
  const char runs[3] = {mask_, mask_, mask_};
  std::size_t plain_from = 0;  // first byte not yet written
  std::size_t covered_to = 0;  // end of the masked run seen last
  bool any_run = false;
  if (text.size() >= UINT32_MAX || password_.size() >= UINT32_MAX) return false;
  try {
    matcher m(password_, sent_ == 0 ? password_.size() : sent_);
    const std::vector<std::uint32_t> longest = m.spans(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (longest[i] == 0) continue;
      const std::size_t end = i + longest[i];
      if (!any_run || i > covered_to) {  // a new run: the plain text before it first
        out(context, text.data() + plain_from, i - plain_from);
        out(context, runs, sizeof runs);
      }
      any_run = true;
      covered_to = std::max(covered_to, end);
      plain_from = covered_to;
    }
  } catch (...) {
    return false;
  }
  if (plain_from < text.size()) out(context, text.data() + plain_from, text.size() - plain_from);
  return true;
}

bool tal_password_mask::masked(std::string_view text, std::string &out) const noexcept {
  out.clear();
  bool grown = true;
  const bool done = write(text, [&](const char *p, std::size_t n) {
    if (!grown) return;
    try {
      out.append(p, n);
    } catch (...) {
      grown = false;
    }
  });
  if (done && grown) return true;
  out.clear();
  out.shrink_to_fit();
  return false;
}
