// refgate from the command line: thresholds, the accepted form, every kind
// of line outside it, hostile bytes, and random inputs against a plain
// reading of the filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.hpp"
#include "filters/refgate.hpp"
#include "readings.hpp"
#include "textio/diag.hpp"

namespace {

const std::string kProg = REFGATE;

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string in;
  std::string out;
  int status;
  std::vector<std::string> err;
};

const std::string kThree = "chr1 10 0/0:19\nchr1 20 0/0:20\nchr1 30 0/0:21\n";
const std::string kSigned = "chr1 1 0/0:-6\nchr1 2 0/0:-5\nchr1 3 0/0:0\nchr1 4 0/0:30\n";

const std::vector<Case> kCases = {
    {"empty input", {"5"}, "", "", 0, {}},
    {"at least the threshold", {"20"}, kThree, "1 20\n1 30\n", 0, {}},
    {"a negative threshold", {"-5"}, kSigned, "1 2\n1 3\n1 4\n", 0, {}},
    {"letters give 0", {"abc"}, kSigned, "1 3\n1 4\n", 0, {"refgate: threshold 'abc' is no number: read as 0"}},
    {"trailing text is ignored", {"12abc"}, "chr1 1 0/0:11\nchr1 2 0/0:12\n", "1 2\n", 0,
     {"refgate: threshold '12abc' is no number: read as 12"}},
    {"leading blanks and a plus sign", {" +7"}, "chr1 1 0/0:6\nchr1 2 0/0:7\n", "1 2\n", 0, {}},
    {"the 32-bit limits", {"-2147483648"}, "chr1 1 0/0:-2147483648\nchr1 2 0/0:2147483647\n", "1 1\n1 2\n", 0, {}},
    {"blank lines, CRLF and no final line end", {"0"}, "chr1 1 0/0:1\r\n\r\n\nchr1 2 0/0:2\n\n", "1 1\n1 2\n", 0, {}},
    {"white space after chr and after the colon", {"0"}, "chr 3 10 0/0: 9", "3 10\n", 0, {}},
    {"records need not sit on lines of their own", {"0"}, "chr1 1 0/0:1 chr1 2\n0/0:\n2\tchr1 3 0/0:3", "1 1\n1 2\n1 3\n",
     0, {}},
    {"numbers, not their text", {"0"}, "chr07 +100 0/0:40\n", "7 100\n", 0, {}},
    {"repeats and mixed chromosomes in input order", {"0"}, "chr2 5 0/0:1\nchr1 5 0/0:1\nchr2 5 0/0:1\n",
     "2 5\n1 5\n2 5\n", 0, {}},
    {"header and comment lines", {"0"}, "##x\n#CHROM POS\n  # note\nchr1 1 0/0:1\n", "1 1\n", 0, {}},
    {"usage without an argument", {}, kThree, "Usage: refgate x\n", 2, {}},
    {"usage with two arguments", {"1", "2"}, kThree, "Usage: refgate x\n", 2, {}},
    {"threshold beyond 32 bits", {"2147483648"}, kThree, "", 2, {"outside the 32-bit range"}},
    {"lines outside the form",
     {"0"},
     "chr1 1 0/0:1\nchr1 2 0/1:5\nchr1 3 0|0:5\nchr1 4 ./.:5\nchrX 5 0/0:5\nchr1 6 0/0:5:99\n"
     "chr1 7 0/0:5.5\nchr1 8 0/0:5 PASS\nchr1 9 0/0:99999999999\n1 10 0/0:5\nchr1 11 0/0:x\nchr1 12 0/0:7\n",
     "1 1\n1 12\n",
     1,
     {"stdin:2: genotype is not 0/0: 'chr1 2 0/1:5'", "stdin:3: genotype is not 0/0", "stdin:4: genotype is not 0/0",
      "stdin:5: chromosome is not 'chr' and a number", "stdin:6: text after the value", "stdin:7: text after the value",
      "stdin:8: text after the value", "stdin:9: number does not fit 32 bits",
      "stdin:10: chromosome is not 'chr' and a number", "stdin:11: value is not a number"}},
    {"a whole VCF record is named as such", {"0"},
     "chr1\t752\t.\tA\tG\t50\tPASS\t.\tGT:DP\t0/0:31\nchr1 753 0/0:3\nchr1 754 0/0:3 x 0/1\n", "1 753\n", 1,
     {"stdin:1: a whole VCF record: cut it to CHROM, POS and one sample column first (see callsplit)",
      "stdin:3: text after the value"}},
    {"a record cut short", {"0"}, "chr1 1 0/0:1\nchr1 2 0/0:", "1 1\n", 1,
     {"stdin:2: record cut short by the end of input"}},
    {"a failure on the first byte of a later line leaves that line", {"0"}, "chr1 1\nchr1 2 0/0:2\n", "1 2\n", 1,
     {"stdin:1: genotype is not 0/0: 'chr1 1'"}},
};

