// statist: scans standard input for LZ77 matches and reports match and
// distance-code statistics; SIGINT shows the report so far.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "input.h"
#include "interrupt.h"
#include "options.h"
#include "report.h"
#include "scanner.h"

namespace {
// A static buffer, so that standard output allocates nothing.
char stdout_buffer[BUFSIZ];
}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, stdout_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF,
               sizeof stdout_buffer);
  if (!statist::read_options(argc, argv)) {
    statist::show_usage();
    return 0;
  }
  statist::catch_interrupts();
  statist::scan_input();
  // SIGINT from here on only sets the flag, which nothing reads any more.
  statist::show_statistics();
  // A read error is no end of the input: what was counted is reported, then
  // the error, and the status tells it apart from a whole scan.  A report
  // that standard output did not take whole is lost: that is said too.
  int status = 0;
  if (const int error = statist::input_error()) {
    std::fprintf(stderr, "statist: cannot read the input: %s\n", std::strerror(error));
    status = 1;
  }
  if (const int error = statist::output_error()) {
    std::fprintf(stderr, "statist: cannot write the report: %s\n", std::strerror(error));
    status = 1;
  }
  return status;
}
