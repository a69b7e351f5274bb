// The start-up sequence and the one-second scheduler loop.
#pragma once

namespace korvalink {

// Runs the start-up sequence and then the loop; leaves only through the process's exits.
[[noreturn]] void run(int argc, char** argv);

}  // namespace korvalink
