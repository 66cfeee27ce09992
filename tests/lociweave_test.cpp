// lociweave from the command line: the worked examples, argument and data
// errors, wide cohorts, limits on open files and memory, files that change
// between their check and the merge, and random inputs against a plain
// reading of the merge rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "cli.hpp"
#include "merge/weave.hpp"
#include "plain_table.hpp"
#include "textio/writer.hpp"

namespace {

const std::string kProg = LOCIWEAVE;

struct Case {
  std::string name;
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
    {"nsamp 0 opens nothing", {"0", "@missing"}, {}, "", 0, "lociweave: nsamp is 0 but 1 file is named: it is ignored"},
    {"nsamp of letters reads as 0", {"abc", "@missing"}, {}, "", 0, "lociweave: nsamp 'abc' is no number: read as 0"},
    {"negative nsamp", {"-3"}, {}, "", 0, ""},
    {"arguments after the last file are ignored", {"1", "@a", "@missing"}, {{"a", "1 1 0 0 1\n"}},
     "1 1 0 0 1.000000 \n", 0, "lociweave: nsamp is 1 but 2 files are named: the last one is ignored"},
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

// Records as the tests make them, the quality kept as its token; the table
// the merge rules make of them writes each quality as snprintf("%f") of
// strtod of its token.
struct Rec {
  int chrom, pos, a1, a2;
  std::string q;
};
using Samples = std::vector<std::vector<Rec>>;

std::string table(const Samples& samples) {
  int chrom = 0;
  for (auto& s : samples) {
    if (!s.empty()) {
      chrom = s[0].chrom;
      break;
    }
  }
  return plain::table(samples, chrom, [](const Rec& r) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f ", std::strtod(r.q.c_str(), nullptr));
    return std::string(buf);
  });
}

// Writes an integer in one of the forms the reader must take.
std::string int_text(std::mt19937& rng, int v) {
  std::string s = std::to_string(v < 0 ? -static_cast<long long>(v) : v);
  if (rng() % 6 == 0) s.insert(0, std::string(rng() % 3 + 1, '0'));
  std::string sign = v < 0 ? "-" : rng() % 8 == 0 ? "+" : "";
  return sign.append(s);
}

std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s.push_back(static_cast<char>('0' + rng() % 10));
  return s;
}

// A quality in one of the spellings files hold: what dupsieve writes, bare
// integers, "5.", ".5", "-1.", long decimals, exponents, signs, ties.
std::string quality(std::mt19937& rng) {
  const std::string whole = std::to_string(rng() % 100);
  switch (rng() % 12) {
    case 0: return whole;
    case 1: return whole + ".";
    case 2: return "." + digits(rng, static_cast<int>(rng() % 7) + 1);
    case 3: return "-1.";
    case 4: return whole + "." + digits(rng, static_cast<int>(rng() % 14) + 7);
    case 5: return whole + (rng() % 2 ? "e" : "E") + (rng() % 2 ? "-" : "+") + std::to_string(rng() % 5);
    case 6: return whole + "." + digits(rng, 2) + "e" + std::to_string(rng() % 8);
    case 7: return (rng() % 2 ? "+" : "-") + whole + "." + digits(rng, 6);
    case 8: return whole + "." + digits(rng, 6) + "5";  // a tie at the seventh decimal
    case 9: return "-0" + std::string(rng() % 2 ? ".000000" : "");
    case 10: return std::to_string(rng() % 100000000) + "." + digits(rng, 6);
    default: return whole + "." + digits(rng, 6);
  }
}

std::string space(std::mt19937& rng) {
  static const char* const kRuns[] = {" ", " ", " ", "\t", "  ", "\n", "\r\n", " \t ", "\n\n"};
  return kRuns[rng() % 9];
}

