/*
 * request_parse.h - request line and Host header parsing into http_request_info.
 *
 * Every decision rests on what this parse makes of a request, so it reads the
 * request line the way proxies forward it and origins read it:
 *
 *   - the method is the whole first word: "GETX" is an unknown method, not GET;
 *   - the version is the last word that reads as one, and the target is all
 *     between the method and it, blanks included (squid's uri_whitespace allow
 *     forwards them);
 *   - a target that begins with a scheme and "://" is absolute, whatever the
 *     scheme ("whois://host:port/" too), and its site is its own authority;
 *     any other target is a path on the Host header's site;
 *   - the host ends at "/", "?", "#" or ":"; user information is dropped, a
 *     bracketed IPv6 literal is one host, the site never carries a port or a
 *     trailing dot, and a host that the C library reads as an IPv4 address in
 *     any of its numeric forms ("2130706441", "0x7f.0.0.9", "127.9") is written
 *     as that address in dotted-quad form in the site and the URL; a blank in
 *     the authority makes the line unreadable.
 *
 * The URL is normalised in one pass into the record's fixed buffer: percent
 * codes of harmless characters are decoded, the others kept (hex digits as
 * ConvertPercentCodesTo says), raw blanks, control and 8-bit bytes encoded the
 * same way; a URL longer than the buffer is cut, not refused.  Numbers are
 * bounded (a port at most 65535) and nothing is read past the line's end.  A
 * line that is not read leaves no URL behind (only the Host value): the
 * service blocks such a request.  No allocation: the record is one object of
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
