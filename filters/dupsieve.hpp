// dupsieve's loop, for the program and for tests that drive it in-process.
#pragma once

#include "textio/reader.hpp"
#include "textio/writer.hpp"

// Filters all of `in` to `out`, reporting skipped lines on standard error.
// Returns the exit status: 0, or 1 when a line was skipped or a read or
// write failed.
int dupsieve(textio::Reader& in, textio::Writer& out);
