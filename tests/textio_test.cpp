// The shared input and output layer against the C library it stands in for:
// every conversion is compared with glibc's sscanf and strtod, every format
// with snprintf, and the places where it departs on purpose are a table of
// their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli.hpp"
#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "textio/pattern.hpp"
#include "textio/reader.hpp"
#include "textio/scan.hpp"
#include "textio/writer.hpp"

namespace {

using textio::Got;
using textio::Reader;

// Each pattern the programs read, as the table they give textio.
using textio::blank;
using textio::d;
using textio::lf;
using textio::lit;
constexpr textio::Item kInt[] = {d(0, "")};
constexpr textio::Item kReal[] = {lf(0, "")};
constexpr textio::Item kTwoInts[] = {d(0, ""), blank(), d(1, "")};
constexpr textio::Item kPanelRecord[] = {d(0, ""), blank(), d(1, ""), blank(), lf(0, ""), blank()};
constexpr textio::Item kGenoRecord[] = {d(0, ""), blank(), d(1, ""), blank(), d(2, ""), blank(), d(3, ""),
                                        blank(), lf(0, ""), blank('\n')};
constexpr textio::Item kSiteLine[] = {lit("chr", ""), d(0, ""), blank('\t'), d(1, ""), blank('\t'), lit("0/0:", ""),
                                      d(2, ""), blank()};
constexpr textio::Item kCallLine[] = {
    lit("chr", ""), d(0, ""), blank('\t'), d(1, ""), blank('\t'), d(2, ""), lit("/", ""), d(3, ""), lit(":", ""),
    textio::skip_d(""), lit(",", ""), textio::skip_d(""), lit(":", ""), textio::skip_d(""), lit(":", ""),
    lf(0, ""), lit(":", ""), textio::skip_d(""), lit(",", ""), textio::skip_d(""), lit(",", ""),
    textio::skip_d(""), blank()};

// Reads one record by pattern P the way sscanf reports it: the number of
// stored conversions (in order into `i` and `x`), or -1 when the input ends
// before the first.
template <const auto& P>
int scan_by(Reader& r, std::int32_t* i, double* x) {
  textio::Fields<5, 5> f;
  const textio::Miss m = textio::read<P>(r, f);
  int stored = 0;
  for (int k = 0, ni = 0, nx = 0; k < (m ? m.item : static_cast<int>(std::size(P))); ++k) {
    if (P[k].kind == textio::Item::Kind::d) i[ni++] = f.i[P[k].slot], ++stored;
    if (P[k].kind == textio::Item::Kind::lf) x[nx++] = f.r[P[k].slot].get(), ++stored;
  }
  return m && stored == 0 && m.got == Got::end ? -1 : stored;
}

struct Pattern {
  const char* text;
  const char* types;  // 'i' for %d, 'd' for %lf, in order
  int (*scan)(Reader&, std::int32_t*, double*);
};

const Pattern kPatterns[] = {
    {"%d", "i", scan_by<kInt>},
    {"%lf", "d", scan_by<kReal>},
    {"%d %d", "ii", scan_by<kTwoInts>},
    {"%d %d %lf\n", "iid", scan_by<kPanelRecord>},
    {"%d %d %d %d %lf\n", "iiiid", scan_by<kGenoRecord>},
    {"chr%d %d 0/0:%d\n", "iii", scan_by<kSiteLine>},
    {"chr%d %d %d/%d:%*d,%*d:%*d:%lf:%*d,%*d,%*d\n", "iiiid", scan_by<kCallLine>},
};

struct Values {
  int rc = 0;
  std::int32_t i[5] = {7, 7, 7, 7, 7};
  double d[5] = {7, 7, 7, 7, 7};
  int consumed = -1;  // bytes consumed when every directive matched
};

Values with_sscanf(const Pattern& p, const std::string& input) {
  Values v;
  const std::string pat = std::string(p.text) + "%n";
  const char* s = input.c_str();
  auto& i = v.i;
  auto& d = v.d;
  int* n = &v.consumed;
  const std::string t = p.types;
  if (t == "i") v.rc = std::sscanf(s, pat.c_str(), &i[0], n);
  if (t == "d") v.rc = std::sscanf(s, pat.c_str(), &d[0], n);
  if (t == "ii") v.rc = std::sscanf(s, pat.c_str(), &i[0], &i[1], n);
  if (t == "iii") v.rc = std::sscanf(s, pat.c_str(), &i[0], &i[1], &i[2], n);
  if (t == "iid") v.rc = std::sscanf(s, pat.c_str(), &i[0], &i[1], &d[0], n);
  if (t == "iiiid") v.rc = std::sscanf(s, pat.c_str(), &i[0], &i[1], &i[2], &i[3], &d[0], n);
  return v;
}

Values with_textio(const Pattern& p, const std::string& input, std::size_t block) {
  Values v;
  Reader r(std::string_view(input), block);
  r.peek();  // the quick reading takes only bytes already held
  v.rc = p.scan(r, v.i, v.d);
  if (v.rc == static_cast<int>(std::strlen(p.types))) v.consumed = static_cast<int>(r.offset());
  return v;
}

void expect_same(const Values& want, const Values& got, const std::string& what) {
  EXPECT_EQ(want.rc, got.rc) << what;
  // The stored conversions; a reading that fails leaves the later ones open.
  for (int k = 0; k < want.rc; ++k) {
    EXPECT_EQ(want.i[k], got.i[k]) << what << " int " << k;
    EXPECT_EQ(std::memcmp(&want.d[k], &got.d[k], sizeof(double)), 0)
        << what << " real " << k << ": " << want.d[k] << " vs " << got.d[k];
  }
  if (want.consumed >= 0) {
    EXPECT_EQ(want.consumed, got.consumed) << what;
  }
}

// Inputs that exercise every directive; each is tried against every pattern
// and cut at every block size, so tokens straddle refills.
const char* const kInputs[] = {
    "",
    " ",
    "\n\t \r\n",
    "5",
    "  -17  ",
    "+0042",
    "-0",
    "2147483647",
    "-2147483648",
    "45.",
    ".5",
    "-.5e-3",
    "1e5",
    "1E+05x",
    "007.2500",
    "1 2",
    "1\n2\n3.5\n",
    "1 100 0 1 45.500000\n",
    "1 100 0 1 123.1234567\n2",
    "1 100 0 1 12.12345678\n",
    "1 100 0 1 1234.5\n",
    "1 100 0 1 5.25e2\n",
    "1 100 0 1 5.25E-2 ",
    "1 100 0 1 5.5.5\n",
    "1 100 0 1 7.0x\n",
    "1  100\t0 \n1\n99.000000\n\n",
    "1 100\t\t0 1 0.000001\t",
    "1\t100\t0\t1\t45.5\r\n1 200 1 1 60\n",
    "1 100 0 1",
    "1 100 0 1 ",
    "  1 100 0 1 45.5",
    "+1 -100 +0 -1 -45.5e+1",
    "01 +752 0.1437\n",
    "1 752 .5",
    "1 752",
    "1 752 x",
    "1 x 3",
    "x",
    "-",
    "+ 5",
    "5-",
    "chr1 752 0/0:20\n",
    "chr 3 10 0/0: 9",
    "chr07 +100 0/0:40",
    "chr1 752 0/1:20",
    "chr1 752 0/0 :20",
    "chr1 752 0/0:-3\r\n",
    "chrX 752 0/0:20",
    " chr1 752 0/0:20",
    "ch",
    "chr",
    "chr1",
    "chr1\t752\t0/1:5,3:8:99:120,0,150\n",
    "chr1 834 0/1:4,9:13:62.5:300,0,80",
    "chr1 834 0/1:4,9:13:62.:300,0,80",
    "chr1\n834\n0/1:4,9:13:62.5:300,0,80\n",
    "chr1 761 ./.:0,0:0:0:0,0,0",
    "chr1 761 0|1:5,3:8:99:120,0,150",
    "chr1 761 0/1:5,3,1:8:99:120,0,150",
    "chr1 761 0/1:5, 3:8:99:120,0,150",
    "chr1 761 0/1:5 ,3:8:99:120,0,150",
    "chr1 761 0/1:5,3:8:99:120,0,150:7",
    "chr1 761 0/1:5,3:8:99:120,0",
    "chr1 761 0/1:5,3:8:",
    "chr1 761 0/1 :5,3:8:99:120,0,150",
    "chr1 761 0 /1:5,3:8:99:120,0,150",
    "chr1 761 0/ 1:5,3:8:99:120,0,150",
    "chr1 761 1:5,3:8:99:120,0,150",
    // Discarded numbers of any length.
    "chr1 5 0/1:5,3:8:99:120,0,2147483648",
    "chr1 5 0/1:99999999999999999999,-2147483649:+00000000000000000000008:99:1,22222222222,3\n",
    "chr1 5 0/1:5,3:8:99:1234567890,1,2",
    "chr1 5 0/1:5,3:8:99:123456789,1,2",
    "chr1 5 0/1:5,3:8:99:-99999999999999999999999999999999999999,0,0 chr1",
    "chr1 5 0/1:5,3:8:99:1,2,-",
    "chr1 5 0/1:5,3:8:99:1,2,3,",
};

TEST(Scan, MatchesSscanfOnEveryPatternAndBlockSize) {
  for (const Pattern& p : kPatterns) {
    for (const char* in : kInputs) {
      const Values want = with_sscanf(p, in);
      for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, Reader::kBlock}) {
        expect_same(want, with_textio(p, in, block),
                    std::string("pattern '") + p.text + "' input '" + in + "' block " + std::to_string(block));
      }
    }
  }
}

