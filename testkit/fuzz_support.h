/*
 * fuzz_support.h - small pieces that the libFuzzer targets share.
 *
 * Readers that open a path get the input as an in-memory file; inputs that carry several
 * texts are split at a separator byte; what a call prints is captured.  Nothing here needs
 * c-icap.
 */
#ifndef TESTKIT_FUZZ_SUPPORT_H
#define TESTKIT_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The bytes as a file that a reader opens by its path, for one input.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0)
            std::abort();
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    const std::string &path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

inline std::string_view bytes(const uint8_t *data, size_t size) {
    return std::string_view(reinterpret_cast<const char *>(data), size);
}

// The pieces of the text between separators (at most `most`; the last keeps the rest).
inline std::vector<std::string> split(std::string_view text, char separator, size_t most = SIZE_MAX) {
    std::vector<std::string> out;
    while (out.size() + 1 < most) {
        const size_t at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        out.emplace_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    out.emplace_back(text);
    return out;
}

struct Output {
    std::string out, err;
};

// What the call writes to stdout and stderr: the streams are swapped, not the descriptors, so a
// sanitizer's report still reaches the fuzzer's standard error.
template <typename Call>
Output capture_output(Call &&call) {
    char *out = nullptr, *err = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *const saved_out = stdout, *const saved_err = stderr;
    stdout = open_memstream(&out, &out_size);
    stderr = open_memstream(&err, &err_size);
    call();
    std::fclose(stdout);
    std::fclose(stderr);
    stdout = saved_out;
    stderr = saved_err;
    Output o{std::string(out, out_size), std::string(err, err_size)};
    std::free(out);
    std::free(err);
    return o;
}

}  // namespace fuzz

#endif
