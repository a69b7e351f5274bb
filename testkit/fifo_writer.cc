// fifo_writer.cc - the writer thread of a named pipe read once.
#include "fifo_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testkit {

FifoWriter::FifoWriter(const std::string &path, const std::string &text) : path_(path) {
    made_ = mkfifo(path.c_str(), 0600) == 0;
    if (!made_)
        return;
    thread_ = std::thread([this, text] {
        wrote_ = send(text, 3000);  // 30 s for the first reader
        for (int i = 0; i < 500 && !done_; ++i)
            usleep(10 * 1000);
        if (!done_)
            reopened_ = send("\n", 100);
    });
}

// A non-blocking open succeeds only while a reader has the FIFO open (or waits in open).
bool FifoWriter::send(const std::string &text, int tries) const {
    for (int i = 0; i < tries && !(done_ && i > 0); ++i) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            return whole;
        }
        usleep(10 * 1000);
    }
    return false;
}

void FifoWriter::done() {
    done_ = true;
    if (thread_.joinable())
        thread_.join();
}

}  // namespace testkit