// Where reading departs from sscanf on purpose: what sscanf gives would be a
// value that no program could write back in the same form, or a wrapped one.
struct Departure {
  const Pattern& pattern;
  const char* input;
  int rc;
  Got got;          // of the failing (or only) conversion
  const char* why;
};

const Departure kDepartures[] = {
    {kPatterns[0], "2147483648", 0, Got::range, "one past INT32_MAX: sscanf wraps"},
    {kPatterns[0], "-2147483649", 0, Got::range, "one below INT32_MIN: sscanf clamps"},
    {kPatterns[0], "99999999999999999999999", 0, Got::range, "far beyond 64 bits"},
    {kPatterns[0], "000000000000000000002147483648", 0, Got::range, "leading zeros do not hide overflow"},
    {kPatterns[1], "1e309", 0, Got::range, "overflows a double: sscanf gives inf"},
    {kPatterns[1], "-1e999999999999", 0, Got::range, "huge exponent"},
    {kPatterns[1], "inf", 0, Got::mismatch, "sscanf gives inf"},
    {kPatterns[1], "-Infinity", 0, Got::mismatch, "sscanf gives -inf"},
    {kPatterns[1], "nan", 0, Got::mismatch, "sscanf gives nan"},
    {kPatterns[1], "NAN(123)", 0, Got::mismatch, "sscanf gives nan"},
    {kPatterns[3], "1 2 1e400", 2, Got::range, "overflowing frequency"},
};