// The text of a sample's file: one record a line, or with `loose` any white
// space between fields and numbers in every spelling.
std::string file_text(std::mt19937& rng, const std::vector<Rec>& recs, bool loose) {
  std::string f = loose && rng() % 5 == 0 ? space(rng) : "";
  for (std::size_t k = 0; k < recs.size(); ++k) {
    const Rec& r = recs[k];
    if (!loose) {
      f += std::to_string(r.chrom) + " " + std::to_string(r.pos) + " " + std::to_string(r.a1) + " " +
           std::to_string(r.a2) + " " + r.q + "\n";
      continue;
    }
    f += int_text(rng, r.chrom) + space(rng) + int_text(rng, r.pos) + space(rng) + int_text(rng, r.a1) +
         space(rng) + int_text(rng, r.a2) + space(rng) + r.q;
    if (k + 1 < recs.size() || rng() % 2) f += rng() % 3 ? "\n" : space(rng);
  }
  return f;
}

// Samples of one chromosome drawn from one site list, as a cohort's are.
Samples cohort(std::mt19937& rng, int nsamp, int records) {
  Samples s(static_cast<std::size_t>(nsamp));
  for (auto& recs : s) {
    int pos = 1000;
    for (int k = 0; k < records; ++k) {
      pos += 1 + static_cast<int>(rng() % 3);
      if (rng() % 4 == 0) continue;
      recs.push_back({7, pos, static_cast<int>(rng() % 2), static_cast<int>(rng() % 3), quality(rng)});
    }
  }
  return s;
}

