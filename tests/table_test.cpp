// callsplit --table against the chain it stands for: the split mode's call
// lines, dupsieve over each sample's, lociweave over each chromosome's
// part of the genotype files. Random and generated cohorts, chosen samples,
// ranges of a contig (cut by --cut, or by hand at repeated positions, over
// no record, across a long REF), and the runs it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"

namespace {

const std::string kProg = CALLSPLIT;

std::string header(const std::vector<std::string>& samples, const std::string& contigs = "") {
  std::string h = "##fileformat=VCFv4.2\n" + contigs + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const auto& s : samples) h += "\t" + s;
  return h + "\n";
}

std::vector<std::string> names(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("S" + std::to_string(i));
  return v;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The chromosome numbers of the VCF's records, in the order they first come.
std::vector<std::string> chromosomes(const std::string& vcf) {
  std::vector<std::string> order;
  for (const std::string& l : lines_of(vcf)) {
    if (l.empty() || l[0] == '#') continue;
    std::string c = l.substr(0, l.find('\t'));
    if (c.rfind("chr", 0) == 0) c = c.substr(3);
    if (c.empty() || c.size() > 9 || c.find_first_not_of("0123456789") != std::string::npos) continue;
    c = std::to_string(std::stol(c));
    if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
  }
  return order;
}

// Each sample's genotype files by the chain, by chromosome: callsplit's
// split mode with `args` (a range, -s), then dupsieve over each sample's call lines.
std::map<std::string, std::vector<std::string>> genotypes(const std::string& path, const std::vector<std::string>& samples,
                                                          const std::vector<std::string>& args = {}) {
  const std::string dir = cli::tempdir();
  std::vector<std::string> a = {"-o", dir + "/calls"};
  a.insert(a.end(), args.begin(), args.end());
  a.push_back(path);
  const cli::Result split = cli::run(kProg, a, "", 120);
  EXPECT_EQ(split.status, 0) << split.err;
  std::map<std::string, std::vector<std::string>> parts;  // by chromosome: each sample's records
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const cli::Result d = cli::run(DUPSIEVE, {}, "", 60, dir + "/calls/" + samples[i] + ".calls");
    // Every call line callsplit writes is one dupsieve takes.
    EXPECT_EQ(d.status, 0) << samples[i] << ": " << d.err;
    for (const std::string& l : lines_of(d.out)) {
      auto& part = parts[l.substr(0, l.find(' '))];
      part.resize(samples.size());
      part[i] += l + "\n";
    }
  }
  return parts;
}

// lociweave over each chromosome's part of the genotype files, in the order `chroms`.
std::string weave(const std::map<std::string, std::vector<std::string>>& parts, const std::vector<std::string>& chroms,
                  const std::vector<std::string>& samples) {
  const std::string dir = cli::tempdir();
  std::string table;
  for (const std::string& c : chroms) {
    if (!parts.count(c)) continue;
    std::vector<std::string> files = {std::to_string(samples.size())};
    for (std::size_t i = 0; i < samples.size(); ++i)
      files.push_back(cli::write_file(dir, samples[i] + "." + c, i < parts.at(c).size() ? parts.at(c)[i] : ""));
    const cli::Result w = cli::run(LOCIWEAVE, files, "", 60);
    EXPECT_EQ(w.status, 0) << c << ": " << w.err;
    table += w.out;
  }
  return table;
}

// The table by the chain, the chromosomes in the VCF's order.
std::string chain(const std::string& path, const std::string& vcf, const std::vector<std::string>& samples,
                  const std::vector<std::string>& args = {}) {
  return weave(genotypes(path, samples, args), chromosomes(vcf), samples);
}

// The table by callsplit --table with `args`; its standard error in `err`.
std::string table(const std::string& path, const std::vector<std::string>& args = {}, std::string* err = nullptr) {
  std::vector<std::string> a = {"--table"};
  a.insert(a.end(), args.begin(), args.end());
  a.push_back(path);
  const cli::Result r = cli::run(kProg, a, "", 120);
  EXPECT_EQ(r.status, 0) << r.err;
  if (err != nullptr) *err = r.err;
  return r.out;
}

std::string bgzip_and_index(const std::string& dir, const std::string& name, const std::string& vcf,
                            const std::string& how = "-t") {
  const std::string plain = cli::write_file(dir, name, vcf);
  EXPECT_EQ(std::system(("bgzip -f " + plain + " && bcftools index -f " + how + " " + plain + ".gz").c_str()), 0);
  return plain + ".gz";
}

// ---- Random cohorts of every shape a sample column takes.

struct Shape {
  const char* name;
  int samples, positions;
  unsigned seed;
  int repeat;     // in how many positions of 100 a second record follows at the same position
  int messy;      // in how many columns of 100 the text is one of the odd ones
  bool orders;    // FORMAT keys in other orders, and phasing keys
};

const char* const kGood[] = {"0/0:9,0:9:30:0,30,300", "0/1:5,3:8:99:120,0,150", "1/1:0,9:9:27:300,27,0",
                             "0/1:4,4:8:62.5:90,0,99", "0/0:7,0:7:5:0,5,90"};
const char* const kOdd[] = {
    "./.", "./.:0,0:0:.:0,0,0", "./1:0,4:4:10:90,12,0", "1/.:0,3:3:9:50,9,0", ".", "0|1:5,3:8:99:120,0,150",
    "1:0,5:5:40:100,0", "0/1/1:1,2:3:4:5,6,7", "0/1:5,3:.:99:120,0,150", "0/1:5,3:8:.:1,2,3", "0/1:5,3:8",
    "0/1:5:8:99:1,2,3", "0/1:5,3:8:99:1,2", "a/1:5,3:8:99:1,2,3", "10/2:+5,-3:0008:-7:0,2147483647,-2147483648",
    "00/01:5,3:8:99:1,2,3", "0/1:5,3:8:1e2:1,2,3", "0/1:5,3:8:.5:1,2,3", "0/1:5,3:8:5.:1,2,3",
    "0/1:5,3:8:+7:1,2,3", "0/1:5,3:8:-0:1,2,3", "0/1:5,3:8:007:1,2,3", "0/1:5,3:8:99.000:1,2,3",
    "0/1:5,3:8:12345678:1,2,3", "0/1:5,3:8:1.23456789:1,2,3", "0/1:5,3:8:1e-400:1,2,3", "0/1:5,3:8:2.5E1:1,2,3",
    "0/1:5,3:8:0.0000005:1,2,3", "0/1:5,3:8:0.0000015:1,2,3", "0/1:5,3:8:1e999:1,2,3",
    "0/1:5,3:8:123456789012345678901234567890.5:1,2,3", "0/1:5,3:8:-3.5e44:1,2,3", "0/0:7,0:7:-1:0,21,250",
    "0/0:7,0:7:-0.9999999:0,1,2", "0/1:5,3:8:99:1,2,3:x", "0/1:5,3:2147483648:99:1,2,3",
    "0/1:1234567890,3:8:99:1,2,3", "0/0:.:.:.:.", "0/0:7,0:7:21:0,21,250",
    // Qualities whose six decimals, cut to four, round otherwise than their own text.
    "0/1:5,3:8:0.00004999:1,2,3", "0/1:5,3:8:2.00004999:1,2,3"};

