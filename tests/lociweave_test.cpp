// lociweave from the command line: the worked examples, argument and data
// errors, and random inputs against a plain reading of the merge rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli.hpp"
#include "merge/weave.hpp"
#include "textio/writer.hpp"

namespace {

const std::string kProg = LOCIWEAVE;

struct Case {
  const char* name;
  std::vector<std::string> args;              // "@x" names file x below
  std::map<std::string, std::string> files;
  std::string out;                            // exact standard output
  int status;
  std::string err;                            // fragment of standard error ("" : empty)
};

cli::Result run_case(const Case& c, const std::string& dir) {
  for (auto& [name, content] : c.files) cli::write_file(dir, name, content);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a.starts_with("@") ? dir + "/" + a.substr(1) : a);
  return cli::run(kProg, args);
}

const std::string kS1 = "1 100 0 1 45.500000\n1 200 1 1 60.000000\n1 300 0 0 12.000000\n1 400 0 1 33.000000\n";
const std::string kS2 = "1 150 0 1 20.000000\n1 200 0 0 99.000000\n1 500 1 1 7.000000\n";
const std::string kS3 = "1 100 1 1 50.000000\n1 250 0 1 30.250000\n1 260 0 1 8.000000\n";
const std::string kExample =
    "1 100 0 1 0 0 1 1 45.500000 -1. 50.000000 \n"
    "1 150 0 0 0 1 0 0 -1. 20.000000 -1. \n"
    "1 200 1 1 0 0 0 0 60.000000 99.000000 -1. \n"
    "1 250 0 0 0 0 0 1 -1. -1. 30.250000 \n"
    "1 260 0 0 0 0 0 1 -1. -1. 8.000000 \n"
    "1 300 0 0 0 0 0 0 12.000000 -1. -1. \n"
    "1 400 0 1 0 0 0 0 33.000000 -1. -1. \n"
    "1 500 0 0 1 1 0 0 -1. 7.000000 -1. \n";