TEST(Scan, DeparturesFromSscanf) {
  for (const Departure& d : kDepartures) {
    Reader r{std::string_view(d.input)};
    std::int32_t i[3];
    double x[1];
    const int rc = d.pattern.scan(r, i, x);
    const std::string pattern = d.pattern.text;
    if (pattern == "%d") {
      Reader again{std::string_view(d.input)};
      EXPECT_EQ(textio::scan_int(again, i[0]), d.got) << d.why;
    } else if (pattern == "%lf") {
      Reader again{std::string_view(d.input)};
      EXPECT_EQ(textio::scan_real(again, x[0]), d.got) << d.why;
    }
    EXPECT_EQ(rc, d.rc) << d.input << ": " << d.why;
    // And the conversion does differ from what sscanf reports.
    EXPECT_NE(rc, pattern == "%d"    ? std::sscanf(d.input, "%d", &i[0])
                  : pattern == "%lf" ? std::sscanf(d.input, "%lf", &x[0])
                                     : std::sscanf(d.input, "%d %d %lf\n", &i[0], &i[1], &x[0]))
        << d.input;
  }
  // A hexadecimal real reads as its leading 0, stopping at the 'x'.
  Reader r{std::string_view("0x1p3")};
  double v = -1;
  EXPECT_EQ(textio::scan_real(r, v), Got::value);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(r.peek(), 'x');
}

// Random reals in every decimal form, bit for bit against strtod.
TEST(Scan, RealsRoundLikeStrtod) {
  std::mt19937_64 rng(12345);
  auto digits = [&](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
  };
  Reader r{std::string_view()};
  for (int iter = 0; iter < 200000; ++iter) {
    std::string s;
    const int sign = static_cast<int>(rng() % 3);
    if (sign == 1) s += '-';
    if (sign == 2) s += '+';
    const int lead = static_cast<int>(rng() % 4 == 0 ? rng() % 30 : rng() % 8);
    const int frac = static_cast<int>(rng() % 4 == 0 ? rng() % 40 : rng() % 8);
    s += digits(lead);
    if (rng() % 3 != 0 || lead == 0) {
      s.push_back('.');
      s.append(digits(frac));
    }
    if (s.find_first_of("0123456789") == std::string::npos) s += "0";
    if (rng() % 4 == 0) {
      s += (rng() % 2) ? 'e' : 'E';
      const int es = static_cast<int>(rng() % 3);
      if (es == 1) s += '-';
      if (es == 2) s += '+';
      s += std::to_string(rng() % 4 == 0 ? rng() % 400 : rng() % 30);
    }
    double got = -7;
    r.reset(s);
    errno = 0;
    char* end;
    const double want = std::strtod(s.c_str(), &end);
    if (std::isinf(want)) {
      EXPECT_EQ(textio::scan_real(r, got), Got::range) << s;
      continue;
    }
    ASSERT_EQ(textio::scan_real(r, got), Got::value) << s;
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << s << ": " << got << " vs " << want;
    ASSERT_EQ(r.offset(), static_cast<std::uint64_t>(end - s.c_str())) << s;
  }
}

