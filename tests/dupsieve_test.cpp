// dupsieve from the command line: the worked example and edge cases, every
// kind of skipped line, hostile bytes, the chain into lociweave, and random
// inputs against a plain reading of the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.hpp"
#include "readings.hpp"
#include "filters/dupsieve.hpp"
#include "textio/diag.hpp"

namespace {

const std::string kProg = DUPSIEVE;

// A call line at chromosome c and position p with genotype 0/1 and GQ q.
std::string call(int c, int p, const std::string& q = "50") {
  // Only the GQ text varies; the other sample fields are fixed. call(1, 5) gives chr1, 5 and
  // 0/1:5,3:8:50:120,0,150, parted by tabs.
  return "chr" + std::to_string(c) + "\t" + std::to_string(p) + "\t0/1:5,3:8:" + q + ":120,0,150\n";
}
// The output line that belongs to call(c, p). GQ is passed as text with six decimals, so a test
// that gives call "99" must give rec "99.000000".
std::string rec(int c, int p, const std::string& q = "50.000000") {
  return std::to_string(c) + " " + std::to_string(p) + " 0 1 " + q + "\n";
}

// One run of the program without arguments. err lists fragments that standard error must contain;
// an empty list demands that nothing at all is written there.
struct Case {
  const char* name;
  std::string in;
  std::string out;
  int status;
  std::vector<std::string> err;
};

// Position 761 occurs twice with different genotypes, and both records go, so four of the six
// lines remain. The genotype plays no part in what counts as a repeat.
const std::string kExample =
    "chr1 752 0/1:5,3:8:99:120,0,150\n"
    "chr1 761 1/1:0,12:12:45:400,36,0\n"
    "chr1 761 0/1:6,6:12:37:210,0,190\n"
    "chr1 802 0/0:7,0:7:21:0,21,250\n"
    "chr1 834 0/1:4,9:13:62.5:300,0,80\n"
    "chr1 912 1/1:0,10:10:30:350,30,0\n";

// Only adjacent records are compared, by chromosome and position, and every member of a run of
// equals is dropped: positions 1 1 2 2 3 4 leave 3 4, while 1 2 1 keeps all three. A skipped line
// does not part its neighbours, so two records at 5 around an uncalled one still cancel each
// other. A skipped line turns the status to 1, yet the good records around it are still written;
// header and comment lines leave the status at 0. Numbers that are not written out, such as depths
// and likelihoods, may be of any length, whereas position and alleles must fit 32 bits.
const std::vector<Case> kCases = {
    {"worked example", kExample,
     "1 752 0 1 99.000000\n1 802 0 0 21.000000\n1 834 0 1 62.500000\n1 912 1 1 30.000000\n", 0, {}},
    {"empty input", "", "", 0, {}},
    {"white space only", " \n\t\r\n\n", "", 0, {}},
    {"a single record", call(1, 5), rec(1, 5), 0, {}},
    {"two positions", call(1, 5) + call(1, 6), rec(1, 5) + rec(1, 6), 0, {}},
    {"one repeated position", call(1, 5) + call(1, 5), "", 0, {}},
    {"three records at one position", call(1, 1) + call(1, 2) + call(1, 2) + call(1, 2) + call(1, 3) + call(1, 4),
     rec(1, 1) + rec(1, 3) + rec(1, 4), 0, {}},
    {"repeats back to back", call(1, 1) + call(1, 1) + call(1, 2) + call(1, 2) + call(1, 3) + call(1, 4),
     rec(1, 3) + rec(1, 4), 0, {}},
    {"a repeat at the end", call(1, 1) + call(1, 2) + call(1, 2), rec(1, 1), 0, {}},
    {"a position that comes back", call(1, 1) + call(1, 2) + call(1, 1), rec(1, 1) + rec(1, 2) + rec(1, 1), 0, {}},
    {"a chromosome boundary is no repeat", call(1, 500) + call(2, 500), rec(1, 500) + rec(2, 500), 0, {}},
    {"descending positions", call(1, 300) + call(1, 200) + call(1, 100) + call(1, 50),
     rec(1, 300) + rec(1, 200) + rec(1, 100) + rec(1, 50), 0, {}},
    {"no line end at the end, blank lines and CRLF between records",
     "\n\n  chr1 5 0/1:5,3:8:50:120,0,150\r\n\r\n\n\tchr1 6 0/1:5,3:8:50:120,0,150", rec(1, 5) + rec(1, 6), 0, {}},
    {"items over several lines, signs, leading zeros, blanks before numbers",
     "chr+01\n\n0752 \t +0/ 1: 5, 3: 8: 062.50: 120, 0, 150 chr1 753 0/1:5,3:8:7.:1,2,3\n",
     "1 752 0 1 62.500000\n1 753 0 1 7.000000\n", 0, {}},
    {"GQ as an integer or a real", call(1, 1, "99") + call(1, 2, "1e1") + call(1, 3, ".25"),
     rec(1, 1, "99.000000") + rec(1, 2, "10.000000") + rec(1, 3, "0.250000"), 0, {}},
    {"header and comment lines are passed over",
     "##fileformat=VCFv4.2\n#CHROM\tPOS\tS1\n" + call(1, 5) + "  # note\n" + call(1, 6), rec(1, 5) + rec(1, 6), 0, {}},
    {"a last line cut short behind its position", call(1, 100) + call(1, 200) + "chr1\t300", rec(1, 100) + rec(1, 200),
     1, {"stdin:3: record cut short by the end of input: 'chr1\\t300'"}},
    {"uncalled genotype", call(1, 5) + "chr1\t4410\t./.\n" + call(1, 6), rec(1, 5) + rec(1, 6), 1,
     {"dupsieve: stdin:2: not a biallelic diploid call: 'chr1\\t4410\\t./.'"}},
    {"skipped lines are not neighbours", call(1, 5) + "chr1\t5\t./.:0,0:0:0:0,0,0\n" + call(1, 5), "", 1,
     {"stdin:2: not a biallelic diploid call"}},
    {"every kind of line outside the form",
     call(1, 1) + "chr1 2 0|1:5,3:8:50:120,0,150\n" + "chr1 3 1:5,3:8:50:120,0,150\n" +
         "chrX 4 0/1:5,3:8:50:120,0,150\n" + "1 5 0/1:5,3:8:50:120,0,150\n" + "chr1 6 0/1:5,3,2:8:50:120,0,150\n" +
         "chr1 7 0/1:5,3:8:50:120,0,150,1,2,3\n" + "chr1 8 0/1:5,3:8:50:120,0,150:9\n" +
         "chr1 9 0/1:5,3:8:50:120,0,150\tPASS\n" + "chr1 10 0/1:5,3:.:50:120,0,150\n" +
         "chr1 11 0/1:5,3:8:nan:120,0,150\n" + call(1, 12),
     rec(1, 1) + rec(1, 12), 1,
     {"stdin:2: not a biallelic diploid call", "stdin:3: not a biallelic diploid call",
      "stdin:4: chromosome is not 'chr' and a number", "stdin:5: chromosome is not 'chr' and a number",
      "stdin:6: AD is not two depths", "stdin:7: PL is not three likelihoods", "stdin:8: text after the PL field",
      "stdin:9: text after the PL field: 'chr1 9 0/1:5,3:8:50:120,0,150\\tPASS'", "stdin:10: DP is not a number",
      "stdin:11: GQ is not a number"}},
    {"numbers beyond 32 bits", "chr1 2147483648 0/1:5,3:8:50:1,2,3\nchr1 5 0/-2147483649:5,3:8:50:1,2,3\n" +
                                   call(1, 6) + "chr1 7 0/1:5,3:8:1e999:1,2,3\n",
     rec(1, 6), 1, {"stdin:1: number does not fit 32 bits", "stdin:2: number does not fit 32 bits",
                    "stdin:4: number overflows a double"}},
    {"discarded numbers of any length, as the pattern reads them",
     std::string("chr1 5 0/1:5,3:8:99:120,0,2147483648\nchr1 6 0/1:99999999999999999999,-3:+0000000000000000000012:7:1,2,3\n") +
         "chr1 7 0/1:5,3:8:9:1," + std::string(5 << 20, '7') + ",0\n" + call(1, 8),
     rec(1, 5, "99.000000") + rec(1, 6, "7.000000") + rec(1, 7, "9.000000") + rec(1, 8), 0, {}},
    {"a whole VCF record is named as such",
     "chr1\t752\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t0/1:5,3:8:99:120,0,150\n" + call(1, 5) +
         "chr1 6 0/1:5,3:8:50:120,0,150 # was 0/1\n" + "1\t9\trs1\tC\tT\t.\t.\t.\tGT:GQ\t0|1:7\t1/1:9\n",
     rec(1, 5), 1,
     {"stdin:1: a whole VCF record: cut it to CHROM, POS and one sample column first (see callsplit)",
      "stdin:3: text after the PL field", "stdin:4: a whole VCF record"}},
    {"a failure on the first byte of a later line leaves that line", "chr1 100\n" + call(1, 7),
     rec(1, 7), 1, {"stdin:1: not a biallelic diploid call: 'chr1 100'"}},
    {"a failure behind more blank lines than the reader keeps behind it", "chr1 100" + std::string(300, '\n') + call(1, 7),
     rec(1, 7), 1, {"dupsieve: stdin:1: not a biallelic diploid call: 'chr1 100'\n"}},
    {"a failure behind long white space over a few lines", "chr1\t100\t" + std::string(400, ' ') + "\r\n\r\n" + call(1, 7),
     rec(1, 7), 1, {"dupsieve: stdin:1: not a biallelic diploid call: 'chr1\\t100'\n"}},
    {"a record over two lines that fails is skipped to its line end",
     "chr1\n100 x/1:5,3:8:50:1,2,3 chr1 8 0/1:5,3:8:50:1,2,3\n" + call(1, 7), rec(1, 7), 1,
     {"stdin:1-2: not a biallelic diploid call: 'chr1\\n100 x/1:5,3:8:50:1,2,3 chr1 8 0/1:5,3:8:50:1,2,3'"}},
};

// The case name goes along as the label of each check, since all cases share this one test.
TEST(Dupsieve, Cases) {
  for (const Case& c : kCases) cli::expect(cli::run(kProg, {}, c.in), c.out, c.status, c.err, "dupsieve", c.name);
}

// Standard input shared with the commands around dupsieve, as in
// `{ dd ...; dupsieve; cat; } < file`: reading starts at the offset the
// file stands at and leaves it at the end, however the file is read (it is
// large enough to be read in pieces side by side).
TEST(Dupsieve, StandardInputSharedWithOtherCommands) {
  // The header is what dd takes away. It is not part of the tail, so the expected output can come
  // from a run on the tail alone.
  std::string in = "#CHROM\tPOS\tS1\n";
  std::string tail;
  // k % 7 / 6 is 1 only when k % 7 is 6, so the last position of each seven equals the one before:
  // k = 5 and k = 6 both give 105. The chromosome changes from 1 to 2 at k = 30000.
  for (int k = 0; k < 60000; ++k) tail += call(1 + k / 30000, 100 + k - k % 7 / 6);
  in += tail;
  const std::string dir = cli::tempdir();
  const std::string file = cli::write_file(dir, "calls", in);
  // The reference run starts at offset 0 of a file holding just the tail; the status check makes
  // sure that the reference itself skipped nothing.
  const cli::Result want = cli::run(kProg, {}, tail);
  ASSERT_EQ(want.status, 0) << want.err;
  // One dd block of exactly the header's 14 bytes leaves the shared offset at the first record.
  // The shell receives the program as $0 and the file as $1. Because cat runs after the status is
  // echoed, any input dupsieve left unread would show up behind "status 0" and break the
  // comparison.
  const std::string script = "{ dd bs=" + std::to_string(in.size() - tail.size()) +
                             " count=1 of=/dev/null status=none; \"$0\"; echo \"status $?\"; cat; } < \"$1\"";
  const cli::Result got = cli::run("/bin/sh", {"-c", script, kProg, file}, "", 60);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, want.out + "status 0\n");
}

