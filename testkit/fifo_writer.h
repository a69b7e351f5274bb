/*
 * fifo_writer.h - a named pipe that gives one text to the first reader that opens it.
 *
 * For a table file that can be read only once, as c-icap reads it: the writer thread
 * waits (bounded) for a reader, writes the text and closes.  A reader that opens the
 * FIFO again would wait for ever for a writer; so once done() has not been called for
 * a while, the thread gives any such reader a text too, so that it goes on and the test
 * ends, and reopened() tells that it came.
 *
 *     testkit::FifoWriter fifo(dir + "/t.txt", "evil.example\n");
 *     ... the code under test opens and reads dir + "/t.txt" ...
 *     fifo.done();   // joins the thread
 *     EXPECT_TRUE(fifo.wrote()); EXPECT_FALSE(fifo.reopened());
 */
#ifndef TESTKIT_FIFO_WRITER_H
#define TESTKIT_FIFO_WRITER_H

#include <atomic>
#include <string>
#include <thread>

namespace testkit {

class FifoWriter {
public:
    FifoWriter(const std::string &path, const std::string &text);
    ~FifoWriter() { done(); }
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

    bool made() const { return made_; }
    // Ends the waiting for a reader (the first one too) and joins the thread.
    void done();
    bool wrote() const { return wrote_; }
    bool reopened() const { return reopened_; }

private:
    bool send(const std::string &text, int tries) const;

    std::string path_;
    bool made_ = false;
    std::atomic<bool> done_{false}, wrote_{false}, reopened_{false};
    std::thread thread_;
};

}  // namespace testkit

#endif