// A sorted VCF of `s.positions` positions over chromosomes 1, 2, chrX and
// 03 (in this order), with biallelic and multi-allelic records, some
// positions held by two or three records.
std::string random_vcf(const Shape& s) {
  std::mt19937 rng(s.seed);
  std::string v = header(names(s.samples));
  const std::vector<std::string> chroms = {"1", "chr2", "chrX", "03"};
  for (std::size_t ci = 0; ci < chroms.size(); ++ci) {
    int pos = 0;
    const int n = s.positions / static_cast<int>(chroms.size());
    for (int k = 0; k < n; ++k) {
      pos += 1 + static_cast<int>(rng() % 40);
      const int records = static_cast<int>(rng() % 100) < s.repeat ? 2 + static_cast<int>(rng() % 2) : 1;
      for (int r = 0; r < records; ++r) {
        const int alt = static_cast<int>(rng() % 12);
        std::string format = "GT:AD:DP:GQ:PL";
        if (s.orders && alt == 1) format = "PL:GQ:DP:AD:GT";
        if (s.orders && alt == 2) format = "GT:AD:DP:GQ:PGT:PID:PL";
        std::string line = chroms[ci] + "\t" + std::to_string(pos) + "\t.\tA\t" +
                           (alt == 0 ? "C,G" : alt == 3 ? "." : std::string(1, "CGT"[r % 3])) + "\t50\tPASS\t.\t" +
                           format;
        for (int i = 0; i < s.samples; ++i) {
          std::string col = static_cast<int>(rng() % 100) < s.messy ? kOdd[rng() % std::size(kOdd)]
                                                                    : kGood[rng() % std::size(kGood)];
          if (format != "GT:AD:DP:GQ:PL" && col.find(':') != std::string::npos) {
            std::vector<std::string> f;
            std::istringstream in(col);
            for (std::string x; std::getline(in, x, ':');) f.push_back(x);
            f.resize(5, ".");
            col = format[0] == 'P' ? f[4] + ":" + f[3] + ":" + f[2] + ":" + f[1] + ":" + f[0]
                                   : f[0] + ":" + f[1] + ":" + f[2] + ":" + f[3] + ":0|1:7_A_C:" + f[4];
          }
          line += "\t" + col;
        }
        v += line + "\n";
      }
    }
  }
  return v;
}

// Parameters print as their names.
template <class T>
void print_name(const T& t, std::ostream* os) {
  *os << t.name;
}
void PrintTo(const Shape& s, std::ostream* os) { print_name(s, os); }

class RandomCohort : public ::testing::TestWithParam<Shape> {};

TEST_P(RandomCohort, TableIsTheChains) {
  const Shape& s = GetParam();
  const std::string dir = cli::tempdir();
  const std::string vcf = random_vcf(s);
  const std::string path = cli::write_file(dir, "in.vcf", vcf);
  std::string err;
  const std::string got = table(path, {}, &err);
  const std::string want = chain(path, vcf, names(s.samples));
  EXPECT_GT(lines_of(want).size(), 10u);
  EXPECT_EQ(got, want);
  // What is left out is told as the split mode tells it.
  const cli::Result split = cli::run(kProg, {"-o", dir + "/o", path});
  EXPECT_EQ(err.substr(0, split.err.size()), split.err);
  EXPECT_NE(err.find(" rows written; "), std::string::npos) << err;
}

