// Opening a named input.
#pragma once

#include <string>

#include <sys/stat.h>

#include "textio/diag.hpp"

namespace textio {

// Opens `path` for reading and fills `st` from it. Returns the descriptor,
// or -1 with `fail` set (and nothing left open) when it cannot be opened or
// read, or is a directory: "is a directory, not a KIND".
int open_input(const std::string& path, const char* kind, struct stat& st, Failure& fail);

}  // namespace textio
