// SIGINT in statist: the handler only sets a flag; the scan prints the
// report in normal context between its steps and in its waits, for input
// and for room on standard error. A SIGINT during a report thus brings
// exactly one more report after it.
#pragma once

#include <csignal>

namespace statist {

extern volatile sig_atomic_t report_requested;

// Installs the flag-setting handler (system calls restart after it).
void catch_interrupts();

// Prints the report when a SIGINT asked for one since the last report.
void show_requested_report();
inline void report_if_requested() {
  if (report_requested) show_requested_report();
}

// Waits until fd is ready for events (poll flags), printing the reports
// asked for before or during the wait. SIGINT is unblocked only inside the
// ppoll(2), so an interrupt that arrives just before the wait cannot be lost
// in it. False when the wait itself failed.
bool wait_for_descriptor(int fd, short events);

}  // namespace statist
