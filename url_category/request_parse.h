/*
 * request_parse.h - request line and Host header parsing into http_request_info.
 *
 * Every decision rests on what this parse makes of a request, so it reads the
 * request line the way proxies forward it and origins read it:
 *
 *   - the method is the whole first word: "GETX" is an unknown method, not GET;
 *   - the version is the last word, "HTTP/" in any case and a digit, then
 *     optionally "." and a digit ("HTTP/1.1", "HTTP/2", "http/1.0"), and the
 *     target is all between the method and it, blanks included (squid's
 *     uri_whitespace allow forwards them);
 *   - a target that begins with a scheme and "://" is absolute, whatever the
 *     scheme ("whois://host:port/" too), and its site is its own authority;
 *     any other target is a path on the Host header's site;
 *   - the host ends at "/", "?", "#" or ":"; user information is dropped, a
 *     bracketed IPv6 literal is one host, the site never carries a port or
 *     trailing dots, and a host that the C library reads as an IPv4 address in
 *     any of its numeric forms ("2130706441", "0x7f.0.0.9", "127.9"), or an
 *     IPv4-mapped or -compatible IPv6 literal ("[::ffff:127.0.0.2]"), is
 *     written as that address in dotted-quad form in the site and the URL; a
 *     blank in the authority, or a host that no DNS name can be (over 253
 *     characters, or a label over 63), makes the line unreadable;
 *   - a Host value with "@", a blank or a control byte makes the request
 *     unreadable, whatever its target: a Host header has no user information,
 *     and origins disagree on what such a value names.
 *
 * The URL is normalised in one pass into the record's fixed buffer: percent
 * codes of harmless characters are decoded, the others kept (hex digits as
 * ConvertPercentCodesTo says), raw blanks, control and 8-bit bytes encoded the
 * same way.  A URL that does not fit the buffer whole (65,535 characters) is
 * not read: a key cut from it could name another page.  Numbers are bounded (a
 * port at most 65535) and nothing is read past the line's end.  A line that
 * is not read leaves no URL behind (only the Host value): the service blocks
 * such a request.  No allocation: the record is one object of
 * a c-icap pool.
 */
#ifndef URL_CATEGORY_REQUEST_PARSE_H
#define URL_CATEGORY_REQUEST_PARSE_H

#include "records.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hex digits of kept percent codes: 0 as written, 1 lower case (default), 2 upper case. */
enum percent_case { PERCENT_AS_WRITTEN = 0, PERCENT_LOWER = 1, PERCENT_UPPER = 2 };
extern int convert_percent_codes;

/* 1 when the parse keeps the percent code of the byte v as a code, 0 when it decodes it. */
int percent_code_kept(unsigned v);

/* 1 when the request line was understood, 0 when not; resets info first. */
int parse_http_request_info(ci_request_t *req, struct http_request_info *info);
/* The same on a request line of len bytes and a Host value (null when none). */
int parse_request_line(const char *line, size_t len, const char *host, struct http_request_info *info);
/* ConvertPercentCodesTo directive. */
int cfg_convert_percent_codes(const char *directive, const char **argv, void *setdata);

#ifdef __cplusplus
}
#endif

#endif
