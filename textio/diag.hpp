// Diagnostics: one line each on standard error, in the shape
//   PROGRAM: FILE:LINE: MESSAGE
// written with a single write(2) so lines from several processes sharing a
// terminal do not interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace textio {

// The exit statuses of every program.
namespace status {
inline constexpr int ok = 0;        // the whole input read, the whole output written
inline constexpr int bad_data = 1;  // bad input, an input that cannot be read, a write error
inline constexpr int usage = 2;     // wrong usage
}  // namespace status

// Why reading stopped: the file, its line (0 when none applies), and what.
struct Failure {
  std::string file;
  long long line = 0;
  std::string message;
};
// "PROGRAM: FILE:LINE: MESSAGE"
void report(const Failure& f);

// Sets the name that starts every diagnostic line.
void set_program(std::string_view name);

// A program's main: sets the name, runs `body`, and turns running out of
// memory into a diagnostic and status::bad_data, never an abort.
int run_program(std::string_view name, int argc, char** argv, int (*body)(int, char**));
// What the out-of-memory diagnostic adds behind "out of memory", such as
// " after 12,345,678 records of 40 files".
void set_oom_note(std::string (*note)());

// 12345678 as "12,345,678".
std::string grouped(std::uint64_t v);

// "PROGRAM: MESSAGE"
void diag(std::string_view message);
// "PROGRAM: WHERE:LINE: MESSAGE"; `line` < 1 leaves it out.
void diag_at(std::string_view where, long long line, std::string_view message);

// `bytes` in single quotes with \t \n \r \\ \' and \xNN escapes, cut to
// `max` bytes of input; "..." follows the closing quote when they were cut,
// or when `more` says that the text they come from goes on behind them.
std::string quote(std::string_view bytes, std::size_t max = 40, bool more = false);

// strerror(err) as a string.
std::string error_text(int err);

// A numeric command-line argument: leading white space and a sign accepted,
// reading stops at the first byte that is not a digit, no digit reads as 0.
struct ArgNumber {
  std::int64_t value;  // saturated at the int64 limits
  bool fits;           // within the signed 32-bit range
  bool whole = true;   // the reading took the text to its end, with a digit
};
ArgNumber parse_arg(const char* text);

// The command line's two answers, the same in every program:
// Writes `text`, the program's usage line, to standard output; returns status::usage.
int usage(const char* text);
// Reads the numeric argument that diagnostics call `name` by parse_arg()'s
// rule into `out`. Text that is not wholly a number is read all the same,
// with a warning that says how ("threshold 'abc' is no number: read as 0");
// a value beyond 32 bits is reported, and false returned: wrong usage.
bool numeric_arg(const char* name, const char* text, std::int32_t& out);
// numeric_arg() for the sample count `n` of a genotype table, whose rows
// hold 2n allele codes: twice n must fit 32 bits as well.
bool table_count_arg(const char* text, std::int32_t& n);

}  // namespace textio
