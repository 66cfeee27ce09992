// callsplit's whole run from its command line, for the program and for
// what drives it in-process (the fuzz target).
#pragma once

namespace callsplit {

// Runs callsplit with `argv` as its command line; returns the exit status.
int run(int argc, char** argv);

}  // namespace callsplit
