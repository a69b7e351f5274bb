// Runs a program, or a piece of the test in a forked child, with standard output and standard
// error captured, and reports how it ended. Every run is bounded in time.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct run_result {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
};

run_result run_program(const std::vector<std::string> &argv);
run_result run_in_child(const std::function<int()> &body);
