#include "textio/scan.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "textio/diag.hpp"

namespace textio {

namespace {

// The bytes of a text, read as a Reader's are: peek() is -1 at its end.
struct Text {
  const char* p;
  const char* e;
  int peek() const { return p < e ? static_cast<unsigned char>(*p) : -1; }
  void skip() { ++p; }
};

template <class Source>
void skip_blank(Source& r) {
  while (is_space(r.peek())) r.skip();
}

// Passes a sign at `c`, the byte peeked; `c` becomes the byte behind it.
// Whether it was a minus.
template <class Source>
bool take_sign(Source& r, int& c) {
  if (c != '+' && c != '-') return false;
  const bool neg = c == '-';
  r.skip();
  c = r.peek();
  return neg;
}

// [+-]digits after white space, byte by byte through peek(): tokens that
// cross a block boundary, over-long digit runs and mismatches alike.
// (Records mostly go the quick way of textio/pattern.hpp; this reading is
// for the rest.) The value, when `v` is given, accumulates in 64 bits and
// stops growing past the 32-bit range; the digits are consumed all the
// same, so that an over-long number is passed whole.
template <class Source>
Got int_token(Source& r, std::int64_t* v) {
  skip_blank(r);
  int c = r.peek();
  if (c < 0) return Got::end;
  const bool neg = take_sign(r, c);
  if (!is_digit(c)) return Got::mismatch;
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t x = 0;
  do {
    if (x <= kLimit) x = x * 10 + (c - '0');
    r.skip();
    c = r.peek();
  } while (is_digit(c));
  if (v != nullptr) *v = neg ? -x : x;
  return Got::value;
}

template <class Source>
Got int_value(Source& r, std::int32_t& out) {
  std::int64_t v = 0;
  const Got got = int_token(r, &v);
  if (got != Got::value) return got;
  if (v > INT32_MAX || v < INT32_MIN) return Got::range;
  out = static_cast<std::int32_t>(v);
  return Got::value;
}

// Significant digits kept of a long real. Any double's rounding is settled by
// its first 768 significant digits; a digit 1 standing for all nonzero digits
// dropped behind them keeps the rounding correct.
constexpr int kMaxSig = 800;

// Any length, exponents, block boundaries, through peek().
template <class Source>
Got real_value(Source& r, double& out) {
  skip_blank(r);
  int c = r.peek();
  if (c < 0) return Got::end;
  const bool neg = take_sign(r, c);
  char sig[kMaxSig + 1];
  int nsig = 0;              // significant digits kept in sig
  std::uint64_t mant = 0;    // the first 19 of them as an integer
  bool sticky = false;       // a nonzero digit was dropped
  std::int64_t exp10 = 0;    // value = 0.sig... scaled: digits * 10^exp10
  bool any = false;
  auto digit = [&](int d, bool fraction) {
    any = true;
    if (nsig == 0 && d == '0') {
      if (fraction) --exp10;
      return;
    }
    if (nsig < kMaxSig) {
      if (nsig < 19) mant = mant * 10 + static_cast<unsigned>(d - '0');
      sig[nsig++] = static_cast<char>(d);
      if (fraction) --exp10;
    } else {
      sticky |= d != '0';
      if (!fraction) ++exp10;
    }
  };
  for (; is_digit(c); c = r.peek()) {
    digit(c, false);
    r.skip();
  }
  if (c == '.') {
    r.skip();
    for (c = r.peek(); is_digit(c); c = r.peek()) {
      digit(c, true);
      r.skip();
    }
  }
  if (!any) return Got::mismatch;
  if (c == 'e' || c == 'E') {
    r.skip();
    c = r.peek();
    const bool eneg = take_sign(r, c);
    std::int64_t e = 0;
    for (; is_digit(c); c = r.peek()) {
      if (e < 100000000) e = e * 10 + (c - '0');
      r.skip();
    }
    exp10 += eneg ? -e : e;
  }
  double v;
  if (nsig == 0) {
    v = 0.0;
  } else if (nsig <= 19 && mant <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    // Both operands are exact, so one multiplication or division rounds once:
    // the correctly rounded result.
    const double m = static_cast<double>(mant);
    v = exp10 < 0 ? m / kExactPow10[-exp10] : m * kExactPow10[exp10];
  } else {
    if (sticky) {
      sig[nsig++] = '1';
      --exp10;
    }
    if (exp10 > 100000000) exp10 = 100000000;
    if (exp10 < -100000000) exp10 = -100000000;
    char text[kMaxSig + 32];
    std::memcpy(text, sig, static_cast<std::size_t>(nsig));
    text[nsig] = 'e';
    const std::string e = std::to_string(exp10);
    std::memcpy(text + nsig + 1, e.c_str(), e.size() + 1);
    // The programs never switch locale, so strtod reads a full stop here.
    v = std::strtod(text, nullptr);
    if (std::isinf(v)) return Got::range;
  }
  out = neg ? -v : v;
  return Got::value;
}

// A text read whole: what the reading took, and a mismatch where it stopped short of the end.
Got whole(const Text& t, Got got) { return got == Got::value && t.p != t.e ? Got::mismatch : got; }

// A field is its token alone: the white space a directive passes over before it is no part of it.
bool spaced(std::string_view text) { return !text.empty() && is_space(static_cast<unsigned char>(text[0])); }

}  // namespace

Got scan_int(Reader& r, std::int32_t& out) { return int_value(r, out); }
Got skip_int(Reader& r) { return int_token(r, nullptr); }
Got scan_real(Reader& r, double& out) { return real_value(r, out); }

Got scan_int(std::string_view text, std::int32_t& out) {
  if (spaced(text)) return Got::mismatch;
  Text t{text.data(), text.data() + text.size()};
  std::int32_t v = 0;
  const Got read = int_value(t, v);
  const Got got = whole(t, read);
  if (got == Got::value) out = v;
  return got;
}

Got skip_int(std::string_view text) {
  if (spaced(text)) return Got::mismatch;
  Text t{text.data(), text.data() + text.size()};
  const Got read = int_token(t, nullptr);
  return whole(t, read);
}

Got scan_real(std::string_view text, double& out) {
  if (spaced(text)) return Got::mismatch;
  Text t{text.data(), text.data() + text.size()};
  double v = 0;
  const Got read = real_value(t, v);
  const Got got = whole(t, read);
  if (got == Got::value) out = v;
  return got;
}

std::string misread(Reader& r, Got got, std::string_view what, bool real) {
  if (got == Got::range)
    return std::string(real ? kOverflowsDouble : kBeyond32Bits) + ": " + found_here(r);
  return "expected " + std::string(what) + ", found " + found_here(r);
}

std::string found_here(Reader& r) {
  std::string_view back = r.behind();
  std::size_t from = back.size();
  while (from > 0 && !is_space(static_cast<unsigned char>(back[from - 1])) && back.size() - from < 32) --from;
  std::string token(back.substr(from));
  const std::string_view next = r.ahead(33);
  std::size_t to = 0;
  while (to < next.size() && to < 32 && !is_space(static_cast<unsigned char>(next[to]))) ++to;
  if (to == 0 && token.empty()) return next.empty() ? "end of input" : quote(next.substr(0, 1));
  token.append(next.substr(0, to));
  return quote(token, 40, to < next.size() && !is_space(static_cast<unsigned char>(next[to])));
}

}  // namespace textio
