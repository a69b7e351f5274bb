// walk_key.cc - the key text of the url, full_url and url_simple_check walks: the
// URL as the origin server reads it (walk_key.h says what that is and why).
#include "walk_key.h"

#include "text_scan.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

bool is_encoded_slash(const char *p, size_t left)
{
    return left >= 3 && p[0] == '%' && p[1] == '2' && (p[2] == 'f' || p[2] == 'F');
}

// Characters whose codes a path key is also tried with decoded (walk_key.h).
constexpr std::string_view decoded_in_path = "!$&'()*+,;=@[]";

// What the second spelling puts for the code at p ("%" and two digits) of a path
// (in_query false) or a query, or 0 when the code stays.  A byte outside ASCII is decoded
// in both: a table holds it raw ("über"), the parse writes it as a code.
char decoded_code(const char *p, size_t left, bool in_query)
{
    if (left < 3)
        return 0;
    const int hi = hex_value(p[1]), lo = hex_value(p[2]);
    if (hi < 0 || lo < 0)
        return 0;
    const char c = static_cast<char>(hi * 16 + lo);
    if (hi >= 8)
        return c;
    if (in_query)
        return c == '/' ? '/' : c == ' ' ? '+' : 0;
    return decoded_in_path.find(c) != std::string_view::npos ? c : 0;
}

// Whether a path ("/..." up to the query) holds "%2F", a run of "/" or a "." or
// ".." segment, which the key does not keep as written.
bool path_needs_normalising(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '%' && is_encoded_slash(p + i, n - i))
            return true;
        if (p[i] != '/' || i + 1 == n)
            continue;
        if (p[i + 1] == '/')
            return true;
        if (p[i + 1] != '.')
            continue;
        const size_t dots = i + 2 < n && p[i + 2] == '.' ? 2 : 1;
        if (i + 1 + dots == n || p[i + 1 + dots] == '/')
            return true;
    }
    return false;
}

// Appends the path with "%2F" read as "/", runs of "/" taken as one and its dot
// segments removed: "/a//b/./c/../d%2f..%2fe" gives "/a/b/e".
void append_normalised_path(std::string &out, const char *written, size_t written_length)
{
    // "%2F" read as "/" first, in a copy only when the path holds one.
    std::string slashes;
    const char *p = written;
    size_t n = written_length;
    for (size_t i = 0; i < written_length; ++i) {
        if (!is_encoded_slash(written + i, written_length - i))
            continue;
        slashes.reserve(written_length);
        slashes.assign(written, i);
        for (; i < written_length; ++i) {
            if (is_encoded_slash(written + i, written_length - i)) {
                slashes.push_back('/');
                i += 2;
            } else {
                slashes.push_back(written[i]);
            }
        }
        p = slashes.data();
        n = slashes.size();
    }
    const size_t base = out.size();
    bool trailing = false;  // the path ends in "/", "/." or "/.."
    size_t i = 0;
    while (i < n) {
        while (i < n && p[i] == '/')
            ++i;
        const char *slash = static_cast<const char *>(memchr(p + i, '/', n - i));
        const size_t end = slash ? static_cast<size_t>(slash - p) : n;
        const std::string_view segment(p + i, end - i);
        i = end;
        if (segment.empty() || segment == ".") {
            trailing = true;
        } else if (segment == "..") {
            const size_t last = out.rfind('/');
            out.resize(last != std::string::npos && last >= base ? last : base);
            trailing = true;
        } else {
            out.append(1, '/').append(segment);
            trailing = false;
        }
    }
    if (trailing || out.size() == base)
        out.append(1, '/');
}