// Wide cohorts with every quality spelling, in the case table's form.
std::vector<Case> wide_cases() {
  std::vector<Case> cases;
  std::mt19937 rng(16);
  for (int nsamp : {9, 100, 1000}) {
    const Samples s = cohort(rng, nsamp, nsamp >= 1000 ? 12 : 40);
    Case c{std::to_string(nsamp) + " samples", {std::to_string(nsamp)}, {}, table(s), 0, ""};
    for (int i = 0; i < nsamp; ++i) {
      const std::string name = "s" + std::to_string(i);
      c.args.push_back("@" + name);
      c.files[name] = file_text(rng, s[static_cast<std::size_t>(i)], false);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(Lociweave, Cases) {
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  for (Case& c : wide_cases()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    const std::string dir = cli::tempdir();
    cli::expect(run_case(c, dir), c.out, c.status, c.err.empty() ? std::vector<std::string>{} : std::vector{c.err},
                "lociweave", c.name);
  }
}

// Only the first bad file in argument order is reported, and a FIFO behind
// it is never opened (nobody writes this one: opening it would hang).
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

// Random sets against the plain reading: sorted and unsorted, empty
// samples, repeated positions, numbers at the 32-bit limits, every spacing
// and spelling, and some files given as pipes (which are held, not read
// again).
TEST(Lociweave, RandomInputsMatchAPlainReading) {
  std::mt19937 rng(2026);
  for (int iter = 0; iter < 150; ++iter) {
    const int nsamp = static_cast<int>(rng() % 6) + 1;
    const bool limits = rng() % 5 == 0;
    const int chrom = limits && rng() % 2 ? (rng() % 2 ? INT_MIN : INT_MAX) : static_cast<int>(rng() % 30);
    const bool sorted = rng() % 4 != 0;
    Samples samples(static_cast<std::size_t>(nsamp));
    for (auto& recs : samples) {
      const int n = rng() % 6 == 0 ? 0 : static_cast<int>(rng() % 40);
      std::vector<int> pos;
      for (int k = 0; k < n; ++k) {
        const unsigned pick = limits ? rng() % 10 : 9;
        pos.push_back(pick == 0 ? INT_MIN : pick == 1 ? INT_MAX : static_cast<int>(rng() % 60) - (rng() % 10 == 0 ? 30 : 0));
      }
      if (sorted) std::sort(pos.begin(), pos.end());
      for (int p : pos) {
        const int a1 = limits && rng() % 4 == 0 ? INT_MIN : static_cast<int>(rng() % 3);
        const int a2 = limits && rng() % 4 == 0 ? INT_MAX : static_cast<int>(rng() % 3);
        recs.push_back({chrom, p, a1, a2, quality(rng)});
      }
    }
    const std::string dir = cli::tempdir();
    std::string command = kProg + " " + std::to_string(nsamp);
    bool piped = false;
    for (int s = 0; s < nsamp; ++s) {
      const std::string path = cli::write_file(dir, "s" + std::to_string(s), file_text(rng, samples[s], true));
      const bool pipe = rng() % 4 == 0;
      piped = piped || pipe;
      command += pipe ? " <(cat " + path + ")" : " " + path;
    }
    const cli::Result r = cli::run("/bin/bash", {"-c", command});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, table(samples)) << "iteration " << iter << (piped ? ", with pipes" : "");
  }
}

// Files large enough for many refills of every reader, with repeated
// positions, one of them through a pipe.
TEST(Lociweave, LargeFilesMatchAPlainReading) {
  std::mt19937 rng(11);
  const std::string dir = cli::tempdir();
  Samples samples(5);
  std::string command = kProg + " 5";
  for (int s = 0; s < 5; ++s) {
    int p = 1;
    for (int k = 0; k < 40000; ++k) {
      p += static_cast<int>(rng() % 4);  // steps of 0 repeat a position
      char q[32];
      std::snprintf(q, sizeof q, "%.2f", (rng() % 1000) / 4.0);
      samples[s].push_back({7, p, static_cast<int>(rng() % 2), static_cast<int>(rng() % 3), q});
    }
    const std::string path = cli::write_file(dir, "s" + std::to_string(s), file_text(rng, samples[s], false));
    command += s == 2 ? " <(cat " + path + ")" : " " + path;
  }
  const cli::Result r = cli::run("/bin/bash", {"-c", command}, "", 60);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, table(samples));
}

// A thousand files under a soft limit of 256 open files: the limit is
// raised to the hard one. Where the hard limit itself is too low, that is
// said before anything is written.
TEST(Lociweave, ManyFilesAndTheLimitOnOpenFiles) {
  std::mt19937 rng(1000);
  const Samples s = cohort(rng, 1000, 30);
  const std::string dir = cli::tempdir();
  std::vector<std::string> args{"1000"};
  for (int i = 0; i < 1000; ++i) {
    args.push_back(cli::write_file(dir, "s" + std::to_string(i), file_text(rng, s[static_cast<std::size_t>(i)], false)));
  }
  cli::Limits low;
  low.open_files = 256;
  const cli::Result r = cli::run(kProg, args, "", low, 60);
  cli::expect(r, table(s), 0, {}, "lociweave", "1,000 files, soft limit 256");

  std::string command = "ulimit -n 300 && exec " + kProg;
  for (const std::string& a : args) command += " " + a;
  cli::expect(cli::run("/bin/bash", {"-c", command}, "", 60), "", 1,
              {"1,000 files must be open at once, which takes 1,0", "but the limit on open files is 300"}, "lociweave",
              "hard limit 300");

  // Samples given as pipes keep their descriptors open the whole run, and
  // the limit must be raised for them too.
  rlimit lim;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max >= 2048) {
    const Samples more = cohort(rng, 1040, 30);
    std::string piped = "ulimit -Sn 1024 && exec " + kProg + " 1040";
    for (int i = 0; i < 1040; ++i) {
      const std::string path = cli::write_file(dir, "p" + std::to_string(i), file_text(rng, more[static_cast<std::size_t>(i)], false));
      piped += i % 26 == 0 ? " <(cat " + path + ")" : " " + path;
    }
    cli::expect(cli::run("/bin/bash", {"-c", piped}, "", 60), table(more), 0, {}, "lociweave", "40 pipes among 1,000 files, soft limit 1,024");
  }

  // Nothing else is opened while the table is written: a hard limit that
  // holds two files beside the descriptors open already is enough (ls
  // counts those and its own).
  const std::string two = " 2 " + args[1] + " " + args[2];
  const std::string tight = "n=$(ls /proc/self/fd | wc -l) && ulimit -n $((n + ";
  cli::expect(cli::run("/bin/bash", {"-c", tight + "1)) && exec " + kProg + two}, "", 20),
              table(Samples(s.begin(), s.begin() + 2)), 0, {}, "lociweave", "two files, a hard limit that just holds them");
  cli::expect(cli::run("/bin/bash", {"-c", tight + "0)) && exec " + kProg + two}, "", 20), "", 1,
              {"2 files must be open at once"}, "lociweave", "two files, one descriptor too few");
}

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif

