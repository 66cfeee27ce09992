// Pattern-faithful input conversions.
//
// Each function here does what one directive of a scanf pattern does, read
// in the C locale, so that a program can spell its pattern out as a short
// sequence of calls:
//
//   blank or line end   skip_space()   any run of white space, none included
//   %d  (and %*d)       scan_int()     skips white space, then [+-]digits
//   %lf                 scan_real()    skips white space, then a decimal real
//   any other char      literal()      exact match, skips no white space
//
// White space is what isspace() gives in the C locale: blank, \t \n \v \f \r.
//
// Where these depart from glibc's sscanf (on purpose, so that no program
// writes a value another cannot read back):
//   - an integer outside the signed 32-bit range is Got::range, not a
//     wrapped or clamped value;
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

// Consumes a run of white space (possibly empty). Returns true when the run
// held a line feed.
inline bool skip_space(Reader& r) {
  bool newline = false;
  for (int c = r.peek(); is_space(c); c = r.peek()) {
    newline |= c == '\n';
    r.skip();
  }
  return newline;
}

// Matches one byte exactly, skipping nothing. On a mismatch nothing is consumed.
inline bool literal(Reader& r, char want) {
  if (r.peek() != static_cast<unsigned char>(want)) return false;
  r.skip();
  return true;
}

// %d: skips white space, reads an optionally signed decimal integer of any
// number of digits (leading zeros included). `out` is set only on Got::value.
Got scan_int(Reader& r, std::int32_t& out);

// %lf: skips white space, reads [+-](digits[.digits*] | .digits)[(e|E)[+-]digits]
// and rounds it correctly to a double. As in glibc, an 'e' (and sign) with no
// digit behind is consumed and the value stands. `out` is set only on Got::value.
Got scan_real(Reader& r, double& out);

// Raw-pointer fast paths over the bytes a Reader holds (see
// Reader::cursor()). Each accepts only a common subset of its conversion's
// input and gives exactly the value the full conversion would; on anything
// else it returns false and the caller reads the record the general way.
// They may read up to 8 bytes past the NUL behind the held bytes, which
// the Reader's buffer provides.
namespace quick {

// The eight bytes at p with '0' taken from each, and the length of their
// leading run of digits. After the XOR a digit byte holds 0..9; the add sets
// a byte's top bit when it holds 10 or more (the mask keeps carries inside
// each byte), and the lowest such bit ends the run.
inline int run8(const char* p, std::uint64_t& x) {
  std::memcpy(&x, p, 8);
  x ^= 0x3030303030303030ULL;
  const std::uint64_t other =
      (((x & 0x7f7f7f7f7f7f7f7fULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
  return other == 0 ? 8 : __builtin_ctzll(other) >> 3;
}

// The leading run of up to 8 digits at p, eight bytes at a time: its length,
// and its value in `v`.
inline int digit_run(const char* p, std::uint64_t& v) {
  std::uint64_t x;
  const int n = run8(p, x);
  if (n == 0) return 0;
  // Keep the run's bytes, first digit lowest, as the low digits of an
  // eight-digit number with leading zeros; then combine pairs, quads, all.
  x <<= 8 * (8 - n);
  if (x == 0) {  // all zeros, as in the decimals of "99.000000"
    v = 0;
    return n;
  }
  x = (x * 10) + (x >> 8);
  x = (((x & 0x000000ff000000ffULL) * (100 + (1000000ULL << 32))) +
       (((x >> 16) & 0x000000ff000000ffULL) * (1 + (10000ULL << 32)))) >>
      32;
  v = x;
  return n;
}

// 1 to 9 digits, no sign: always within 32 bits.
inline bool digits(const char*& p, std::int32_t& out) {
  // A lone digit (allele codes, most chromosomes) needs no eight-byte load.
  if (is_digit(p[0]) && !is_digit(p[1])) {
    out = p[0] - '0';
    ++p;
    return true;
  }
  std::uint64_t v;
  int n = digit_run(p, v);
  if (n == 0) return false;
  if (n == 8 && is_digit(p[8])) {
    if (is_digit(p[9])) return false;
    v = v * 10 + static_cast<unsigned>(p[8] - '0');
    n = 9;
  }
  out = static_cast<std::int32_t>(v);
  p += n;
  return true;
}

// digits[.digits] with at most 7 digits before the point and 7 behind it,
// no sign, no exponent.
inline bool real(const char*& p, double& out) {
  static constexpr double kExact[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  static constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  std::uint64_t whole = 0, frac = 0;
  const int n = digit_run(p, whole);
  if (n == 8) return false;
  const char* q = p + n;
  int decimals = 0;
  if (*q == '.') {
    decimals = digit_run(++q, frac);
    if (decimals == 8) return false;
    q += decimals;
  }
  if (n + decimals == 0 || *q == 'e' || *q == 'E') return false;
  // Below 10^14 < 2^53, so the quotient of two exact doubles: correctly
  // rounded. A whole number needs no division.
  if (frac == 0) {
    out = static_cast<double>(whole);
  } else {
    out = static_cast<double>(whole * kTens[decimals] + frac) / kExact[decimals];
  }
  p = q;
  return true;
}

// A run of 1 to 9 digits with no leading zero, the text "%d" writes for
// its value: the run's length, or 0 for anything else.
inline int plain_digits(const char* p) {
  if (is_digit(p[0]) && !is_digit(p[1])) return 1;
  if (p[0] != '0' && is_digit(p[0]) && is_digit(p[1]) && !is_digit(p[2])) return 2;
  std::uint64_t x;
  int n = run8(p, x);
  // Eight digits end before the NUL behind the held bytes, so p + 8 can be loaded.
  if (n == 8) n += run8(p + 8, x);
  return n >= 1 && n <= 9 && (n == 1 || *p != '0') ? n : 0;
}

// Passes what real() accepts, without converting it.
inline bool decimal(const char*& p) {
  const char* q = p;
  while (is_digit(*q)) ++q;
  const char* point = q;
  if (*q == '.') {
    ++q;
    while (is_digit(*q)) ++q;
  }
  const long n = (q - p) - (*point == '.');
  if (n == 0 || point - p > 7 || (*point == '.' && q - point - 1 > 7) || *q == 'e' || *q == 'E') return false;
  p = q;
  return true;
}

// A run of blanks and tabs, at least one.
inline bool blanks(const char*& p) {
  // Mostly a single blank or tab.
  if ((p[0] == ' ' || p[0] == '\t') && p[1] != ' ' && p[1] != '\t') {
    ++p;
    return true;
  }
  const char* q = p;
  while (*q == '\t' || *q == ' ') ++q;
  if (q == p) return false;
  p = q;
  return true;
}

}  // namespace quick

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
