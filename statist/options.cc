// Command-line options of statist.
#include "options.h"

#include <cstdio>

#include "report.h"

namespace statist {

// Each argument must be '-' followed only by g and x letters, so "-ggx" gives level 1 and a bare
// "-" changes nothing; gx_level is set only when every argument passes.
bool read_options(int argc, char** argv) {
  int level = 0;
  for (int a = 1; a < argc; ++a) {
    const char* arg = argv[a];
    if (*arg++ != '-') return false;
    for (; *arg; ++arg) {
      if (*arg == 'g')
        ++level;
      else if (*arg == 'x')
        --level;
      else
        return false;
    }
  }
  gx_level = level;
  return true;
}

void show_usage() {
  std::fputs("Usage: statist [-gx...] < sample_file\nPress INTR to display current values\n",
             stderr);
}

}  // namespace statist
