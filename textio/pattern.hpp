// Records read by a scanf pattern written once, as a table.
//
// A program spells its pattern out as a constexpr array of Items, each
// directive with the words its diagnostics use:
//
//   constexpr textio::Item kRecord[] = {
//       textio::d(0, "a chromosome number"), textio::blank(), textio::d(1, "a position"), ...};
//
// and read<kRecord>(reader, fields) reads one record by it. Two readings
// follow the same table: a quick one over the bytes the reader holds, made
// straight-line code by the compiler since the table is a constant, which
// takes the common shapes; and the general one through peek(), which takes
// everything else (tokens across refills, long numbers, exponents) and says
// where a record fails. Both give the same fields for every input the quick
// one takes; it refuses whatever it is not sure of.
//
// The directives and what they read are those of textio/scan.hpp:
//   lit("chr")   the bytes, exactly; skips no white space
//   blank()      a blank or line end of the pattern: any run of white space;
//                blank('\t') reads the same, trying a tab first
//   d(slot)      %d into Fields::i[slot];  skip_d() is %*d, of any length
//   lf(slot)     %lf into Fields::r[slot], its token kept by the quick reading
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "textio/numbers.hpp"
#include "textio/reader.hpp"
#include "textio/scan.hpp"

namespace textio {

struct Item {
  enum class Kind : std::uint8_t { lit, blank, d, skip_d, lf };
  Kind kind;
  const char* text;  // lit: the bytes to match
  const char* what;  // the field, as diagnostics name it
  int slot;          // d: index into Fields::i; lf: into Fields::r
  char usual = ' ';  // blank: the separator the data mostly has there, tried first
};

constexpr Item lit(const char* bytes, const char* what) { return {Item::Kind::lit, bytes, what, -1}; }
constexpr Item blank(char usual = ' ') { return {Item::Kind::blank, "", "white space", -1, usual}; }
constexpr Item d(int slot, const char* what) { return {Item::Kind::d, "", what, slot}; }
constexpr Item skip_d(const char* what) { return {Item::Kind::skip_d, "", what, -1}; }
constexpr Item lf(int slot, const char* what) { return {Item::Kind::lf, "", what, slot}; }

// The values of one record: NI integers and NR reals, by slot. The quick
// reading also keeps the token, its digits, of each integer whose slot's bit
// is set in `Kept`, in `itext` (empty otherwise), for put_int() to copy.
template <int NI, int NR, unsigned Kept = ~0u>
struct Fields {
  static constexpr bool kept(int slot) { return (Kept >> slot) & 1u; }
  std::int32_t i[NI > 0 ? NI : 1];
  Real r[NR > 0 ? NR : 1];
  std::string_view itext[NI > 0 ? NI : 1];
};

// How a reading ended: item -1 when the whole pattern matched; otherwise
// the index of the item that failed and how (Got::end when the input ended
// before it, Got::range for a number that does not fit).
// `line_start`: the failing item sits at the first byte that is not white
// space of a later line than the token before it. `space` and
// `space_lines`: the white space that ends right at the failure, its bytes
// and its line feeds (none where the failure is inside a token).
struct Miss {
  int item = -1;
  Got got = Got::value;
  bool line_start = false;
  std::uint64_t space = 0;
  long long space_lines = 0;
  explicit operator bool() const { return item >= 0; }
};

namespace detail {

constexpr std::size_t length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// One item of the quick reading at p; false where the general reading must
// decide. Inlined: the item is a constant, so all but its own case folds away.
template <const auto& P, std::size_t I, class F>
[[gnu::always_inline]] inline bool quick_item(const char*& p, F& f) {
  constexpr Item it = P[I];
  if constexpr (it.kind == Item::Kind::lit) {
    constexpr std::size_t n = length(it.text);
    if constexpr (n >= 2 && n <= 8 && std::endian::native == std::endian::little) {
      // Bytes held are padded behind: a literal of up to eight bytes is
      // one load, masked and compared.
      constexpr std::uint64_t want = [] {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < n; ++k) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(it.text[k])) << (8 * k);
        return w;
      }();
      constexpr std::uint64_t mask = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
      std::uint64_t got;
      std::memcpy(&got, p, 8);
      if ((got & mask) != want) return false;
    } else {
      for (std::size_t k = 0; k < n; ++k)
        if (p[k] != it.text[k]) return false;
    }
    p += n;
    return true;
  } else if constexpr (it.kind == Item::Kind::blank) {
    // A blank is mostly the one separator the data uses there before the
    // next token: two byte tests, the second one the next item's own.
    static_assert(is_space(it.usual), "a blank's usual separator is white space");
    if constexpr (I + 1 < std::size(P) && P[I + 1].kind == Item::Kind::lit) {
      static_assert(!is_space(P[I + 1].text[0]), "a blank takes the white space a literal would start with");
      if (*p == it.usual && p[1] == P[I + 1].text[0]) {
        ++p;
        return true;
      }
    } else if constexpr (I + 1 < std::size(P) && P[I + 1].kind != Item::Kind::blank) {
      if (*p == it.usual && is_digit(p[1])) {
        ++p;
        return true;
      }
    } else if (*p == it.usual && !is_space_byte(p[1])) {
      ++p;
      return true;
    }
    while (is_space_byte(*p)) ++p;
    return true;
  } else {
    // Numbers mostly stand right behind a separator: one compare passes
    // over the white space that %d and %lf allow before them (it sorts
    // below '0').
    if (static_cast<unsigned char>(*p) < '0') {
      while (is_space_byte(*p)) ++p;
    }
    if constexpr (it.kind == Item::Kind::lf) {
      Real& r = f.r[it.slot];
      // A whole number of one or two digits before a one-byte separator
      // (the usual genotype quality).
      if constexpr (I + 1 < std::size(P) && P[I + 1].kind == Item::Kind::lit && length(P[I + 1].text) == 1) {
        constexpr char sep = P[I + 1].text[0];
        if (is_digit(p[0]) && sep != '.' && sep != 'e' && sep != 'E') {
          const std::uint32_t n = p[1] == sep ? 1 : is_digit(p[1]) && p[2] == sep ? 2 : 0;
          if (n != 0) {
            r.whole = n;
            r.text = std::string_view(p, n);
            p += n;
            return true;
          }
        }
      }
      // Up to three whole digits and up to seven decimals (a quality as
      // %lf writes it): the decimals are one word's test.
      if (is_digit(p[0])) {
        const std::uint32_t w = !is_digit(p[1]) ? 1 : !is_digit(p[2]) ? 2 : is_digit(p[3]) ? 0 : 3;
        if (w != 0 && p[w] == '.') {
          std::uint64_t x;
          const int n = digit_run8(p + w + 1, x);
          // 'e' and 'E' alone have 'e' as their lower case: no exponent follows.
          if (static_cast<unsigned>(n - 1) < 7 && (p[w + 1 + n] | 0x20) != 'e') {
            const std::size_t len = w + 1 + static_cast<std::size_t>(n);
            r.whole = w;
            r.text = std::string_view(p, len);
            p += len;
            return true;
          }
        }
      }
      const char* const end = real_token(p, r.whole);
      if (end == nullptr) return false;
      r.text = std::string_view(p, static_cast<std::size_t>(end - p));
      p = end;
      return true;
    } else {
      // A short number right before a one-byte separator or white space
      // (allele codes, depths and likelihoods, most chromosomes) is
      // settled by a byte test or two.
      constexpr bool before_lit =
          I + 1 < std::size(P) && P[I + 1].kind == Item::Kind::lit && length(P[I + 1].text) == 1;
      constexpr bool before_blank = I + 1 < std::size(P) && P[I + 1].kind == Item::Kind::blank;
      if constexpr (before_lit || before_blank) {
        auto ends = [](char c) {
          if constexpr (before_lit) {
            return c == P[I + 1].text[0];
          } else {
            return is_space_byte(c);
          }
        };
        if (is_digit(p[0])) {
          if (ends(p[1])) {
            if constexpr (it.kind == Item::Kind::d) {
              f.i[it.slot] = *p - '0';
              if constexpr (F::kept(it.slot)) f.itext[it.slot] = std::string_view(p, 1);
            }
            p += 1;
            return true;
          }
          if constexpr (it.kind == Item::Kind::skip_d) {
            if (is_digit(p[1])) {
              if (ends(p[2])) {
                p += 2;
                return true;
              }
              if (is_digit(p[2]) && ends(p[3])) {
                p += 3;
                return true;
              }
            }
          }
        }
      }
      // Nine digits or fewer always fit 32 bits. A sign, a longer run and
      // leading zeros beyond it are rare: the general reading takes them.
      std::uint64_t x;
      int n = digit_run8(p, x);
      if (static_cast<unsigned>(n - 1) >= 7) {
        if (n == 0 || (is_digit(p[8]) && is_digit(p[9]))) return false;
        n += is_digit(p[8]);
      }
      if constexpr (it.kind == Item::Kind::d) {
        // One or two digits (allele codes, chromosomes) need no word's combining.
        std::uint32_t v = n == 1   ? static_cast<std::uint32_t>(*p - '0')
                          : n == 2 ? static_cast<std::uint32_t>((p[0] - '0') * 10 + (p[1] - '0'))
                                   : digit_value8(x, n < 8 ? n : 8);
        if (n == 9) v = v * 10 + static_cast<unsigned>(p[8] - '0');
        f.i[it.slot] = static_cast<std::int32_t>(v);
        if constexpr (F::kept(it.slot)) f.itext[it.slot] = std::string_view(p, static_cast<std::size_t>(n));
      }
      p += n;
      return true;
    }
  }
}

