// callsplit's judgment of sample columns, in-process: the quick readings
// against the general tests on random columns of extreme tokens (long digit
// runs, signs, exponents, overflow), and the one number rule against
// dupsieve, the reader of the call lines: a call line is one it takes, and
// a column whose number callsplit refuses is one it skips.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli.hpp"
#include "filters/dupsieve.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"
#include "vcf/header.hpp"
#include "vcf/input.hpp"
#include "vcf/judge.hpp"
#include "vcf/samples.hpp"

namespace {

using namespace callsplit;

const std::vector<std::string> kTokens = {
    "", ".", "0", "-0", "+1", "-1", "7", "99", "2147483647", "2147483648", "-2147483648", "-2147483649",
    "4294967296", "999999999", "9999999999", "12345678", "123456789", std::string(400, '1'), std::string(30, '0') + "5",
    "1e5", "1e", "1e+", "2.5E-1", "1e400", "1e-400", ".5", "5.", "62.5", "99.000", std::string(400, '9'),
    std::string(400, '9') + ".5", "0." + std::string(400, '0') + "1", "12345678.1234567", "1234567.12345678", "0x10",
    " 5", "5 ", "\f5", "inf", "nan", "1.5", "a", "+", "-", "5e5e"};

const std::vector<std::string> kGenotypes = {"0/1", "0/0", "1/1", "0|1", "./.", "10/2", "00/0", "1", "0/1/1", "a/1", "",
                                             "1|1", ".|.", "./0", "./", "0|", "9|9|9", "./.|1", "0|a", "0|10", "./..", "0|1a", "1|2/3"};

const std::vector<std::string> kFormats = {"GT:AD:DP:GQ:PL", "GT:AD:DP:GQ:PL:PGT", "GT:AD:DP:GQ:PGT:PID:PL",
                                           "GT:AD:DP:GQ:PGT:PID:PL:PS", "GT:AD:DP:GQ:PS:PL", "PL:GQ:DP:AD:GT",
                                           "GT:AD:DP:GQ"};

// Values of the keys that a call line does not take (a caller's phasing keys).
const std::vector<std::string> kOthers = {"0|1", ".", "10297_A_C", "", "7", "1,2,3", std::string(70, 'x'), "1.5"};

// A list of `n` tokens, mostly short numbers, joined by commas.
std::string list(std::mt19937& rng, std::size_t n, bool odd) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += (k ? "," : "") + (odd ? kTokens[rng() % kTokens.size()] : std::to_string(rng() % 300));
  return s;
}

struct Column {
  std::string text;
  bool spaced = false;  // white space in some field, which dupsieve passes over around numbers
};

Column column(std::mt19937& rng, const std::string& format) {
  Column c;
  std::string gt = kGenotypes[rng() % kGenotypes.size()];
  if (rng() % 2) gt = rng() % 2 ? "0/1" : "0/0";
  auto odd = [&] { return rng() % 3 == 0; };
  std::string fields[5] = {gt, list(rng, odd() ? 1 + rng() % 3 : 2, odd()), odd() ? kTokens[rng() % kTokens.size()] : "8",
                           odd() ? kTokens[rng() % kTokens.size()] : "99", list(rng, odd() ? 2 + rng() % 3 : 3, odd())};
  for (const std::string& f : fields) c.spaced |= f.find_first_of(" \f") != std::string::npos;
  // A caller may write GT alone (or nothing) for a sample it has no call of.
  if (rng() % 16 == 0) {
    c.text = gt;
    c.spaced = false;
    return c;
  }
  std::size_t from = 0;
  for (std::size_t to = 0; to <= format.size(); ++to) {
    if (to < format.size() && format[to] != ':') continue;
    const std::string key = format.substr(from, to - from);
    const std::string names[5] = {"GT", "AD", "DP", "GQ", "PL"};
    std::string v = kOthers[rng() % kOthers.size()];
    for (int j = 0; j < 5; ++j)
      if (key == names[j]) v = fields[j];
    c.text += (from ? ":" : "") + v;
    from = to + 1;
  }
  return c;
}

// What a verdict says, as text.
std::string said(const Verdict& v) {
  std::string s = std::to_string(v.why);
  if (v.refsite) s += " ref " + std::string(v.dp.p, v.dp.e);
  if (v.why == kNone)
    s += " " + std::string(v.head.p, v.head.e) + std::string(v.tail.p, v.tail.e) + " gq " + std::string(v.gq.p, v.gq.e);
  return s;
}

