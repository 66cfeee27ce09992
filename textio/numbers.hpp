// Number text: the digit scanner every reading uses, the bounds of what the
// formatters write, and the one rule for copying a real's digits instead of
// converting and formatting it again.
//
// Where this departs from libc: nothing here reads the locale (a full stop
// is the decimal point, there is no digit grouping), and the copy rule never
// gives a text that printf would not.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/check.hpp"

namespace textio {

constexpr bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// is_space() of a byte by table: one load and test, for the quick readings' loops.
inline constexpr struct SpaceTable {
  bool of[256];
  constexpr SpaceTable() : of() {
    for (int c = 0; c < 256; ++c) of[c] = is_space(c);
  }
} kSpaceTable;
inline bool is_space_byte(char c) { return kSpaceTable.of[static_cast<unsigned char>(c)]; }
constexpr bool is_digit(int c) { return static_cast<unsigned>(c - '0') < 10u; }

// The run of decimal digits at p: returns its end and sets `v` to its value.
// The value is exact for runs of at most 9 digits in 32 bits and 19 in 64;
// callers that take longer runs look at the length. A NUL byte ends the run,
// so a loop over the bytes a Reader holds stops at their end without a
// bounds check of its own.
template <class Unsigned>
inline const char* scan_digits(const char* p, Unsigned& v) {
  v = 0;
  for (; is_digit(*p); ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

// A count as options and headers give it: digits alone (leading zeros
// allowed; no sign, no blank, no other byte), of value at most `max`. True
// with `v` set; false for any other text, `v` untouched.
[[nodiscard]] bool scan_count(std::string_view text, std::uint64_t max, std::uint64_t& v);

// An exact decimal as a setting gives it: digits with perhaps one point
// among or behind them (".5", "5.", "0.25"; not "." alone), at most 18
// digits after the point, of value num / 10^places with num within 63
// bits. True with `num` and `places` set; false for any other text, both
// untouched.
[[nodiscard]] bool scan_decimal(std::string_view text, std::int64_t& num, int& places);

// The largest position a record may hold: what a signed 32-bit field keeps.
inline constexpr std::int32_t kMaxPosition = 2147483647;

// A position on a chromosome, as every reader of one takes it alike: the
// plain decimal spelling of 1 to kMaxPosition, no sign, no blank, no
// leading zero. True with `v` set; false for any other text ("0300",
// "0", "+5", "1e3"), `v` untouched.
[[nodiscard]] inline bool scan_position(std::string_view text, std::int32_t& v) {
  const std::size_t n = text.size();
  if (n - 1 >= 10 || text[0] == '0') return false;
  std::uint64_t x = 0;
  for (const char c : text) {
    if (!is_digit(c)) return false;
    x = x * 10 + static_cast<unsigned>(c - '0');
  }
  if (x > static_cast<std::uint64_t>(kMaxPosition)) return false;
  v = static_cast<std::int32_t>(x);
  return true;
}

// The length (0 to 8) of the run of digits at p, from one eight-byte load;
// p must have eight readable bytes, as the bytes a Reader holds do. After
// the XOR a digit byte holds 0..9; the add sets a byte's top bit when it
// holds 10 or more (the mask keeps carries inside each byte), and the
// lowest such bit ends the run.
inline int digit_run8(const char* p, std::uint64_t& x) {
  TEXTIO_EXPECT(checks::readable(p, 8), "digit_run8() needs eight readable bytes at p");
  std::memcpy(&x, p, 8);
  x ^= 0x3030303030303030ULL;
  const std::uint64_t other =
      (((x & 0x7f7f7f7f7f7f7f7fULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
  return std::countr_zero(other) >> 3;  // 64, so 8, when all are digits
}

// The value of the n digits (1 to 8) that digit_run8() found in x: the run
// shifted to the top as an eight-digit number with leading zeros, then
// pairs, quads and halves combined by multiplication.
inline std::uint32_t digit_value8(std::uint64_t x, int n) {
  x <<= 8 * (8 - n);
  x = (x * 10) + (x >> 8);
  x = (((x & 0x000000ff000000ffULL) * (100 + (1000000ULL << 32))) +
       (((x >> 16) & 0x000000ff000000ffULL) * (1 + (10000ULL << 32)))) >>
      32;
  return static_cast<std::uint32_t>(x);
}

// The longest real token the quick readings take: its value cannot overflow.
inline constexpr std::ptrdiff_t kMaxQuickReal = 40;

// The end of a real token at p as the quick readings take it,
// [+-]digits[.digits] or [+-].digits, with no exponent and at most
// kMaxQuickReal bytes, and in `whole` the number of digits
// before the point; nullptr for anything else. p must have eight readable
// bytes past any run of digits, as the bytes a Reader holds do.
[[gnu::always_inline]] inline const char* real_token(const char* p, std::uint32_t& whole) {
  const char* const start = p;
  if (*p == '+' || *p == '-') ++p;
  std::uint64_t x;
  // Runs of digits eight bytes a turn.
  auto run = [&x](const char* q) {
    int n = digit_run8(q, x);
    while (n % 8 == 0 && n != 0 && is_digit(q[n])) n += digit_run8(q + n, x);
    return n;
  };
  const int w = run(p);
  p += w;
  whole = static_cast<std::uint32_t>(w);
  int f = 0;
  if (*p == '.') {
    f = run(++p);
    p += f;
  }
  if (w + f == 0 || *p == 'e' || *p == 'E' || p - start > kMaxQuickReal) return nullptr;
  return p;
}

// Exact powers of ten: the doubles 1e0..1e22 hold them without rounding.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The longest texts the formatters write: "%d" of any 32-bit integer
// ("-2147483648"), and "%.Nf" of any double (sign, 309 integer digits, point,
// N decimals). Output room is reserved from these, never from the input.
inline constexpr std::size_t kIntRoom = 11;
inline constexpr std::size_t kLongRoom = 20;
inline constexpr int kMaxDecimals = 20;
constexpr std::size_t fixed_room(int decimals) { return 1 + 309 + 1 + static_cast<std::size_t>(decimals); }

// "%d" of v: at most kIntRoom bytes for a 32-bit value, kLongRoom for any.
char* format_uint_long(char* p, std::uint64_t v);
inline char* format_uint(char* p, std::uint64_t v) {
  // One-digit values (allele codes, most chromosomes) are the common case.
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  return format_uint_long(p, v);
}
inline char* format_int(char* p, std::int64_t v) {
  if (v < 0) {
    *p++ = '-';
    return format_uint(p, 0 - static_cast<std::uint64_t>(v));
  }
  return format_uint(p, static_cast<std::uint64_t>(v));
}

// "%d" of an integer as read: its token, when the quick reading kept one
// (digits only, in a Reader's buffer) and it is what "%d" prints, with no
// leading zero; else formatted. Uses at most kPutIntRoom bytes at p, some
// as scratch beyond the end.
inline constexpr std::size_t kPutIntRoom = 16;
inline char* put_int(char* p, std::int32_t v, std::string_view text) {
  const std::size_t n = text.size();
  if (n != 0 && (text[0] != '0' || n == 1)) {
    // One move of sixteen bytes: a Reader pads the bytes it holds.
    TEXTIO_EXPECT(checks::readable(text.data(), 16), "put_int()'s token read before its Reader refills");
    std::memcpy(p, text.data(), 16);
    return p + n;
  }
  return format_int(p, v);
}

// "%.Nf" of v, N = `decimals` in 0..kMaxDecimals: at most fixed_room(N) bytes.
char* format_fixed(char* p, double v, int decimals);

// The value of a token that real_token() took, correctly rounded.
double decimal_value(std::string_view text);

// A real as read. The quick reading keeps only its token, which stays valid
// until the reader next refills (see textio/pattern.hpp); the general
// reading converts it. Either way get() is the value.
struct Real {
  std::string_view text;   // the token, when the quick reading took it
  double value = 0;        // the value, when `text` is empty
  std::uint32_t whole = 0; // with `text`: its digits before the point

  double get() const {
    TEXTIO_EXPECT(checks::readable(text.data(), text.size()), "a Real's token read before its Reader refills");
    return text.empty() ? value : decimal_value(text);
  }
};

// The copy rule: "%.Nf" of the token's value is the token's own digits,
// copied (the point and zeros added or dropped), whenever those digits are
// exactly what printf prints; returns the end, or nullptr otherwise. Uses
// at most fixed_room(N) bytes at p, some as scratch beyond the end.
char* copy_fixed(char* p, std::string_view token, int decimals);

// "%.Nf" of a real as read: copied by the rule above, else formatted from
// its value. Uses at most fixed_room(N) bytes at p. A token kept by the
// quick reading lies in a Reader's padded buffer, so its commonest shapes,
// [-]W and [-]W.F with W of 1 to 8 digits and no leading zero, and F of at
// most N digits or cut behind its N-th by a digit 0 to 4 (both cases of
// the rule, w + f <= 15 since w <= 8 and f <= 7), are copied with moves
// of fixed size.
inline char* put_fixed(char* p, const Real& r, int decimals) {
  if (const std::size_t n = r.text.size(); n != 0) {
    const char* const t = r.text.data();
    TEXTIO_EXPECT(checks::readable(t, 16), "put_fixed()'s token read before its Reader refills");
    const std::size_t neg = t[0] == '-';
    const std::size_t w = r.whole;
    if (w - 1 < 8 && t[0] != '+' && (t[neg] != '0' || w == 1) && decimals >= 1 && decimals <= 6) {
      const std::size_t rest = n - neg - w;  // the point and F
      if (rest == 0) {
        std::memcpy(p, t, 16);
        std::memcpy(p + n, ".0000000", 8);
        return p + n + 1 + decimals;
      }
      const std::size_t f = rest - 1;
      if (f <= static_cast<std::size_t>(decimals)) {
        std::memcpy(p, t, 16);
        std::memcpy(p + n, "00000000", 8);
        return p + neg + w + 1 + decimals;
      }
      if (f <= 7 && t[neg + w + 1 + static_cast<std::size_t>(decimals)] <= '4') {
        std::memcpy(p, t, 16);
        return p + neg + w + 1 + decimals;
      }
    }
    if (char* end = copy_fixed(p, r.text, decimals)) return end;
  }
  return format_fixed(p, r.get(), decimals);
}

}  // namespace textio
