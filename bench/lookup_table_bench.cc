// lookup_table_bench.cc - cost of one key walk per check type over a hash:
// table of 100,000 entries: tries and nanoseconds for a typical miss, a typical
// hit and an adversarial URL at the walk's caps.
#include "lookup_db.h"
#include "lookup_table.h"
#include "unit_env.h"

#include <c_icap/debug.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

extern "C" int init_internal_lookup_tables(void);

namespace {

int tries = 0;
void count_tries(void *, const char *format, ...)
{
    if (strstr(format, "Going to check url") || strstr(format, "Checking  "))
        ++tries;
}

std::unique_ptr<http_request_info> info_for(const std::string &key)
{
    auto info = std::make_unique<http_request_info>();
    snprintf(info->request_url, sizeof info->request_url, "http://%s", key.c_str());
    info->url_length = static_cast<int>(strlen(info->request_url));
    info->url_key = info->request_url + 7;
    char *q = strchr(info->url_key, '?');
    info->query = q ? q + 1 : nullptr;
    snprintf(info->site, sizeof info->site, "%.*s", static_cast<int>(strcspn(info->url_key, "/:?")), info->url_key);
    return info;
}

}  // namespace

int main()
{
    testkit::init_cicap_library();
    init_internal_lookup_tables();
    char dir[] = "/tmp/bench_lookup.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string file = std::string(dir) + "/t.txt";
    {
        std::ofstream t(file);
        for (int i = 0; i < 100000; ++i)
            t << "site" << i << ".example" << (i % 3 ? "/path" + std::to_string(i) : "") << "\n";
        t << "hit.example/news\nhit.example\n";
    }
    std::string host, path;
    for (int i = 0; i < 60; ++i)
        host += "l" + std::to_string(i) + ".";
    for (int i = 0; i < 1500; ++i)
        path += "/s" + std::to_string(i);
    const std::string adversarial = host + "x.example" + path;  // about 9,000 characters
    const struct {
        const char *name;
        std::string key;
    } urls[] = {
        {"typical miss", "www.example.com/news/today/index.html?id=42&lang=en"},
        {"typical hit", "www.hit.example/news/today/index.html?id=42&lang=en"},
        {"adversarial", adversarial},
    };
    std::printf("hash: table of 100,002 entries; nanoseconds per walk (best of 5 runs)\n");
    std::printf("  %-17s %-13s %6s %10s\n", "check", "url", "tries", "ns/walk");
    for (const char *check : {"host", "domain", "url", "full_url", "url_simple_check"}) {
        const std::string spec = "hash:" + file;
        const char *argv[] = {check, check, spec.c_str(), nullptr};
        if (!cfg_lookup_table_db("LookupTableDB", argv, nullptr))
            return 1;
        struct lookup_db *db = lookup_db_find(check);
        for (const auto &u : urls) {
            auto info = info_for(u.key);
            category_match m = {};
            tries = 0;
            CI_DEBUG_LEVEL = 10;
            __log_error = count_tries;
            db->lookup_db(db, info.get(), &m, nullptr);
            CI_DEBUG_LEVEL = 0;
            __log_error = nullptr;
            const int walk_tries = !strcmp(check, "host") || !strcmp(check, "url_simple_check") ? 1 : tries;
            const int n = u.key.size() > 1000 ? 200 : 20000;
            double best = 1e30;
            for (int run = 0; run < 5; ++run) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < n; ++i) {
                    m.matched_categories[0] = '\0';
                    db->lookup_db(db, info.get(), &m, nullptr);
                }
                const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
                best = ns < best ? ns : best;
            }
            std::printf("  %-17s %-13s %6d %10.0f\n", check, u.name, walk_tries, best);
        }
    }
    lookup_db_free_all();
    unlink(file.c_str());
    rmdir(dir);
    return 0;
}
