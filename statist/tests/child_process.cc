// Child processes for the tests of statist; see child_process.h.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace statist_test {

namespace {

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// A pipe is made only for each stream not given as a descriptor; O_CLOEXEC keeps the pipe ends out
// of the executed program, which keeps only the dup2 copies on 0, 1 and 2.
Child::Child(const std::vector<std::string>& argv, int stdout_fd, int stdin_fd, int stderr_fd) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (stdin_fd < 0 && pipe2(in, O_CLOEXEC) != 0) return;
  if (stderr_fd < 0 && pipe2(err, O_CLOEXEC) != 0) return;
  if (stdout_fd < 0 && pipe2(out, O_CLOEXEC) != 0) return;
  pid = fork();
  if (pid == 0) {
    dup2(stdin_fd >= 0 ? stdin_fd : in[0], 0);
    dup2(stdout_fd >= 0 ? stdout_fd : out[1], 1);
    dup2(stderr_fd >= 0 ? stderr_fd : err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent keeps the read end of the input pipe so input_pending can ask how much the child
  // has not yet read.
  input_reader_ = in[0];
  input_ = in[1];
  // Non-blocking, so write_input can give up at its deadline instead of hanging on a full pipe.
  if (input_ >= 0) fcntl(input_, F_SETFL, O_NONBLOCK);
  if (stderr_fd < 0) {
    // The parent closes its write end, so the read end reaches end of file once the child exits.
    close(err[1]);
    err_ = err[0];
  }
  if (stdout_fd < 0) {
    close(out[1]);
    out_ = out[0];
  }
}

Child::~Child() {
  if (pid > 0 && !reaped_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close_fd(input_);
  close_fd(input_reader_);
  close_fd(out_);
  close_fd(err_);
}

void Child::pump(int wait_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) {
    if (wait_ms > 0) usleep(static_cast<useconds_t>(wait_ms) * 1000);
    return;
  }
  // One read per ready stream per call; a read of 0 or an error closes that stream, and finish
  // stops pumping once both are closed.
  if (poll(fds, n, wait_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    char buf[65536];
    const ssize_t got = read(fds[i].fd, buf, sizeof buf);
    std::string& sink = fds[i].fd == out_ ? out : err;
    if (got > 0)
      sink.append(buf, static_cast<size_t>(got));
    else if (fds[i].fd == out_)
      close_fd(out_);
    else
      close_fd(err_);
  }
}

bool Child::write_input(std::string_view data, int timeout_ms) {
  const long deadline = now_ms() + timeout_ms;
  while (!data.empty() && now_ms() < deadline) {
    const ssize_t put = write(input_, data.data(), data.size());
    if (put > 0)
      data.remove_prefix(static_cast<size_t>(put));
    else if (put < 0 && errno != EAGAIN)
      return false;
    else {
      // On a full pipe it waits at most 1 ms and drains the child's output, which the child may be
      // blocked on while it is not reading its input.
      pollfd w{input_, POLLOUT, 0};
      poll(&w, 1, 1);
      pump(0);
    }
  }
  return data.empty();
}

void Child::close_input() {
  close_fd(input_);
  close_fd(input_reader_);
}

bool Child::wait_until(const std::function<bool()>& cond, int timeout_ms) {
  const long deadline = now_ms() + timeout_ms;
  // cond is tried once more after the deadline, so a state reached during the last pump still
  // counts.
  for (int rounds = 0; rounds < 1000000; ++rounds) {
    if (cond()) return true;
    if (now_ms() >= deadline) break;
    pump(2);
  }
  return cond();
}

namespace {
// The state letter of /proc/PID/stat (R, S, Z, ...), or 0 when unreadable.
char process_state(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  std::ifstream stat(path);
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or ')', so the state is taken two characters
  // after the last ')'.
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() ? line[close_paren + 2]
                                                                           : 0;
}
}  // namespace

bool Child::blocked_in(int nr, int fd) const {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/syscall", pid);
  std::ifstream in(path);
  long call = -1;
  std::string first_arg;
  // /proc/PID/syscall starts with the call number and its first argument in hex; the result is
  // true only when the child sleeps in call nr, and on fd unless fd is negative.
  if (!(in >> call >> first_arg)) return false;
  if (call != nr || (fd >= 0 && std::stol(first_arg, nullptr, 16) != fd)) return false;
  return process_state(pid) == 'S';
}

bool Child::ended() const { return process_state(pid) == 'Z'; }

int Child::input_pending() const {
  int pending = 0;
  // -1 once close_input has closed the read end, or when FIONREAD fails.
  if (input_reader_ < 0 || ioctl(input_reader_, FIONREAD, &pending) != 0) return -1;
  return pending;
}

void Child::signal(int sig) const { kill(pid, sig); }

int Child::finish(int timeout_ms) {
  // Closing the input lets the child see end of file; output is drained until both streams close,
  // then the child is reaped by polling every 2 ms, with -1 if the deadline passes first.
  close_input();
  const long deadline = now_ms() + timeout_ms;
  while ((out_ >= 0 || err_ >= 0) && now_ms() < deadline) pump(10);
  int status = -1;
  while (now_ms() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      reaped_ = true;
      return status;
    }
    usleep(2000);
  }
  return -1;
}

Outputs run(const std::vector<std::string>& argv, std::string_view input) {
  Child child(argv);
  Outputs result;
  child.write_input(input);
  result.status = child.finish();
  result.out = std::move(child.out);
  result.err = std::move(child.err);
  return result;
}

std::string statist_path() { return BUILD_DIR "/bin/statist"; }

std::vector<std::string> reference_command(const std::vector<std::string>& args) {
  std::vector<std::string> cmd{"python3", SOURCE_DIR "/statist/tests/reference.py"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

std::string word_text(size_t size, unsigned seed) {
  static const char* const words[] = {
      "the",      "of",  "and",  "window", "match", "a",    "to",    "in",  "is",    "that",
      "chain",    "for", "it",   "as",     "was",   "with", "be",    "by",  "on",    "not",
      "distance", "he",  "this", "are",    "or",    "his",  "from",  "at",  "which", "but",
      "have",     "an",  "had",  "they",   "you",   "were", "their", "one", "all",   "we",
      "can",      "her", "has",  "there",  "been",  "if",   "more",  "when"};
  std::string text;
  unsigned state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    const unsigned pick = (state >> 8) % (sizeof words / sizeof words[0]);
    // Skewed towards the first words, as in ordinary text.
    text += words[pick * pick % (sizeof words / sizeof words[0])];
    // About one word in 11 ends a sentence with a period and newline; the final resize may cut the
    // last word short.
    text += (state >> 20) % 11 == 0 ? ".\n" : " ";
  }
  text.resize(size);
  return text;
}

}  // namespace statist_test
