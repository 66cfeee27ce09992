// The texts of one VCF record that callsplit judges, read where they stand
// in the record's line: no value is converted unless a test needs it.
//
// Each test accepts at most what the readers of the call lines accept for
// that item, so that a line callsplit writes is never one they skip. The
// quick readings (quick_call, plain_call) take only texts that the general
// tests take too, and judge them alike; anything else they leave to those.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textio/numbers.hpp"
#include "textio/scan.hpp"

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

// The first `n` tabs of [p, e), at most, into tab[]: how many were found.
// Reads up to 63 bytes past e, which the reader's padding holds.
inline int first_tabs(const char* p, const char* e, int n, const char** tab) {
  int k = 0;
#if defined(__SSE2__)
  // A record's fixed columns are short: one pass of 64 bytes finds most of
  // their tabs, where a search per column costs a call each.
  const __m128i t = _mm_set1_epi8('\t');
  for (const char* q = p; q < e && k < n; q += 64) {
    std::uint64_t m = 0;
    for (int j = 0; j < 4; ++j)
      m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(
               _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * j)), t))))
           << (16 * j);
    if (const auto left = static_cast<std::size_t>(e - q); left < 64) m &= (std::uint64_t{1} << left) - 1;
    for (; m != 0 && k < n; m &= m - 1) tab[k++] = q + std::countr_zero(m);
  }
#else
  for (const char* q = p; k < n; ++k, ++q) {
    q = static_cast<const char*>(std::memchr(q, '\t', static_cast<std::size_t>(e - q)));
    if (q == nullptr) break;
    tab[k] = q;
  }
#endif
  return k;
}

// The number rules are textio's: each field is judged by the directive
// that its reader reads it with (textio/scan.hpp), over the field's whole
// text. These only cut the texts.

inline std::string_view text(const char* p, const char* e) { return {p, static_cast<std::size_t>(e - p)}; }

// %d with digits alone (an allele, a position, a chromosome's number):
// no sign, no white space, within 32 bits; leading zeros allowed.
inline bool is_index(const char* p, const char* e) {
  std::int32_t v;
  return p < e && is_digit(*p) && textio::int_text(text(p, e), v) == textio::Got::value;
}

// %d: a value kept (a reference site's DP, which refgate compares).
inline bool is_int(const char* p, const char* e) {
  std::int32_t v;
  return textio::int_text(text(p, e), v) == textio::Got::value;
}

// %*d: a value discarded (AD, DP and PL of a call line), of any length.
inline bool is_skipped_int(const char* p, const char* e) { return textio::skip_int_text(text(p, e)) == textio::Got::value; }

// Whether the %*d text a (a sign, then digits of any length) stands for a
// larger number than b: a PL of a haploid call may hold more than 32 bits.
inline bool larger_int(std::string_view a, std::string_view b) {
  auto split = [](std::string_view t) {
    const bool minus = t[0] == '-';
    if (t[0] == '-' || t[0] == '+') t.remove_prefix(1);
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    return std::pair<bool, std::string_view>(minus && t != "0", t);
  };
  const auto [minus_a, digits_a] = split(a);
  const auto [minus_b, digits_b] = split(b);
  if (minus_a != minus_b) return minus_b;
  if (digits_a == digits_b) return false;
  const bool longer = digits_a.size() != digits_b.size() ? digits_a.size() > digits_b.size() : digits_a > digits_b;
  return longer != minus_a;
}

// Exactly `count` %*d separated by commas.
inline bool is_int_list(const char* p, const char* e, int count) {
  for (int k = 0; k < count; ++k) {
    const char* q = k + 1 < count ? static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(e - p))) : e;
    if (q == nullptr || !is_skipped_int(p, q)) return false;
    p = q + 1;
  }
  return true;
}

// %lf: GQ.
inline bool is_real(const char* p, const char* e) {
  double v;
  return textio::scan_real(text(p, e), v) == textio::Got::value;
}

// What a GT text is, for a call line.
enum class Genotype : std::uint8_t {
  called,    // a/b, both alleles numbers, unphased
  uncalled,  // some allele is '.'
  bad,       // empty, or an allele that is no number
  ploidy,    // more than two alleles
  phased,    // a|b
  haploid,   // one allele, a number
};

