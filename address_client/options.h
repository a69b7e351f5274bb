// The command line: help and version texts, the three passes over the arguments, validation.
#pragma once

namespace korvalink {

// Reads the arguments into the settings and wipes the password from argv. Returns only when
// the settings are valid; otherwise prints the help text, the version output or a refusal and
// ends the process with status 0.
void parseOptions(int argc, char** argv);

}  // namespace korvalink
