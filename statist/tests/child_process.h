// A child process for the tests of statist: its standard input, output and
// error on pipes (or on descriptors the test provides), read while the test
// waits, with every wait bounded by a deadline.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace statist_test {

class Child {
 public:
  // Starts program with args; descriptors >= 0 are used as its standard
  // output, input and error instead of pipes.
  explicit Child(const std::vector<std::string>& argv, int stdout_fd = -1, int stdin_fd = -1,
                 int stderr_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes all of data to the child's input, reading its outputs meanwhile.
  bool write_input(std::string_view data, int timeout_ms = 20000);
  void close_input();
  // Reads the outputs until cond holds or the time is up; cond's last value.
  bool wait_until(const std::function<bool()>& cond, int timeout_ms = 10000);
  // True while the child sleeps in system call nr (on descriptor fd, when
  // fd >= 0 and the call's first argument is a descriptor).
  bool blocked_in(int nr, int fd) const;
  // True once the child has ended (not yet reaped).
  bool ended() const;
  // Bytes not yet read from the child's input pipe.
  int input_pending() const;
  void signal(int sig) const;
  // Closes the input, reads until both outputs end, and reaps the child;
  // its wait status, or -1 when it did not end in time.
  int finish(int timeout_ms = 60000);

  std::string out;
  std::string err;
  pid_t pid = -1;

 private:
  void pump(int wait_ms);
  int input_ = -1;
  int input_reader_ = -1;  // kept to measure what the child has not read
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

struct Outputs {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs program over input and returns what it wrote and its wait status.
Outputs run(const std::vector<std::string>& argv, std::string_view input);

// The installed program and the model of it.
std::string statist_path();
std::vector<std::string> reference_command(const std::vector<std::string>& args);

// Deterministic word text of size bytes (seeded), for inputs of the tests.
std::string word_text(size_t size, unsigned seed);

}  // namespace statist_test