template <const auto& P, class F, std::size_t... I>
[[gnu::always_inline]] inline bool quick_all(const char*& p, F& f, std::index_sequence<I...>) {
  return (quick_item<P, I>(p, f) && ...);
}

template <const auto& P, class F>
[[gnu::noinline]] Miss read_general(Reader& r, F& f) {
  constexpr int n = static_cast<int>(std::size(P));
  // The white space since the last token: where it started and ended, and
  // its line feeds. A failure right at its end with a line feed in it is at
  // a later line's start.
  std::uint64_t space_from = 0;
  std::uint64_t after_space = 0;
  long long lines = 0;
  auto miss = [&](int k, Got got) {
    if (r.offset() != after_space) return Miss{k, got};
    return Miss{k, got, lines > 0, after_space - space_from, lines};
  };
  for (int k = 0; k < n; ++k) {
    const Item& it = P[k];
    Got got = Got::value;
    if (it.kind != Item::Kind::lit) {
      // Two items in a row that skip white space skip one run of it.
      if (const std::uint64_t at = r.offset(); at != after_space || k == 0) {
        space_from = at;
        lines = 0;
      }
      lines += skip_space_lines(r);
      after_space = r.offset();
    }
    switch (it.kind) {
      case Item::Kind::lit:
        for (const char* c = it.text; *c != '\0'; ++c) {
          const int b = r.peek();
          if (b != static_cast<unsigned char>(*c)) return miss(k, b < 0 ? Got::end : Got::mismatch);
          r.skip();
        }
        break;
      case Item::Kind::blank:
        break;
      case Item::Kind::d:
        f.itext[it.slot] = {};
        got = scan_int(r, f.i[it.slot]);
        break;
      case Item::Kind::skip_d:
        got = skip_int(r);
        break;
      case Item::Kind::lf:
        f.r[it.slot].text = {};
        got = scan_real(r, f.r[it.slot].value);
        break;
    }
    if (got != Got::value) return miss(k, got);
  }
  return {};
}

}  // namespace detail

