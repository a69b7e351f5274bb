// The three operations of the layer: form encoding of the query values and the URL of each
// operation, handed to one HTTP exchange with the operation's reply handler.
#include <cstdio>
#include <string>

#include "tal_client.h"
#include "tal_output.h"

std::size_t tal_url_encode_count(const char *src, char *dst, std::size_t size) {
  if (size == 0) return 0;
  dst[0] = '\0';
  if (!src || size <= 3) return 0;
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t out = 0;
  std::size_t used = 0;
  // A byte is taken only while the output holds at most size - 4 characters, so even an
  // escape of three characters leaves room for the NUL.
  for (; src[used] != '\0' && out <= size - 4; ++used) {
    const unsigned char c = static_cast<unsigned char>(src[used]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      dst[out++] = static_cast<char>(c);
    } else if (c == ' ') {
      dst[out++] = '+';
    } else {
      dst[out++] = '%';
      dst[out++] = hex[c >> 4];
      dst[out++] = hex[c & 0xf];
    }
  }
  dst[out] = '\0';
  return used;
}

void tal_url_encode(const char *src, char *dst, std::size_t size) { tal_url_encode_count(src, dst, size); }

namespace {

struct query_pair {
  const char *key;
  const char *value;
  std::size_t area;
};

// Builds "http://host:port/path?k=v&..." with every value encoded in its own area; the
// whole URL must fit its area or nothing is sent.
int run_operation(int use_syslog, const char *host, int port, const char *path, std::initializer_list<query_pair> pairs,
                  const char *user, tal_reply_handler handler) {
  std::string query;
  for (const auto &p : pairs) {
    std::string encoded(p.area, '\0');
    tal_url_encode(p.value, encoded.data(), encoded.size());
    if (!query.empty()) query += '&';
    query += p.key;
    query += '=';
    query += encoded.c_str();
  }
  char url[TAL_URL_SIZE];
  const int n = std::snprintf(url, sizeof url, "http://%s:%d%s?%s", host, port, path, query.c_str());
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof url) {
    tal_log(use_syslog, 3, "error sending HTTP request");
    return TAL_SEND_ERROR;
  }
  return tal_http_request(use_syslog, url, user, handler);
}

int session_operation(int use_syslog, const char *host, int port, const char *path, const char *user, const char *scope,
                      const char *local, tal_reply_handler handler) {
  if (local && *local)
    return run_operation(
        use_syslog, host, port, path,
        {{"username", user, TAL_VALUE_SIZE}, {"scope", scope, TAL_VALUE_SIZE}, {"local", local, TAL_LOCAL_SIZE}}, user,
        handler);
  return run_operation(use_syslog, host, port, path,
                       {{"username", user, TAL_VALUE_SIZE}, {"scope", scope, TAL_VALUE_SIZE}}, user, handler);
}

}  // namespace

int tal_authenticate(int use_syslog, const char *host, int port, const char *user, const char *password,
                     const char *scope) {
  const tal_secret_scope secret(password);
  return run_operation(
      use_syslog, host, port, "/authenticate",
      {{"username", user, TAL_VALUE_SIZE}, {"password", password, TAL_VALUE_SIZE}, {"scope", scope, TAL_VALUE_SIZE}},
      user, authenticate_reply);
}

int tal_open_session(int use_syslog, const char *host, int port, const char *user, const char *scope,
                     const char *local) {
  return session_operation(use_syslog, host, port, "/acct/open_session", user, scope, local, open_session_reply);
}

int tal_close_session(int use_syslog, const char *host, int port, const char *user, const char *scope,
                      const char *local) {
  return session_operation(use_syslog, host, port, "/acct/close_session", user, scope, local, close_session_reply);
}
