// Log lines, body echo and the password mask of the client layer.
#include "tal_output.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "tal_client.h"

namespace {

// The password forms of the operation in progress on this thread (none when null).
thread_local const tal_secret_scope::forms *secret = nullptr;

constexpr const char *kIdent = "pam_tavrin_auth_layer";

const char *level_prefix(int level) {
  static constexpr const char *prefixes[] = {"",          "ALERT - ",  "CRITICAL - ",
                                             "ERROR - ",  "WARNING - ", "NOTICE - ",
                                             "INFO - ",   "DEBUG - "};
  return level >= 0 && level < 8 ? prefixes[level] : "";
}

// The text as a JSON string would carry it (the escapes a serializer must use).
std::string json_escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Streams the text to sink(const char *, size_t) with every byte that lies in an occurrence
// of a secret form replaced: each run of such bytes becomes three mask characters. The mask
// character occurs in no form, so no new occurrence can appear across the edge of a run.
template <class Sink>
void write_masked(std::string_view text, Sink &&sink) {
  if (!secret) {
    sink(text.data(), text.size());
    return;
  }
  if (!secret->complete) return;  // nothing is known to be safe to show
  const char mask[3] = {secret->mask, secret->mask, secret->mask};
  std::size_t plain_from = 0;  // first byte not yet written
  std::size_t covered_to = 0;  // end of the masked run seen last
  bool any_run = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t end = i;
    for (const auto &form : secret->texts)
      if (text.substr(i).starts_with(form)) end = std::max(end, i + form.size());
    if (end == i) continue;
    if (!any_run || i > covered_to) {  // a new run: write the plain text before it
      sink(text.data() + plain_from, i - plain_from);
      sink(mask, sizeof mask);
    }
    any_run = true;
    covered_to = std::max(covered_to, end);
    plain_from = covered_to;
  }
  if (plain_from < text.size()) sink(text.data() + plain_from, text.size() - plain_from);
}

void add_form(std::vector<std::string> &texts, std::string form) {
  if (form.empty()) return;
  for (const auto &f : texts)
    if (f == form) return;
  texts.push_back(std::move(form));
}

}  // namespace

tal_secret_scope::tal_secret_scope(const char *password) noexcept : outer_(secret) {
  try {
    const std::string raw = password ? password : "";
    char encoded[TAL_VALUE_SIZE];
    const std::size_t used = tal_url_encode_count(raw.c_str(), encoded, sizeof encoded);
    add_form(forms_.texts, raw);
    add_form(forms_.texts, raw.substr(0, used));  // what the service received, decoded
    add_form(forms_.texts, encoded);
    add_form(forms_.texts, json_escaped(raw));
    add_form(forms_.texts, json_escaped(raw.substr(0, used)));
    // The mask is the first of these characters, then of all bytes, that no form holds.
    forms_.mask = 0;
    std::string candidates = "*#?!";
    for (int c = 1; c < 256; ++c) candidates += static_cast<char>(c);
    for (char candidate : candidates) {
      bool used_in_form = false;
      for (const auto &form : forms_.texts) used_in_form = used_in_form || form.find(candidate) != std::string::npos;
      if (!used_in_form) {
        forms_.mask = candidate;
        break;
      }
    }
    if (!forms_.mask) forms_.complete = false;
  } catch (...) {
    forms_.complete = false;
  }
  secret = &forms_;
}

tal_secret_scope::~tal_secret_scope() { secret = outer_; }

void tal_log(int use_syslog, int level, const char *format, ...) {
  // Messages are short; a longer one (a long error text from the service) gets a heap area,
  // and if even that fails it is written cut.
  char fixed[1024];
  std::string grown;
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(fixed, sizeof fixed, format, args);
  std::string_view message(fixed, n < 0 ? 0 : std::min<std::size_t>(n, sizeof fixed - 1));
  if (n >= static_cast<int>(sizeof fixed)) {
    try {
      grown.resize(static_cast<std::size_t>(n));
      std::vsnprintf(grown.data(), grown.size() + 1, format, again);
      message = grown;
    } catch (...) {
    }
  }
  va_end(again);
  va_end(args);

  if (use_syslog) {
    // syslog takes one text: the masked message is gathered in a second area.
    std::string masked;
    char cut[1024];
    std::size_t cut_len = 0;
    bool whole = true;
    write_masked(message, [&](const char *p, std::size_t len) {
      if (whole) {
        try {
          masked.append(p, len);
          return;
        } catch (...) {
          whole = false;
          cut_len = std::min(masked.size(), sizeof cut - 1);
          std::memcpy(cut, masked.data(), cut_len);
        }
      }
      const std::size_t take = std::min(len, sizeof cut - 1 - cut_len);
      std::memcpy(cut + cut_len, p, take);
      cut_len += take;
    });
    cut[cut_len] = '\0';
    openlog(kIdent, LOG_NDELAY, LOG_AUTHPRIV);
    syslog(level, "%s", whole ? masked.c_str() : cut);
    closelog();
    return;
  }
  std::fputs(level_prefix(level), stderr);
  write_masked(message, [](const char *p, std::size_t len) { std::fwrite(p, 1, len, stderr); });
  std::fputc('\n', stderr);
}

void tal_echo_body(int use_syslog, const char *body) noexcept {
  if (use_syslog) return;
  write_masked(body, [](const char *p, std::size_t len) { std::fwrite(p, 1, len, stdout); });
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
