// request_parse.cc - the request line and Host header of an encapsulated HTTP request,
// read into http_request_info with the URL normalised in one pass.
#include "request_parse.h"

#include "text_scan.h"

#include <c_icap/header.h>
#include <c_icap/simple_api.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

extern "C" {
int convert_percent_codes = PERCENT_LOWER;
}

namespace {

using std::string_view;

constexpr size_t url_max = HTTP_URL_BUFFER - 1;  // characters, the terminator apart
constexpr int port_max = 65535;
constexpr size_t dns_name_max = 253;  // characters of a DNS name, and of one of its labels
constexpr size_t dns_label_max = 63;

const char *const method_names[] = {"GET", "POST", "PUT", "HEAD", "CONNECT", "TRACE", "OPTIONS", "DELETE"};

struct scheme_entry {
    string_view name;
    int protocol;
};
constexpr scheme_entry schemes[] = {{"http", PROTO_HTTP}, {"https", PROTO_HTTPS}, {"ftp", PROTO_FTP}};

// Characters that stay percent-encoded when a code spells them (besides controls and 8-bit).
constexpr string_view kept_encoded = " !*'();:@&=+$,/?#[]";

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool stays_encoded(unsigned v) { return percent_code_kept(v) != 0; }

// Decimal digits at the front of s, bounded by max; false when there are other
// characters or the value is too large.  No digits give 0.
bool bounded_number(string_view s, int max, int &value)
{
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > max)
            return false;
    }
    return true;
}

// The host and port of an authority ("user:pw@host:port", "[v6]:port").
struct authority {
    string_view host;
    string_view port;
    bool has_port = false;
};

bool split_authority(string_view a, authority &out)
{
    if (const size_t at = a.rfind('@'); at != string_view::npos)
        a.remove_prefix(at + 1);
    string_view rest;
    if (!a.empty() && a[0] == '[') {
        const size_t close = a.find(']');
        if (close == string_view::npos)
            return false;
        out.host = a.substr(0, close + 1);
        rest = a.substr(close + 1);
    } else {
        const size_t colon = a.find(':');
        out.host = a.substr(0, colon);
        rest = colon == string_view::npos ? string_view() : a.substr(colon);
    }
    if (!rest.empty()) {
        if (rest[0] != ':')
            return false;
        out.port = rest.substr(1);
        out.has_port = true;
    }
    // Trailing dots of a host name name the same host.
    if (!out.host.empty() && out.host[0] != '[')
        while (!out.host.empty() && out.host.back() == '.')
            out.host.remove_suffix(1);
    return true;
}

// A host that no DNS name can be: longer than 253 characters, or with a label longer
// than 63.  Its site would be cut, or name another host than the origin reaches.
bool overlong_host(string_view host)
{
    if (host.size() > dns_name_max)
        return true;
    for (size_t start = 0; start <= host.size();) {
        size_t dot = host.find('.', start);
        if (dot == string_view::npos)
            dot = host.size();
        if (dot - start > dns_label_max)
            return true;
        start = dot + 1;
    }
    return false;
}

// Copy into a site-sized field, cut after HTTP_HOST_MAX characters.
void copy_site(char *dst, string_view src)
{
    const size_t n = std::min(src.size(), size_t(HTTP_HOST_MAX));
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The end of an authority: "/", "?", "#" or a control byte.
size_t authority_end(string_view s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '/' || s[i] == '?' || s[i] == '#' || is_control(static_cast<unsigned char>(s[i])))
            return i;
    return string_view::npos;
}

// A host that the C library's inet_aton reads as an IPv4 address ("2130706441",
// "0x7f.0.0.9", "0177.0.0.011", "127.9"): browsers and the C library take all of these
// for the same address, so the site and the keys name it in dotted-quad form.  Only
// hosts made of digits, hex letters, "x" and "." are read, so nothing that inet_aton
// would take after a blank counts.
bool numeric_ipv4(string_view host, char (&dotted)[INET_ADDRSTRLEN])
{
    if (host.empty() || host.size() > HTTP_HOST_MAX)
        return false;
    char text[HTTP_HOST_MAX + 1];
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'x' && c != 'X')
            return false;
        text[i] = c;
    }
    text[host.size()] = '\0';
    struct in_addr address;
    if (inet_aton(text, &address) == 0)
        return false;
    return inet_ntop(AF_INET, &address, dotted, sizeof dotted) != nullptr;
}