const Case kCases[] = {
    {"three samples", {"3", "@a", "@b", "@c"}, {{"a", kS1}, {"b", kS2}, {"c", kS3}}, kExample, 0, ""},
    {"unsorted and repeated positions",
     {"2", "@a", "@b"},
     {{"a", "1 200 0 1 1\n1 100 1 1 2\n1 300 0 0 3\n"},
      {"b", "1 150 0 1 4\n1 150 1 1 5\n1 250 0 0 6\n1 900 0 0 7\n"}},
     "1 150 0 0 0 1 -1. 4.000000 \n1 150 0 0 1 1 -1. 5.000000 \n1 200 0 1 0 0 1.000000 -1. \n"
     "1 100 1 1 0 0 2.000000 -1. \n1 250 0 0 0 0 -1. 6.000000 \n1 300 0 0 0 0 3.000000 -1. \n"
     "1 900 0 0 0 0 -1. 7.000000 \n",
     0,
     ""},
    {"records across lines, tabs, CRLF, signs and leading zeros",
     {"2", "@a", "@b"},
     {{"a", "1 100 0 1 45.5 1 200\n1\n1\n60"}, {"b", "\t+01\t0150\r\n+0 -1 2.e1\r\n\n  "}},
     "1 100 0 1 0 0 45.500000 -1. \n1 150 0 0 0 -1 -1. 20.000000 \n1 200 1 1 0 0 60.000000 -1. \n", 0, ""},
    {"one record per file is merged", {"2", "@a", "@b"}, {{"a", "5 7 1 1 .5"}, {"b", "5 7 0 1 1e1\n"}},
     "5 7 1 1 0 1 0.500000 10.000000 \n", 0, ""},
    {"positions of 0 and below are merged", {"1", "@a"}, {{"a", "1 0 0 1 1\n1 -5 1 1 2\n1 3 0 0 3\n"}},
     "1 0 0 1 1.000000 \n1 -5 1 1 2.000000 \n1 3 0 0 3.000000 \n", 0, ""},
    {"an empty sample takes no part in the check",
     {"3", "@e", "@a", "@b"},
     {{"e", "  \n"}, {"a", "7 10 0 1 1\n"}, {"b", "7 20 1 1 2\n"}},
     "7 10 0 0 0 1 0 0 -1. 1.000000 -1. \n7 20 0 0 0 0 1 1 -1. -1. 2.000000 \n", 0, ""},
    {"all files empty", {"2", "@e", "@f"}, {{"e", ""}, {"f", "\n"}}, "", 0, ""},
    {"nsamp 0 opens nothing", {"0", "@missing"}, {}, "", 0, ""},
    {"nsamp of letters reads as 0", {"abc", "@missing"}, {}, "", 0, ""},
    {"negative nsamp", {"-3"}, {}, "", 0, ""},
    {"arguments after the last file are ignored", {"1", "@a", "@missing"}, {{"a", "1 1 0 0 1\n"}},
     "1 1 0 0 1.000000 \n", 0, ""},
    {"usage", {}, {}, "Usage: lociweave nsamp file[1] ... file[nsamp]\n", 2, ""},
    {"chromosome of a last record differs",
     {"2", "@a", "@b"},
     {{"a", "1 100 0 1 1\n1 200 0 1 1\n"}, {"b", "1 100 0 1 1\n2 200 0 1 1\n"}},
     "Error: chromosome numbers are not the same.\n", 1, "b:2: chromosome 2 differs from chromosome 1"},
    {"chromosome of an earlier record differs",
     {"2", "@a", "@b"},
     {{"a", "2 100 0 1 1\n1 200 0 1 1\n"}, {"b", "1 100 0 1 1\n1 200 0 1 1\n"}},
     "Error: chromosome numbers are not the same.\n", 1, "a:2: chromosome 1 differs"},
    {"samples on two chromosomes",
     {"2", "@a", "@b"},
     {{"a", "1 100 0 1 1\n"}, {"b", "3 100 0 1 1\n"}},
     "Error: chromosome numbers are not the same.\n", 1, "b:1: chromosome 3 differs from chromosome 1 of "},
    {"a word where an allele code belongs", {"2", "@a", "@b"}, {{"a", kS1}, {"b", "1 150 0 1 20\n1 200 x 0 9\n"}},
     "", 1, "b:2: expected an allele code, found 'x'"},
    {"a real where a position belongs", {"1", "@a"}, {{"a", "1 1.5 0 0 1\n"}}, "", 1,
     "a:1: expected a position, found '1.5'"},
    {"a position beyond 32 bits", {"1", "@a"}, {{"a", "1 1 0 0 1\n1 2147483648 0 0 1\n"}}, "", 1,
     "a:2: number does not fit 32 bits: '2147483648'"},
    {"a quality that overflows", {"1", "@a"}, {{"a", "1 1 0 0 1e999\n"}}, "", 1, "a:1: number overflows a double"},
    {"a quality of nan", {"1", "@a"}, {{"a", "1 1 0 0 nan\n"}}, "", 1, "a:1: expected a quality value, found 'nan'"},
    {"a record cut short", {"2", "@a", "@b"}, {{"a", kS1}, {"b", "1 150 0 1 20\n1 200 0\n"}}, "", 1,
     "b:2: record cut short by the end of the file (3 of 5 fields)"},
    {"a missing file", {"2", "@a", "@nothere"}, {{"a", kS1}}, "", 1, "nothere: cannot open: No such file"},
    {"a directory", {"1", "/"}, {}, "", 1, "/: is a directory"},
    {"fewer files than nsamp", {"3", "@a", "@b"}, {{"a", kS1}, {"b", kS2}}, "", 2, "nsamp is 3 but 2 files are named"},
    {"nsamp beyond 32 bits", {"4294967297", "@a"}, {{"a", kS1}}, "", 2, "outside the 32-bit range"},
};

TEST(Lociweave, Cases) {
  for (const Case& c : kCases) {
    const std::string dir = cli::tempdir();
    cli::expect(run_case(c, dir), c.out, c.status, c.err.empty() ? std::vector<std::string>{} : std::vector{c.err},
                "lociweave", c.name);
  }
}