TEST(Judge, QuickReadingsAndNumberRuleHoldTogether) {
  std::mt19937 rng(5);
  const int nsamples = 4;
  std::string vcf = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\tC\tD\n";
  std::vector<std::vector<Column>> columns;
  for (int r = 0; r < 6000; ++r) {
    const std::string& format = kFormats[rng() % kFormats.size()];
    std::string line = "1\t" + std::to_string(r + 1) + "\t.\tA\tC\t50\tPASS\t.\t" + format;
    columns.emplace_back();
    for (int s = 0; s < nsamples; ++s) {
      columns.back().push_back(column(rng, format));
      line += "\t" + columns.back().back().text;
    }
    vcf += line + "\n";
  }
  const std::string path = cli::write_file(cli::tempdir(), "in.vcf", vcf);
  const std::unique_ptr<Input> in = Input::open(path, 0);
  ASSERT_TRUE(in);
  Header h;
  ASSERT_LT(read_header(*in, h), 0);
  const Chosen chosen(h.samples);
  Judge quick(nsamples), general(nsamples, false);
  std::string calls, refused;
  std::size_t r = 0, taken = 0, left = 0;
  while (in->next()) {
    Record a, b;
    ASSERT_TRUE(quick.record(in->line(), *in, a));
    ASSERT_TRUE(general.record(in->line(), *in, b));
    std::vector<std::string> qa, qb;
    std::vector<Verdict> kept;
    quick.each(a, chosen, [&](std::size_t, const Verdict& v) {
      qa.push_back(said(v));
      return true;
    });
    general.each(b, chosen, [&](std::size_t s, const Verdict& v) {
      qb.push_back(said(v));
      const Column& c = columns[r][s];
      const std::string lead = "chr1\t" + std::to_string(r + 1) + "\t";
      if (v.why == kNone) {
        calls += lead + std::string(v.head.p, v.head.e) + std::string(v.tail.p, v.tail.e) + "\n";
        ++taken;
      } else if (v.why >= kMissingAD && v.why <= kMissingPL && !c.spaced && in->line().size() > 0 &&
                 std::string(in->line().p, in->line().size()).find("GT:AD:DP:GQ:PL\t") != std::string::npos &&
                 c.text.compare(0, 3, "0/1") == 0) {
        // The column as a call line: its number refused here, dupsieve skips it too.
        refused += lead + c.text + "\n";
        ++left;
      }
      return true;
    });
    ASSERT_EQ(qa, qb) << std::string(in->line().p, in->line().size());
    ++r;
  }
  EXPECT_EQ(r, columns.size());
  EXPECT_GT(taken, 2000u);
  EXPECT_GT(left, 500u);
  auto sieve = [](const std::string& text, std::string& out) {
    textio::Reader rd(text);
    textio::Writer w(out, 1 << 12);
    const int status = dupsieve(rd, w);
    w.flush();
    return status;
  };
  std::string geno, none;
  EXPECT_EQ(sieve(calls, geno), 0);
  EXPECT_FALSE(geno.empty());
  EXPECT_EQ(sieve(refused, none), 1);
  EXPECT_EQ(none, "") << "dupsieve read a line whose number callsplit refused: " << refused;
}

// The fixed columns of records whose tabs fall at every offset of the
// 64-byte passes that find them, over one pass and over several: each
// record's POS and first sample column are where its text has them; and a
// record of 8 columns is refused, though the next line's tabs follow its
// end in the same pass.
TEST(Judge, FixedColumnsAtEveryOffset) {
  std::string vcf = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\n";
  struct Want {
    std::string pos, sample;  // an empty sample: the record is refused
  };
  std::vector<Want> want;
  int at = 0;
  for (std::size_t id = 0; id < 70; id += 3)
    for (std::size_t info : {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{63}, std::size_t{64}, std::size_t{200}}) {
      const std::string pos = std::to_string(++at), sample = "0/1:" + std::to_string(id) + "," + std::to_string(info) + ":9:50:0,5,60";
      const std::string lead = "1\t" + pos + "\t" + std::string(id + 1, 'i') + "\tA\tC\t50\tPASS\t" +
                               (info ? "X=" + std::string(info, 'x') : ".");
      const bool short_one = info == 1;
      vcf += lead + (short_one ? "" : "\tGT:AD:DP:GQ:PL\t" + sample) + "\n";
      want.push_back({pos, short_one ? "" : sample});
    }
  const std::unique_ptr<Input> in = Input::open(cli::write_file(cli::tempdir(), "in.vcf", vcf), 0);
  ASSERT_TRUE(in);
  Header h;
  ASSERT_LT(read_header(*in, h), 0);
  Judge judge(1);
  std::size_t n = 0;
  while (in->next()) {
    ASSERT_LT(n, want.size());
    SCOPED_TRACE(std::string(in->line().p, in->line().e));
    Record r;
    const bool ok = judge.record(in->line(), *in, r);
    EXPECT_EQ(ok, !want[n].sample.empty());
    if (ok) {
      EXPECT_EQ(std::string(r.pos.p, r.pos.e), want[n].pos);
      EXPECT_EQ(std::string(r.samples, r.end), want[n].sample);
    }
    ++n;
  }
  EXPECT_EQ(n, want.size());
}
}  // namespace
