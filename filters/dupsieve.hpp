// dupsieve's loop, for the program and for tests that drive it in-process.
#pragma once

#include <cstddef>

#include "textio/crew.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"

// How the work may be shared out among threads.
struct Sides {
  // With two or more threads, stretches of whole lines are read side by side
  // and taken in order; the output is the same as with none.
  textio::Crew* crew = nullptr;
  // The fewest bytes of held lines worth sharing out, and fewer than this
  // held call for a new round of reading.
  std::size_t stretch_bytes = std::size_t{1} << 16;
  // Bytes of a regular file read side by side in a round (0: a reader's block).
  std::size_t round_bytes = 0;
};

// Filters all of `in` to `out`, reporting skipped lines on standard error.
// Returns the exit status: 0, or 1 when a line was skipped or a read or
// write failed. A regular file behind `in` may be read with pread(2), its
// offset left where the reading stopped.
int dupsieve(textio::Reader& in, textio::Writer& out, const Sides& sides = {});
