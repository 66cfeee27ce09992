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
#include "textio/reader.hpp"
#include "textio/scan.hpp"
#include "textio/writer.hpp"

namespace {

using textio::Got;
using textio::Reader;

// Each pattern the programs read, with the types of its stored conversions.
struct Pattern {
  const char* text;
  const char* types;  // 'i' for %d, 'd' for %lf, in order
};

const Pattern kPatterns[] = {
    {"%d", "i"},
    {"%lf", "d"},
    {"%d %d", "ii"},
    {"%d %d %lf\n", "iid"},
    {"%d %d %d %d %lf\n", "iiiid"},
    {"chr%d %d 0/0:%d\n", "iii"},
    {"chr%d %d %d/%d:%*d,%*d:%*d:%lf:%*d,%*d,%*d\n", "iiiid"},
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
  std::vector<void*> args;
  int ni = 0, nd = 0;
  for (const char* t = p.types; *t; ++t) args.push_back(*t == 'i' ? static_cast<void*>(&v.i[ni++]) : &v.d[nd++]);
  switch (args.size()) {
    case 1: v.rc = textio::scan(r, p.text, {args[0]}); break;
    case 2: v.rc = textio::scan(r, p.text, {args[0], args[1]}); break;
    case 3: v.rc = textio::scan(r, p.text, {args[0], args[1], args[2]}); break;
    case 5: v.rc = textio::scan(r, p.text, {args[0], args[1], args[2], args[3], args[4]}); break;
  }
  if (v.rc == static_cast<int>(args.size())) v.consumed = static_cast<int>(r.offset());
  return v;
}

void expect_same(const Values& want, const Values& got, const std::string& what) {
  EXPECT_EQ(want.rc, got.rc) << what;
  for (int k = 0; k < 5; ++k) {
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
  const char* pattern;
  const char* input;
  int rc;
  Got got;          // of the failing (or only) conversion
  const char* why;
};

const Departure kDepartures[] = {
    {"%d", "2147483648", 0, Got::range, "one past INT32_MAX: sscanf wraps"},
    {"%d", "-2147483649", 0, Got::range, "one below INT32_MIN: sscanf clamps"},
    {"%d", "99999999999999999999999", 0, Got::range, "far beyond 64 bits"},
    {"%d", "000000000000000000002147483648", 0, Got::range, "leading zeros do not hide overflow"},
    {"%lf", "1e309", 0, Got::range, "overflows a double: sscanf gives inf"},
    {"%lf", "-1e999999999999", 0, Got::range, "huge exponent"},
    {"%lf", "inf", 0, Got::mismatch, "sscanf gives inf"},
    {"%lf", "-Infinity", 0, Got::mismatch, "sscanf gives -inf"},
    {"%lf", "nan", 0, Got::mismatch, "sscanf gives nan"},
    {"%lf", "NAN(123)", 0, Got::mismatch, "sscanf gives nan"},
    {"%d %d %lf\n", "1 2 1e400", 2, Got::range, "overflowing frequency"},
};

TEST(Scan, DeparturesFromSscanf) {
  for (const Departure& d : kDepartures) {
    Reader r{std::string_view(d.input)};
    std::int32_t i[3];
    double x[1];
    int rc;
    if (std::string(d.pattern) == "%d") {
      rc = textio::scan(r, d.pattern, {&i[0]});
      Reader again{std::string_view(d.input)};
      EXPECT_EQ(textio::scan_int(again, i[0]), d.got) << d.why;
    } else if (std::string(d.pattern) == "%lf") {
      rc = textio::scan(r, d.pattern, {&x[0]});
      Reader again{std::string_view(d.input)};
      EXPECT_EQ(textio::scan_real(again, x[0]), d.got) << d.why;
    } else {
      rc = textio::scan(r, d.pattern, {&i[0], &i[1], &x[0]});
    }
    EXPECT_EQ(rc, d.rc) << d.input << ": " << d.why;
    // And the conversion does differ from what sscanf reports.
    EXPECT_NE(rc, std::string(d.pattern) == "%d"    ? std::sscanf(d.input, "%d", &i[0])
                  : std::string(d.pattern) == "%lf" ? std::sscanf(d.input, "%lf", &x[0])
                                                    : std::sscanf(d.input, d.pattern, &i[0], &i[1], &x[0]))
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

// The raw-pointer fast paths give exactly what the full conversions give
// wherever they accept, and accept the common forms.
TEST(Scan, QuickPathsAgreeWithTheFullConversions) {
  std::mt19937_64 rng(2024);
  const char* const kTails[] = {"", " ", "\n", "x", ".", "e5", "9", "\t1"};
  long accepted = 0;
  Reader r{std::string_view()}, full{std::string_view()};
  for (int iter = 0; iter < 200000; ++iter) {
    std::string s;
    const int lead = static_cast<int>(rng() % 11);
    for (int k = 0; k < lead; ++k) s.push_back(static_cast<char>('0' + rng() % 10));
    if (rng() % 2) {
      s.push_back('.');
      const int frac = static_cast<int>(rng() % 10);
      for (int k = 0; k < frac; ++k) s.push_back(static_cast<char>('0' + rng() % 10));
    }
    s += kTails[rng() % 8];
    r.reset(s);
    r.peek();  // load the bytes
    const char* const p = r.cursor();
    const char* q = p;
    std::int32_t qi;
    std::int32_t fi = 0;
    if (textio::quick::digits(q, qi)) {
      ++accepted;
      full.reset(s);
      ASSERT_EQ(textio::scan_int(full, fi), Got::value) << s;
      ASSERT_EQ(qi, fi) << s;
      ASSERT_EQ(static_cast<std::uint64_t>(q - p), full.offset()) << s;
    }
    // plain_digits: 1 to 9 digits, no leading zero.
    std::size_t run = 0;
    while (run < s.size() && textio::is_digit(s[run])) ++run;
    const int plain = run >= 1 && run <= 9 && (run == 1 || s[0] != '0') ? static_cast<int>(run) : 0;
    ASSERT_EQ(textio::quick::plain_digits(p), plain) << s;
    q = p;
    double qd;
    double fd = 0;
    if (textio::quick::real(q, qd)) {
      ++accepted;
      full.reset(s);
      ASSERT_EQ(textio::scan_real(full, fd), Got::value) << s;
      ASSERT_EQ(std::memcmp(&qd, &fd, sizeof qd), 0) << s;
      ASSERT_EQ(static_cast<std::uint64_t>(q - p), full.offset()) << s;
    }
  }
  EXPECT_GT(accepted, 100000);
}

// Line numbers where line feeds are dense (every byte one, which fills the
// counters fastest) or sparse, over spans of every length around the
// sixteen- and sixty-four-byte steps of the count.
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
  std::int32_t i;
  double d;
  EXPECT_EQ(textio::scan(r, "%d %lf\n", {&i, &d}), 2);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(d, 3.5);
  EXPECT_EQ(textio::scan(r, "%d %lf\n", {&i, &d}), -1);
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

// Long runs go out as they are, behind what is buffered, in order: into a
// descriptor and into a string alike; a full disk stops them too.
TEST(Writer, LongRunsKeepTheirPlace) {
  std::string big(textio::Writer::kDirect + 123, 'x');
  for (std::size_t k = 0; k < big.size(); k += 97) big[k] = '\n';
  auto write_all = [&](textio::Writer& w) {
    w.put("head ");
    w.put(big);
    w.put(" mid ");
    w.put(big);
    w.put_int(0);
    w.put(" tail");
  };
  std::string sink;
  {
    textio::Writer w(sink, 1 << 12);
    write_all(w);
  }
  EXPECT_EQ(sink, "head " + big + " mid " + big + "0 tail");
  const std::string path = cli::tempdir() + "/out";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    textio::Writer w(fd);
    write_all(w);
    EXPECT_TRUE(w.flush());
  }
  ::close(fd);
  EXPECT_EQ(cli::read_file(path), "head " + big + " mid " + big + "0 tail");
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  textio::Writer w(full);
  w.put(big);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.error(), ENOSPC);
  ::close(full);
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
}

}  // namespace
