// berkeley_db.cc - Berkeley DB files for tests, whole and damaged.
#include "berkeley_db.h"

#include "icap_server.h"
#include "icap_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace testkit {

// For n = 3 this gives "host1.example\nhost2.example\nhost3.example\n", and for n of 0 or less it
// gives an empty string.
std::string numbered_hosts(int n) {
    std::string keys;
    for (int i = 1; i <= n; ++i)
        keys += "host" + std::to_string(i) + ".example\n";
    return keys;
}

std::string make_berkeley_db(const std::string &db, const std::string &keys, bool btree) {
    write_file(db + ".txt", keys);
    std::vector<std::string> argv = {"c-icap-mkbdb", "-i", db + ".txt", "-o", db};
    if (btree)
        argv.push_back("--btree");
    const ProcessResult r = run_process(argv, 60);
    // A zero exit code gives "" and any other gives the code followed by the tool's stdout and
    // stderr, joined.
    return r.exit_code == 0 ? "" : "c-icap-mkbdb: " + std::to_string(r.exit_code) + " " + r.out + r.err;
}

void damaged_copy(const std::string &from, const std::string &to, int page, PageDamage how) {
    std::string bytes = read_file(from);
    // The page size sits at byte 20 of the first page (the meta page), in the file's order.
    uint32_t page_size = 0;
    std::memcpy(&page_size, bytes.data() + 20, sizeof page_size);
    // The damaged page starts at page times page size; for page 3 with 4096-byte pages that is
    // byte 12288.
    const size_t at = static_cast<size_t>(page) * page_size;
    if (how == PageDamage::cut) {
        bytes.resize(at);
    } else {
        // The fixed seed makes a random page hold the same bytes on every run.
        std::mt19937 random(7);
        // The bound on bytes.size() leaves a page that lies past the end of the file untouched.
        for (size_t i = at; i < at + page_size && i < bytes.size(); ++i)
            bytes[i] = how == PageDamage::zeroed ? '\0' : static_cast<char>(random());
    }
    write_file(to, bytes);
}

bool zero_middle(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_size < 16384)
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string zeros(16384, '\0');
    // The write starts at half the size less 8 KiB, so it is centred; a 40960-byte file gets bytes
    // 12288 to 28671 zeroed. Without O_TRUNC the size and inode stay the same, and a short write
    // counts as failure.
    const bool written = ::pwrite(fd, zeros.data(), zeros.size(), st.st_size / 2 - 8192) == 16384;
    ::close(fd);
    return written;
}

}  // namespace testkit