// A skipped line is quoted to its 60th byte, and "..." follows whenever its
// text goes on behind that, whatever the next byte is; a record that fails
// at the start of a later line is quoted to its last byte that is not white
// space.
TEST(Refgate, LongLinesAreQuotedWithTheirCut) {
  const std::string sixty = "chr1\t2\t0/1:" + std::string(49, '9');  // 60 bytes
  const std::string shown = "'chr1\\t2\\t0/1:" + std::string(49, '9') + "'";
  const std::string far = "chr1\t" + std::string(55, '0');  // a record of 60 bytes, cut short by its line
  const std::string shown_far = "'chr1\\t" + std::string(55, '0') + "'";
  const std::string in = sixty + " PASS\n" + sixty + "9\n" + sixty + "     \t x\n" + sixty + "  \t\r\n" + sixty +
                         "\n" + far + " \nchr1 3 0/0:4\n" + far + "1\t\nchr1 4 0/0:4\n" + sixty + " x";
  cli::expect(cli::run(kProg, {"0"}, in), "1 3\n1 4\n", 1,
              {"stdin:1: genotype is not 0/0: " + shown + "...\n", "stdin:2: genotype is not 0/0: " + shown + "...\n",
               "stdin:3: genotype is not 0/0: " + shown + "...\n", "stdin:4: genotype is not 0/0: " + shown + "\n",
               "stdin:5: genotype is not 0/0: " + shown + "\n", "stdin:6: genotype is not 0/0: " + shown_far + "\n",
               "stdin:8: genotype is not 0/0: " + shown_far.substr(0, shown_far.size() - 1) + "'...\n",
               "stdin:10: genotype is not 0/0: " + shown + "...\n"},
              "refgate", "quotes");
  textio::set_program("refgate");
  readings::expect_same(in, [](auto& r, auto& w) { return refgate(0, r, w); }, "quotes");
}

TEST(Refgate, Cases) {
  for (const Case& c : kCases) cli::expect(cli::run(kProg, c.args, c.in), c.out, c.status, c.err, "refgate", c.name);
}

TEST(Refgate, UsageReadsNoInput) {
  const std::string dir = cli::tempdir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int hold = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(hold, 0);
  cli::expect(cli::run(kProg, {}, "", 5, fifo), "Usage: refgate x\n", 2, {}, "refgate", "usage");
  ::close(hold);
}

