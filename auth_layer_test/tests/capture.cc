// Captured runs: pipes for standard output and error, read until both close, then reaped.
#include "capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

// A run whose pipes are still open after this long is killed with SIGKILL.
constexpr auto kRunLimit = std::chrono::seconds(90);

struct pipes {
  int out[2];
  int err[2];
  pipes() {
    // O_CLOEXEC keeps the pipe ends out of an exec'd program. dup2 gives descriptors 1 and 2
    // without that flag, so only those survive exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
};

// In the child: the pipes become standard output and error.
void attach_child(const pipes &p) {
  signal(SIGPIPE, SIG_DFL);  // an inherited "ignore" would hide a missing MSG_NOSIGNAL
  dup2(p.out[1], 1);
  dup2(p.err[1], 2);
}

run_result collect(pid_t pid, pipes &p) {
  // The parent's write ends are closed first. Otherwise read would never see end of file, since
  // the parent itself would still hold a writer.
  close(p.out[1]);
  close(p.err[1]);
  run_result r;
  pollfd fds[2] = {{p.out[0], POLLIN, 0}, {p.err[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  int open_count = 2;
  while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 200 ms timeout lets the deadline be checked while the child writes nothing.
    if (poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        // End of file or a read error closes that pipe. From then on its negative fd makes poll
        // ignore the entry.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (open_count > 0) kill(pid, SIGKILL);
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // The child is reaped in every case, after the kill if one was sent. exit_code stays -1 for a
  // child ended by a signal.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace

run_result run_program(const std::vector<std::string> &argv) {
  pipes p;
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // Flushing before fork keeps buffered output of the test from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    attach_child(p);
    execvp(args[0], args.data());
    // Reached only when execvp failed. 127 is the shell's code for a command that could not be
    // run.
    _exit(127);
  }
  return collect(pid, p);
}

run_result run_in_child(const std::function<int()> &body) {
  pipes p;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    attach_child(p);
    // 99 is the exit code when body throws.
    int rc = 99;
    try {
      rc = body();
    } catch (const std::exception &e) {  // never let the child return into the test runner
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    std::fflush(nullptr);
    // _exit skips the test runner's atexit handlers and static destructors, and it does not flush
    // stdio, hence the flush just before.
    _exit(rc);
  }
  return collect(pid, p);
}