// Reads one record by pattern P at the read position into `f`. On a miss
// the read position is at the failing byte, as scanf leaves it, and the
// fields before it are set. The tokens the quick reading keeps point into
// the reader's buffer: use them before anything peeks past the record,
// which may refill the buffer and move its bytes (a checked build refuses
// a token used after that; textio/check.hpp).
template <const auto& P, class F>
[[gnu::always_inline]] inline Miss read(Reader& r, F& f) {
  const char* p = r.cursor();
  // A token that reaches the end of the held bytes may go on in the next
  // block: only the general reading can tell.
  if (detail::quick_all<P>(p, f, std::make_index_sequence<std::size(P)>{}) && (p < r.limit() || r.drained())) {
    r.advance_to(p);
    return {};
  }
  return detail::read_general<P>(r, f);
}

// The loaders' diagnostic for a miss other than Got::end: "expected WHAT,
// found 'TOKEN'", or that the number does not fit. A token glued to the
// number before it ("1.5" where an integer belongs stops that integer at the
// point) is named as that number, which for a record's first item is the
// last of the record before.
template <const auto& P>
std::string misread(Reader& r, Miss m) {
  constexpr int n = static_cast<int>(std::size(P));
  int k = m.item;
  if (m.got == Got::mismatch && glued(r)) {
    for (int j = (k + n - 1) % n; j != k; j = (j + n - 1) % n) {
      const Item::Kind kind = P[j].kind;
      if (kind == Item::Kind::d || kind == Item::Kind::skip_d || kind == Item::Kind::lf) {
        k = j;
        break;
      }
    }
  }
  return misread(r, m.got, P[k].what, P[k].kind == Item::Kind::lf);
}

}  // namespace textio