// A pipe is held in memory, and only it: under a limit on memory a large
// pipe ends in a diagnostic, while the same records as a file merge.
TEST(Lociweave, OutOfMemoryIsADiagnostic) {
#ifdef SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  const std::string dir = cli::tempdir();
  std::string text;
  for (int k = 1; k <= 2000000; ++k) text += "1 " + std::to_string(k) + " 0 1 99.000000\n";
  const std::string path = cli::write_file(dir, "big", text);
  cli::Limits tight;
  tight.address_space = 48ull << 20;
  const cli::Result file = cli::run("/bin/sh", {"-c", kProg + " 1 " + path + " | tail -n 1"}, "", tight, 60);
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, "1 2000000 0 1 99.000000 \n");
  const cli::Result pipe = cli::run("/bin/sh", {"-c", "cat " + path + " | " + kProg + " 1 /dev/stdin"}, "", tight, 60);
  EXPECT_EQ(pipe.status, 1);
  EXPECT_EQ(pipe.out, "");
  EXPECT_NE(pipe.err.find("lociweave: out of memory after "), std::string::npos) << pipe.err;
  EXPECT_NE(pipe.err.find(" records of 1 file\n"), std::string::npos) << pipe.err;
  // The count is what the check had read, not what is left of it.
  EXPECT_EQ(pipe.err.find("after 0 records"), std::string::npos) << pipe.err;
}

// Files rewritten between their check and the merge, checked and merged in
// this process: each is reported and fails the run. A new size or time is
// seen before the first row; content rewritten behind an unchanged size and
// time shows only where it is read, so rows before that stay written.
TEST(Lociweave, AFileChangedAfterItsCheckIsReported) {
  struct Change {
    const char* name;
    std::string before, after;
    bool keep_time;   // the modification time set back to the checked one
    std::string out;  // rows written before the change shows
    std::string err;
  } changes[] = {
      {"grown", "1 100 0 1 5\n", "1 100 0 1 5\n1 200 0 1 5\n", false, "",
       "b: changed since it was checked: its size or modification time differs"},
      {"rewritten in place", "1 100 0 1 5\n", "1 100 0 1 6\n", false, "",
       "b: changed since it was checked: its size or modification time differs"},
      {"other positions, same size and time", "1 100 0 1 5\n", "1 200 0 1 5\n", true,
       "1 100 1 1 0 0 5.000000 -1. \n1 150 0 0 0 0 5.000000 -1. \n1 200 0 0 0 1 -1. 5.000000 \n",
       "b: changed since it was checked: other records"},
      {"fewer records, same size and time", "1 100 0 1 5\n1 101 0 1 5\n", "1 100 0 1 5\n           \n", true,
       "1 100 1 1 0 1 5.000000 5.000000 \n", "b: changed since it was checked: fewer than the 2 records"},
      {"more records, same size and time", "1 100 0 1 5555555555555\n", "1 100 0 1 5 1 200 0 1 5\n", true,
       "1 100 1 1 0 1 5.000000 5.000000 \n", "b:1: changed since it was checked: more than the 1 record"},
      {"a bad field, same size and time", "1 100 0 1 5\n1 101 0 1 5\n", "1 100 0 1 5\n1 101 x 1 5\n", true,
       "1 100 1 1 0 1 5.000000 5.000000 \n", "b:2: changed since it was checked: expected an allele code, found 'x'"},
      {"another chromosome, same size and time", "1 100 0 1 5\n1 101 0 1 5\n", "1 100 0 1 5\n2 101 0 1 5\n", true,
       "1 100 1 1 0 1 5.000000 5.000000 \n", "b: changed since it was checked: a record of chromosome 2"},
  };
  for (const Change& c : changes) {
    const std::string dir = cli::tempdir();
    const std::string a = cli::write_file(dir, "a", "1 100 1 1 5\n1 150 0 0 5\n");
    const std::string b = cli::write_file(dir, "b", c.before);
    std::vector<weave::Source> sources(2);
    textio::Reader r(-1);
    textio::Failure fail;
    ASSERT_TRUE(weave::check_file(a.c_str(), r, sources[0], fail)) << fail.message;
    ASSERT_TRUE(weave::check_file(b.c_str(), r, sources[1], fail)) << fail.message;
    if (c.keep_time) {
      ASSERT_EQ(c.before.size(), c.after.size()) << c.name;
    }
    cli::write_file(dir, "b", c.after);
    if (c.keep_time) {
      const timespec times[2] = {sources[1].mtime, sources[1].mtime};
      ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
    } else {
      // A rewrite within the file system's time granularity still differs.
      const timespec times[2] = {{0, UTIME_OMIT}, {sources[1].mtime.tv_sec + 1, sources[1].mtime.tv_nsec}};
      ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
    }
    const cli::Here h = cli::run_here([&](std::string& out) {
      textio::Writer w(out, 1 << 10);
      const bool ok = weave::merge(sources, w, 16);
      w.flush();
      return ok ? 0 : 1;
    });
    EXPECT_EQ(h.status, 1) << c.name;
    EXPECT_EQ(h.out, c.out) << c.name;
    EXPECT_NE(h.err.find("textio: " + dir + "/" + c.err), std::string::npos) << c.name << ": " << h.err;
    EXPECT_EQ(std::count(h.err.begin(), h.err.end(), '\n'), 1) << c.name << ": " << h.err;
  }
}