// The key of the first n characters of the URL key k, whose query starts after qpos (or
// npos): the port left out and the path normalised, in key.copy when either changes it.
void build_key(char *k, size_t n, size_t qpos, walk_key &key)
{
    const size_t host_len = walk_key_host_length(k, n);
    const size_t port = walk_key_port_start(k, host_len);
    const size_t path_end = qpos != std::string::npos ? qpos - 1 : n;
    const bool odd_path = path_needs_normalising(k + host_len, path_end - host_len);
    if (port == std::string::npos && !odd_path) {
        key.text = k;
        key.length = n;
        key.query = qpos;
        return;
    }
    std::string &copy = key.copy;
    copy.clear();
    copy.reserve(n + 1);
    copy.append(k, port != std::string::npos ? port : host_len);
    if (odd_path)
        append_normalised_path(copy, k + host_len, path_end - host_len);
    else
        copy.append(k + host_len, path_end - host_len);
    if (qpos != std::string::npos)
        qpos = copy.size() + 1;
    copy.append(k + path_end, n - path_end);
    key.text = copy.data();
    key.length = copy.size();
    key.query = qpos;
}

// The URL key of the request, its length and its query position (npos when none).
bool url_key_text(const struct http_request_info *info, char *&k, size_t &n, size_t &qpos)
{
    if (!info->url_key)
        return false;
    k = info->url_key;
    n = strlen(k);
    qpos = info->query && info->query > k && info->query <= k + n ? info->query - k : std::string::npos;
    return true;
}

}  // namespace

size_t walk_key_host_length(const char *key, size_t n)
{
    const size_t len = strcspn(key, "/?");
    return len < n ? len : n;
}

size_t walk_key_port_start(const char *host, size_t len)
{
    const void *colon = memrchr(host, ':', len);
    if (!colon)
        return std::string::npos;
    const size_t at = static_cast<const char *>(colon) - host;
    for (size_t i = at + 1; i < len; ++i)
        if (!isdigit(static_cast<unsigned char>(host[i])))
            return std::string::npos;
    return at;
}

bool walk_key_build(struct http_request_info *info, walk_key &key)
{
    char *k;
    size_t n, qpos;
    if (!url_key_text(info, k, n, qpos))
        return false;
    // A fragment ends the URL, and a "?" inside it is no query.
    const void *hash = memchr(k, '#', n);
    if (hash) {
        n = static_cast<const char *>(hash) - k;
        if (qpos != std::string::npos && qpos > n)
            qpos = std::string::npos;
    }
    build_key(k, n, qpos, key);
    key.past_fragment = hash != nullptr;
    return true;
}

bool walk_key_build_past_hash(struct http_request_info *info, walk_key &key)
{
    char *k;
    size_t n, qpos;
    if (!url_key_text(info, k, n, qpos))
        return false;
    // Only a "#" after the host part: in it, it ends the host for every reader.
    const char *hash = static_cast<const char *>(memchr(k, '#', n));
    if (!hash || static_cast<size_t>(hash - k) < walk_key_host_length(k, n))
        return false;
    build_key(k, n, qpos, key);
    return true;
}

bool walk_key_decode(const walk_key &key, walk_key &decoded)
{
    const char *k = key.text;
    const size_t n = key.length;
    // Most keys hold no code at all: one memchr tells.
    if (!memchr(k, '%', n))
        return false;
    // Codes of the host part stay: only the path (up to the "?") and the query are read so.
    const size_t path_end = key.query != std::string::npos ? key.query - 1 : n;
    size_t first = walk_key_host_length(k, n);
    while (first < n && (k[first] != '%' || !decoded_code(k + first, n - first, first > path_end)))
        ++first;
    if (first == n)
        return false;
    std::string &out = decoded.copy;
    out.assign(k, first);
    out.reserve(n);
    decoded.query = key.query != std::string::npos && key.query <= first ? key.query : std::string::npos;
    for (size_t i = first; i < n; ++i) {
        const char c = k[i] == '%' ? decoded_code(k + i, n - i, i > path_end) : 0;
        if (c) {
            out.push_back(c);
            i += 2;
            continue;
        }
        out.push_back(k[i]);
        if (i == path_end && key.query != std::string::npos)
            decoded.query = out.size();
    }
    decoded.text = out.data();
    decoded.length = out.size();
    decoded.shared = first;
    return true;
}
