// lookup_table_bench.cc - cost of one key walk per check type over a hash:
// table of 100,000 entries: tries, searches c-icap is asked and nanoseconds for a
// typical miss, a typical hit, a miss whose path the walk must normalise first, one with
// codes that origins decode, one with a raw "#" before dot segments, and an adversarial URL
// at the walk's caps; and what opening a file: and a hash: table of
// 1,000,000 keys costs c-icap and the service (its read, the check of every key and the filter).
#include "key_filter.h"
#include "lookup_db.h"
#include "lookup_table.h"
#include "unit_env.h"

#include <c_icap/debug.h>
#include <c_icap/lookup_table.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" int init_internal_lookup_tables(void);

namespace {

int tries = 0;
int searches = 0;
void *(*cicap_search)(struct ci_lookup_table *, void *, void ***) = nullptr;
void *counted_search(struct ci_lookup_table *table, void *key, void ***values) {
    ++searches;
    return cicap_search(table, key, values);
}

// Resident memory of the process, in bytes.
double resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * sysconf(_SC_PAGESIZE);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
void count_tries(void *, const char *format, ...) {
    if (strstr(format, "Going to check url") || strstr(format, "Checking  "))
        ++tries;
}

std::unique_ptr<http_request_info> info_for(const std::string &key) {
    auto info = std::make_unique<http_request_info>();
    snprintf(info->request_url, sizeof info->request_url, "http://%s", key.c_str());
    info->url_length = static_cast<int>(strlen(info->request_url));
    info->url_key = info->request_url + 7;
    char *q = strchr(info->url_key, '?');
    info->query = q ? q + 1 : nullptr;
    snprintf(info->site, sizeof info->site, "%.*s", static_cast<int>(strcspn(info->url_key, "/:?")), info->url_key);
    return info;
}

struct bench_url {
    const char *name;
    std::string key;
};

// Tries and the best time of one walk per check type and URL over the table of `spec`;
// `slower` divides the number of walks timed.
bool walks(const char *title, const std::string &spec, const std::vector<bench_url> &urls, int slower) {
    std::printf("%s; nanoseconds per walk (best of 5 runs)\n", title);
    std::printf("  %-17s %-13s %6s %6s %10s\n", "check", "url", "tries", "asked", "ns/walk");
    for (const char *check : {"host", "domain", "url", "full_url", "url_simple_check"}) {
        const char *argv[] = {check, check, spec.c_str(), nullptr};
        if (!cfg_lookup_table_db("LookupTableDB", argv, nullptr))
            return false;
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
            // The searches c-icap is asked at level 0 (exact tables; the service's regex:
            // tables are not c-icap's).
            int asked = -1;
            if (db->db_open == lookup_table_db_open) {
                auto *table = static_cast<struct ci_lookup_table *>(db->table);
                cicap_search = table->search;
                table->search = counted_search;
                searches = 0;
                db->lookup_db(db, info.get(), &m, nullptr);
                table->search = cicap_search;
                asked = searches;
            }
            const int n = (u.key.size() > 1000 ? 200 : 20000) / slower;
            double best = 1e30;
            for (int run = 0; run < 5; ++run) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < n; ++i) {
                    m.matched_categories[0] = '\0';
                    db->lookup_db(db, info.get(), &m, nullptr);
                }
                const double ns =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
                best = ns < best ? ns : best;
            }
            if (asked >= 0)
                std::printf("  %-17s %-13s %6d %6d %10.0f\n", check, u.name, walk_tries, asked, best);
            else
                std::printf("  %-17s %-13s %6d %6s %10.0f\n", check, u.name, walk_tries, "-", best);
        }
    }
    lookup_db_free_all();
    return true;
}

