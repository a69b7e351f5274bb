// SIGINT handling: a flag set by the handler, read by the scan, and the
// waits in which it is read.
#include "interrupt.h"

#include <poll.h>

#include <cerrno>

#include "report.h"

namespace statist {

volatile sig_atomic_t report_requested;

namespace {
extern "C" void request_report(int) { report_requested = 1; }
}  // namespace

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = request_report;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a report's writes go on after the handler
  sigaction(SIGINT, &sa, nullptr);
}

void show_requested_report() {
  // Cleared first: a SIGINT during this report asks for the next one.
  report_requested = 0;
  show_statistics();
}

bool wait_for_descriptor(int fd, short events) {
  sigset_t interrupt;
  sigset_t outside;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &outside);
  sigset_t waiting = outside;
  sigdelset(&waiting, SIGINT);

  bool ready = false;
  for (;;) {
    report_if_requested();
    pollfd p{fd, events, 0};
    if (ppoll(&p, 1, nullptr, &waiting) >= 0) {
      ready = true;
      break;
    }
    if (errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &outside, nullptr);
  return ready;
}

}  // namespace statist
