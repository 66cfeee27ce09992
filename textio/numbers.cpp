#include "textio/numbers.hpp"

#include <charconv>
#include <cstring>
#include <system_error>

namespace textio {

namespace {

__extension__ typedef unsigned __int128 u128;

// "%.Nf" by exact integer arithmetic, for |v| * 10^N below 2^64: v is
// m * 2^e exactly, so v * 10^N = m * 5^N * 2^(e+N), which a 128-bit integer
// holds; it is rounded half to even, as printf rounds. N is a template
// argument so that the divisions by 10^N compile to multiplications.
// Returns nullptr, writing nothing, where the general formatter must do it.
template <int N>
char* fixed_exact(char* p, double v) {
  constexpr std::uint64_t kPow5 = [] {
    std::uint64_t x = 1;
    for (int i = 0; i < N; ++i) x *= 5;
    return x;
  }();
  constexpr std::uint64_t kPow10 = [] {
    std::uint64_t x = 1;
    for (int i = 0; i < N; ++i) x *= 10;
    return x;
  }();
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0x7ff) return nullptr;
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? frac : frac | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;
  if (e <= 0 && e > -53 && (m & ((std::uint64_t{1} << -e) - 1)) == 0) {
    // A whole number, as most quality values are: its digits and N zeros.
    if (bits >> 63) *p++ = '-';
    p = format_uint(p, m >> -e);
    if constexpr (N > 0) {
      *p = '.';
      std::memset(p + 1, '0', N);
      p += N + 1;
    }
    return p;
  }
  const u128 scaled = static_cast<u128>(m) * kPow5;  // below 2^75
  const int k = -e - N;                              // v * 10^N = scaled / 2^k
  u128 q;
  if (k <= 0) {
    if (-k > 52) return nullptr;
    q = scaled << -k;
  } else if (k >= 100) {
    q = 0;  // scaled < 2^75 is below half of 2^k
  } else {
    q = scaled >> k;
    const u128 rem = scaled - (q << k);
    const u128 half = static_cast<u128>(1) << (k - 1);
    if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  }
  if ((q >> 64) != 0) return nullptr;
  const std::uint64_t whole = static_cast<std::uint64_t>(q);
  if (bits >> 63) *p++ = '-';
  p = format_uint(p, whole / kPow10);
  if constexpr (N > 0) {
    *p = '.';
    std::uint64_t f = whole % kPow10;
    for (int i = N; i > 0; --i) {
      p[i] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    p += N + 1;
  }
  return p;
}

}  // namespace

bool scan_count(std::string_view text, std::uint64_t max, std::uint64_t& v) {
  if (text.empty()) return false;
  std::uint64_t x = 0;
  for (const char c : text) {
    if (!is_digit(c)) return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (d > max || x > (max - d) / 10) return false;
    x = x * 10 + d;
  }
  v = x;
  return true;
}

bool scan_decimal(std::string_view text, std::int64_t& num, int& places) {
  std::int64_t v = 0;
  int after = -1;  // digits after the point, -1 before it
  for (const char c : text) {
    if (c == '.' && after < 0) {
      after = 0;
      continue;
    }
    if (!is_digit(c) || after == 18 || v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (c - '0');
    if (after >= 0) ++after;
  }
  if (text.empty() || text == ".") return false;
  num = v;
  places = after < 0 ? 0 : after;
  return true;
}

char* format_uint_long(char* p, std::uint64_t v) {
  // Two digits per division, from a table of "00".."99", written from the
  // end backwards once the length is known.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static constexpr std::uint64_t kTens[] = {10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
                                           100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL,
                                           1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
                                           1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
                                           1000000000000000000ULL, 10000000000000000000ULL};
  int n = 1;
  while (n < 20 && v >= kTens[n - 1]) ++n;
  char* const end = p + n;
  char* q = end;
  while (v >= 100) {
    q -= 2;
    std::memcpy(q, kPairs + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(q - 2, kPairs + v * 2, 2);
  } else {
    q[-1] = static_cast<char>('0' + v);
  }
  return end;
}

char* format_fixed(char* p, double v, int decimals) {
  char* end = nullptr;
  switch (decimals) {
    case 3: end = fixed_exact<3>(p, v); break;
    case 4: end = fixed_exact<4>(p, v); break;
    case 6: end = fixed_exact<6>(p, v); break;
    default: break;
  }
  if (end != nullptr) return end;
  return std::to_chars(p, p + fixed_room(decimals), v, std::chars_format::fixed, decimals).ptr;
}

double decimal_value(std::string_view text) {
  const char* p = text.data();
  const bool neg = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* const start = p;
  std::uint64_t whole, frac = 0;
  p = scan_digits(p, whole);
  const long nwhole = p - start;
  long decimals = 0;
  if (*p == '.') {
    const char* const f = p + 1;
    decimals = scan_digits(f, frac) - f;
  }
  double v;
  // Both operands exact: one division rounds once, correctly.
  if (nwhole + decimals <= 19 && decimals <= 22) {
    const std::uint64_t m = decimals == 0 ? whole : whole * static_cast<std::uint64_t>(kExactPow10[decimals]) + frac;
    if (m <= (std::uint64_t{1} << 53)) {
      v = static_cast<double>(m) / kExactPow10[decimals];
      return neg ? -v : v;
    }
  }
  std::from_chars(start, text.data() + text.size(), v, std::chars_format::fixed);
  return neg ? -v : v;
}

namespace {

// Copies n bytes, n <= 32, without a call: overlapping moves of fixed size.
inline char* copy_short(char* d, const char* s, std::size_t n) {
  if (n >= 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
  return d + n;
}

}  // namespace

// Why the copy is exact. Let the token be [+-]W[.F] without an exponent, D
// its decimal value, x the double the reader made of it (the double nearest
// D), and w and f the lengths of W without its leading zeros and of F
// without its trailing zeros. printf rounds x itself, half to even, to N
// decimals. As x is nearest to D, |x - D| <= 2^-53 |D| < 2^-53 * 10^w.
//   - f <= N: D has N decimals, and the nearest texts of N decimals on
//     either side lie 10^-N away, so x prints as D when
//     |x - D| < 10^-N / 2, which holds for w + N <= 15 (10^15 < 2^52).
//   - f > N and the first dropped digit is 0 to 4: D lies strictly between
//     its truncation T to N decimals and the midpoint T + 10^-N / 2, at
//     least 10^-f from each (all three are multiples of 10^-f), so x
//     prints as T when |x - D| < 10^-f, which holds for w + f <= 15.
// Otherwise (a tie, a carry, more digits, an exponent) the value is
// converted and formatted. The sign is the token's: a negative token gives a
// negative double or -0.0, which printf writes with its '-' too.
char* copy_fixed(char* p, std::string_view token, int decimals) {
  const char* s = token.data();
  const char* const end = s + token.size();
  const bool neg = s < end && *s == '-';
  if (s < end && (*s == '+' || *s == '-')) ++s;
  const char* w0 = s;
  while (s < end && is_digit(*s)) ++s;
  const char* const w1 = s;
  const char* f0 = s;
  const char* f1 = s;
  if (s < end && *s == '.') {
    f0 = ++s;
    while (s < end && is_digit(*s)) ++s;
    f1 = s;
  }
  if (s != end || (w1 == w0 && f1 == f0)) return nullptr;
  while (w0 < w1 && *w0 == '0') ++w0;
  while (f1 > f0 && f1[-1] == '0') --f1;
  const long w = w1 - w0, f = f1 - f0;
  if (f <= decimals ? w + decimals > 15 : (f0[decimals] > '4' || w + f > 15)) return nullptr;
  *p = '-';
  p += neg;
  if (w == 0) {
    *p++ = '0';
  } else {
    p = copy_short(p, w0, static_cast<std::size_t>(w));
  }
  if (decimals > 0) {
    *p++ = '.';
    // Zeros first, then the kept decimals over them: two short copies
    // instead of calls, within the room the bound gives.
    std::memcpy(p, "00000000000000000000", kMaxDecimals);
    copy_short(p, f0, static_cast<std::size_t>(f < decimals ? f : decimals));
    p += decimals;
  }
  return p;
}

}  // namespace textio
