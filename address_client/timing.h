// The client's clock for waits and pauses: CLOCK_MONOTONIC, which no clock setting moves.
//
// The schedule of the loop and every time stamp of the state follow the system clock (time()),
// so a clock set back or forward moves what is due. A wait that is under way must not move with
// it: a socket budget measured on the system clock ended at once when the clock stepped forward
// during a reply and stretched when it stepped back. Budgets and pauses therefore count here.
#pragma once

#include <cstdint>

namespace korvalink {

// Seconds on CLOCK_MONOTONIC, with fractions.
double monotonicSeconds();

// Sleeps seconds on CLOCK_MONOTONIC; a signal ends the pause early. Nothing for 0 or less.
void pauseSeconds(int64_t seconds);

}  // namespace korvalink
