// fuzz_request_parse.cc - libFuzzer target for the request line parse and the key text
// the URL walks take from it.
// Input: a request line, then optionally "\n" and a Host value; the first byte picks
// the percent-code setting.  Checks what every caller relies on: the texts end inside
// their fields, the URL length is the text's length, the positions point into the record,
// a line not read leaves no URL, a site is never longer than a DNS name; and the walks'
// keys (the URL's, and with a raw "#" after the host the one that reads it as a path byte,
// with the same host part) and their decoded spellings keep their query after a "?" and
// share exactly their common beginning.
#include "request_parse.h"
#include "walk_key.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto info = std::make_unique<http_request_info>();
    if (size == 0)
        return 0;
    convert_percent_codes = data[0] % 3;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nl = input.find('\n');
    const std::string line = input.substr(0, nl);
    const std::string host = nl == std::string::npos ? std::string() : input.substr(nl + 1);
    const bool with_host = nl != std::string::npos;

    const int rc = parse_request_line(line.data(), line.size(), with_host ? host.c_str() : nullptr, info.get());
    const size_t url_len = strnlen(info->request_url, sizeof info->request_url);
    if (url_len >= sizeof info->request_url)
        abort();
    if (strnlen(info->site, sizeof info->site) > HTTP_HOST_MAX)
        abort();
    if (strnlen(info->host_header, sizeof info->host_header) > HTTP_HOST_MAX)
        abort();
    if (rc != 1) {
        if (info->url_key || info->query || url_len != 0 || info->site[0])
            abort();
        return 0;
    }
    if (size_t(info->url_length) != url_len)
        abort();
    const char *begin = info->request_url, *end = info->request_url + url_len;
    const bool key_in_url = info->url_key >= begin && info->url_key <= end;
    if (!key_in_url && info->url_key != info->site)
        abort();
    if (info->query && (info->query < begin || info->query > end || info->query[-1] != '?'))
        abort();
    if (info->port < 0 || info->port > 65535)
        abort();
    for (const char *p = info->site; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            abort();
    // A site that is no IPv6 literal and holds no code is a DNS name: at most 253
    // characters, in labels of at most 63.
    if (info->site[0] != '[' && !strchr(info->site, '%')) {
        if (strlen(info->site) > 253)
            abort();
        for (const char *label = info->site; *label;) {
            const size_t n = strcspn(label, ".");
            if (n > 63)
                abort();
            label += n + (label[n] == '.');
        }
    }

    const auto query_after_mark = [](const walk_key &k) {
        return k.query == std::string::npos || (k.query >= 1 && k.query <= k.length && k.text[k.query - 1] == '?');
    };
    const auto check_spellings = [&](const walk_key &key) {
        walk_key decoded;
        if (!query_after_mark(key))
            abort();
        if (!walk_key_decode(key, decoded))
            return;
        if (!query_after_mark(decoded) || (decoded.query == std::string::npos) != (key.query == std::string::npos))
            abort();
        if (decoded.length >= key.length || decoded.shared >= decoded.length || decoded.text[decoded.length] != '\0')
            abort();
        if (memcmp(decoded.text, key.text, decoded.shared) != 0 || key.text[decoded.shared] != '%' ||
            decoded.text[decoded.shared] == '%')
            abort();
    };
    walk_key key, past_hash;
    if (!walk_key_build(info.get(), key))
        return 0;
    check_spellings(key);
    const char *hash = strchr(info->url_key, '#');
    const bool hash_in_path = hash && size_t(hash - info->url_key) >= strcspn(info->url_key, "/?");
    if (walk_key_build_past_hash(info.get(), past_hash) != hash_in_path)
        abort();
    if (hash_in_path) {
        // The walks take a later spelling's keys for tried by the host part they share.
        const size_t host = walk_key_host_length(key.text, key.length);
        if (walk_key_host_length(past_hash.text, past_hash.length) != host ||
            memcmp(past_hash.text, key.text, host) != 0)
            abort();
        check_spellings(past_hash);
    }
    if (key.past_fragment != (hash != nullptr) || memchr(key.text, '#', key.length))
        abort();
    return 0;
}