const Shape kShapes[] = {
    {"clean_one_record_a_position", 5, 400, 1, 0, 0, false},
    {"repeated_positions", 6, 600, 2, 40, 5, false},
    {"every_odd_column", 8, 800, 3, 20, 60, false},
    {"keys_in_other_orders", 7, 600, 4, 20, 30, true},
    {"one_sample", 1, 800, 5, 30, 40, true},
};
INSTANTIATE_TEST_SUITE_P(Shapes, RandomCohort, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Cohorts from the generator, bgzipped as a caller's are.

struct Generated {
  const char* name;
  std::string args;  // gencohort's
  std::vector<std::string> pick;  // -s, in this order; empty: all
};

void PrintTo(const Generated& g, std::ostream* os) { print_name(g, os); }

class GeneratedCohort : public ::testing::TestWithParam<Generated> {};

TEST_P(GeneratedCohort, TableIsTheChains) {
  const Generated& g = GetParam();
  const std::string dir = cli::tempdir();
  ASSERT_EQ(std::system((std::string(GENCOHORT) + " " + g.args + " > " + dir + "/g.vcf").c_str()), 0);
  const std::string vcf = cli::read_file(dir + "/g.vcf");
  const std::string gz = bgzip_and_index(dir, "g.vcf", vcf);
  std::vector<std::string> samples, args;
  if (g.pick.empty()) {
    std::istringstream h(vcf.substr(vcf.find("#CHROM")));
    std::string line;
    std::getline(h, line);
    std::istringstream cols(line);
    int k = 0;
    for (std::string c; std::getline(cols, c, '\t');)
      if (k++ >= 9) samples.push_back(c);
  } else {
    samples = g.pick;
    std::string list;
    for (const auto& s : samples) list += s + "\n";
    args = {"-s", cli::write_file(dir, "pick", list)};
  }
  const std::string want = chain(gz, vcf, samples, args);
  EXPECT_GT(lines_of(want).size(), 10u);
  EXPECT_EQ(table(gz, args), want);
}

const Generated kGenerated[] = {
    {"phasing_keys_two_chromosomes", "12 3000 --chroms 1,22 --phasing --seed 7", {}},
    {"chr_names_four_chromosomes", "6 2000 --chr --chroms 1,2,3,4 --seed 8", {}},
    {"thousand_samples", "1000 150 --chroms 5,6 --phasing --seed 9", {}},
    {"chosen_samples_in_another_order", "20 2000 --chroms 1,2 --seed 10", {"S17", "S3", "S9", "S1"}},
};
INSTANTIATE_TEST_SUITE_P(Cohorts, GeneratedCohort, ::testing::ValuesIn(kGenerated),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Ranges of a contig: their tables, one after another, are the contig's.

bool have_bcftools() { return std::system("bcftools --version > /dev/null 2>&1 && bgzip --version > /dev/null 2>&1") == 0; }

std::string rec(const std::string& chrom, int pos, const std::string& ref, const std::vector<std::string>& cols) {
  std::string r = chrom + "\t" + std::to_string(pos) + "\t.\t" + ref + "\tC\t50\tPASS\t.\tGT:AD:DP:GQ:PL";
  for (const auto& c : cols) r += "\t" + c;
  return r + "\n";
}

// Chromosome 7: records at 100, 200, 200 (two: a position left out), 300,
// one at 290 whose REF reaches to 309, and 5000; nothing between 301 and 4999.
std::string ranged_vcf() {
  const std::string a = "0/1:5,3:8:99:120,0,150", b = "1/1:0,9:9:27:300,27,0", r = "0/0:9,0:9:30:0,30,300";
  return header({"A", "B"}, "##contig=<ID=7,length=6000>\n") + rec("7", 100, "A", {a, b}) + rec("7", 200, "A", {a, r}) +
         rec("7", 200, "A", {"./.", b}) + rec("7", 290, std::string(20, 'A'), {b, a}) + rec("7", 300, "A", {r, r}) +
         rec("7", 5000, "A", {a, "0|1:5,3:8:99:120,0,150"});
}

struct Ranges {
  const char* name;
  std::vector<std::string> ranges;  // that cover chromosome 7
};

void PrintTo(const Ranges& r, std::ostream* os) { print_name(r, os); }

class ContigRanges : public ::testing::TestWithParam<Ranges> {};

TEST_P(ContigRanges, ConcatenatedTablesAreTheContigs) {
  if (!have_bcftools()) GTEST_SKIP() << "bcftools not installed";
  const std::string dir = cli::tempdir();
  const std::string vcf = ranged_vcf();
  const std::string gz = bgzip_and_index(dir, "r.vcf", vcf);
  const std::string whole = table(gz, {"-r", "7"});
  EXPECT_EQ(whole, chain(gz, vcf, {"A", "B"}, {"-r", "7"}));
  ASSERT_EQ(lines_of(whole).size(), 4u) << whole;
  std::string joined, joined_calls;
  for (const std::string& r : GetParam().ranges) {
    const std::vector<std::string> args = {"-r", "7:" + r, "--regions-overlap", "pos"};
    const std::string part = table(gz, args);
    EXPECT_EQ(part, chain(gz, vcf, {"A", "B"}, args)) << r;
    joined += part;
    const std::string out = cli::tempdir();
    std::vector<std::string> split = {"-o", out};
    split.insert(split.end(), args.begin(), args.end());
    split.push_back(gz);
    EXPECT_EQ(cli::run(kProg, split).status, 0) << r;
    joined_calls += cli::read_file(out + "/A.calls");
  }
  EXPECT_EQ(joined, whole);
  const std::string out = cli::tempdir();
  EXPECT_EQ(cli::run(kProg, {"-r", "7", "-o", out, gz}).status, 0);
  EXPECT_EQ(joined_calls, cli::read_file(out + "/A.calls"));
}

const Ranges kRanges[] = {
    {"boundary_on_a_repeated_position", {"1-199", "200-200", "201-6000"}},
    {"boundary_just_past_a_repeated_position", {"1-200", "201-6000"}},
    {"ranges_that_hold_no_record", {"1-50", "51-99", "100-150", "151-4000", "4001-4999", "5000-6000"}},
    {"a_REF_across_the_boundary", {"1-295", "296-6000"}},
};
INSTANTIATE_TEST_SUITE_P(Ranges, ContigRanges, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// Without --regions-overlap pos the range takes the record whose REF reaches into it.
TEST(Table, RangeByOverlapTakesTheLongREF) {
  if (!have_bcftools()) GTEST_SKIP() << "bcftools not installed";
  const std::string dir = cli::tempdir();
  const std::string gz = bgzip_and_index(dir, "r.vcf", ranged_vcf());
  const std::string overlap = table(gz, {"-r", "7:296-6000"});
  const std::string pos = table(gz, {"-r", "7:296-6000", "--regions-overlap", "pos"});
  EXPECT_TRUE(overlap.starts_with("7 290 ")) << overlap;
  EXPECT_TRUE(pos.starts_with("7 300 ")) << pos;
  EXPECT_EQ(overlap.substr(overlap.find('\n') + 1), pos);
}

// ---- One position rule: every record is read in the range the index
// places it in, or refused wherever it is read.

// Tables of `gz` in the ranges that start at `starts` (1 first), the last
// one open: their statuses, and their rows one after another.
struct Parts {
  std::vector<int> status;
  std::string rows;
};
// The VCF bgzipped and indexed, or "" where the index refuses it (a POS it
// reads as a position out of order).
std::string indexed(const std::string& dir, const std::string& vcf) {
  const std::string plain = cli::write_file(dir, "p.vcf", vcf);
  return std::system(("bgzip -f " + plain + " && bcftools index -f -t " + plain + ".gz 2> /dev/null").c_str()) == 0
             ? plain + ".gz"
             : "";
}

Parts parts(const std::string& gz, const std::string& contig, const std::vector<long long>& starts) {
  Parts p;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::string range = contig + ":" + std::to_string(starts[k]) + "-" +
                              (k + 1 < starts.size() ? std::to_string(starts[k + 1] - 1) : "");
    const cli::Result r = cli::run(kProg, {"--table", "-r", range, "--regions-overlap", "pos", gz}, "", 20);
    p.status.push_back(r.status);
    p.rows += r.out;
  }
  return p;
}

// A POS that the index reads otherwise than as written is refused wherever
// it is read; a record past the contig's stated length is in the last
// range that --cut prints.
TEST(Table, PositionsTheIndexPlacesAreReadThereOrRefused) {
  if (!have_bcftools()) GTEST_SKIP() << "bcftools not installed";
  const std::string cols = "\t.\tA\tC\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t0/1:5,3:8:99:120,0,150\n";
  auto at = [&](const std::string& pos) { return "7\t" + pos + cols; };
  const std::string contig = "##contig=<ID=7,length=1000>\n";
  struct Input {
    const char* name;
    std::string records;
    std::string refused;  // the diagnostic, or empty where the file is sound
  };
  const Input kInputs[] = {
      {"POS 0300, octal to the index", at("100") + at("0300") + at("400"), "POS '0300' is not a position"},
      {"POS of 16 digits", at("100") + at("0000000000000500") + at("600"), "POS '0000000000000500' is not a position"},
      {"POS 0", at("0") + at("100"), "POS '0' is not a position"},
      {"records past the contig's length", at("100") + at("900") + at("1500") + at("2500"), ""},
  };
  for (const Input& in : kInputs) {
    const std::string dir = cli::tempdir();
    const std::string vcf = header({"A"}, contig) + in.records;
    const std::string gz = indexed(dir, vcf);
    const cli::Result whole = cli::run(kProg, {"--table", cli::write_file(dir, "plain.vcf", vcf)});
    if (!in.refused.empty()) {
      EXPECT_EQ(whole.status, 1) << in.name;
      EXPECT_NE(whole.err.find(in.refused), std::string::npos) << in.name << ": " << whole.err;
    } else {
      EXPECT_EQ(whole.status, 0) << whole.err;
      EXPECT_EQ(lines_of(whole.out).size(), 4u) << whole.out;
    }
    // POS 0 the index refuses itself: no range can be read.
    if (gz.empty()) {
      EXPECT_EQ(std::string(in.name), "POS 0");
      continue;
    }
    const cli::Result by_index = cli::run(kProg, {"--table", "-r", "7", gz});
    EXPECT_EQ(by_index.status, whole.status) << in.name;
    EXPECT_EQ(by_index.out, whole.out) << in.name;
    if (!in.refused.empty()) {
      EXPECT_NE(by_index.err.find(in.refused), std::string::npos) << in.name << ": " << by_index.err;
    }
    for (const char* n : {"2", "3", "4"}) {
      const cli::Result cut = cli::run(kProg, {"--cut", n, "-r", "7", gz});
      ASSERT_EQ(cut.status, 0) << cut.err;
      std::vector<long long> starts;
      for (const std::string& r : lines_of(cut.out)) starts.push_back(std::stoll(r.substr(2)));
      ASSERT_TRUE(cut.out.ends_with("-\n")) << cut.out;
      const Parts p = parts(gz, "7", starts);
      if (in.refused.empty()) {
        EXPECT_EQ(p.rows, whole.out) << in.name << ", --cut " << n << ":\n" << cut.out;
        EXPECT_EQ(std::count(p.status.begin(), p.status.end(), 0), static_cast<long>(p.status.size())) << in.name;
      } else {
        EXPECT_NE(std::count(p.status.begin(), p.status.end(), 1), 0) << in.name << ", --cut " << n << ":\n" << cut.out;
      }
    }
  }
}

// Random VCFs, some with POS spelt in ways the index reads otherwise, cut at
// random: a sound file's parts are its table, one after another; a file
// with such a POS is refused by the whole run and by some part.
TEST(Table, RandomCutsOfRandomPositionsConcatenateToTheWhole) {
  if (!have_bcftools()) GTEST_SKIP() << "bcftools not installed";
  std::mt19937 rng(29);
  const std::string kCols[] = {"0/1:5,3:8:99:120,0,150", "1/1:0,9:9:27:300,27,0", "0/0:9,0:9:30:0,30,300", "./."};
  int refused = 0, sound = 0, unindexed = 0;
  for (int round = 0; round < 40; ++round) {
    const bool odd = round % 2 == 1;
    std::string vcf = header({"A", "B"}, "##contig=<ID=7,length=" + std::to_string(2000 + rng() % 4000) + ">\n");
    long long pos = 0;
    for (int k = 0; k < 300; ++k) {
      pos += 1 + rng() % 40;  // past the stated length now and then
      std::string spelt = std::to_string(pos);
      // The position in octal behind zeros, one or more than 12 digits'
      // worth: the index reads it in order, as the position it is.
      if (odd && rng() % 60 == 0) {
        std::ostringstream octal;
        octal << std::oct << pos;
        spelt = std::string(rng() % 2 ? 1 : 14, '0') + octal.str();
      }
      const int records = rng() % 10 == 0 ? 2 : 1;
      for (int r = 0; r < records; ++r)
        vcf += "7\t" + spelt + "\t.\tA\t" + std::string(1, "CGT"[rng() % 3]) + "\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t" +
               kCols[rng() % 4] + "\t" + kCols[rng() % 4] + "\n";
    }
    const std::string dir = cli::tempdir();
    const std::string gz = indexed(dir, vcf);
    // A POS the index reads out of order: it refuses the file itself.
    if (gz.empty()) {
      ++unindexed;
      continue;
    }
    const cli::Result whole = cli::run(kProg, {"--table", gz});
    std::vector<long long> starts = {1};
    for (int k = 1 + rng() % 6; k > 0; --k) starts.push_back(2 + rng() % (pos + 100));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const Parts p = parts(gz, "7", starts);
    std::string cuts;
    for (long long s : starts) cuts += " " + std::to_string(s);
    if (whole.status == 0) {
      ++sound;
      EXPECT_EQ(p.rows, whole.out) << "round " << round << ", ranges from" << cuts;
      EXPECT_EQ(std::count(p.status.begin(), p.status.end(), 0), static_cast<long>(p.status.size()));
    } else {
      ++refused;
      EXPECT_EQ(whole.status, 1) << whole.err;
      EXPECT_NE(whole.err.find("is not a position"), std::string::npos) << whole.err;
      EXPECT_NE(std::count(p.status.begin(), p.status.end(), 1), 0) << "round " << round << ", ranges from" << cuts;
    }
  }
  // Both kinds of file came up.
  EXPECT_GT(refused, 0) << unindexed << " files the index refused";
  EXPECT_GT(sound, 0);
}

// ---- --cut: contiguous ranges from 1 to the contig's end, of about equal bytes.

struct CutCase {
  const char* name;
  std::string index;     // bcftools index's option
  bool length;           // the header gives the contig's length
  std::string cut;
  std::size_t most;      // ranges at most
  bool balanced;         // the ranges hold about as many rows each
};

void PrintTo(const CutCase& c, std::ostream* os) { print_name(c, os); }

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, RangesCoverTheContigAndTheirTablesAreItsTable) {
  if (!have_bcftools()) GTEST_SKIP() << "bcftools not installed";
  const CutCase& c = GetParam();
  const std::string dir = cli::tempdir();
  ASSERT_EQ(std::system((std::string(GENCOHORT) + " 8 30000 --chroms 1,2 --seed 4 > " + dir + "/g.vcf").c_str()), 0);
  std::string vcf = cli::read_file(dir + "/g.vcf");
  if (!c.length) {
    std::string bare;
    for (const std::string& l : lines_of(vcf))
      if (!l.starts_with("##contig")) bare += l + "\n";
    vcf = bare;
  }
  const std::string gz = bgzip_and_index(dir, "g.vcf", vcf, c.index);
  const cli::Result r = cli::run(kProg, {"--cut", c.cut, "-r", "2", gz});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> ranges = lines_of(r.out);
  ASSERT_GE(ranges.size(), 1u);
  EXPECT_LE(ranges.size(), c.most);
  long long next = 1;
  std::string joined;
  std::vector<std::size_t> rows;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const std::string& range = ranges[k];
    ASSERT_TRUE(range.starts_with("2:")) << range;
    const std::size_t dash = range.find('-');
    ASSERT_NE(dash, std::string::npos) << range;
    EXPECT_EQ(std::stoll(range.substr(2, dash - 2)), next) << range;
    // Every range closed but the last, which is open at its end.
    if (k + 1 == ranges.size()) {
      EXPECT_EQ(dash + 1, range.size()) << range;
    } else {
      const long long last = std::stoll(range.substr(dash + 1));
      EXPECT_GE(last, next) << range;
      EXPECT_LT(last, 250000000) << range;
      next = last + 1;
    }
    const std::string part = table(gz, {"-r", range, "--regions-overlap", "pos"});
    joined += part;
    rows.push_back(lines_of(part).size());
  }
  EXPECT_EQ(joined, table(gz, {"-r", "2"}));
  // About equal work: no range holds twice the rows of another.
  if (c.balanced && rows.size() > 1) {
    const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
    EXPECT_LE(*hi, 2 * *lo + 200) << r.out;
  }
}

