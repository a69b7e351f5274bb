// Client layer for the gateway's local authentication service.
//
// Every operation builds one GET URL ("http://host:port/path?key=value&..."), runs one
// HTTP/1.0 exchange on a fresh TCP connection and hands the JSON reply to a small handler
// that decides the result: a top-level member "exception" (any case) is a refusal, anything
// else that parses is a success. The exchange is deliberately simple and strict about sizes:
// the URL, the host text and the request text live in fixed areas, and a request that does
// not fit is refused rather than sent cut; the reply header is read a byte at a time so the
// body starts exactly after the blank line, and the body is read until the service closes,
// capped at 1 MiB. Every wait is a poll with a 20-second budget.
//
// Messages go to syslog or, for the command-line driver, to standard error with a level
// prefix; the driver's mode also echoes each reply body on standard output. The password
// handed to tal_authenticate is masked out of every text from outside that the layer shows:
// the echo, the service's error text and the user name (tal_output.h).
#pragma once

#include <cstddef>

struct cJSON;

// Results returned by every operation.
enum tal_result {
  TAL_SUCCESS = 0,
  TAL_REFUSED = 1,
  TAL_UNKNOWN_HOST = 10,
  TAL_SOCKET_ERROR = 11,
  TAL_SEND_ERROR = 12,
  TAL_HEADER_ERROR = 13,
  TAL_JSON_ERROR = 15,
  TAL_BODY_ERROR = 16,
  TAL_BODY_TIMEOUT = 17,
};

// Sizes of the fixed text areas (bytes, NUL included).
inline constexpr std::size_t TAL_URL_SIZE = 1024;
inline constexpr std::size_t TAL_VALUE_SIZE = 256;  // user name, password, scope
inline constexpr std::size_t TAL_LOCAL_SIZE = 512;
inline constexpr std::size_t TAL_HOST_SIZE = 256;
inline constexpr std::size_t TAL_REQUEST_SIZE = 1024;
inline constexpr std::size_t TAL_PIECE_SIZE = 1024;
inline constexpr std::size_t TAL_LINE_SIZE = 1024;
inline constexpr std::size_t TAL_MAX_BODY = 1024 * 1024;
inline constexpr int TAL_WAIT_SECONDS = 20;

using tal_reply_handler = int (*)(int use_syslog, const char *user, const cJSON *reply);

int tal_authenticate(int use_syslog, const char *host, int port, const char *user, const char *password,
                     const char *scope);
int tal_open_session(int use_syslog, const char *host, int port, const char *user, const char *scope,
                     const char *local);
int tal_close_session(int use_syslog, const char *host, int port, const char *user, const char *scope,
                      const char *local);

// One exchange: the handler's result, or an error result of the exchange itself.
int tal_http_request(int use_syslog, const char *url, const char *user, tal_reply_handler handler);

// Writes the form encoding of src into dst (size bytes), always NUL-terminated when size > 0.
void tal_url_encode(const char *src, char *dst, std::size_t size);
// As tal_url_encode; returns how many bytes of src were encoded.
std::size_t tal_url_encode_count(const char *src, char *dst, std::size_t size);

// Waits up to seconds for fd to be readable, then receives up to size bytes once.
// Returns the count, 0 on time-out (*timed_out set) or peer close, negative on failure.
int tal_recv_timeout(int fd, void *buf, std::size_t size, int seconds, int *timed_out);

void tal_log(int use_syslog, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

int authenticate_reply(int use_syslog, const char *user, const cJSON *reply);
int open_session_reply(int use_syslog, const char *user, const cJSON *reply);
int close_session_reply(int use_syslog, const char *user, const cJSON *reply);
