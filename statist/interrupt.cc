// SIGINT handling: a flag set by the handler, read by the scan.
#include "interrupt.h"

#include "report.h"

namespace statist {

volatile sig_atomic_t report_requested;

namespace {
extern "C" void request_report(int) { report_requested = 1; }

void set_interrupt_action(void (*action)(int)) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // writes of a report and reads go on after it
  sigaction(SIGINT, &sa, nullptr);
}
}  // namespace

void catch_interrupts() { set_interrupt_action(request_report); }

void ignore_interrupts() { set_interrupt_action(SIG_IGN); }

void show_requested_report() {
  // Cleared first: a SIGINT during this report asks for the next one.
  report_requested = 0;
  show_statistics();
}

}  // namespace statist