TEST(Dupsieve, TenLinesShownThenATotal) {
  std::string in = call(1, 1);
  for (int k = 0; k < 25; ++k) in += "chr1\t" + std::to_string(k + 2) + "\t./.\n";
  in += call(1, 99);
  const cli::Result r = cli::run(kProg, {}, in);
  cli::expect(r, rec(1, 1) + rec(1, 99), 1, {"stdin:2:", "stdin:11:", "stdin: 25 records skipped in all, on 25 lines"}, "dupsieve",
              "many bad lines");
  EXPECT_EQ(r.err.find("stdin:12:"), std::string::npos) << r.err;
  // Ten quoted lines, 2 to 11, plus the total make eleven lines of standard error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 11) << r.err;
}

TEST(Dupsieve, UsageReadsNoInput) {
  // Standard input is a FIFO that never ends: reading it would hang.
  const std::string dir = cli::tempdir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening for both reading and writing does not wait for a partner on Linux. It also keeps a
  // writer on the FIFO, so the child's open for reading succeeds at once and a read would wait
  // instead of seeing end of file.
  const int hold = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(hold, 0);
  // One argument and two are both refused, with the usage on standard output, status 2 and a
  // silent standard error. The bound of 5 seconds turns a read of the FIFO into a timeout.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x"}, std::vector<std::string>{"a", "b"}})
    cli::expect(cli::run(kProg, args, "", 5, fifo), "Usage: dupsieve\n", 2, {}, "dupsieve", "usage");
  ::close(hold);
}