TEST(Scan, LongRealsKeepCorrectRounding) {
  // Halfway cases decided only by a digit far behind the 800th.
  const std::string half = "9007199254740993";  // 2^53 + 1: exactly between two doubles
  for (const std::string& s : std::vector<std::string>{half, half + ".000000000000000000000000000000000000000000001",
                               half + "." + std::string(900, '0') + "1", "0." + std::string(1000, '0') + "1e1000",
                               std::string(1200, '0') + "1.5", "4.9406564584124654e-324", "2e-324",
                               "2.4703282292062328e-324", "1e-400"}) {
    Reader r{std::string_view(s)};
    double got;
    ASSERT_EQ(textio::scan_real(r, got), Got::value) << s;
    const double want = std::strtod(s.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << s.substr(0, 40) << ": " << got << " vs " << want;
  }
}

TEST(Scan, IntsAgreeWithStrtolInRange) {
  std::mt19937_64 rng(99);
  Reader r{std::string_view()};
  for (int iter = 0; iter < 100000; ++iter) {
    const std::int64_t v = static_cast<std::int64_t>(rng() % 4294967296ull) - 2147483648ll;
    std::string s;
    if (v < 0) {
      s.push_back('-');
    } else if (rng() % 3 == 0) {
      s.push_back('+');
    }
    s.append(rng() % 5 == 0 ? rng() % 5 : 0, '0');
    s.append(std::to_string(v < 0 ? -v : v));
    r.reset(s);
    std::int32_t got = 0;
    ASSERT_EQ(textio::scan_int(r, got), Got::value) << s;
    ASSERT_EQ(got, v) << s;
  }
}

// A field cut out of a line, read whole (and through the inline quick
// paths), gives what the directive gives reading the same bytes through a
// Reader up to their end, except that white space before a field is no
// part of it. Extreme tokens, and random ones built of their pieces.
TEST(Scan, WholeFieldsReadAsTheDirectives) {
  std::vector<std::string> tokens = {"", ".", "0", "-0", "+1", "-1", "7", "2147483647", "2147483648", "-2147483648",
                                     "-2147483649", "999999999", "9999999999", "000000000000000000042",
                                     std::string(400, '9'), std::string(400, '9') + ".5", "1e5", "1e", "1e+", "1E-",
                                     "1e400", "-1e400", "1e-400", ".5", "5.", ".", "+", "-", "+.", "0x10", " 5", "5 ",
                                     "\f5", "inf", "nan", "1.5", "5,3", "a", "5e5e", "--1"};
  std::mt19937 rng(8);
  const std::string pieces[] = {"0", "9", "12345678", ".", "e", "-", "+", " ", "x", std::string(40, '1')};
  for (int k = 0; k < 20000; ++k) {
    std::string t;
    for (std::size_t n = rng() % 6; n > 0; --n) t += pieces[rng() % std::size(pieces)];
    tokens.push_back(t);
  }
  Reader r{std::string_view()};
  for (const std::string& t : tokens) {
    const bool spaced = !t.empty() && textio::is_space(static_cast<unsigned char>(t[0]));
    // Through a Reader: the directive, then nothing left.
    auto whole = [&](Got got) { return got == Got::value && r.peek() != -1 ? Got::mismatch : got; };
    std::int32_t i = 0, j = 0, k2 = 0;
    r.reset(t);
    const Got want_int = spaced ? Got::mismatch : whole(textio::scan_int(r, i));
    r.reset(t);
    const Got want_skip = spaced ? Got::mismatch : whole(textio::skip_int(r));
    double x = 0, y = 0;
    r.reset(t);
    const Got want_real = spaced ? Got::mismatch : whole(textio::scan_real(r, x));
    EXPECT_EQ(textio::scan_int(std::string_view(t), j), want_int) << textio::quote(t);
    EXPECT_EQ(textio::int_text(t, k2), want_int) << textio::quote(t);
    EXPECT_TRUE(want_int != Got::value || (i == j && j == k2)) << textio::quote(t);
    EXPECT_EQ(textio::skip_int(std::string_view(t)), want_skip) << textio::quote(t);
    EXPECT_EQ(textio::skip_int_text(t), want_skip) << textio::quote(t);
    EXPECT_EQ(textio::scan_real(std::string_view(t), y), want_real) << textio::quote(t);
    EXPECT_TRUE(want_real != Got::value || x == y) << textio::quote(t);
  }
}

// Line numbers where line feeds are dense (every byte one, which fills the
// counters fastest) or sparse, over spans of every length around the
// sixteen- and sixty-four-byte steps of the count.
// The entry points of counts, positions and decimals: what each takes, and
// the texts just past its bounds.
TEST(Numbers, CountsPositionsAndDecimals) {
  struct Count {
    const char* text;
    std::uint64_t max;
    bool ok;
    std::uint64_t v;
  };
  for (const Count& c : std::vector<Count>{{"0", 9, true, 0}, {"0009", 9, true, 9}, {"10", 9, false, 0},
                                           {"9999", 9999, true, 9999}, {"10000", 9999, false, 0},
                                           {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
                                           {"18446744073709551616", UINT64_MAX, false, 0}, {"", 9, false, 0},
                                           {"+1", 9, false, 0}, {" 1", 9, false, 0}, {"1 ", 9, false, 0},
                                           {"1e3", 9999, false, 0}, {"5", 0, false, 0}, {"0", 0, true, 0}}) {
    std::uint64_t v = 77;
    EXPECT_EQ(textio::scan_count(c.text, c.max, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.v : 77u) << c.text;
  }
  struct Position {
    const char* text;
    std::int32_t v;  // 0: refused
  };
  for (const Position& c : std::vector<Position>{{"1", 1}, {"300", 300}, {"2147483647", 2147483647}, {"2147483648", 0},
                                                 {"0", 0}, {"00", 0}, {"0300", 0}, {"0000000000000500", 0},
                                                 {"+5", 0}, {"-5", 0}, {" 5", 0}, {"5 ", 0}, {"", 0},
                                                 {"99999999999", 0}, {"5.0", 0}, {"0x10", 0}}) {
    std::int32_t v = -1;
    EXPECT_EQ(textio::scan_position(c.text, v), c.v != 0) << c.text;
    EXPECT_EQ(v, c.v != 0 ? c.v : -1) << c.text;
  }
  struct Decimal {
    const char* text;
    bool ok;
    std::int64_t num;
    int places;
  };
  for (const Decimal& c : std::vector<Decimal>{{"0.2", true, 2, 1}, {"0.25", true, 25, 2}, {".5", true, 5, 1},
                                               {"5.", true, 5, 0}, {"1", true, 1, 0}, {".", false, 0, 0},
                                               {"", false, 0, 0}, {"0.2.5", false, 0, 0}, {"-0.2", false, 0, 0},
                                               {"0.123456789012345678", true, 123456789012345678, 18},
                                               {"0.1234567890123456789", false, 0, 0}, {"1e-2", false, 0, 0},
                                               {"9223372036854775807", false, 0, 0}}) {
    std::int64_t num = -1;
    int places = -1;
    EXPECT_EQ(textio::scan_decimal(c.text, num, places), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(num, c.num) << c.text;
      EXPECT_EQ(places, c.places) << c.text;
    } else {
      EXPECT_EQ(num, -1) << c.text;
    }
  }
}

TEST(Reader, LineNumbersMatchACount) {
  std::mt19937 rng(3);
  for (int density : {1, 2, 40}) {
    for (int iter = 0; iter < 60; ++iter) {
      std::string text(static_cast<std::size_t>(rng() % 40000), 'x');
      for (char& c : text)
        if (rng() % density == 0) c = '\n';
      const std::size_t at = text.empty() ? 0 : rng() % text.size();
      for (std::size_t block : {std::size_t{7}, std::size_t{1000}, Reader::kBlock}) {
        Reader r(std::string_view(text), block);
        for (std::size_t k = 0; k < at; ++k) {
          r.peek();
          r.skip();
        }
        const long long want = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        ASSERT_EQ(r.line(), want) << "density " << density << ", at " << at << ", block " << block;
      }
    }
  }
}

TEST(Reader, LinesMarksAndQuotingAcrossBlocks) {
  std::string text;
  for (int k = 1; k <= 2000; ++k) text += "line " + std::to_string(k) + "\n";
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{300}, Reader::kBlock}) {
    Reader r(std::string_view(text), block);
    // Walk to the start of line 1500, mark it, and read on to line 1999.
    long long line = 1;
    while (line < 1500) {
      if (r.peek() == '\n') ++line;
      r.skip();
    }
    r.mark();
    while (line < 1999) {
      if (r.peek() == '\n') ++line;
      r.skip();
    }
    EXPECT_EQ(r.line(), 1999) << block;
    EXPECT_EQ(r.mark_line(), 1500) << block;
    EXPECT_EQ(r.ahead(9), "line 1999") << block;
    for (int k = 0; k < 5; ++k) r.skip();
    EXPECT_EQ(textio::found_here(r), "'1999'") << block;
  }
}

TEST(Reader, ReadsFromADescriptorAndReportsItsErrors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "12 3.5\n", 7), 7);
  ::close(fds[1]);
  Reader r(fds[0]);
  static constexpr textio::Item kRecord[] = {d(0, ""), blank(), lf(0, ""), blank()};
  textio::Fields<1, 1> f;
  EXPECT_FALSE(textio::read<kRecord>(r, f));
  EXPECT_EQ(f.i[0], 12);
  EXPECT_EQ(f.r[0].get(), 3.5);
  EXPECT_EQ(textio::read<kRecord>(r, f).got, Got::end);
  EXPECT_EQ(r.error(), 0);
  ::close(fds[0]);

  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  Reader bad(dir);
  EXPECT_EQ(bad.peek(), -1);
  EXPECT_EQ(bad.error(), EISDIR);
  ::close(dir);
}