// A checked file replaced by a FIFO that nobody writes is reported, not
// waited for. The writer of the second sample's FIFO gets in only once the
// first file has been checked, and swaps it before it writes.
TEST(Lociweave, AFileReplacedByAFifoAfterItsCheckIsReported) {
  const std::string dir = cli::tempdir();
  const std::string a = cli::write_file(dir, "a", "1 100 0 1 5\n");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string swap = "(exec 3>" + fifo + "; rm " + a + "; mkfifo " + a + "; echo 1 150 0 0 5 >&3) & exec " +
                           kProg + " 2 " + a + " " + fifo;
  const cli::Result r = cli::run("/bin/bash", {"-c", swap}, "", 10);
  cli::expect(r, "", 1, {a + ": changed since it was checked"}, "lociweave", "a file replaced by a FIFO");
}

// Read again unchanged, through readers of any block size, the checked
// files merge as the plain reading does, and every file is closed after.
TEST(Lociweave, TheMergeOfCheckedFilesInThisProcess) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 20; ++iter) {
    const Samples s = cohort(rng, static_cast<int>(rng() % 5) + 1, static_cast<int>(rng() % 300));
    const std::string dir = cli::tempdir();
    std::vector<weave::Source> sources(s.size());
    std::vector<std::string> texts(s.size());
    textio::Reader r(-1);
    for (std::size_t i = 0; i < s.size(); ++i) {
      texts[i] = file_text(rng, s[i], true);
      const std::string path = cli::write_file(dir, "s" + std::to_string(i), texts[i]);
      textio::Failure fail;
      ASSERT_TRUE(weave::check_file(path.c_str(), r, sources[i], fail)) << fail.message;
    }
    const int probe = ::open("/dev/null", O_RDONLY);
    ::close(probe);
    for (std::size_t block : {1, 7, 100, 1 << 20}) {
      std::string out;
      {
        textio::Writer w(out, 1 << 10);
        ASSERT_TRUE(weave::merge(sources, w, block));
      }
      ASSERT_EQ(out, table(s)) << "iteration " << iter << ", block " << block;
    }
    // Nothing was left open: the lowest free descriptor is as before.
    const int again = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(again, probe);
    ::close(again);
  }
}

}  // namespace
