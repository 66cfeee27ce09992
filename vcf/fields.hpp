// The texts of one VCF record that callsplit judges, read where they stand
// in the record's line: no value is converted unless a test needs it.
//
// Each test accepts what the readers of the call lines accept for that
// item, so that a line callsplit writes is never one they skip.
#pragma once

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textio/numbers.hpp"

namespace vcftext {

// A stretch of the line, [p, e).
struct Span {
  const char* p = nullptr;
  const char* e = nullptr;
  std::size_t size() const { return static_cast<std::size_t>(e - p); }
  bool is(const char* text) const { return size() == std::strlen(text) && std::memcmp(p, text, size()) == 0; }
};

using textio::is_digit;

// A bit mask over a stretch of a record's line, bit k&63 of word k/64 for
// byte k, that marks the bytes that are no digit; and the number of tabs.
// The structure of a sample column is then read off the mask by bit
// arithmetic, which does not wait on a load for every field as a byte scan
// does.
class ByteMasks {
 public:
  // Classifies the n bytes at p, which must be followed by 63 readable
  // bytes. Bytes from n on count as no digit.
  void classify(const char* p, std::size_t n) {
    const std::size_t words = n / 64 + 2;
    if (other_.size() < words) other_.resize(words);
    std::uint64_t* o = other_.data();
    const std::size_t full = n / 64;
    tabs_ = 0;
#if defined(__SSE2__)
    // Tabs are summed in byte lanes, at most 252 to a lane before the lanes are added up.
    for (std::size_t w = 0; w < full;) {
      __m128i lanes = _mm_setzero_si128();
      for (const std::size_t stop = std::min(full, w + 63); w < stop; ++w) o[w] = other64(p + 64 * w, 64, lanes);
      add_lanes(lanes);
    }
    __m128i lanes = _mm_setzero_si128();
    o[full] = other64(p + 64 * full, n & 63, lanes);
    add_lanes(lanes);
#else
    for (std::size_t w = 0; w <= full; ++w) {
      const std::size_t m = w < full ? 64 : n & 63;
      o[w] = ~std::uint64_t{0};
      for (std::size_t k = 0; k < m; ++k) {
        o[w] &= ~(static_cast<std::uint64_t>(is_digit(p[64 * w + k])) << k);
        tabs_ += p[64 * w + k] == '\t';
      }
    }
#endif
    o[full + 1] = ~std::uint64_t{0};
  }

  // How many of the n bytes are tabs.
  std::size_t tabs() const { return tabs_; }

  // The mask's words, for window().
  const std::uint64_t* words() const { return other_.data(); }

 private:
#if defined(__SSE2__)
  // The mask of the 64 bytes at p, all bytes from n on set, and their tabs
  // counted into `lanes`.
  static std::uint64_t other64(const char* p, std::size_t n, __m128i& lanes) {
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), tab = _mm_set1_epi8('\t');
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    std::uint64_t digits = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i d = _mm_sub_epi8(x, zero);
      __m128i t = _mm_cmpeq_epi8(x, tab);
      if (n < 64) t = _mm_and_si128(t, _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(static_cast<int>(n) - 16 * k))));
      lanes = _mm_sub_epi8(lanes, t);
      digits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d))))
                << (16 * k);
    }
    if (n < 64) digits &= (std::uint64_t{1} << n) - 1;
    return ~digits;
  }
  void add_lanes(__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    tabs_ += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif

  std::vector<std::uint64_t> other_;
  std::size_t tabs_ = 0;
};

// Digits only (at least one), their value at most `limit`; leading zeros allowed.
inline bool digits_upto(const char* p, const char* e, std::uint64_t limit) {
  if (p == e) return false;
  while (e - p > 1 && *p == '0') ++p;
  if (e - p > 10) return false;
  std::uint64_t v = 0;
  for (; p < e; ++p) {
    if (!is_digit(*p)) return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
  }
  return v <= limit;
}

// An optionally signed decimal integer within the signed 32-bit range.
inline bool is_int(const char* p, const char* e) {
  // Depths and likelihoods are mostly one to four plain digits.
  const std::size_t n = static_cast<std::size_t>(e - p);
  if (n >= 1 && n <= 4 && is_digit(p[0]) && (n < 2 || is_digit(p[1])) && (n < 3 || is_digit(p[2])) && (n < 4 || is_digit(p[3])))
    return true;
  if (p == e) return false;
  const bool neg = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  return digits_upto(p, e, neg ? 2147483648u : 2147483647u);
}

