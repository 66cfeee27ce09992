// Checks of the preconditions that textio's fast paths state, in builds made
// to find faults (Debug, sanitizers, fuzzers: CMakeLists.txt defines
// TEXTIO_CHECKS there), so that a caller who breaks one fails a test where
// it would otherwise read past a buffer or a token's bytes. Release builds
// check nothing and pay nothing.
//
// What is checked: a Writer's reserve() and commit() (sizes), a Reader's
// skip() and advance_to() (within the bytes held), and the bytes that the
// number fast paths load (within a Reader's bytes and their padding, and
// not bytes that the Reader has dropped or moved: a token used after a
// refill). Memory that no Reader holds is not known here; AddressSanitizer
// watches it.
#pragma once

#include <cstddef>

#ifndef TEXTIO_CHECKS
#define TEXTIO_CHECKS 0
#endif

namespace textio {

inline constexpr bool kChecks = TEXTIO_CHECKS != 0;

// Ends the program with "textio: broken precondition: WHAT (FILE:LINE)" on
// standard error.
[[noreturn]] void broken_precondition(const char* what, const char* file, int line);

class Reader;

namespace checks {

// The buffers of the live Readers, each with the Reader that holds it.
void hold(const Reader* reader, const char* begin, std::size_t size);
void release(const char* begin);
// False where [p, p + n) starts in a Reader's buffer and runs past the
// padding behind its held bytes, or starts in a buffer whose bytes the
// Reader has moved away since (a token kept across a refill).
bool readable(const char* p, std::size_t n);

}  // namespace checks
}  // namespace textio

#if TEXTIO_CHECKS
#define TEXTIO_EXPECT(cond, what) \
  (static_cast<bool>(cond) ? static_cast<void>(0) : ::textio::broken_precondition(what, __FILE__, __LINE__))
#else
#define TEXTIO_EXPECT(cond, what) static_cast<void>(0)
#endif
