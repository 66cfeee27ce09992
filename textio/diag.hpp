// Diagnostics: one line each on standard error, in the shape
//   PROGRAM: FILE:LINE: MESSAGE
// written with a single write(2) so lines from several processes sharing a
// terminal do not interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace textio {

// Sets the name that starts every diagnostic line.
void set_program(std::string_view name);

// A program's main: sets the name, runs `body`, and turns running out of
// memory into a diagnostic and exit status 1.
int run_program(std::string_view name, int argc, char** argv, int (*body)(int, char**));

// "PROGRAM: MESSAGE"
void diag(std::string_view message);
// "PROGRAM: WHERE:LINE: MESSAGE"; `line` < 1 leaves it out.
void diag_at(std::string_view where, long long line, std::string_view message);

// `bytes` in single quotes with \t \n \r \\ \' and \xNN escapes, cut to
// `max` bytes of input (then "..." follows the closing quote).
std::string quote(std::string_view bytes, std::size_t max = 40);

// strerror(err) as a string.
std::string error_text(int err);

// A numeric command-line argument: leading white space and a sign accepted,
// reading stops at the first byte that is not a digit, no digit reads as 0.
struct ArgNumber {
  std::int64_t value;  // saturated at the int64 limits
  bool fits;           // within the signed 32-bit range
};
ArgNumber parse_arg(const char* text);

}  // namespace textio
