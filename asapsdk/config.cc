// config.cc - the configuration string and the forced failures it asks for.
//
// The string is one word: "key=value" settings separated by ';'.
//   db=PATH           category table file
//   trace=PATH        trace file for events and misuse
//   fail=K[@N],...    force failures: create, catlist, customlist, count,
//                     getat, load, save; with @N only from the N-th call of
//                     that kind in the process on (calls made before a fork
//                     count in the child too)
//   save_delay=MS     pause between the lines of a cache save
#include "sdk_internal.h"

#include <atomic>
#include <charconv>

namespace asapsdk {

namespace {
constexpr const char *kFailNames[] = {"create", "catlist", "customlist", "count", "getat", "load", "save"};
static_assert(std::size(kFailNames) == static_cast<size_t>(Fail::Kinds));

std::atomic<int> g_calls[static_cast<int>(Fail::Kinds)];

bool parse_int(std::string_view s, int &out) {
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parse_fail_list(std::string_view list, Config &out, std::string &error) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        int from = 1;
        size_t at = item.find('@');
        if (at != std::string_view::npos) {
            if (!parse_int(item.substr(at + 1), from) || from < 1) {
                error = "bad call number in fail item '" + std::string(item) + "'";
                return false;
            }
            item = item.substr(0, at);
        }
        size_t k = 0;
        while (k < std::size(kFailNames) && item != kFailNames[k])
            ++k;
        if (k == std::size(kFailNames)) {
            error = "unknown failure '" + std::string(item) + "'";
            return false;
        }
        out.fail_from[k] = from;
    }
    return true;
}
}  // namespace

const char *fail_name(Fail f) { return kFailNames[static_cast<int>(f)]; }

bool parse_config(std::string_view text, Config &out, std::string &error) {
    out = Config();
    while (!text.empty()) {
        size_t semi = text.find(';');
        std::string_view item = text.substr(0, semi);
        text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
        if (item.empty())
            continue;
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            error = "setting without '=': '" + std::string(item) + "'";
            return false;
        }
        std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "db") {
            out.db = value;
        } else if (key == "trace") {
            out.trace = value;
        } else if (key == "fail") {
            if (!parse_fail_list(value, out, error))
                return false;
        } else if (key == "save_delay") {
            if (!parse_int(value, out.save_delay_ms) || out.save_delay_ms < 0) {
                error = "bad save_delay '" + std::string(value) + "'";
                return false;
            }
        } else {
            error = "unknown setting '" + std::string(key) + "'";
            return false;
        }
    }
    return true;
}

bool forced_failure(const Config &cfg, Fail kind) {
    const int k = static_cast<int>(kind);
    const int call = g_calls[k].fetch_add(1) + 1;
    return cfg.fail_from[k] > 0 && call >= cfg.fail_from[k];
}

}  // namespace asapsdk
