// Pattern-faithful input conversions.
//
// Each function here does what one directive of a scanf pattern does, read
// in the C locale, so that a program can spell its pattern out as a short
// sequence of calls:
//
//   blank or line end   skip_space()   any run of white space, none included
//   %d                  scan_int()     skips white space, then [+-]digits
//   %*d                 skip_int()     the same, the value discarded
//   %lf                 scan_real()    skips white space, then a decimal real
//   any other char      literal()      exact match, skips no white space
//
// White space is what isspace() gives in the C locale: blank, \t \n \v \f \r.
//
// Where these depart from glibc's sscanf (on purpose, so that no program
// writes a value another cannot read back):
//   - an integer kept (%d) outside the signed 32-bit range is Got::range,
//     not a wrapped or clamped value; one discarded (%*d) may have any
//     number of digits, as in sscanf;
//   - a real whose magnitude overflows a double is Got::range, not inf;
//   - "inf", "nan" and their signed forms are Got::mismatch;
//   - hexadecimal reals are not read: "0x1p3" reads as 0 and stops at 'x'.
// A real that underflows reads as the nearest double, as strtod gives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/numbers.hpp"
#include "textio/reader.hpp"

namespace textio {

enum class Got : std::uint8_t {
  value,     // converted
  end,       // input ended before the conversion's first character
  mismatch,  // the byte at the read position cannot continue the number
  range,     // a well-formed number that does not fit its type
};

// Consumes a run of white space (possibly empty). Returns the line feeds in
// it; skip_space() whether there was one.
inline long long skip_space_lines(Reader& r) {
  long long lines = 0;
  for (int c = r.peek(); is_space(c); c = r.peek()) {
    lines += c == '\n';
    r.skip();
  }
  return lines;
}
inline bool skip_space(Reader& r) { return skip_space_lines(r) != 0; }

// Matches one byte exactly, skipping nothing. On a mismatch nothing is consumed.
inline bool literal(Reader& r, char want) {
  if (r.peek() != static_cast<unsigned char>(want)) return false;
  r.skip();
  return true;
}

// %d: skips white space, reads an optionally signed decimal integer of any
// number of digits (leading zeros included). `out` is set only on Got::value.
Got scan_int(Reader& r, std::int32_t& out);

// %*d: what scan_int() reads, any number of digits, its value discarded:
// Got::value, Got::end or Got::mismatch, never Got::range.
Got skip_int(Reader& r);

// %lf: skips white space, reads [+-](digits[.digits*] | .digits)[(e|E)[+-]digits]
// and rounds it correctly to a double. As in glibc, an 'e' (and sign) with no
// digit behind is consumed and the value stands. `out` is set only on Got::value.
Got scan_real(Reader& r, double& out);

// The words for a Got::range of each kind of number.
inline constexpr const char* kBeyond32Bits = "number does not fit 32 bits";
inline constexpr const char* kOverflowsDouble = "number overflows a double";

// The diagnostic for a conversion that gave Got::mismatch or Got::range:
// "expected WHAT, found 'TOKEN'", or that the number does not fit (`real`
// says which kind of number WHAT is).
std::string misread(Reader& r, Got got, std::string_view what, bool real);

// After a Got::mismatch: whether the failing byte is glued to the number
// read before it ("1.5" where an integer belongs stops that integer short),
// so that the token belongs to the field before. A sign behind the read
// position is the failing field's own.
inline bool glued(const Reader& r) {
  const std::string_view back = r.behind();
  return !back.empty() && (is_digit(back.back()) || back.back() == '.');
}

// The token at the read position for a diagnostic: from the last white space
// behind it to the next one ahead, quoted, or "end of input".
std::string found_here(Reader& r);

}  // namespace textio