// A bracketed IPv6 literal of an IPv4 address, mapped ("[::ffff:127.0.0.2]",
// "[::ffff:7f00:2]", "[0:0:0:0:0:ffff:127.0.0.2]") or compatible ("[::127.0.0.2]"): the
// C library and curl reach the IPv4 address by it, so the site names that address in
// dotted-quad form.  "[::]" and "[::1]" are no IPv4 address.
bool ipv4_in_ipv6(string_view host, char (&dotted)[INET_ADDRSTRLEN])
{
    if (host.size() < 3 || host.front() != '[' || host.back() != ']' || host.size() - 2 >= INET6_ADDRSTRLEN)
        return false;
    char text[INET6_ADDRSTRLEN];
    std::memcpy(text, host.data() + 1, host.size() - 2);
    text[host.size() - 2] = '\0';
    struct in6_addr address;
    if (inet_pton(AF_INET6, text, &address) != 1 || !(IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)))
        return false;
    return inet_ntop(AF_INET, address.s6_addr + 12, dotted, sizeof dotted) != nullptr;
}

// Appends to request_url; an item that does not fit marks the URL as full (cut).
struct url_writer {
    http_request_info *info;
    size_t len = 0;
    bool full = false;

    bool room(size_t k)
    {
        if (len + k > url_max)
            full = true;
        return !full;
    }
    void put(char c)
    {
        if (room(1))
            info->request_url[len++] = c;
    }
    void put(string_view s)
    {
        for (char c : s)
            put(c);
    }
    void put_lower(string_view s)
    {
        for (char c : s)
            put(lower(c));
    }
    void put_code(char hi, char lo, int mode)
    {
        if (!room(3))
            return;
        if (mode == PERCENT_LOWER)
            hi = lower(hi), lo = lower(lo);
        if (mode == PERCENT_UPPER)
            hi = char(std::toupper(hi)), lo = char(std::toupper(lo));
        info->request_url[len++] = '%';
        info->request_url[len++] = hi;
        info->request_url[len++] = lo;
    }
    void put_byte_code(unsigned char v, int mode)
    {
        const char *digits = mode == PERCENT_UPPER ? "0123456789ABCDEF" : "0123456789abcdef";
        put_code(digits[v >> 4], digits[v & 15], PERCENT_AS_WRITTEN);
    }
    // The host, lower-cased with control and 8-bit bytes percent-encoded (in lower case
    // whatever the setting), a numeric IPv4 form or an IPv6 literal of an IPv4 address in
    // dotted-quad form; the site is the same text.  False for a host that no DNS name can
    // be, or whose site would not fit its field whole.
    bool put_host(string_view host, char *site)
    {
        char dotted[INET_ADDRSTRLEN];
        if (numeric_ipv4(host, dotted) || ipv4_in_ipv6(host, dotted))
            host = dotted;
        if (overlong_host(host))
            return false;
        const size_t start = len;
        for (char c : host) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80 || is_control(u))
                put_byte_code(u, PERCENT_LOWER);  // the site stays lower case
            else
                put(lower(c));
        }
        if (full || len - start > HTTP_HOST_MAX)
            return false;
        copy_site(site, string_view(info->request_url + start, len - start));
        return true;
    }
    void finish()
    {
        info->request_url[len] = '\0';
        info->url_length = int(len);
    }
};

// Everything the line gives, the Host value apart.
void forget_url(http_request_info *info)
{
    info->url_key = nullptr;
    info->query = nullptr;
    info->site[0] = '\0';
    info->request_url[0] = '\0';
    info->url_length = 0;
    info->method = info->port = info->protocol = info->url_from_host = 0;
    info->http_major = info->http_minor = -1;
}

void reset(http_request_info *info)
{
    forget_url(info);
    info->host_header[0] = '\0';
}

// A Host value that names no host an origin agrees on: one with user information (a
// Host header has none; nginx reads "a:80@b" as a), a blank (c-icap writes a NUL as
// one) or a control byte.
bool unreadable_host_value(string_view value)
{
    for (char c : value)
        if (c == '@' || is_blank(c) || is_control(static_cast<unsigned char>(c)))
            return true;
    return false;
}

// The Host value without surrounding blanks, whole: what an origin-form target is read
// on.  host_header keeps it lower-cased up to a control byte, cut after HTTP_HOST_MAX
// characters, to be shown.
string_view read_host_header(const char *host, http_request_info *info)
{
    if (!host)
        return {};
    const string_view value = trim(host);
    size_t e = 0;
    while (e < value.size() && !is_control(static_cast<unsigned char>(value[e])))
        ++e;
    const string_view shown = trim_end(value.substr(0, e)).substr(0, HTTP_HOST_MAX);
    for (size_t i = 0; i < shown.size(); ++i)
        info->host_header[i] = lower(shown[i]);
    info->host_header[shown.size()] = '\0';
    return value;
}