// put_int and put_fixed against snprintf on edge values and random doubles.
TEST(Writer, FormatsLikePrintf) {
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, 0.0005, 0.0015, 0.00049999999999999990,
                                0.1437, 0.0208, 0.9, 45.5, 99, 1e22, 1e23, 1.7976931348623157e308,
                                4.9406564584124654e-324, -1e-7, 123456789.123456789, 1e-6, 5e-7, 4.9999e-7,
                                0.125, 0.375, 2.675, 1.0005, -1.0};
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20000; ++k) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v) && std::fabs(v) < 1e30) values.push_back(v);
    values.push_back(static_cast<double>(rng() % 100000000) / std::pow(10.0, static_cast<double>(rng() % 9)));
    // Exact ties at each precision: odd multiples of 2^-k.
    values.push_back(static_cast<double>(2 * (rng() % 100000) + 1) / static_cast<double>(1u << (rng() % 12)));
    values.push_back(std::ldexp(static_cast<double>(rng() % (1u << 30)), static_cast<int>(rng() % 60) - 40));
  }
  std::string got;
  std::string want;
  {
    textio::Writer w(got, 64);  // a small block makes every number cross a flush
    char buf[400];
    for (double v : values) {
      for (int prec : {6, 4, 3, 0, 1, 9, 12}) {
        w.put_fixed(v, prec);
        w.put(' ');
        std::snprintf(buf, sizeof buf, "%.*f ", prec, v);
        want += buf;
      }
    }
    std::vector<long long> ints = {0, -1, 9, 10, 99, 100, -100, 2147483647, -2147483648, INT64_MAX, INT64_MIN};
    for (int k = 0; k < 5000; ++k) ints.push_back(static_cast<long long>(rng()) >> (rng() % 64));
    for (long long v : ints) {
      w.put_int(v);
      w.put('\n');
      std::snprintf(buf, sizeof buf, "%lld\n", static_cast<long long>(v));
      want += buf;
    }
    ASSERT_TRUE(w.flush());
  }
  EXPECT_EQ(got, want);
}

