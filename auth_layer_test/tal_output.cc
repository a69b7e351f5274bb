// Log lines, the body echo, and the password mask in force for the operation in progress.
#include "tal_output.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "tal_client.h"

namespace {

// The password mask of the operation in progress on this thread (none when null).
thread_local const tal_password_mask *secret = nullptr;

constexpr const char *kIdent = "pam_tavrin_auth_layer";

const char *level_prefix(int level) {
  static constexpr const char *prefixes[] = {"",           "ALERT - ",  "CRITICAL - ", "ERROR - ",
                                             "WARNING - ", "NOTICE - ", "INFO - ",     "DEBUG - "};
  return level >= 0 && level < 8 ? prefixes[level] : "";
}

// How much of the password the service gets: the encoding stops where its area is full.
std::size_t sent_length(const char *password) {
  char encoded[TAL_VALUE_SIZE];
  return tal_url_encode_count(password, encoded, sizeof encoded);
}

}  // namespace

tal_secret_scope::tal_secret_scope(const char *password) noexcept
    : mask_(password ? password : "", password ? sent_length(password) : 0), outer_(secret) {
  secret = &mask_;
}

tal_secret_scope::~tal_secret_scope() { secret = outer_; }

std::string tal_outside_text(const char *text) noexcept {
  std::string shown;
  if (!text) return shown;
  if (secret) {
    secret->masked(text, shown);
    return shown;
  }
  try {
    shown = text;
  } catch (...) {
  }
  return shown;
}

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
    openlog(kIdent, LOG_NDELAY, LOG_AUTHPRIV);
    syslog(level, "%.*s", static_cast<int>(message.size()), message.data());
    closelog();
    return;
  }
  std::fputs(level_prefix(level), stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

void tal_echo_body(int use_syslog, const char *body) noexcept {
  if (use_syslog) return;
  const auto to_stdout = [](const char *p, std::size_t len) { std::fwrite(p, 1, len, stdout); };
  const std::string_view text(body);
  if (secret)
    secret->write(text, to_stdout);
  else
    to_stdout(text.data(), text.size());
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
