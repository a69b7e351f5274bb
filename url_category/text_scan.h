/*
 * text_scan.h - the byte tests, trims and number reads that the service's
 * readers share: the request parse, the format codes, the table file reader,
 * the category lists of action lines, the scores of table values and the
 * key text of the URL walks.
 *
 * Header only and without allocation: the request parse is built and fuzzed
 * on its own.
 */
#ifndef URL_CATEGORY_TEXT_SCAN_H
#define URL_CATEGORY_TEXT_SCAN_H

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

/* The blanks of a line: space and tab. */
inline constexpr std::string_view BLANKS = " \t";

/* A control byte: below 0x20, or DEL. */
constexpr bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

/* A blank: space or tab. */
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* The value of a hexadecimal digit (either case), or -1. */
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* s without the characters of `set` at its start. */
constexpr std::string_view trim_start(std::string_view s, std::string_view set = BLANKS)
{
    const size_t at = s.find_first_not_of(set);
    return at == std::string_view::npos ? std::string_view() : s.substr(at);
}

/* s without the characters of `set` at its end. */
constexpr std::string_view trim_end(std::string_view s, std::string_view set = BLANKS)
{
    const size_t at = s.find_last_not_of(set);
    return at == std::string_view::npos ? std::string_view() : s.substr(0, at + 1);
}

/* s without the characters of `set` at either end. */
constexpr std::string_view trim(std::string_view s, std::string_view set = BLANKS)
{
    return trim_end(trim_start(s, set), set);
}

/* The number at the start of text, read in base 10 the way strtol reads it (white space
 * and a sign first, up to the first other character, 0 without digits); false when it
 * does not fit an int. */
inline bool read_int(const char *text, int *value)
{
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return false;
    *value = static_cast<int>(v);
    return true;
}

#endif
