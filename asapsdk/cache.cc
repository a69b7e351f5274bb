// cache.cc - the cache file's format.
//
//   asapsdk-cache 1 PID COUNT
//   PID KEY STANDARD-IDS CUSTOM-IDS      (ids comma-separated, "-" for none)
//   PID end CHECKSUM                     (FNV-1a 64 of every byte before it)
//
// Every line carries the pid of the process that wrote the file, so a file
// that two writers mixed is seen even when their entries are alike; the
// count and the checksum catch a cut or damaged file.
#include "sdk_internal.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace asapsdk {

namespace {

// FNV-1a 64: it starts from the offset basis and, for each byte, xors the byte in and then
// multiplies by the FNV prime.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : s) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    return h;
}

// Writes ids comma-separated, for example {3, 17} as "3,17". An empty set becomes "-" because an
// empty word would fail parse_ids.
std::string ids_text(const std::vector<uint16_t> &ids) {
    if (ids.empty())
        return "-";
    std::string out;
    for (uint16_t id : ids) {
        if (!out.empty())
            out += ',';
        out += std::to_string(id);
    }
    return out;
}

// Accepts "-" as the empty set. Otherwise every item must be non-empty and all digits, and must
// fit in 16 bits. So "70000", "1,,2", a trailing comma and any sign all fail.
bool parse_ids(std::string_view s, std::vector<uint16_t> &out) {
    out.clear();
    if (s == "-")
        return true;
    while (true) {
        size_t comma = s.find(',');
        std::string_view item = s.substr(0, comma);
        uint16_t id;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
        if (item.empty() || ec != std::errc() || end != item.data() + item.size())
            return false;
        out.push_back(id);
        if (comma == std::string_view::npos)
            return true;
        s = s.substr(comma + 1);
    }
}

// Splits on every single space, so "a  b" gives "a", "", "b" and a trailing space gives an empty
// last word. The exact word counts checked later reject both.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        size_t sp = line.find(' ');
        out.push_back(line.substr(0, sp));
        if (sp == std::string_view::npos)
            break;
        line = line.substr(sp + 1);
    }
    return out;
}

}  // namespace

// The checksum covers the header and entry lines joined exactly as they will be written, so the
// caller must write all the lines in order.
std::vector<std::string> encode_cache(const CacheMap &cache, long pid) {
    std::vector<std::string> lines;
    lines.push_back("asapsdk-cache 1 " + std::to_string(pid) + " " + std::to_string(cache.size()) + "\n");
    for (const auto &[key, ids] : cache)
        lines.push_back(std::to_string(pid) + " " + key + " " + ids_text(ids.standard) + " " + ids_text(ids.custom) +
                        "\n");
    std::string body;
    for (const std::string &l : lines)
        body += l;
    char sum[32];
    // Sixteen zero-padded hex digits give decode_cache a fixed text to compare against.
    snprintf(sum, sizeof sum, "%016" PRIx64, fnv1a(body));
    lines.push_back(std::to_string(pid) + " end " + sum + "\n");
    return lines;
}

// out is cleared first, so every failure leaves it empty. The checks run in this order: final
// newline, header, end line carrying the header's pid, checksum, count, and then each entry.
bool decode_cache(std::string_view text, CacheMap &out, std::string &error) {
    out.clear();
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Text that stops without a final '\n' is rejected, which catches a file cut off in
        // mid-line.
        if (nl == std::string_view::npos) {
            error = "last line not ended";
            return false;
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // Even an empty cache needs its header and end lines.
    if (lines.size() < 2) {
        error = "too short";
        return false;
    }
    auto head = words(lines.front());
    size_t count = 0;
    if (head.size() != 4 || head[0] != "asapsdk-cache" || head[1] != "1" ||
        std::from_chars(head[3].data(), head[3].data() + head[3].size(), count).ec != std::errc()) {
        error = "not a cache file";
        return false;
    }
    // The writer's pid is kept as text and every line must repeat it exactly, so lines from two
    // writers do not pass.
    const std::string_view pid = head[2];
    auto tail = words(lines.back());
    if (tail.size() != 3 || tail[0] != pid || tail[1] != "end") {
        error = "no end line of its writer";
        return false;
    }
    // The body is everything before the last line and its '\n'. A 100-byte text whose last line is
    // 25 characters long has a 74-byte body.
    const size_t body_len = text.size() - lines.back().size() - 1;
    char sum[32];
    snprintf(sum, sizeof sum, "%016" PRIx64, fnv1a(text.substr(0, body_len)));
    if (tail[2] != sum) {
        error = "checksum mismatch";
        return false;
    }
    if (lines.size() - 2 != count) {
        error = "entry count mismatch";
        return false;
    }
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        auto w = words(lines[i]);
        Ids ids;
        // Every entry needs the pid, a non-empty key and two id sets that parse, with exactly four
        // words.
        if (w.size() != 4 || w[0] != pid || w[1].empty() || !parse_ids(w[2], ids.standard) ||
            !parse_ids(w[3], ids.custom)) {
            error = "bad entry on line " + std::to_string(i + 1);
            out.clear();
            return false;
        }
        // For a key that appears twice, the later line's ids replace the earlier ones.
        out[std::string(w[1])] = std::move(ids);
    }
    return true;
}

}  // namespace asapsdk