const CutCase kCuts[] = {
    {"four_ranges_by_tbi", "-t", true, "4", 4, true},
    {"four_ranges_by_csi", "-c", true, "4", 4, true},
    {"no_contig_length", "-t", false, "3", 3, true},
    {"ranges_of_a_size", "-t", true, "400K", 5, true},
    // More ranges than stretches of the index that hold records: fewer
    // ranges, each about as large, not ranges of the contig's length past
    // the records.
    {"more_ranges_than_blocks", "-t", true, "200", 200, true},
    {"one_range", "-t", true, "1", 1, true},
};
INSTANTIATE_TEST_SUITE_P(Cut, Cuts, ::testing::ValuesIn(kCuts), [](const auto& info) { return std::string(info.param.name); });

// ---- Runs refused.

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // before the VCF's path
  std::string vcf;
  std::string list;  // the list of samples, as dir/pick
  int status;
  std::string err;
  std::string out;   // what was written before
};

const std::string kA = "0/1:5,3:8:99:120,0,150";

const Refusal kRefusals[] = {
    {"a_position_out_of_order", {"--table"}, header({"A"}) + rec("1", 20, "A", {kA}) + rec("1", 10, "A", {kA}), "", 1,
     "in.vcf:4: position 10 comes after position 20: the records of a chromosome must be in order of position", ""},
    {"a_chromosome_that_comes_again", {"--table"},
     header({"A"}) + rec("1", 20, "A", {kA}) + rec("2", 10, "A", {kA}) + rec("chr1", 30, "A", {kA}), "", 1,
     "in.vcf:5: chromosome 1 comes again after chromosome 2", "1 20 0 1 99.000000 \n2 10 0 1 99.000000 \n"},
    {"a_sample_not_in_the_header", {"--table", "-s", "@pick"}, header({"A", "B"}) + rec("1", 20, "A", {kA, kA}), "B\nC\n",
     1, "pick:2: no sample 'C' in the VCF's header", ""},
    {"a_sample_named_twice", {"-o", "@out", "-s", "@pick"}, header({"A", "B"}) + rec("1", 20, "A", {kA, kA}),
     "B\nA\nB\n", 1, "pick:3: sample 'B' is named already on line 1", ""},
    {"table_and_a_directory", {"--table", "-o", "@out"}, header({"A"}), "", 2, "--table writes the table on standard output", ""},
    {"cut_without_a_contig", {"--cut", "4"}, header({"A"}), "", 2, "--cut needs -r CONTIG", ""},
    {"cut_of_nothing", {"--cut", "0x", "-r", "1"}, header({"A"}), "", 2, "--cut takes a number of ranges or a size", ""},
    // 2^34 G is 2^64 bytes: no size, not a range of 0 bytes.
    {"cut_of_a_size_past_64_bits", {"--cut", "17179869184G", "-r", "1"}, header({"A"}), "", 2,
     "--cut takes a number of ranges or a size", ""},
    {"cut_without_an_index", {"--cut", "4", "-r", "1"}, header({"A"}), "", 1, "--cut needs a bgzipped file with an index", ""},
    {"an_unknown_overlap", {"--table", "-r", "1", "--regions-overlap", "variant"}, header({"A"}), "", 2,
     "--regions-overlap takes pos", ""},
    {"a_panel_without_the_table", {"--panel", "@pick"}, header({"A"}), "", 2, "--panel annotates the table", ""},
    {"qc_without_a_panel", {"--table", "--qc-summary", "@s"}, header({"A"}), "", 2, "they need --panel", ""},
    {"qc_samples_without_the_summary", {"--table", "--panel", "@pick", "--qc-samples", "@s"}, header({"A"}), "", 2,
     "come with --qc-summary", ""},
    {"flagged_rows_without_a_difference", {"--table", "--panel", "@pick", "--qc-summary", "@s", "--qc-flagged", "@f"},
     header({"A"}), "", 2, "need --af-difference", ""},
    {"a_difference_that_is_no_number",
     {"--table", "--panel", "@pick", "--qc-summary", "@s", "--af-difference", "0.1.2"}, header({"A"}), "", 2,
     "difference '0.1.2' is no decimal number", ""},
    {"a_panel_that_is_not_there", {"--table", "--panel", "@absent"}, header({"A"}) + rec("1", 20, "A", {kA}), "", 1,
     "absent: cannot open", ""},
    {"a_malformed_panel", {"--table", "--panel", "@pick"}, header({"A"}) + rec("1", 20, "A", {kA}), "1 20 0.5\n1 x\n",
     1, "pick:2: expected a position", ""},
};

