/*
 * log_text.h - texts of a request in log lines, cut to a bounded length, with
 * their control bytes written as codes.
 *
 * A request can carry a URL of 65,535 characters, and a message that holds it
 * whole for each request (or for each key a walk tries) turns a flood of long
 * requests into gigabytes of server log.  So every text that comes from a
 * request (a URL, a key, a request line, a header value) goes into a log line
 * through log_text(): up to LOG_TEXT_MAX characters of it, and after them,
 * for a longer text, a marker that gives its full length:
 *
 *     log_above(4, "srv_url_category: Checking  URL %s ....\n", log_text(key).text);
 *     -> "srv_url_category: Checking  URL aaaa...aaaa...(cut, 60000 characters) ....\n"
 *
 * A request must not change how its line shows on a terminal or splits in a
 * log reader (a CR, a VT, an escape sequence), so each control byte (below
 * 0x20, and DEL) is written as "%" and two lower-case hex digits: a CR is
 * "%0d".  Other bytes stay as they are.
 *
 * The words of the message stay as they are.  Header-only and without
 * allocation, for both plug-ins; the text lives until the end of the full
 * expression that made it, which is the log call.
 */
#ifndef COMMON_LOG_TEXT_H
#define COMMON_LOG_TEXT_H

#include <cstdio>
#include <cstring>
#include <string_view>

#define LOG_TEXT_MAX 1024

struct log_text_buffer {
    char text[3 * LOG_TEXT_MAX + 48];  // each character may be written as a code
};

inline log_text_buffer log_text(std::string_view s) {
    log_text_buffer b;
    const size_t n = s.size() <= LOG_TEXT_MAX ? s.size() : LOG_TEXT_MAX;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) {
            b.text[out++] = '%';
            b.text[out++] = "0123456789abcdef"[c >> 4];
            b.text[out++] = "0123456789abcdef"[c & 15];
        } else {
            b.text[out++] = static_cast<char>(c);
        }
    }
    b.text[out] = '\0';
    if (n < s.size())
        std::snprintf(b.text + out, sizeof b.text - out, "...(cut, %zu characters)", s.size());
    return b;
}

inline log_text_buffer log_text(const char *s) { return log_text(std::string_view(s ? s : "")); }

#endif