struct GenotypeText {
  Genotype kind;
  bool ref;  // called (or haploid), and every allele 0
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
    } else if ((q - p != 1 || !is_digit(*p)) && !is_index(p, q)) {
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
  if (alleles == 1) return {Genotype::haploid, ref};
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

// The bytes of a window that are no digit, one by one from the fifth on.
class Separators {
 public:
  explicit Separators(std::uint64_t other) : m_(other & ~std::uint64_t{0xf}) {}
  // The next one's place. Bit 63 stands in for one that the window lacks:
  // no zero to test for, and the byte there, a digit, fails its test.
  unsigned next() {
    const unsigned s = static_cast<unsigned>(__builtin_ctzll(m_ | std::uint64_t{1} << 63));
    m_ &= m_ - 1;
    return s;
  }

 private:
  std::uint64_t m_;
};

// The bits of a window's numbers that are not 1 to 9 digits long: two
// separators side by side, or a run of ten digits from there.
inline std::uint64_t bad_numbers(std::uint64_t other) {
  const std::uint64_t digits = ~other;
  const std::uint64_t two = digits & digits >> 1, four = two & two >> 2, eight = four & four >> 4;
  return (other & other >> 1) | (eight & two >> 8);
}

// GT to GQ of a call column, from its window `other` at c, as the plain
// readings take them: GT as two one-digit alleles and a slash, AD as two
// integers, DP, and GQ perhaps with digits after a point. Returns the place
// of the colon behind GQ, 0 where GT is other; `ok` false where the rest
// is (its numbers' lengths are for the caller to test with bad_numbers).
// Sets `dp`, `gq`, the number of GQ's digits before its point (or all of
// them) in `whole`, and `ref` (0/0).
inline unsigned call_lead(const char* c, std::uint64_t other, Separators& sep, Span& dp, Span& gq,
                          std::uint32_t& whole, bool& ref, bool& ok) {
  // Digits at 0 and 2, separators at 1 and 3.
  if ((other & 0xf) != 0xa || c[1] != '/' || c[3] != ':') return 0;
  ref = c[0] == '0' && c[2] == '0';
  const unsigned ad = sep.next(), ad2 = sep.next(), dpe = sep.next();
  unsigned gqe = sep.next();
  whole = gqe - dpe - 1;
  ok = (c[ad] == ',') & (c[ad2] == ':') & (c[dpe] == ':');
  if (c[gqe] == '.') gqe = sep.next();
  ok &= c[gqe] == ':';
  dp = {c + ad2 + 1, c + dpe};
  gq = {c + dpe + 1, c + gqe};
  return gqe;
}

// The most usual sample column, when FORMAT begins GT:AD:DP:GQ:PL and
// PL ends the column: GT to GQ as call_lead() takes them, then PL as three
// numbers, each number of 1 to 9 digits and no sign. `other` is window() at
// the column's start c, and `left` the bytes from c to the line's end.
// Returns the column's length, and sets what call_lead() sets; 0 for any
// other text, which the general tests then judge. Reads at most 64 bytes
// past c, c being inside the line.
inline std::size_t plain_call(const char* c, std::uint64_t other, std::size_t left, Span& dp, Span& gq,
                              std::uint32_t& whole, bool& ref) {
  Separators sep(other);
  bool ok;
  if (call_lead(c, other, sep, dp, gq, whole, ref, ok) == 0) return 0;
  const unsigned pl = sep.next(), pl2 = sep.next(), end = sep.next();
  ok &= (c[pl] == ',') & (c[pl2] == ',') & ((end == left) | (c[end] == '\t'));
  ok &= (bad_numbers(other) & ((std::uint64_t{1} << end) - 1)) == 0;
  return ok ? end : 0;
}

// The usual column of a caller whose FORMAT holds `between` (0 or more)
// other keys between GQ and PL, and perhaps more after PL (phasing keys):
// GT to GQ as call_lead() takes them, then the keys between, any bytes but
// tabs up to their colons, then PL as three numbers, then anything to the
// column's end. Returns the column's length, and sets what call_lead()
// sets, the bytes of GT to GQ with the colon behind in `head`, and PL in
// `pl`; 0 for any other text (or one that goes past the window), which the
// general tests then judge. Reads at most 64 bytes past c, c being inside
// the line.
inline std::size_t later_call(const char* c, std::uint64_t other, std::size_t left, int between, Span& dp, Span& gq,
                              std::uint32_t& whole, bool& ref, std::size_t& head, Span& pl) {
  Separators sep(other);
  bool ok;
  const unsigned gqe = call_lead(c, other, sep, dp, gq, whole, ref, ok);
  // The window's last byte stands in for a separator the window lacks,
  // and for the line's end: every search stops there.
  const unsigned stop = left < 63 ? static_cast<unsigned>(left) : 63;
  if (gqe == 0 || !ok || gqe >= stop) return 0;
  unsigned s = gqe;
  for (int k = 0; k < between; ++k) {
    do s = sep.next();
    while (s < stop && c[s] != ':' && c[s] != '\t');
    if (s >= stop || c[s] != ':') return 0;
  }
  const unsigned pls = s + 1, pl1 = sep.next(), pl2 = sep.next(), ple = sep.next();
  ok = (c[pl1] == ',') & (c[pl2] == ',') & (ple <= left) & ((ple == left) | (c[ple] == '\t') | (c[ple] == ':'));
  unsigned end = ple;
  if (ok && ple < stop && c[ple] == ':') {
    do end = sep.next();
    while (end < stop && c[end] != '\t');
  }
  ok &= (end == left) | (c[end] == '\t');
  // The numbers of GT to GQ, and of PL.
  const std::uint64_t within =
      ((std::uint64_t{1} << gqe) - 1) | (((std::uint64_t{1} << ple) - 1) & ~((std::uint64_t{1} << (pls - 1)) - 1));
  ok &= (bad_numbers(other) & within) == 0;
  head = gqe + 1;
  pl = {c + pls, c + ple};
  return ok ? end : 0;
}

}  // namespace vcftext