// A whole word against a name (a method, a scheme), ignoring case.
bool equal_ignoring_case(string_view word, string_view name)
{
    return word.size() == name.size() && strncasecmp(word.data(), name.data(), name.size()) == 0;
}

// The method is the whole first word: a known name only when it is all of the word, so
// that "GETX" or "get-it" is an unknown method (0) and not GET.  Returns where the parse
// goes on, after the word.
size_t http_method_index(string_view line, size_t pos, http_request_info *info)
{
    size_t end = pos;
    while (end < line.size() && !is_line_space(line[end]))
        ++end;
    const string_view word = line.substr(pos, end - pos);
    info->method = HTTP_UNKNOWN;
    for (int m = 0; m < int(std::size(method_names)); ++m) {
        if (equal_ignoring_case(word, method_names[m])) {
            info->method = m + 1;
            break;
        }
    }
    return end;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An HTTP version word, whole: "HTTP/" in any case, a digit, then optionally "." and a
// digit ("HTTP/1.1", "HTTP/2", "http/1.0"); the minor is 0 when not written.
bool read_version(string_view version, int &major, int &minor)
{
    if (version.size() != 6 && version.size() != 8)
        return false;
    if (strncasecmp(version.data(), "HTTP/", 5) != 0 || !is_digit(version[5]))
        return false;
    if (version.size() == 8 && (version[6] != '.' || !is_digit(version[7])))
        return false;
    major = version[5] - '0';
    minor = version.size() == 8 ? version[7] - '0' : 0;
    return true;
}

// Where the version word begins: the line's last word, when there is one after the first
// (the target's start).  A proxy that lets blanks through in the target (squid's
// uri_whitespace allow) forwards them, and origins read the target up to the version, so
// the target is everything before that word.  npos when the line has no such word, or it
// is no version.
size_t version_start(string_view line, size_t target_start, int &major, int &minor)
{
    size_t end = line.size();
    while (end > target_start && is_blank(line[end - 1]))
        --end;
    size_t start = end;
    while (start > target_start && !is_blank(line[start - 1]))
        --start;
    if (start == target_start || !read_version(line.substr(start, end - start), major, minor))
        return string_view::npos;
    return start;
}

// An authority that holds a blank names no host: proxies refuse it.
bool has_blank(string_view s)
{
    for (char c : s)
        if (is_blank(c))
            return true;
    return false;
}

bool parse_connect_target(string_view target, http_request_info *info)
{
    authority a;
    if (has_blank(target) || !split_authority(target, a))
        return false;
    if (!bounded_number(a.port, port_max, info->port))
        return false;
    info->protocol = PROTO_HTTPS;
    url_writer w{info};
    if (!w.put_host(a.host, info->site))
        return false;
    if (info->port) {
        char port[8];
        std::snprintf(port, sizeof port, ":%d", info->port);
        w.put(port);
    }
    w.finish();
    info->url_key = info->site;
    return true;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_';
}

// Length of the scheme at the front of a target that is absolute: a letter, then letters,
// digits, "+", "-", "." (RFC 3986) or "_" (squid's cache_object), followed by "://".  0
// for any other target, one that begins with "/" among them.
size_t scheme_length(string_view target)
{
    if (target.empty() || !is_letter(target[0]))
        return 0;
    size_t n = 1;
    while (n < target.size() && is_scheme_char(target[n]))
        ++n;
    return target.substr(n, 3) == "://" ? n : 0;
}

// The protocol of a scheme, compared ignoring case; 0 for a scheme not in the table.
int http_protocol_index(string_view scheme)
{
    for (const auto &s : schemes)
        if (equal_ignoring_case(scheme, s.name))
            return s.protocol;
    return PROTO_NONE;
}

// Copies the path and query: decodes harmless percent codes, keeps the others,
// encodes raw blanks, control and 8-bit bytes; the URL is cut when the buffer is full.
void copy_path(string_view s, url_writer &w, http_request_info *info)
{
    const int mode = convert_percent_codes;
    for (size_t i = 0; i < s.size() && !w.full; ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '?' && !info->query) {
            w.put(c);
            if (!w.full)
                info->query = info->request_url + w.len;
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            const unsigned v = unsigned(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            if (stays_encoded(v))
                w.put_code(s[i + 1], s[i + 2], mode);
            else
                w.put(char(v));
            i += 2;
        } else if (u <= 0x20 || u >= 0x7f) {  // control bytes, the blank, DEL and 8-bit bytes
            w.put_byte_code(u, mode);
        } else {
            w.put(c);
        }
    }
}

// The absolute form, or the origin form on the Host value `host`.  False when the URL
// would not fit the record whole: no key is taken from a cut URL.
bool parse_request_url(string_view target, string_view host, http_request_info *info)
{
    url_writer w{info};
    const size_t scheme_len = scheme_length(target);
    string_view path;
    if (scheme_len) {
        // Absolute, whatever the scheme: the site is the target's own authority.
        info->protocol = http_protocol_index(target.substr(0, scheme_len));
        w.put_lower(target.substr(0, scheme_len));
        w.put("://");
        info->url_key = info->request_url + w.len;
        const string_view rest = target.substr(scheme_len + 3);
        const size_t end = authority_end(rest);
        const string_view written = rest.substr(0, end);
        authority a;
        if (has_blank(written) || !split_authority(written, a))
            return false;
        if (!bounded_number(a.port, port_max, info->port))
            return false;
        if (!w.put_host(a.host, info->site))
            return false;
        if (a.has_port) {
            w.put(':');
            w.put(a.port);
        }
        path = end == string_view::npos ? string_view() : rest.substr(end);
    } else {
        // Origin form: the URL is built from the Host header.
        authority a;
        if (!split_authority(host, a))
            a = authority{host, {}, false};
        int port = 0;
        const bool port_ok = a.has_port && !a.port.empty() && bounded_number(a.port, port_max, port);
        info->port = port_ok ? port : 0;
        info->protocol = PROTO_HTTP;
        info->url_from_host = 1;
        w.put("http://");
        info->url_key = info->request_url + w.len;
        if (!w.put_host(a.host, info->site))
            return false;
        if (port_ok) {
            w.put(':');
            w.put(a.port);
        }
        path = target;
    }
    copy_path(path, w, info);
    if (w.full)
        return false;
    w.finish();
    return true;
}

// The line after the reset: method, target and version; `host` is the Host value.
bool read_request_line(string_view line, string_view host, http_request_info *info)
{
    size_t pos = 0;
    while (pos < line.size() && is_line_space(line[pos]))
        ++pos;
    pos = http_method_index(line, pos, info);
    while (pos < line.size() && is_blank(line[pos]))
        ++pos;
    int major = 0, minor = 0;
    const size_t version = version_start(line, pos, major, minor);
    if (version == string_view::npos)
        return false;
    const string_view target = trim_end(line.substr(pos, version - pos));
    const bool ok =
        info->method == HTTP_CONNECT ? parse_connect_target(target, info) : parse_request_url(target, host, info);
    if (!ok)
        return false;
    info->http_major = major;
    info->http_minor = minor;
    return true;
}

}  // namespace