TEST(Writer, ReportsAFullDisk) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  textio::Writer w(fd);
  w.put("1 2\n");
  EXPECT_TRUE(w.ok());
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(w.error(), ENOSPC);
  w.put("more");
  EXPECT_FALSE(w.flush());
  ::close(fd);
}

TEST(Diag, ArgumentsAndQuoting) {
  struct Case {
    const char* text;
    std::int64_t value;
    bool fits;
  } cases[] = {
      {"12", 12, true},        {"12abc", 12, true},   {" +7", 7, true},     {"\t-5x", -5, true},
      {"abc", 0, true},        {"", 0, true},         {"+", 0, true},       {"- 3", 0, true},
      {"2147483647", 2147483647, true},               {"-2147483648", -2147483648ll, true},
      {"2147483648", 2147483648ll, false},            {"-2147483649", -2147483649ll, false},
      {"99999999999999999999999", INT64_MAX, false},
  };
  for (const Case& c : cases) {
    const textio::ArgNumber n = textio::parse_arg(c.text);
    EXPECT_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.fits, c.fits) << c.text;
  }
  EXPECT_EQ(textio::quote("chr1\t4410\t./."), "'chr1\\t4410\\t./.'");
  EXPECT_EQ(textio::quote(std::string("a\0\xff'\\", 5)), "'a\\x00\\xff\\'\\\\'");
  EXPECT_EQ(textio::quote("abcdef", 3), "'abc'...");
  EXPECT_EQ(textio::quote("abc", 3), "'abc'");
  EXPECT_EQ(textio::quote("abc", 3, true), "'abc'...");
}

// A numeric argument is read by the one rule; text that is not wholly a
// number gets one warning that says how it was read, and a value beyond 32
// bits is refused with none.
TEST(Diag, NumericArguments) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
    const char* err;
  } const cases[] = {
      {"20", true, 20, ""},
      {" \t+7", true, 7, ""},
      {"-0", true, 0, ""},
      {"000000000000000000000000012", true, 12, ""},
      {"-2147483648", true, INT32_MIN, ""},
      {"abc", true, 0, "threshold 'abc' is no number: read as 0\n"},
      {"2O", true, 2, "threshold '2O' is no number: read as 2\n"},
      {"12abc", true, 12, "threshold '12abc' is no number: read as 12\n"},
      {"7 ", true, 7, "threshold '7 ' is no number: read as 7\n"},
      {"1.5", true, 1, "threshold '1.5' is no number: read as 1\n"},
      {"", true, 0, "threshold '' is no number: read as 0\n"},
      {"-", true, 0, "threshold '-' is no number: read as 0\n"},
      {"- 3", true, 0, "threshold '- 3' is no number: read as 0\n"},
      {"2147483648", false, 0, "threshold '2147483648' is outside the 32-bit range\n"},
      {"99999999999x", false, 0, "threshold '99999999999x' is outside the 32-bit range\n"},
  };
  textio::set_program("refgate");
  for (const Case& c : cases) {
    std::int32_t v = -99;
    bool ok = false;
    const cli::Here h = cli::run_here([&](std::string&) {
      ok = textio::numeric_arg("threshold", c.text, v);
      return 0;
    });
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(h.err, c.err[0] == '\0' ? std::string() : "refgate: " + std::string(c.err)) << c.text;
  }
}

}  // namespace