void PrintTo(const Refusal& r, std::ostream* os) { print_name(r, os); }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithADiagnostic) {
  const Refusal& c = GetParam();
  const std::string dir = cli::tempdir();
  const std::string path = cli::write_file(dir, "in.vcf", c.vcf);
  cli::write_file(dir, "pick", c.list);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a.starts_with("@") ? dir + "/" + a.substr(1) : a);
  args.push_back(path);
  const cli::Result r = cli::run(kProg, args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_EQ(r.out, c.out);
  // Nothing is written before a refused list of samples.
  EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
}

INSTANTIATE_TEST_SUITE_P(Runs, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// -s in the split mode: only the chosen samples' files, from standard input too.
TEST(Table, ChosenSamplesInTheSplitMode) {
  const std::string dir = cli::tempdir();
  const std::string path =
      cli::write_file(dir, "in.vcf", header({"A", "B", "C"}) + rec("1", 20, "A", {kA, "1/1:0,9:9:27:300,27,0", kA}));
  const cli::Result r =
      cli::run("/bin/sh", {"-c", "printf 'C\\r\\n\\nB\\n' | exec \"$0\" -s - -o \"$1\" \"$2\"", kProg, dir + "/out", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(": 1 record, 2 samples: 2 calls written"), std::string::npos) << r.err;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/out")) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"B.calls", "C.calls"}));
  EXPECT_EQ(cli::read_file(dir + "/out/B.calls"), "chr1\t20\t1/1:0,9:9:27:300,27,0\n");
}


// ---- A sheet over several VCFs (--sheet): the table of the chain over
// every VCF's call lines, the chromosomes in order of number.

// One VCF of a sheet: a random one, its samples renamed PREFIX1.., or its
// records of some chromosomes only; `take` its samples the sheet names.
struct Part {
  Shape shape;
  const char* prefix;
  std::vector<std::string> only;  // chromosomes kept, as CHROM names them; empty: all
  bool lacks = false;  // of the range's contig: the chain refuses it, the sheet reads none of its records
};

struct SheetCase {
  const char* name;
  std::vector<Part> parts;
  // The sheet's lines: PREFIX and sample number, in the table's order.
  std::vector<std::pair<int, int>> order;
  std::vector<std::string> args;
};

std::string part_vcf(const Part& p) {
  std::string v;
  for (const std::string& l : lines_of(random_vcf(p.shape))) {
    std::string line = l;
    if (line.rfind("#CHROM", 0) == 0) {
      for (std::size_t at = 0; (at = line.find("\tS", at)) != std::string::npos; at += 2)
        line.replace(at + 1, 1, p.prefix);
    } else if (line[0] != '#' && !p.only.empty() &&
               std::find(p.only.begin(), p.only.end(), line.substr(0, line.find('\t'))) == p.only.end()) {
      continue;
    }
    v += line + "\n";
  }
  return v;
}

class Sheets : public ::testing::TestWithParam<SheetCase> {};
void PrintTo(const SheetCase& c, std::ostream* os) { print_name(c, os); }

TEST_P(Sheets, TableIsTheChainsOverEveryVcf) {
  const SheetCase& c = GetParam();
  const std::string dir = cli::tempdir();
  std::vector<std::string> paths;
  std::vector<std::map<std::string, std::vector<std::string>>> parts;  // by VCF
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    paths.push_back(bgzip_and_index(dir, "p" + std::to_string(i) + ".vcf", part_vcf(c.parts[i])));
    std::vector<std::string> samples;
    for (int k = 1; k <= c.parts[i].shape.samples; ++k) samples.push_back(c.parts[i].prefix + std::to_string(k));
    parts.push_back(c.parts[i].lacks ? std::map<std::string, std::vector<std::string>>() : genotypes(paths.back(), samples, c.args));
  }
  // The sheet's samples, and their genotype files gathered in its order.
  std::string sheet;
  std::vector<std::string> samples;
  std::map<std::string, std::vector<std::string>> files;
  for (const auto& [vcf, k] : c.order) {
    samples.push_back(c.parts[vcf].prefix + std::to_string(k));
    sheet += samples.back() + "\t" + paths[vcf] + "\n";
    for (const auto& [chrom, texts] : parts[vcf]) {
      auto& f = files[chrom];
      f.resize(c.order.size());
      if (static_cast<std::size_t>(k - 1) < texts.size()) f[samples.size() - 1] = texts[k - 1];
    }
  }
  std::vector<std::string> numbers;
  for (const auto& [chrom, texts] : files) numbers.push_back(chrom);
  std::sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
  const std::string want = weave(files, numbers, samples);

  const std::string listed = cli::write_file(dir, "sheet.tsv", sheet);
  std::vector<std::string> a = {"--table", "--sheet", listed, "--stats", dir + "/stats"};
  a.insert(a.end(), c.args.begin(), c.args.end());
  const cli::Result got = cli::run(kProg, a, "", 120);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, want);
  // The counts are each VCF's, summed by sample and reason.
  std::map<std::string, long long> summed, counted;
  auto add = [](std::map<std::string, long long>& to, const std::string& text, const std::map<std::string, std::string>& rename) {
    for (const std::string& l : lines_of(text)) {
      const std::size_t t1 = l.find('\t'), t2 = l.rfind('\t');
      std::string who = l.substr(0, t1);
      if (!who.empty()) {
        if (!rename.count(who)) continue;
        who = rename.at(who);
      }
      to[who + "\t" + l.substr(t1 + 1, t2 - t1 - 1)] += std::stoll(l.substr(t2 + 1));
    }
  };
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    std::map<std::string, std::string> rename;
    std::string list;
    for (const auto& [vcf, k] : c.order)
      if (static_cast<std::size_t>(vcf) == i) {
        const std::string s = c.parts[i].prefix + std::to_string(k);
        rename[s] = s;
        list += s + "\n";
      }
    if (list.empty() || c.parts[i].lacks) continue;
    std::vector<std::string> b = {"-o", dir + "/split" + std::to_string(i), "-s", cli::write_file(dir, "s" + std::to_string(i), list),
                                  "--stats", dir + "/stats" + std::to_string(i)};
    b.insert(b.end(), c.args.begin(), c.args.end());
    b.push_back(paths[i]);
    ASSERT_EQ(cli::run(kProg, b, "", 120).status, 0);
    add(summed, cli::read_file(dir + "/stats" + std::to_string(i)), rename);
  }
  std::map<std::string, std::string> all;
  for (const std::string& s : samples) all[s] = s;
  add(counted, cli::read_file(dir + "/stats"), all);
  for (auto it = summed.begin(); it != summed.end();) it = it->second == 0 ? summed.erase(it) : std::next(it);
  for (auto it = counted.begin(); it != counted.end();) it = it->second == 0 ? counted.erase(it) : std::next(it);
  EXPECT_EQ(counted, summed);
}

