// startup_bench.cc - how long a real c-icap takes, with a big file: or hash: table, from its
// start to the first request the table blocks, and from a reconfigure (the file replaced,
// one new key) to the first request the new key blocks; and the resident memory of the main
// process and of the child then.  The peer is the same lines as a hash: table, in the same
// run: the figure is the ratio file:/hash:.
//
// usage: bench_startup [-p PLUGIN] [-l 1|5] [-t hash,file] [-r ROUNDS] LINES...
//   -p  the plug-in to load (default: this build's); an old build's, to compare
//   -l  LookupTableDB lines over the file: 1 (url) or 5 (host, domain, url, full_url,
//       url_simple_check)
//   -t  the table types, in the order they run each round
//   -r  rounds; the medians are printed (default 3)
#include "icap_server.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Resident memory of a process, in MiB (VmRSS).
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// A child of pid (c-icap runs one), or -1.
pid_t child_of(pid_t pid) {
    DIR *proc = opendir("/proc");
    if (!proc)
        return -1;
    pid_t found = -1;
    while (const dirent *e = readdir(proc)) {
        const pid_t p = std::atoi(e->d_name);
        if (p <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string text;
        std::getline(stat, text);
        const size_t paren = text.rfind(')');
        int ppid = 0;
        char state = 0;
        if (paren != std::string::npos && std::sscanf(text.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == pid)
            found = p;
    }
    closedir(proc);
    return found;
}

// A table file of `lines` keys; the last one is `last`.
void write_table(const std::string &path, long lines, const std::string &last) {
    const std::string part = path + ".new";
    {
        std::ofstream t(part);
        for (long i = 0; i + 1 < lines; ++i)
            t << "site" << i << ".example/path" << i << "\n";
        t << last << "\n";
    }
    std::rename(part.c_str(), path.c_str());  // as a list is replaced: a new file
}

testkit::Reqmod request(const std::string &host, const std::string &path) {
    testkit::Reqmod q;
    q.http_head = "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: bench/1.0\r\n";
    q.preview = 0;
    q.allow = "204, trailers";
    q.icap_headers = {"X-Client-IP: 127.0.0.1"};
    return q;
}

// Asks on new connections, 10 ms apart, until the server blocks the request; false after
// `limit` seconds.
bool wait_for_block(const testkit::IcapServer &srv, const testkit::Reqmod &q, double limit) {
    const auto t0 = clock_type::now();
    while (seconds_since(t0) < limit) {
        const testkit::IcapReply r = srv.raw(q, 60000);
        if (r.complete && r.http_line() == "HTTP/1.0 403 Forbidden")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct run_result {
    double start = 0, reconfigure = 0, main_mib = 0, child_mib = 0;
};

// One server: start, first block, reconfigure, first block of the new key.
bool one_run(const std::string &plugin, const std::string &type, long lines, int tables, int round, run_result &out) {
    const std::string dir = testkit::make_temp_dir("bench-startup");
    const std::string file = dir + "/list.txt";
    const std::string last = "site" + std::to_string(lines - 1) + ".example/path" + std::to_string(lines - 1);
    write_table(file, lines, last);
    testkit::ServerConfig cfg;
    cfg.access_log = false;
    if (!plugin.empty()) {
        cfg.url_category = false;
        cfg.modules = "Service url_category " + plugin + "\n";
    }
    static const char *const checks[] = {"url", "host", "domain", "full_url", "url_simple_check"};
    std::string names;
    for (int i = 0; i < tables; ++i) {
        cfg.extra +=
            "url_category.LookupTableDB t" + std::to_string(i) + " " + checks[i] + " " + type + ":" + file + "\n";
        names += " t" + std::to_string(i);
    }
    cfg.extra += "url_category.Profile default block" + names + "\n";
    testkit::IcapServer srv(cfg);
    const double limit = 3600;
    auto t0 = clock_type::now();
    bool ok = srv.start(static_cast<int>(limit * 1000)) &&
              wait_for_block(srv, request("www." + last.substr(0, last.find('/')), last.substr(last.find('/')) + "/x"),
                             limit);
    out.start = seconds_since(t0);
    if (ok) {
        const pid_t child = child_of(srv.pid());
        out.main_mib = resident_mib(srv.pid());
        out.child_mib = child > 0 ? resident_mib(child) : 0;
        const std::string fresh = "fresh" + std::to_string(round) + ".example/new";
        write_table(file, lines, fresh);
        t0 = clock_type::now();
        ok = srv.command("reconfigure") &&
             wait_for_block(srv, request("www.fresh" + std::to_string(round) + ".example", "/new"), limit);
        out.reconfigure = seconds_since(t0);
    }
    if (!ok)
        std::fprintf(stderr, "bench_startup: %s %ld lines: %s\n%s", type.c_str(), lines, srv.failure().c_str(),
                     srv.stdout_log().substr(0, 2000).c_str());
    srv.stop();
    testkit::remove_tree(dir);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string plugin;
    int tables = 1, rounds = 3;
    std::vector<std::string> types = {"hash", "file"};
    int opt;
    while ((opt = getopt(argc, argv, "p:l:t:r:")) != -1) {
        if (opt == 'p') {
            plugin = optarg;
        } else if (opt == 'l') {
            tables = std::clamp(std::atoi(optarg), 1, 5);
        } else if (opt == 'r') {
            rounds = std::max(1, std::atoi(optarg));
        } else if (opt == 't') {
            types.clear();
            std::stringstream list(optarg);
            for (std::string t; std::getline(list, t, ',');)
                types.push_back(t);
        } else {
            std::fprintf(stderr, "usage: bench_startup [-p PLUGIN] [-l 1|5] [-t hash,file] [-r ROUNDS] LINES...\n");
            return 2;
        }
    }
    std::printf("plug-in %s; %d LookupTableDB line%s over one file; median of %d rounds\n",
                plugin.empty() ? "of this build" : plugin.c_str(), tables, tables > 1 ? "s" : "", rounds);
    for (int a = optind; a < argc; ++a) {
        const long lines = std::atol(argv[a]);
        std::map<std::string, std::vector<run_result>> runs;
        for (int round = 0; round < rounds; ++round)
            for (const std::string &type : types) {
                run_result r;
                if (!one_run(plugin, type, lines, tables, round, r))
                    return 1;
                runs[type].push_back(r);
            }
        std::map<std::string, run_result> m;
        for (const std::string &type : types) {
            std::vector<double> s, c, main_mib, child_mib;
            for (const run_result &r : runs[type]) {
                s.push_back(r.start);
                c.push_back(r.reconfigure);
                main_mib.push_back(r.main_mib);
                child_mib.push_back(r.child_mib);
            }
            m[type] = {median(s), median(c), median(main_mib), median(child_mib)};
            std::printf("  %ld lines, %s: start to the first block %.2f s, reconfigure to the new key blocked %.2f s;"
                        " resident: main %.0f MiB, child %.0f MiB\n",
                        lines, type.c_str(), m[type].start, m[type].reconfigure, m[type].main_mib, m[type].child_mib);
        }
        if (m.count("file") && m.count("hash") && m["hash"].start > 0 && m["hash"].reconfigure > 0)
            std::printf("  %ld lines, ratio file:/hash: start %.2f, reconfigure %.2f\n", lines,
                        m["file"].start / m["hash"].start, m["file"].reconfigure / m["hash"].reconfigure);
    }
    return 0;
}