TEST(Refgate, HostileBytesNeverWriteAnInventedSite) {
  std::mt19937 rng(8);
  std::string in = "chr1 1 0/0:5\n";
  for (int k = 0; k < 300000; ++k) in.push_back(static_cast<char>(rng() % 4 == 0 ? '\n' : rng()));
  in += std::string("\nchr1 2 0/0:5\0\n", 15) + std::string(4 << 20, 'x') + "\nchr1 3 0/0:5\n";
  const cli::Result r = cli::run(kProg, {"0"}, in, 20);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("1 1\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("1 3\n")) << r.out;
  EXPECT_EQ(r.out.find("1 2\n"), std::string::npos);
}

TEST(Refgate, FullDiskIsAnError) {
  const cli::Result r = cli::run(kProg, {"0"}, "", 20, cli::write_file(cli::tempdir(), "in", kThree), "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos) << r.err;
}

// A plain reading: each record taken with sscanf and the pattern.
std::string model(int x, const std::string& in) {
  std::string out;
  const char* s = in.c_str();
  int c, p, v, used;
  char buf[64];
  while (std::sscanf(s, "chr%d %d 0/0:%d %n", &c, &p, &v, &used) == 3) {
    s += used;
    if (v >= x) {
      std::snprintf(buf, sizeof buf, "%d %d\n", c, p);
      out += buf;
    }
  }
  return out;
}

TEST(Refgate, RandomInputsMatchAPlainReading) {
  std::mt19937 rng(13);
  auto num = [&](int v) {
    std::string s = std::to_string(v < 0 ? -static_cast<long long>(v) : v);
    if (rng() % 8 == 0) s.insert(0, "00");
    std::string sign = v < 0 ? "-" : rng() % 10 == 0 ? "+" : "";
    return (rng() % 8 == 0 ? " " : "") + sign + s;
  };
  for (int iter = 0; iter < 300; ++iter) {
    const int x = static_cast<int>(rng() % 60) - 10;
    std::string in;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      static const char* const kGaps[] = {"\t", " ", "  ", "\n", "\t "};
      in += "chr" + num(static_cast<int>(rng() % 23) + 1) + kGaps[rng() % 5] + num(static_cast<int>(rng() % 100000)) +
            kGaps[rng() % 5] + "0/0:" + num(static_cast<int>(rng() % 80) - 20);
      static const char* const kEnds[] = {"\n", "\n", "\r\n", "\n\n", " \n", " "};
      if (k + 1 < n || rng() % 2) in += kEnds[rng() % 6];
    }
    const cli::Result r = cli::run(kProg, {std::to_string(x)}, in);
    ASSERT_EQ(r.status, 0) << r.err << "\n" << in;
    ASSERT_EQ(r.out, model(x, in)) << in;
  }
}

// A record the quick reading takes from bytes read ahead (to quote a bad
// line), followed by blanks whose reading refills and moves the buffer:
// what is written must not come from moved bytes.
TEST(Refgate, RecordsReadAheadSurviveARefill) {
  textio::set_program("refgate");
  std::string in;
  for (int k = 0; k < 30; ++k) in += "chr1\t" + std::to_string(1000 + k) + "\t0/0:30\n";
  in += "chr1 5 0/1:7\nchr3 10 0/0: 9" + std::string(40, '\r') + "\nchr4 11 0/0:12\n";
  readings::expect_same(in, [](auto& r, auto& w) { return refgate(0, r, w); }, "read ahead");
}

// A record that fails at the start of a later line leaves that line to be
// read, however far behind the failure its start lies.
TEST(Refgate, AFailureFarFromItsRecordLeavesTheLaterLine) {
  textio::set_program("refgate");
  const std::string in = "chr1 5\n" + std::string(300, ' ') + "chr1 6 0/0:9\n";
  readings::expect_same(in, [](auto& r, auto& w) { return refgate(0, r, w); }, "far");
  cli::expect(cli::run(kProg, {"0"}, in), "1 6\n", 1, {"stdin:1: genotype is not 0/0: 'chr1 5'"}, "refgate", "far");
}

// The quick reading and the general one agree: with bad lines, comments
// and blank lines, records over two lines, two records on a line, and lines
// too long for the quick reading.
TEST(Refgate, QuickAndGeneralReadingsAgree) {
  textio::set_program("refgate");
  std::mt19937 rng(17);
  static const char* const kOdd[] = {
      "# a comment\n",    "\n\n",
      "chr1\t44\t0/1:5\n", "chr1 100\n",
      "chrX\t5\t0/0:9\n",  "chr1 7 0/0:30 chr1 8 0/0:40\n",
      "chr1\t0000000000009\t0/0:0000000000005\n", "  chr1  9\t0/0: 5\r\n",
      "chr1 2147483648 0/0:1\n",
      // Blanks behind the value, read on after the quick reading took it.
      "chr3 10 0/0: 9\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\t\t\t\t\n",
  };
  for (int iter = 0; iter < 250; ++iter) {
    const int x = static_cast<int>(rng() % 40);
    std::string in;
    const int n = static_cast<int>(rng() % 150);
    const bool clean = rng() % 3 == 0;
    for (int k = 0; k < n; ++k) {
      if (!clean && rng() % 10 == 0) {
        in += kOdd[rng() % (sizeof kOdd / sizeof *kOdd)];
        continue;
      }
      in += "chr" + std::to_string(rng() % 23 + 1) + "\t" + std::to_string(rng() % 100000) + "\t0/0:" +
            std::to_string(rng() % 60) + "\n";
    }
    if (rng() % 2) in += "chr2\t5\t0/0:50";
    readings::expect_same(in, [x](auto& r, auto& w) { return refgate(x, r, w); },
                         "iteration " + std::to_string(iter));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