// Exactly `count` integers separated by commas.
inline bool is_int_list(const char* p, const char* e, int count) {
  for (int k = 0; k < count; ++k) {
    const char* q = k + 1 < count ? static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(e - p))) : e;
    if (q == nullptr || !is_int(p, q)) return false;
    p = q + 1;
  }
  return true;
}

// A decimal real: [+-](digits[.digits] | .digits)[(e|E)[+-]digits], whose
// magnitude does not overflow a double.
inline bool is_real(const char* p, const char* e) {
  const char* q = p;
  if (q < e && (*q == '+' || *q == '-')) ++q;
  const char* d = q;
  while (q < e && is_digit(*q)) ++q;
  std::size_t n = static_cast<std::size_t>(q - d);
  if (q < e && *q == '.') {
    const char* f = ++q;
    while (q < e && is_digit(*q)) ++q;
    n += static_cast<std::size_t>(q - f);
  }
  if (n == 0) return false;
  if (q == e) return true;
  if (*q != 'e' && *q != 'E') return false;
  ++q;
  if (q < e && (*q == '+' || *q == '-')) ++q;
  if (q == e) return false;
  for (const char* x = q; x < e; ++x)
    if (!is_digit(*x)) return false;
  // Only an exponent can take the value beyond a double: convert to see.
  const std::string text(p, e);
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  return !(errno == ERANGE && std::isinf(v));
}

// What a GT text is, for a call line.
enum class Genotype : std::uint8_t {
  called,    // a/b, both alleles numbers, unphased
  uncalled,  // some allele is '.'
  bad,       // empty, or an allele that is no number
  ploidy,    // one allele, or more than two
  phased,    // a|b
};

struct GenotypeText {
  Genotype kind;
  bool ref;  // called, and both alleles 0
};

// The usual GT text, two one-digit alleles and a slash, at p (three
// readable bytes); `ref` tells whether both are 0.
inline bool one_digit_call(const char* p, bool& ref) {
  ref = p[0] == '0' && p[2] == '0';
  return is_digit(p[0]) && p[1] == '/' && is_digit(p[2]);
}

inline GenotypeText judge_genotype(const char* p, const char* e) {
  if (bool ref; e - p == 3 && one_digit_call(p, ref)) return {Genotype::called, ref};
  int alleles = 0;
  bool missing = false, bad = false, phased = false, ref = true;
  for (;;) {
    const char* q = p;
    while (q < e && *q != '/' && *q != '|') ++q;
    ++alleles;
    if (q - p == 1 && *p == '.') {
      missing = true;
    } else if (!digits_upto(p, q, 2147483647u)) {
      bad = true;
    } else {
      for (const char* x = p; x < q; ++x) ref &= *x == '0';
    }
    if (q == e) break;
    phased |= *q == '|';
    p = q + 1;
  }
  if (missing) return {Genotype::uncalled, false};
  if (bad) return {Genotype::bad, false};
  if (alleles != 2) return {Genotype::ploidy, false};
  if (phased) return {Genotype::phased, false};
  return {Genotype::called, ref};
}

// Cuts a sample column [p, e) at its colons into out[0..n): returns how
// many subfields it has, at most n (the last one reaches the column's end).
inline int split_column(const char* p, const char* e, int n, Span* out) {
  int i = 0;
  const char* s = p;
  for (const char* q = p; q < e; ++q) {
    if (*q != ':') continue;
    out[i++] = {s, q};
    if (i == n) return i;
    s = q + 1;
  }
  out[i++] = {s, e};
  return i;
}

// A run of 1 to 7 digits at p followed by `sep`: moves p past the separator.
[[gnu::always_inline]] inline bool digits_then(const char*& p, char sep) {
  std::uint64_t x;
  const int n = textio::digit_run8(p, x);
  if (n == 0 || n == 8 || p[n] != sep) return false;
  p += n + 1;
  return true;
}