// Shapes: name, samples, positions, seed, repeat, messy, orders.
const Shape kOne1{"one", 1, 400, 31, 12, 10, true}, kOne2{"one", 1, 400, 32, 12, 10, false},
    kOne3{"one", 1, 300, 33, 0, 30, false}, kOne4{"one", 1, 500, 34, 25, 5, true};
const Shape kFew{"few", 3, 400, 35, 10, 15, true}, kFew2{"few", 4, 200, 36, 20, 20, false};

const SheetCase kSheets[] = {
    {"one_sample_vcfs", {{kOne1, "A", {}}, {kOne2, "B", {}}, {kOne3, "C", {}}, {kOne4, "D", {}}},
     {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {}},
    {"one_sample_vcfs_reordered_in_a_range", {{kOne1, "A", {}}, {kOne2, "B", {}}, {kOne4, "D", {}}},
     {{2, 1}, {0, 1}, {1, 1}}, {"-r", "chr2:1-3000", "--regions-overlap", "pos"}},
    {"mixed_vcfs_some_samples_interleaved", {{kFew, "F", {}}, {kOne1, "A", {}}, {kFew2, "G", {}}},
     {{0, 3}, {1, 1}, {2, 2}, {0, 1}, {2, 4}}, {}},
    {"vcfs_whose_contigs_differ", {{kFew, "F", {"1", "03"}}, {kOne2, "B", {"chr2"}}, {kOne3, "C", {}}},
     {{0, 1}, {1, 1}, {2, 1}, {0, 2}}, {}},
    {"a_contig_one_vcf_lacks", {{kFew, "F", {"1", "03"}, true}, {kOne2, "B", {}}},
     {{0, 2}, {1, 1}}, {"-r", "chr2", "--regions-overlap", "pos"}},
    {"an_empty_range", {{kFew, "F", {}}, {kOne2, "B", {}}}, {{0, 1}, {1, 1}}, {"-r", "1:1-2", "--regions-overlap", "pos"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Sheets, ::testing::ValuesIn(kSheets),
                         [](const auto& info) { return std::string(info.param.name); });

// A position held twice in one VCF is left out for its samples alone.
TEST(Sheet, ARepeatedPositionIsLeftOutForItsVcfOnly) {
  const std::string dir = cli::tempdir();
  const std::string call = "\t.\tA\tC\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t0/1:5,3:8:99:120,0,150\n";
  const std::string a = bgzip_and_index(dir, "a.vcf", header({"A"}) + "1\t100" + call + "1\t100" + call + "1\t200" + call);
  const std::string b = bgzip_and_index(dir, "b.vcf", header({"B"}) + "1\t100" + call + "1\t150" + call);
  const std::string sheet = cli::write_file(dir, "sheet.tsv", "B\t" + b + "\nA\t" + a + "\n");
  const cli::Result r = cli::run(kProg, {"--table", "--sheet", sheet}, "", 30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1 100 0 1 0 0 99.000000 -1. \n"
            "1 150 0 1 0 0 99.000000 -1. \n"
            "1 200 0 0 0 1 -1. 99.000000 \n");
}

// One VCF named two ways is read once: its sites left out are counted once,
// as a run over it with -s counts them.
TEST(Sheet, AVcfNamedTwoWaysIsOneVcf) {
  const std::string dir = cli::tempdir();
  const std::string v = bgzip_and_index(dir, "v.vcf", header({"A", "B"}) +
      "1\t100\t.\tA\tC\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t0/1:5,3:8:99:120,0,150\t0/0:8,0:8:40:0,40,400\n"
      "1\t150\t.\tA\tC,G\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t0/1:5,3,0:8:99:120,0,150,90,90,90\t0/2:5,0,3:8:99:120,90,90,0,150,90\n");
  const std::string sheet = cli::write_file(dir, "sheet.tsv", "A\t" + v + "\nB\t" + dir + "/./v.vcf.gz\n");
  const cli::Result r = cli::run(kProg, {"--table", "--sheet", sheet, "--stats", dir + "/sheet.stats"}, "", 30);
  ASSERT_EQ(r.status, 0) << r.err;
  const cli::Result one = cli::run(kProg, {"--table", "-s", cli::write_file(dir, "ab", "A\nB\n"), "--stats", dir + "/one.stats", v}, "", 30);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(r.out, one.out);
  EXPECT_EQ(cli::read_file(dir + "/sheet.stats"), cli::read_file(dir + "/one.stats"));
  EXPECT_NE(r.err.find(": 2 records, 2 samples"), std::string::npos) << r.err;
}

// The sheets and the runs refused, each with its one line.
TEST(Sheet, Refused) {
  const std::string dir = cli::tempdir();
  const std::string call = "\t.\tA\tC\t50\tPASS\t.\tGT:AD:DP:GQ:PL\t0/1:5,3:8:99:120,0,150\n";
  const std::string a = bgzip_and_index(dir, "a.vcf", header({"A"}) + "1\t100" + call);
  const std::string b = cli::write_file(dir, "b.vcf", header({"B"}) + "2\t100" + call + "1\t100" + call);
  const std::string c = cli::write_file(dir, "c.vcf", header({"C"}) + "1\t300" + call + "1\t200" + call);
  const std::string ok = cli::write_file(dir, "ok.tsv", "A\t" + a + "\n");
  struct Refusal {
    std::string sheet;
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Refusal cases[] = {
      {"A " + a + "\n", {}, 1, "bad.tsv:1: expected SAMPLE<TAB>VCF"},
      {"A\t" + a + "\nA\t" + a + "\n", {}, 1, "bad.tsv:2: sample 'A' is named already on line 1"},
      {"Z\t" + a + "\n", {}, 1, "no sample 'Z' in the header of " + a},
      {"", {}, 1, "the sheet names no sample"},
      {"A\t" + a + "\nB\t" + b + "\n", {}, 1, "chromosome 1 comes after chromosome 2"},
      {"A\t" + a + "\nC\t" + c + "\n", {}, 1, "position 200 comes after position 300"},
      {"A\t" + a + "\n", {"-s", ok}, 2, "--sheet names the samples"},
      {"A\t" + a + "\n", {a}, 2, "no VCF is given apart"},
  };
  for (const Refusal& f : cases) {
    std::vector<std::string> args = {"--table", "--sheet", cli::write_file(dir, "bad.tsv", f.sheet)};
    args.insert(args.end(), f.args.begin(), f.args.end());
    const cli::Result r = cli::run(kProg, args, "", 30);
    EXPECT_EQ(r.status, f.status) << f.says;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
  }
  // Too few open files for the VCFs, even with the soft limit raised to the hard one.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "S" + std::to_string(i) + "\t" + cli::write_file(dir, "v" + std::to_string(i) + ".vcf", header({"S" + std::to_string(i)})) + "\n";
  const cli::Result r = cli::run("/bin/sh", {"-c", "ulimit -n 30 && exec \"$0\" --table --sheet \"$1\"", kProg,
                                             cli::write_file(dir, "many.tsv", many)}, "", 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the sheet's 40 VCFs need 56 open files, and the limit of open files (RLIMIT_NOFILE, ulimit -n) is 30"),
            std::string::npos) << r.err;
  // Raised from a low soft limit, they are enough.
  const cli::Result raised = cli::run(kProg, {"--table", "--sheet", dir + "/many.tsv"}, "", cli::Limits{0, 20}, 30);
  EXPECT_EQ(raised.status, 0) << raised.err;
}

// A sheet of so many one-sample VCFs that each is read half a block at a
// time: its table is that of one VCF holding them all, over the whole
// file and in a range; a damaged VCF among them is named; the open files
// they need come of raising the soft limit, or are refused naming it.
TEST(Sheet, ManyBgzippedVcfsReadHalfABlockAtATime) {
  const std::string dir = cli::tempdir();
  const int n = 520, positions = 300;
  const char* const columns[] = {"0/1:5,3:8:99:120,0,150", "0/0:8,0:8:40:0,40,400", "./.:0,0:0:.:.",
                                 "1/1:0,9:9:27:300,27,0", "0|1:5,3:8:99:120,0,150", "0/1:4,4:8:.:90,0,90"};
  std::vector<std::string> samples = names(n), bodies(n);
  std::string cohort = header(samples), sheet, list;
  for (int p = 1; p <= positions; ++p) {
    const std::string site = (p <= positions / 2 ? "1\t" : "2\t") + std::to_string(p * 10) + "\t.\tA\tC\t50\tPASS\t.\tGT:AD:DP:GQ:PL";
    cohort += site;
    for (int k = 0; k < n; ++k) {
      // Some VCFs lack some positions; the cohort has them uncalled there.
      const bool lacks = (k * 7 + p) % 11 == 0;
      const char* column = lacks ? "./.:0,0:0:.:." : columns[(k * 13 + p * 5) % 6];
      cohort += std::string("\t") + column;
      if (!lacks) bodies[k] += site + "\t" + column + "\n";
    }
    cohort += "\n";
  }
  for (int k = 0; k < n; ++k) {
    cli::write_file(dir, samples[k] + ".vcf", header({samples[k]}) + bodies[k]);
    sheet += samples[k] + "\t" + dir + "/" + samples[k] + ".vcf.gz\n";
    list += samples[k] + "\n";
  }
  ASSERT_EQ(std::system(("cd " + dir + " && for f in S*.vcf; do bgzip -f $f && bcftools index -t $f.gz || exit 1; done").c_str()), 0);
  const std::string sheet_path = cli::write_file(dir, "sheet.tsv", sheet), list_path = cli::write_file(dir, "list", list);
  const std::string cohort_path = bgzip_and_index(dir, "cohort.vcf", cohort);
  for (const std::vector<std::string>& range : {std::vector<std::string>{}, {"-r", "1:505-2000", "--regions-overlap", "pos"}}) {
    std::vector<std::string> a = {"--table", "-s", list_path, cohort_path}, b = {"--table", "--sheet", sheet_path};
    a.insert(a.end(), range.begin(), range.end());
    b.insert(b.end(), range.begin(), range.end());
    const cli::Result want = cli::run(kProg, a, "", 60);
    ASSERT_EQ(want.status, 0) << want.err;
    const cli::Result got = cli::run(kProg, b, "", cli::Limits{0, 64}, 60);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_GT(got.out.size(), 1000u);
    EXPECT_EQ(got.out, want.out);
  }
  // Too few open files, the hard limit lowered too.
  const cli::Result few = cli::run("/bin/sh", {"-c", "ulimit -n 300 && exec \"$0\" --table --sheet \"$1\"", kProg, sheet_path}, "", 30);
  EXPECT_EQ(few.status, 1);
  EXPECT_NE(few.err.find("the sheet's 520 VCFs need 536 open files, and the limit of open files (RLIMIT_NOFILE, ulimit -n) is 300"),
            std::string::npos) << few.err;
  // One VCF's block damaged: its check sum, the last bytes but four of its first block.
  const std::string hurt = dir + "/S17.vcf.gz";
  std::string bytes = cli::read_file(hurt);
  const std::size_t end = (static_cast<unsigned char>(bytes[16]) | static_cast<unsigned char>(bytes[17]) << 8) + 1u;
  bytes[end - 8] = static_cast<char>(bytes[end - 8] ^ 1);
  cli::write_file(dir, "S17.vcf.gz", bytes);
  const cli::Result bad = cli::run(kProg, {"--table", "--sheet", sheet_path}, "", 60);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(hurt + ":"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("the file is damaged or truncated"), std::string::npos) << bad.err;
}

}  // namespace

// ---- The annotated table made in the pass that reads the VCF: its rows
// are panelstamp's of the table, and its figures freqgauge's of those rows.

namespace annotated {

enum class Panel { sorted, sparse_shuffled, twice_reversed };

// A panel for the table's sites: all or some of them (and sites the table
// lacks), in order or not, each site once or twice (the first counts), with
// frequencies in several spellings, some near the threshold.
std::string panel_of(const std::string& table, Panel kind, unsigned seed) {
  std::mt19937 rng(seed);
  const char* const freqs[] = {"0.1235", "1", "0", "5e-1", "0.9995", "1.0005e0", "0.25", "0.2505", "0.0004999", "1.5"};
  std::vector<std::string> lines;
  for (const std::string& row : lines_of(table)) {
    std::istringstream in(row);
    std::string chrom, pos;
    in >> chrom >> pos;
    const std::string site = chrom + " " + pos + " ";
    if (kind == Panel::sparse_shuffled && rng() % 5 < 2) continue;
    lines.push_back(site + freqs[rng() % std::size(freqs)]);
    if (kind == Panel::sparse_shuffled && rng() % 4 == 0) lines.push_back(chrom + " " + pos + "1 0.5");
    if (kind == Panel::twice_reversed) lines.push_back(site + freqs[rng() % std::size(freqs)]);
  }
  if (kind == Panel::sparse_shuffled) std::shuffle(lines.begin(), lines.end(), rng);
  if (kind == Panel::twice_reversed) std::reverse(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// What the annotated table's runs leave: the exit status, standard output
// and the QC files.
struct Outputs {
  int status;
  std::string out, summary, samples, flagged, tally;
};

Outputs by_pipe(const std::string& vcf, const std::vector<std::string>& args, const std::string& panel, int n,
                const std::string& difference, const std::string& dir) {
  std::vector<std::string> a = {"--table"};
  a.insert(a.end(), args.begin(), args.end());
  a.push_back(vcf);
  const cli::Result t = cli::run(kProg, a, "", 120);
  const std::string table = cli::write_file(dir, "pipe.table", t.out);
  const cli::Result s = cli::run(PANELSTAMP, {std::to_string(n), table, panel}, "", 120);
  Outputs o{t.status != 0 ? t.status : s.status, s.out, "", "", "", ""};
  const std::string annotated = cli::write_file(dir, "pipe.annotated", s.out);
  const cli::Result g = cli::run(FREQGAUGE, {"-p", panel, "-s", dir + "/pipe.samples", "-d", difference, "-f",
                                             dir + "/pipe.flagged", "-g", dir + "/pipe.tally", std::to_string(n),
                                             annotated}, "", 120);
  EXPECT_EQ(g.status, o.status == 0 ? 0 : g.status) << g.err;
  o.summary = g.out;
  o.samples = cli::read_file(dir + "/pipe.samples");
  o.flagged = cli::read_file(dir + "/pipe.flagged");
  o.tally = cli::read_file(dir + "/pipe.tally");
  return o;
}

// With `merged` null, no merged table is asked for: the annotated rows are
// then made without the merged rows' text.
Outputs in_pass(const std::string& vcf, const std::vector<std::string>& args, const std::string& panel,
                const std::string& difference, const std::string& dir, std::string* merged) {
  std::vector<std::string> a = {"--table", "--panel", panel,
                                "--qc-summary", dir + "/summary", "--qc-samples", dir + "/samples",
                                "--af-difference", difference, "--qc-flagged", dir + "/flagged",
                                "--qc-tally", dir + "/tally"};
  if (merged != nullptr) a.insert(a.end(), {"--merged-table", dir + "/merged"});
  a.insert(a.end(), args.begin(), args.end());
  a.push_back(vcf);
  const cli::Result r = cli::run(kProg, a, "", 120);
  Outputs o{r.status, r.out, cli::read_file(dir + "/summary"), cli::read_file(dir + "/samples"),
            cli::read_file(dir + "/flagged"), cli::read_file(dir + "/tally")};
  if (merged != nullptr) *merged = cli::read_file(dir + "/merged");
  return o;
}

struct Case {
  const char* name;
  int shape;            // kShapes' random cohort, or -1
  std::string gencohort;  // else the generator's arguments
  Panel panel;
  std::string difference;
  std::vector<std::string> args;  // callsplit's (a range: the VCF bgzipped and indexed)
  bool empty = false;             // no row
};

void PrintTo(const Case& c, std::ostream* os) { print_name(c, os); }

class Annotated : public ::testing::TestWithParam<Case> {};

TEST_P(Annotated, RowsAndFiguresAreThePipes) {
  const Case& c = GetParam();
  const std::string dir = cli::tempdir();
  std::string vcf;
  int n;
  if (c.shape >= 0) {
    vcf = random_vcf(kShapes[c.shape]);
    n = kShapes[c.shape].samples;
  } else {
    ASSERT_EQ(std::system((std::string(GENCOHORT) + " " + c.gencohort + " > " + dir + "/g.vcf").c_str()), 0);
    vcf = cli::read_file(dir + "/g.vcf");
    n = std::stoi(c.gencohort);
  }
  std::string path = cli::write_file(dir, "in.vcf", vcf);
  if (!c.args.empty()) {
    if (!have_bcftools()) GTEST_SKIP() << "bcftools not installed";
    path = bgzip_and_index(dir, "in.vcf", vcf);
  }
  std::vector<std::string> whole = {"--table"};
  whole.push_back(path);
  const std::string table = cli::run(kProg, whole, "", 120).out;
  // A range without a row never opens the panel: it need not be there.
  const std::string panel = c.empty ? dir + "/absent" : cli::write_file(dir, "panel", panel_of(table, c.panel, 11));
  const Outputs want = by_pipe(path, c.args, panel, n, c.difference, dir);
  std::string merged;
  const Outputs got = in_pass(path, c.args, panel, c.difference, dir, &merged);
  const Outputs alone = in_pass(path, c.args, panel, c.difference, dir, nullptr);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(alone.status, want.status);
  EXPECT_EQ(alone.out, want.out);
  EXPECT_EQ(alone.summary, want.summary);
  EXPECT_EQ(alone.samples, want.samples);
  EXPECT_EQ(alone.flagged, want.flagged);
  EXPECT_EQ(alone.tally, want.tally);
  EXPECT_EQ(merged, cli::run(kProg, [&] {
                      std::vector<std::string> a = {"--table"};
                      a.insert(a.end(), c.args.begin(), c.args.end());
                      a.push_back(path);
                      return a;
                    }(), "", 120).out);
  EXPECT_EQ(got.summary, want.summary);
  EXPECT_EQ(got.samples, want.samples);
  EXPECT_EQ(got.flagged, want.flagged);
  EXPECT_EQ(got.tally, want.tally);
  // Rows enough to show a fault, or none where the range holds no record.
  EXPECT_EQ(got.out.empty(), c.empty);
  if (!c.empty) {
    EXPECT_GT(lines_of(got.out).size(), 10u);
  }
}

const Case kCases[] = {
    {"one_sample", -1, "1 3000 --chroms 1,2 --seed 21", Panel::sorted, "0.25", {}},
    {"thousand_samples", -1, "1000 300 --chroms 3,4 --phasing --seed 22", Panel::sparse_shuffled, "0.1", {}},
    {"wide_codes_and_exponents", 2, "", Panel::sorted, "0.2505", {}},
    {"panel_out_of_order_and_sites_missing", 1, "", Panel::sparse_shuffled, "0.001", {}},
    {"sites_twice_the_first_counting", 3, "", Panel::twice_reversed, "0.5", {}},
    {"one_sample_odd_columns", 4, "", Panel::sparse_shuffled, "0", {}},
    {"a_range", -1, "20 2000 --chroms 5 --seed 23", Panel::sparse_shuffled, "0.3", {"-r", "5:1-20000000", "--regions-overlap", "pos"}},
    {"an_empty_range", -1, "20 2000 --chroms 5 --seed 24", Panel::sorted, "0.3", {"-r", "5:1-2", "--regions-overlap", "pos"}, true},
};
INSTANTIATE_TEST_SUITE_P(Cohorts, Annotated, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace annotated
