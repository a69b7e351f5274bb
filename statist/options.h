// The command line of statist: arguments of the form -[gx]*, each g raising
// the level by one and each x lowering it.
#pragma once

namespace statist {

// Sets gx_level from the arguments; false when one of them is not of that form.
bool read_options(int argc, char** argv);
// Writes the two usage lines on standard error.
void show_usage();

}  // namespace statist