// Files are read side by side, yet only the first bad file in argument
// order is reported, and a FIFO behind it is never opened (nobody writes
// this one: opening it would hang).
TEST(Lociweave, TheFirstBadFileInOrderIsReported) {
  const std::string dir = cli::tempdir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::size_t first_bad : {0, 3, 11}) {
    std::vector<std::string> args{"16"};
    for (std::size_t i = 0; i < 16; ++i) {
      const std::string name = "f" + std::to_string(i);
      std::string text = kS1;
      if (i == first_bad) text += "1 900 x 0 1\n";
      if (i > first_bad && i % 2 == 0) text = "1 5 0 0";
      args.push_back(i == 14 ? fifo : i == 13 ? dir + "/missing" : cli::write_file(dir, name, text));
    }
    const cli::Result r = cli::run(kProg, args, "", 10);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lociweave: " + dir + "/f" + std::to_string(first_bad) +
                         ":5: expected an allele code, found 'x'\n");
  }
}

TEST(Lociweave, FullDiskIsAnError) {
  const std::string dir = cli::tempdir();
  const std::string a = cli::write_file(dir, "a", kS1);
  const cli::Result r = cli::run(kProg, {"1", a}, "", 20, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos) << r.err;
}

TEST(Lociweave, FilesBeyondSevenHundredThousandRecords) {
  const std::string dir = cli::tempdir();
  std::string a, b;
  const int n = 800000;
  for (int k = 1; k <= n; ++k) {
    a += "3 " + std::to_string(2 * k) + " 0 1 " + std::to_string(k % 100) + "\n";
    if (k % 2) b += "3 " + std::to_string(2 * k) + " 1 1 7.25\n";
  }
  const cli::Result r = cli::run(kProg, {"2", cli::write_file(dir, "a", a), cli::write_file(dir, "b", b)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t rows = 0;
  for (char ch : r.out) rows += ch == '\n';
  EXPECT_EQ(rows, static_cast<std::size_t>(n));
  EXPECT_TRUE(r.out.ends_with("3 1600000 0 1 0 0 0.000000 -1. \n"));
  EXPECT_NE(r.out.find("3 1599998 0 1 1 1 99.000000 7.250000 \n"), std::string::npos);
}

// An independent reading of the merge: files read with sscanf, rows
// written with printf.
struct Rec {
  int chrom, pos, a1, a2;
  double q;
};

std::vector<Rec> read_records(const std::string& text) {
  std::vector<Rec> recs;
  const char* s = text.c_str();
  Rec r;
  int used = 0;
  while (std::sscanf(s, "%d %d %d %d %lf %n", &r.chrom, &r.pos, &r.a1, &r.a2, &r.q, &used) == 5) {
    recs.push_back(r);
    s += used;
  }
  return recs;
}

std::string model(const std::vector<std::string>& files) {
  std::vector<std::vector<Rec>> samples;
  for (auto& f : files) samples.push_back(read_records(f));
  std::vector<std::size_t> cur(samples.size(), 0);
  std::string out;
  char buf[512];
  int chrom = 0;
  for (auto& s : samples) {
    if (!s.empty()) {
      chrom = s[0].chrom;
      break;
    }
  }
  for (;;) {
    bool any = false;
    int p = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (cur[i] < samples[i].size() && (!any || samples[i][cur[i]].pos < p)) {
        p = samples[i][cur[i]].pos;
        any = true;
      }
    }
    if (!any) break;
    std::snprintf(buf, sizeof buf, "%d %d ", chrom, p);
    out += buf;
    std::vector<bool> here(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      here[i] = cur[i] < samples[i].size() && samples[i][cur[i]].pos == p;
      if (here[i]) {
        std::snprintf(buf, sizeof buf, "%d %d ", samples[i][cur[i]].a1, samples[i][cur[i]].a2);
        out += buf;
      } else {
        out += "0 0 ";
      }
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (here[i]) {
        std::snprintf(buf, sizeof buf, "%lf ", samples[i][cur[i]].q);
        out += buf;
        ++cur[i];
      } else {
        out += "-1. ";
      }
    }
    out += "\n";
  }
  return out;
}

// Writes a number in one of the forms the reader must take.
std::string int_text(std::mt19937& rng, int v) {
  std::string s = std::to_string(v < 0 ? -static_cast<long long>(v) : v);
  if (rng() % 6 == 0) s.insert(0, std::string(rng() % 3 + 1, '0'));
  std::string sign = v < 0 ? "-" : rng() % 8 == 0 ? "+" : "";
  return sign.append(s);
}

std::string real_text(std::mt19937& rng, double v) {
  char buf[64];
  switch (rng() % 6) {
    case 0: std::snprintf(buf, sizeof buf, "%.6f", v); break;
    case 1: std::snprintf(buf, sizeof buf, "%g", v); break;
    case 2: std::snprintf(buf, sizeof buf, "%.3e", v); break;
    case 3: std::snprintf(buf, sizeof buf, "%.0f.", v); break;
    case 4: std::snprintf(buf, sizeof buf, "%.17g", v); break;
    default: std::snprintf(buf, sizeof buf, "+%.2f", v); break;
  }
  std::string s = buf;
  if (s.starts_with("0.") && s.size() > 2 && rng() % 2) s.erase(0, 1);  // ".5"
  return s;
}

std::string space(std::mt19937& rng) {
  static const char* const kRuns[] = {" ", " ", " ", "\t", "  ", "\n", "\r\n", " \t ", "\n\n"};
  return kRuns[rng() % 9];
}

TEST(Lociweave, RandomInputsMatchAPlainReading) {
  std::mt19937 rng(2026);
  for (int iter = 0; iter < 150; ++iter) {
    const int nsamp = static_cast<int>(rng() % 5) + 1;
    const int chrom = static_cast<int>(rng() % 30);
    const bool sorted = rng() % 4 != 0;
    std::vector<std::string> files;
    for (int s = 0; s < nsamp; ++s) {
      const int n = static_cast<int>(rng() % 40);
      std::vector<int> pos;
      for (int k = 0; k < n; ++k) pos.push_back(static_cast<int>(rng() % 60) - (rng() % 10 == 0 ? 30 : 0));
      if (sorted) std::sort(pos.begin(), pos.end());
      std::string f = rng() % 5 == 0 ? space(rng) : "";
      for (int k = 0; k < n; ++k) {
        const double q = static_cast<double>(rng() % 100000) / std::pow(10.0, static_cast<int>(rng() % 5));
        f += int_text(rng, chrom) + space(rng) + int_text(rng, pos[k]) + space(rng) +
             int_text(rng, static_cast<int>(rng() % 3)) + space(rng) + int_text(rng, static_cast<int>(rng() % 3)) +
             space(rng) + real_text(rng, q);
        if (k + 1 < n || rng() % 2) f += rng() % 3 ? "\n" : space(rng);
      }
      files.push_back(f);
    }
    const std::string dir = cli::tempdir();
    std::vector<std::string> args{std::to_string(nsamp)};
    for (int s = 0; s < nsamp; ++s) args.push_back(cli::write_file(dir, "s" + std::to_string(s), files[s]));
    const cli::Result r = cli::run(kProg, args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, model(files)) << "iteration " << iter;
  }
}

// The program itself, on large files, against the library's merge.
TEST(Lociweave, LargeFilesMatchTheMergeInOneGo) {
  std::mt19937 rng(11);
  const std::string dir = cli::tempdir();
  std::vector<std::string> args{"5"};
  std::vector<weave::Sample> samples(5);
  for (int s = 0; s < 5; ++s) {
    std::string text;
    int p = 1;
    for (int k = 0; k < 40000; ++k) {
      p += static_cast<int>(rng() % 4);  // steps of 0 repeat a position
      const int a1 = static_cast<int>(rng() % 2), a2 = static_cast<int>(rng() % 3);
      const double q = (rng() % 1000) / 4.0;
      char line[80];
      std::snprintf(line, sizeof line, "7 %d %d %d %.2f\n", p, a1, a2, q);
      text += line;
      samples[s].add(p, a1, a2, q);
    }
    samples[s].chrom = 7;
    args.push_back(cli::write_file(dir, "s" + std::to_string(s), text));
  }
  const cli::Result r = cli::run(kProg, args, "", 60);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want;
  {
    textio::Writer w(want, 1 << 10);
    weave::merge(samples, w);
  }
  EXPECT_EQ(r.out, want);
}

}  // namespace
