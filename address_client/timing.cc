// monotonicSeconds and pauseSeconds: the clock that budgets and pauses count on.
#include "timing.h"

#include <ctime>

namespace korvalink {

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void pauseSeconds(int64_t seconds) {
  if (seconds <= 0) return;
  timespec length{};
  length.tv_sec = static_cast<time_t>(seconds);
  // A relative sleep; an interrupting signal (SIGWINCH) returns early and is not resumed.
  clock_nanosleep(CLOCK_MONOTONIC, 0, &length, nullptr);
}

}  // namespace korvalink