namespace {

// The copy rule against snprintf: wherever copy_fixed copies, its text is
// "%.Nf" of the token's value, and put_fixed always is. Tokens: every
// spelling of the qualities the programs meet (bare integers, "5.", ".5",
// "-1.", signs, leading zeros), long decimals, ties and carries at every
// precision, values near 2^53, and exponents, which always convert.
TEST(CopyRule, MatchesSnprintf) {
  std::vector<std::string> tokens = {
      "0", "-0", "+0", "0.", ".0", "-0.0", "5", "5.", ".5", "-1.", "-1", "99", "+99", "007.2500", "45.500000",
      "62.5", "0.00005", "0.00015", "0.000049", "-0.0000001", "0.0000005", "0.00000049", "2.675", "1.0005",
      "1.00049", "123456789", "999999999.999999", "999999999.9999994", "9999999999.5", "4503599627370496",
      "9007199254740993", "9007199254740993.4", "123456789012345", "12345678901234.5", "1e5", "1E+05", "2.5e-3",
      "99.000000", "0.1437", "0.0208", "0.9", "1.99999999", "1.00000000000000001", "-2147483648.25"};
  std::mt19937_64 rng(99);
  auto digits = [&](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
  };
  for (int k = 0; k < 200000; ++k) {
    std::string t = rng() % 6 == 0 ? "-" : rng() % 20 == 0 ? "+" : "";
    t += digits(static_cast<int>(rng() % 17));
    if (rng() % 4 != 0) t += "." + digits(static_cast<int>(rng() % 12));
    // Ties and near-ties behind the third, fourth and sixth decimal.
    if (rng() % 8 == 0) t += (rng() % 2 ? "5" : "4999") + std::string(rng() % 3, '0');
    if (rng() % 30 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 9) - 4);
    if (t.find_first_of("0123456789") == std::string::npos) t += "7";
    tokens.push_back(t);
  }
  long copied = 0;
  char want[400], got[400];
  for (const std::string& t : tokens) {
    const double v = std::strtod(t.c_str(), nullptr);
    for (int n : {6, 4, 3}) {
      std::snprintf(want, sizeof want, "%.*f", n, v);
      if (const char* end = textio::copy_fixed(got, t, n)) {
        ++copied;
        ASSERT_EQ(std::string(static_cast<const char*>(got), end), want) << "token '" << t << "' to %." << n << "f";
      }
      // A kept token lies in a reader's buffer, padded behind.
      const std::string padded = t + std::string(32, '\0');
      textio::Real r{{}, v};
      if (t.find_first_of("eE") == std::string::npos) {
        ASSERT_NE(textio::real_token(padded.data(), r.whole), nullptr) << t;
        r.text = std::string_view(padded.data(), t.size());
      }
      const char* const end = textio::put_fixed(got, r, n);
      ASSERT_EQ(std::string(static_cast<const char*>(got), end), want) << "token '" << t << "' to %." << n << "f";
    }
  }
  EXPECT_GT(copied, static_cast<long>(tokens.size()));
  // What dupsieve writes, lociweave reads and writes again: every such token
  // copies to "%lf", and the common spellings copy to "%.4f".
  for (int k = 0; k < 100000; ++k) {
    const std::string t = std::to_string(rng() % 1000000000) + "." + digits(6);
    ASSERT_NE(textio::copy_fixed(got, t, 6), nullptr) << t;
  }
  for (const char* t : {"99", "5.", ".5", "-1.", "45.500000", "30.25", "0.000000", "-1.0000"})
    EXPECT_NE(textio::copy_fixed(got, t, 4), nullptr) << t;
}

// The quick reading keeps the tokens of reals it takes, and the general
// reading (input one byte at a time) converts them: the same values.
TEST(Pattern, QuickReadingKeepsTokens) {
  static constexpr textio::Item kRecord[] = {d(0, "a position"), blank(), lf(0, "a quality value"), blank()};
  const std::string in = "17 45.5\n18 -1.\n19 1e1\n";
  Reader quick{std::string_view(in)}, general{std::string_view(in), 1};
  quick.peek();  // the quick reading takes only bytes already held
  for (const char* token : {"45.5", "-1.", ""}) {
    textio::Fields<1, 1> a, b;
    ASSERT_FALSE(textio::read<kRecord>(quick, a));
    ASSERT_FALSE(textio::read<kRecord>(general, b));
    EXPECT_EQ(a.r[0].text, token);
    EXPECT_EQ(b.r[0].text, "");
    EXPECT_EQ(a.i[0], b.i[0]);
    EXPECT_EQ(a.r[0].get(), b.r[0].get());
  }
}

