// SIGINT handling: a flag set by the handler, read by the scan.
#include "interrupt.h"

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

}  // namespace statist