// The usual sample column of a caller, from its start `c`: GT as two
// one-digit alleles and a slash, then AD, DP and GQ, `between` other
// subfields, and PL; each number of at most seven digits with no sign, GQ
// perhaps with decimals. Sets `dp`, `pl`, `ref` and `gq_end` (behind the
// colon after GQ) and returns where PL ends; nullptr for any other text,
// which the general tests then judge.
// Reads up to 8 bytes past any number, so the column must be followed by
// readable bytes; `e` is the end of the line.
inline const char* quick_call(const char* c, const char* e, int between, Span& dp, const char*& gq_end, Span& pl,
                              bool& ref) {
  if (!one_digit_call(c, ref) || c[3] != ':') return nullptr;
  const char* p = c + 4;
  if (!digits_then(p, ',') || !digits_then(p, ':')) return nullptr;
  dp.p = p;
  if (!digits_then(p, ':')) return nullptr;
  dp.e = p - 1;
  std::uint64_t x;
  int n = textio::digit_run8(p, x);
  if (n == 0 || n == 8) return nullptr;
  p += n;
  if (*p == '.') {
    ++p;
    n = textio::digit_run8(p, x);
    if (n == 8) return nullptr;
    p += n;
  }
  if (*p++ != ':') return nullptr;
  gq_end = p;
  for (int k = 0; k < between; ++k) {
    while (p < e && *p != ':' && *p != '\t') ++p;
    if (*p++ != ':') return nullptr;
  }
  pl.p = p;
  if (!digits_then(p, ',') || !digits_then(p, ',')) return nullptr;
  n = textio::digit_run8(p, x);
  if (n == 0 || n == 8) return nullptr;
  pl.e = p + n;
  return pl.e;
}

// The 64 bits of a ByteMasks mask from byte o on (o < n): two shifts
// that need no test for o on a word's edge.
inline std::uint64_t window(const std::uint64_t* words, std::size_t o) {
  const unsigned s = o & 63;
  return words[o / 64] >> s | (words[o / 64 + 1] << 1) << (63 - s);
}

// The most usual sample column, when FORMAT begins GT:AD:DP:GQ:PL and
// PL ends the column: GT as two one-digit alleles and a slash, then AD as
// two integers, DP, GQ (perhaps with digits after a point) and PL as
// three, each number of 1 to 9 digits and no sign. `other` is window() at the
// column's start c, and `left` the bytes from c to the line's end.
// Returns the column's length, and sets `dp`, `gq`, the number of GQ's
// digits before its point (or all of them) in `whole`, and `ref` (0/0); 0
// for any other text, which the general tests then judge. Reads at most 64
// bytes past c, c being inside the line.
inline std::size_t plain_call(const char* c, std::uint64_t other, std::size_t left, Span& dp, Span& gq,
                              std::uint32_t& whole, bool& ref) {
  // Digits at 0 and 2, separators at 1 and 3.
  if ((other & 0xf) != 0xa || c[1] != '/' || c[3] != ':') return 0;
  ref = c[0] == '0' && c[2] == '0';
  std::uint64_t m = other & ~std::uint64_t{0xf};
  // The next separator. Bit 63 stands in for one that the window lacks:
  // no zero to test for, and the byte there, a digit, fails its test.
  auto next = [&m] {
    const unsigned s = static_cast<unsigned>(__builtin_ctzll(m | std::uint64_t{1} << 63));
    m &= m - 1;
    return s;
  };
  const unsigned ad = next(), ad2 = next(), dpe = next();
  unsigned gqe = next();
  whole = gqe - dpe - 1;
  bool ok = (c[ad] == ',') & (c[ad2] == ':') & (c[dpe] == ':');
  if (c[gqe] == '.') gqe = next();
  ok &= c[gqe] == ':';
  const unsigned pl = next(), pl2 = next(), end = next();
  ok &= (c[pl] == ',') & (c[pl2] == ',') & ((end == left) | (c[end] == '\t'));
  // Every number 1 to 9 digits long: no two separators side by side, and
  // no run of ten digits, before the end.
  const std::uint64_t digits = ~other;
  const std::uint64_t two = digits & digits >> 1, four = two & two >> 2, eight = four & four >> 4;
  const std::uint64_t bad = (other & other >> 1) | (eight & two >> 8);
  ok &= (bad & ((std::uint64_t{1} << end) - 1)) == 0;
  dp = {c + ad2 + 1, c + dpe};
  gq = {c + dpe + 1, c + gqe};
  return ok ? end : 0;
}

}  // namespace vcftext