extern "C" {

int parse_request_line(const char *line_data, size_t len, const char *host, struct http_request_info *info)
{
    reset(info);
    const string_view host_value = read_host_header(host, info);
    if (unreadable_host_value(host_value) || !read_request_line(string_view(line_data, len), host_value, info)) {
        // Nothing of a line that was not read is left to show: its URL may be unended.
        forget_url(info);
        return 0;
    }
    return 1;
}

int parse_http_request_info(ci_request_t *req, struct http_request_info *info)
{
    ci_headers_list_t *headers = ci_http_request_headers(req);
    if (!headers || headers->used < 1 || !headers->headers[0]) {
        reset(info);
        return 0;
    }
    const char *line = headers->headers[0];
    return parse_request_line(line, std::strlen(line), ci_headers_value(headers, "Host"), info);
}

int percent_code_kept(unsigned v) { return v < 0x20 || v > 0x7e || kept_encoded.find(char(v)) != string_view::npos; }

int cfg_convert_percent_codes(const char * /*directive*/, const char **argv, void * /*setdata*/)
{
    if (!argv || !argv[0])
        return 0;
    if (strcasecmp(argv[0], "lowercase") == 0)
        convert_percent_codes = PERCENT_LOWER;
    else if (strcasecmp(argv[0], "uppercase") == 0)
        convert_percent_codes = PERCENT_UPPER;
    else if (strcasecmp(argv[0], "none") == 0)
        convert_percent_codes = PERCENT_AS_WRITTEN;
    else
        return 0;
    return 1;
}

}  // extern "C"