// A failing item is named in the loaders' words; a token glued to the
// number before it is that number's, the record before's last for a first item.
TEST(Pattern, MissesNameTheirItem) {
  static constexpr textio::Item kRecord[] = {d(0, "a chromosome number"), blank(), d(1, "a position"), blank(),
                                             lf(0, "a quality value"), blank()};
  struct Case {
    const char* in;
    int item;
    Got got;
    const char* message;
  } const cases[] = {
      {"1 x 3", 2, Got::mismatch, "expected a position, found 'x'"},
      {"1 2x 3", 4, Got::mismatch, "expected a position, found '2x'"},
      {"1 2 3.5x", 0, Got::mismatch, "expected a quality value, found '3.5x'"},
      {"1 99999999999 3", 2, Got::range, "number does not fit 32 bits: '99999999999'"},
      {"1 2 1e999", 4, Got::range, "number overflows a double: '1e999'"},
      {"1 2", 4, Got::end, ""},
  };
  for (const Case& c : cases) {
    Reader r{std::string_view(c.in)};
    textio::Fields<2, 1> f;
    textio::Miss m = textio::read<kRecord>(r, f);
    if (c.item == 0) m = textio::read<kRecord>(r, f);
    EXPECT_EQ(m.item, c.item) << c.in;
    EXPECT_EQ(m.got, c.got) << c.in;
    if (m.got != Got::end) {
      EXPECT_EQ(textio::misread<kRecord>(r, m), c.message) << c.in;
    }
  }
}

// In a build with textio's checks (Debug, sanitizers), a caller who breaks
// a precondition of the fast paths is stopped at the call, before it reads
// or writes past a buffer; what keeps within them passes. Release builds
// check nothing, and skip these.
class Preconditions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!textio::kChecks) GTEST_SKIP() << "textio's checks are off in this build";
  }
  static constexpr const char* kBroken = "textio: broken precondition";
};

TEST_F(Preconditions, AWriterCommitsOnlyWhatItsReserveGave) {
  std::string sink;
  textio::Writer w(sink);
  w.put("ab");
  EXPECT_DEATH(w.reserve(textio::Writer::kMaxReserve + 1), kBroken);
  EXPECT_DEATH(
      {
        char* o = w.reserve(8);
        w.commit(o + 9);
      },
      kBroken);
  EXPECT_DEATH(w.commit(w.reserve(8) - 1), kBroken);
  EXPECT_DEATH(w.commit(w.reserve(0)); w.commit(nullptr), kBroken);  // a commit without its reserve
  char* o = w.reserve(textio::Writer::kMaxReserve);
  std::memcpy(o, "12 ", 3);
  w.commit(o + 3);
  w.flush();
  EXPECT_EQ(sink, "ab12 ");
}

TEST_F(Preconditions, AReaderMovesOnlyWithinItsBytes) {
  Reader r{std::string_view("12 34\n")};
  r.peek();
  EXPECT_DEATH(r.advance_to(r.limit() + 1), kBroken);
  r.advance_to(r.limit());
  EXPECT_EQ(r.peek(), -1);
  EXPECT_DEATH(r.skip(), kBroken);
}

TEST_F(Preconditions, FastPathsLoadOnlyTheReadersPadding) {
  Reader r{std::string_view("12345")};
  r.peek();
  std::uint64_t x;
  EXPECT_EQ(textio::digit_run8(r.cursor(), x), 5);
  EXPECT_EQ(textio::digit_run8(r.limit() + Reader::kPad + 1 - 8, x), 0);  // the last eight bytes of padding
  EXPECT_DEATH(textio::digit_run8(r.limit() + Reader::kPad + 2 - 8, x), kBroken);
}

// The quick reading's tokens point into the reader's bytes, which a refill
// moves: a token used after it is refused, whichever call uses it.
TEST_F(Preconditions, TokensLastUntilTheReaderRefills) {
  static constexpr textio::Item kRecord[] = {d(0, "a position"), blank(), lf(0, "a quality value"), blank()};
  // The record behind more than the bytes a reader keeps, so that the
  // refill moves it, and more input behind it.
  const std::string in = std::string(Reader::kKeep + 100, ' ') + "17 45.5\n" + std::string(2000, '7');
  Reader r{std::string_view(in), 512};
  r.peek();
  textio::Fields<1, 1> f;
  ASSERT_FALSE(textio::read<kRecord>(r, f));
  ASSERT_EQ(f.r[0].text, "45.5");
  ASSERT_EQ(f.itext[0], "17");
  char out[textio::fixed_room(6)];
  // Used before the refill: each of the token's readers takes it.
  EXPECT_EQ(f.r[0].get(), 45.5);
  EXPECT_EQ(std::string(out, textio::put_fixed(out, f.r[0], 2)), "45.50");
  EXPECT_EQ(std::string(out, textio::put_int(out, f.i[0], f.itext[0])), "17");
  ASSERT_EQ(r.ahead(1000).size(), 1000u);
  EXPECT_DEATH(static_cast<void>(f.r[0].get()), kBroken);
  EXPECT_DEATH(textio::put_fixed(out, f.r[0], 2), kBroken);
  EXPECT_DEATH(textio::put_int(out, f.i[0], f.itext[0]), kBroken);
}

}  // namespace
