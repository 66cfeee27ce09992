// refgate's loop, for the program and for tests that drive it in-process.
#pragma once

#include <cstdint>

#include "textio/reader.hpp"
#include "textio/writer.hpp"

// Filters all of `in` to `out` with threshold `x`, reporting skipped lines
// on standard error. Returns the exit status: 0, or 1 when a line was
// skipped or a read or write failed.
int refgate(std::int32_t x, textio::Reader& in, textio::Writer& out);