// What opening a table of the file costs c-icap and what the service adds to it (its read of
// the file, the check that c-icap holds every key, the filter).
bool open_cost(const char *type, const std::string &file) {
    const std::string spec = std::string(type) + ":" + file;
    double before = resident_bytes();
    auto t0 = std::chrono::steady_clock::now();
    struct ci_lookup_table *theirs = ci_lookup_table_create(spec.c_str());
    const table_file_stamp stamp = table_file_stamp_take(theirs);
    if (!theirs || !ci_lookup_table_open(theirs))
        return false;
    const double cicap_seconds = seconds_since(t0);
    const double cicap_bytes = resident_bytes() - before;
    before = resident_bytes();
    t0 = std::chrono::steady_clock::now();
    size_t longest = 0;
    struct key_filter *filter = key_filter_build(theirs, &stamp, &longest);
    const double own_seconds = seconds_since(t0);
    const double own_bytes = resident_bytes() - before;
    if (!filter)
        return false;
    // A search that the filter lets through and c-icap does not hold (best of five).
    double miss = 1e30;
    for (int i = 0; i < 5; ++i) {
        t0 = std::chrono::steady_clock::now();
        char **vals = nullptr;
        ci_lookup_table_search(theirs, "absent.example/path", &vals);
        miss = std::min(miss, seconds_since(t0));
    }
    const double mib = 1024 * 1024;
    std::printf("%s: table of 1,000,000 keys: c-icap's open %.2f s (+%.0f MiB resident); the service's read,"
                " check of every key and filter %.2f s (+%.1f MiB resident); the filter %.1f MiB (%zu keys and"
                " host parts); c-icap's search of a key it lacks %.4f ms\n",
                type, cicap_seconds, cicap_bytes / mib, own_seconds, own_bytes / mib, key_filter_bytes(filter) / mib,
                key_filter_entries(filter), miss * 1e3);
    std::fflush(stdout);
    key_filter_free(filter);
    ci_lookup_table_destroy(theirs);
    return true;
}

}  // namespace

int main() {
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
    const std::vector<bench_url> urls = {
        {"typical miss", "www.example.com/news/today/index.html?id=42&lang=en"},
        {"typical hit", "www.hit.example/news/today/index.html?id=42&lang=en"},
        {"dot segments", "www.example.com/news//today/./x/../index.html?id=42&lang=en"},
        {"decoded codes", "www.example.com/news/a%2cb/today%28x%29/index.html?id=42&u=%2fx"},
        {"raw # and dots", "www.example.com/news/today#/../index.html?id=42&lang=en"},
        {"adversarial", adversarial},
    };
    const std::string hash_spec = "hash:" + file;
    if (!walks("hash: table of 100,002 entries", hash_spec, urls, 1))
        return 1;
    // The service's own regex: table: every expression is asked for every key.
    const std::string rx = std::string(dir) + "/rx.txt";
    {
        std::ofstream t(rx);
        for (int i = 0; i < 18; ++i)
            t << "/^(www\\.)?site" << i << "\\.example\\//i: c" << i << "\n";
        t << "/^([a-z0-9-]+\\.)*tracker\\.example\\//i: tracking\n";
        t << "/\\.(exe|scr|zip)$/i: download\n";
    }
    if (!walks("regex: table of 20 expressions", "regex:" + rx, urls, 40))
        return 1;
    // The peer: c-icap's own regex: table (PCRE 8 on the worker's stack), one search of
    // the typical key, against the service's url_simple_check of the same key.
    {
        struct ci_lookup_table *theirs = ci_lookup_table_create(("regex:" + rx).c_str());
        if (!theirs || !ci_lookup_table_open(theirs))
            return 1;
        const char *argv[] = {"own", "url_simple_check", nullptr, nullptr};
        const std::string spec = "regex:" + rx;
        argv[2] = spec.c_str();
        if (!cfg_lookup_table_db("LookupTableDB", argv, nullptr))
            return 1;
        struct lookup_db *ours = lookup_db_find("own");
        auto info = info_for(urls[0].key);
        category_match m = {};
        const int n = 20000;
        double best_theirs = 1e30, best_ours = 1e30;
        for (int run = 0; run < 5; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i) {
                char **vals = nullptr;
                ci_lookup_table_search(theirs, info->url_key, &vals);
                if (vals)
                    ci_lookup_table_release_result(theirs, reinterpret_cast<void **>(vals));
            }
            best_theirs =
                std::min(best_theirs,
                         std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n);
            t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i) {
                m.matched_categories[0] = '\0';
                ours->lookup_db(ours, info.get(), &m, nullptr);
            }
            best_ours = std::min(
                best_ours, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n);
        }
        std::printf("typical miss, one search of 20 expressions: c-icap's regex: %.0f ns, the service's %.0f ns"
                    " (ratio %.2f)\n",
                    best_theirs, best_ours, best_ours / best_theirs);
        ci_lookup_table_destroy(theirs);
        lookup_db_free_all();
    }
    unlink(rx.c_str());
    lookup_db_free_all();
    // Opening a file: and a hash: table of 1,000,000 keys: c-icap's open, then what the
    // service adds (its read of the file, the check that c-icap holds every key, the filter).
    {
        std::ofstream t(file);
        for (int i = 0; i < 1000000; ++i)
            t << "site" << i << ".example/path" << i << "\n";
    }
    for (const char *type : {"file", "hash"}) {
        // Each in a process of its own, so that neither reuses memory the other freed.
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0)
            _exit(open_cost(type, file) ? 0 : 1);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    unlink(file.c_str());
    rmdir(dir);
    return 0;
}