TEST(Dupsieve, HostileBytes) {
  std::mt19937 rng(5);
  // NUL and 0xFF bytes, random binary, and a line of several megabytes.
  std::string junk(std::string("chr1 5 0/1:5,3:8:50:1,2,3\0\xff\n", 28));
  // The cast keeps the low byte of each draw, so NUL, newlines and bytes above 127 all can occur.
  // The fixed seed makes the bytes the same on each run.
  for (int k = 0; k < 200000; ++k) junk.push_back(static_cast<char>(rng()));
  // The newline ends whatever line the random bytes left open, so the record at chromosome 3
  // starts on its own line.
  junk += "\n" + call(3, 3);
  // The position has 5242880 digits, far beyond 32 bits. That line has to be skipped while the
  // records before and after it are read.
  std::string longline = call(1, 1) + "chr1 " + std::string(5 << 20, '7') + " 0/1:5,3:8:50:1,2,3\n" + call(1, 3);
  // Here the record is whole, but an x stands 5 MiB of blanks later on the same line, so it counts
  // as text after the PL field.
  std::string wide = call(1, 1) + "chr1 2 0/1:5,3:8:50:1,2,3" + std::string(5 << 20, ' ') + "x\n" + call(1, 3);
  // The exact output is not fixed for these inputs. The checks ask for an end within the time
  // bound, status 1 and some diagnostic.
  for (const std::string& in : {junk, longline, wide}) {
    const cli::Result r = cli::run(kProg, {}, in, 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    // Whatever was written is well formed and comes from a whole record.
    EXPECT_TRUE(r.out.empty() || r.out.ends_with(rec(3, 3)) || r.out.ends_with(rec(1, 3))) << r.out.substr(0, 200);
  }
}

TEST(Dupsieve, FullDiskIsAnError) {
  // Writes to /dev/full fail with ENOSPC. Naming the output uses the overload with paths, which
  // takes its input from a file too, so the example is written out first and the input string
  // stays empty.
  const cli::Result r = cli::run(kProg, {}, "", 20, cli::write_file(cli::tempdir(), "in", kExample), "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos) << r.err;
}

TEST(Dupsieve, FeedsLociweave) {
  // The road of one site: sample 1 as in the worked example, sample 2 with
  // records at 780, 802 and 900.
  const std::string dir = cli::tempdir();
  // Sample 1 loses its two records at 761; sample 2 has no repeats. They share only position 802.
  cli::write_file(dir, "s1.calls", kExample);
  cli::write_file(dir, "s2.calls", "chr1\t780\t0/1:3,3:6:40:90,0,90\nchr1\t802\t1/1:0,9:9:55:300,27,0\n"
                                   "chr1\t900\t0/1:4,4:8:18.5:100,0,100\n");
  // Sample 2 is filtered into a file first, and sample 1 arrives through the pipe as /dev/stdin,
  // so both ways of feeding lociweave are used. The && stops the chain if the first filter reports
  // a failure.
  const std::string script = "cd " + dir + " && " + kProg + " < s2.calls > s2.geno && " + kProg +
                             " < s1.calls | " + LOCIWEAVE + " 2 /dev/stdin s2.geno";
  const cli::Result r = cli::run("/bin/sh", {"-c", script});
  // A sample without a record at a position shows as 0 0 with -1. for its GQ. At 802 both are
  // present, giving 0 0 and 1 1 with 21 and 55. The program name can be empty because no
  // diagnostics are expected.
  cli::expect(r,
              "1 752 0 1 0 0 99.000000 -1. \n"
              "1 780 0 0 0 1 -1. 40.000000 \n"
              "1 802 0 0 1 1 21.000000 55.000000 \n"
              "1 834 0 1 0 0 62.500000 -1. \n"
              "1 900 0 0 0 1 -1. 18.500000 \n"
              "1 912 1 1 0 0 30.000000 -1. \n",
              0, {}, "", "dupsieve | lociweave");
}

// A plain reading of the filter: each record taken with sscanf and the
// pattern, each passing record written with printf.
std::string model(const std::string& in) {
  struct R {
    int c, p, a1, a2;
    double q;
  };
  std::vector<R> recs;
  const char* s = in.c_str();
  int used = 0;
  R r;
  // The starred fields are matched but not stored, and neither they nor %n count, so a record
  // yields 5. The blank before %n takes the white space behind the record into used, which brings
  // s to the next one. The count is already 5 once GQ is read, so the input must consist of whole
  // records, as the generated input does.
  while (std::sscanf(s, " chr%d %d %d/%d:%*d,%*d:%*d:%lf:%*d,%*d,%*d %n", &r.c, &r.p, &r.a1, &r.a2, &r.q, &used) ==
         5) {
    recs.push_back(r);
    s += used;
  }
  std::string out;
  char buf[128];
  for (std::size_t i = 0; i < recs.size(); ++i) {
    auto same = [&](std::size_t a, std::size_t b) { return recs[a].c == recs[b].c && recs[a].p == recs[b].p; };
    // Looking at both neighbours drops all of a run, not just the later copies: positions 5 5 5 6
    // leave only 6. The index checks come first so that the first and last record are not compared
    // past the ends.
    if ((i > 0 && same(i, i - 1)) || (i + 1 < recs.size() && same(i, i + 1))) continue;
    std::snprintf(buf, sizeof buf, "%d %d %d %d %lf\n", recs[i].c, recs[i].p, recs[i].a1, recs[i].a2, recs[i].q);
    out += buf;
  }
  return out;
}

TEST(Dupsieve, RandomInputsMatchAPlainReading) {
  std::mt19937 rng(31);
  // Writes a number in one of the spellings %d accepts: perhaps a leading zero, a plus sign or a
  // blank. The blank goes before the sign, since none may stand between sign and digits. Widening
  // before the negation keeps the smallest int from overflowing.
  auto num = [&](int v) {
    std::string s = std::to_string(v < 0 ? -static_cast<long long>(v) : v);
    if (rng() % 8 == 0) s.insert(0, "0");
    std::string sign = v < 0 ? "-" : rng() % 10 == 0 ? "+" : "";
    std::string pad = rng() % 10 == 0 ? " " : "";
    return pad + sign + s;
  };
  // The tab is listed twice to make it likelier. A newline here spreads one record over two lines,
  // which both readings must accept as white space.
  auto gap = [&] {
    static const char* const kGaps[] = {"\t", "\t", " ", "  ", "\n", " \t"};
    return std::string(kGaps[rng() % 6]);
  };
  for (int iter = 0; iter < 300; ++iter) {
    std::string in;
    const int n = static_cast<int>(rng() % 30);
    int pos = static_cast<int>(rng() % 50);
    int chrom = 1;
    for (int k = 0; k < n; ++k) {
      if (rng() % 3 != 0) pos += static_cast<int>(rng() % 3);  // repeats are common
      if (rng() % 12 == 0) chrom += 1;
      // Steps back make positions descend, and from a small start they become negative, which is
      // where the minus sign in num is used.
      if (rng() % 20 == 0) pos -= 5;
      char q[32];
      // GQ takes four spellings: an integer, one decimal, an exponent and a bare trailing point,
      // for example 37, 12.3, 1.429e+01 and 37. with nothing behind the point.
      switch (rng() % 4) {
        case 0: std::snprintf(q, sizeof q, "%d", static_cast<int>(rng() % 100)); break;
        case 1: std::snprintf(q, sizeof q, "%.1f", static_cast<double>(rng() % 1000) / 10); break;
        case 2: std::snprintf(q, sizeof q, "%.3e", static_cast<double>(rng() % 1000) / 7); break;
        default: std::snprintf(q, sizeof q, "%d.", static_cast<int>(rng() % 100)); break;
      }
      in += "chr" + num(chrom) + gap() + num(pos) + gap() + num(static_cast<int>(rng() % 2)) + "/" +
            num(static_cast<int>(rng() % 2)) + ":" + num(static_cast<int>(rng() % 40)) + "," +
            num(static_cast<int>(rng() % 40)) + ":" + num(static_cast<int>(rng() % 80)) + ":" + q + ":" +
            num(static_cast<int>(rng() % 500)) + "," + num(0) + "," + num(static_cast<int>(rng() % 500));
      static const char* const kEnds[] = {"\n", "\n", "\r\n", " \n\n", "\t\n", " "};
      // Between records an end is required; after the last one it is added in about half the runs.
      // The single blank among the ends puts two records on one line.
      if (k + 1 < n || rng() % 2) in += kEnds[rng() % 6];
    }
    const cli::Result r = cli::run(kProg, {}, in);
    // Every generated record is well formed, so a skipped line is a failure in itself. The input
    // is printed so that a mismatch can be replayed.
    ASSERT_EQ(r.status, 0) << r.err << "\n" << in;
    ASSERT_EQ(r.out, model(in)) << in;
  }
}

// A record the quick reading takes from bytes read ahead (to quote a bad
// line), followed by blanks whose reading refills and moves the buffer:
// what is written must not come from moved bytes.
TEST(Dupsieve, RecordsReadAheadSurviveARefill) {
  textio::set_program("dupsieve");
  std::string in;
  // GQ runs from 40.5 to 411.5, different on each line, so a value taken from the wrong bytes
  // shows in the output.
  for (int k = 0; k < 12; ++k) in += call(1, 1000 + k, "4" + std::to_string(k) + ".5");
  in += "chr1 5 ./.\nchr3 10 0/1:5,3:8:62.25:1,2,3" + std::string(40, '\r') + "\n" + call(4, 11, "12.5");
  // The lambda is generic so that dupsieve can be instantiated for whatever reader and writer
  // types expect_same passes in.
  readings::expect_same(in, [](auto& r, auto& w) { return dupsieve(r, w); }, "read ahead");
}

// A record that fails at the start of a later line leaves that line to be
// read, however far behind the failure its start lies and wherever the
// refills fall; its quote is its own text.
TEST(Dupsieve, AFailureFarFromItsRecordLeavesTheLaterLine) {
  textio::set_program("dupsieve");
  const std::string in = "chr1 5\n" + std::string(300, ' ') + call(1, 6) + "chr1 " + std::string(300, '0') +
                         "7 x/1:5,3:8:99:1,2,3\n" + call(1, 8);
  readings::expect_same(in, [](auto& r, auto& w) { return dupsieve(r, w); }, "far");
  cli::expect(cli::run(kProg, {}, in), rec(1, 6) + rec(1, 8), 1,
              {"stdin:1: not a biallelic diploid call: 'chr1 5'",
               "stdin:3: not a biallelic diploid call: 'chr1 0000000000"},
              "dupsieve", "far");
}

// The quick reading and the general one agree: with repeats across any cut, bad lines, comments
// and blank lines, records over two lines, two records on a line, and lines
// too long for the quick reading.
TEST(Dupsieve, QuickAndGeneralReadingsAgree) {
  textio::set_program("dupsieve");
  std::mt19937 rng(5);
  // Lines mixed in among the plain ones, some valid and some not. The one that ends after position
  // 100 fails only at what follows it, so its neighbour in the input matters. Long zeros still
  // give small values: 00000000009 is position 9.
  static const char* const kOdd[] = {
      "# a comment\n",
      "\n\n",
      "chr1\t4410\t./.\n",
      "chr1 100\n",
      "chrX\t5\t0/1:5,3:8:50:120,0,150\n",
      "chr1 7 0/1:5,3:8:50:120,0,150 chr1 8 0/1:5,3:8:50:120,0,150\n",
      "chr1\t00000000009\t0/1:000000000005,3:8:50.1234567890123:120,0,150\n",
      "  chr1  9\t0/1: 5,3:8:50:120,0,150\r\n",
      "chr1 2147483648 0/1:5,3:8:50:1,2,3\n",
      // Blanks behind the record, read on after the quick reading took it.
      "chr1 77 0/1:5,3:8:50.25:1,2,3\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\t\t\t\t\n",
  };
  for (int iter = 0; iter < 250; ++iter) {
    std::string in;
    const int n = static_cast<int>(rng() % 120);
    // About a third of the inputs have no odd lines at all, so long stretches of plain records are
    // covered as well.
    const bool clean = rng() % 3 == 0;
    int pos = 1;
    for (int k = 0; k < n; ++k) {
      if (!clean && rng() % 10 == 0) {
        in += kOdd[rng() % (sizeof kOdd / sizeof *kOdd)];
        continue;
      }
      // A step of 0, or none, repeats the position. About one line in sixteen is put on chromosome
      // 2 instead, which can part two records at equal positions.
      if (rng() % 3 != 0) pos += static_cast<int>(rng() % 3);
      in += call(1 + static_cast<int>(rng() % 2 == 0 && rng() % 8 == 0), pos, std::to_string(rng() % 100));
    }
    // Half of the inputs end in a whole record without a newline, so the last record is ended by
    // the end of input.
    if (rng() % 2) in += "chr1\t" + std::to_string(pos + 1) + "\t0/1:1,1:2:3:4,5,6";
    readings::expect_same(in, [](auto& r, auto& w) { return dupsieve(r, w); },
                         "iteration " + std::to_string(iter));
    // A fatal failure inside a called function returns only from that function, so the loop has to
    // stop itself here.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
