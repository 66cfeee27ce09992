// panelstamp from the command line: the worked example and edge cases, bad
// tables and panels, and random inputs against a plain rescan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli.hpp"

namespace {

const std::string kProg = PANELSTAMP;

const std::string kTable = "1 752 0 1 0 0 45.000000 -1. \n1 880 1 1 0 1 30.500000 12.250000 \n";
const std::string kPanel = "1 752 0.1437\n2 880 0.0208\n1 752 0.9\n";
const std::string kOut = "1 752 0 1 0 0 45.0000 -1.0000 0.144\n1 880 1 1 0 1 30.5000 12.2500 0.000\n";

struct Case {
  const char* name;
  std::vector<std::string> args;  // "@table" and "@panel" name the files below
  std::string table;
  std::string panel;
  std::string out;
  int status;
  std::vector<std::string> err;
};

const std::vector<Case> kCases = {
    {"worked example", {"2", "@table", "@panel"}, kTable, kPanel, kOut, 0, {}},
    {"table without its last blank and line end", {"2", "@table", "@panel"}, kTable.substr(0, kTable.size() - 2),
     kPanel, kOut, 0, {}},
    {"rows broken over lines in another way", {"2", "@table", "@panel"},
     "1 752 0 1\n0 0 45.000000\n-1. 1 880 1 1 0 1 30.5 12.25", kPanel, kOut, 0, {}},
    {"n of 0", {"0", "@table", "@panel"}, "1 752\n1 880\n", kPanel, "1 752 0.144\n1 880 0.000\n", 0, {}},
    {"negative n", {"-4", "@table", "@panel"}, "1 752\n1 880\n", kPanel, "1 752 0.144\n1 880 0.000\n", 0, {}},
    {"n of letters", {"abc", "@table", "@panel"}, "1 752\n1 880\n", kPanel, "1 752 0.144\n1 880 0.000\n", 0, {}},
    {"n with trailing text and blanks", {" +2xyz", "@table", "@panel"}, kTable, kPanel, kOut, 0, {}},
    {"empty table never opens the panel", {"2", "@table", "@nopanel"}, " \n\n", "", "", 0, {}},
    {"empty panel", {"2", "@table", "@panel"}, kTable, "",
     "1 752 0 1 0 0 45.0000 -1.0000 0.000\n1 880 1 1 0 1 30.5000 12.2500 0.000\n", 0, {}},
    {"numbers compared as numbers", {"0", "@table", "@panel"}, "1 752\n", "01 +752 0.5\n", "1 752 0.500\n", 0, {}},
    {"a repeated site is looked up again", {"0", "@table", "@panel"}, "1 752\n1 880\n1 752\n", kPanel,
     "1 752 0.144\n1 880 0.000\n1 752 0.144\n", 0, {}},
    {"panel records across lines, tabs and CRLF", {"0", "@table", "@panel"}, "3 9\n",
     "1\t752 0.1\r\n3\n9\n.0625e1\r\n3 9 1", "3 9 0.625\n", 0, {}},
    {"fields written from their values", {"1", "@table", "@panel"}, "+01 0752 -0 +1 45. \n", "1 752 1e-1\n",
     "1 752 0 1 45.0000 0.100\n", 0, {}},
    {"usage with two arguments", {"2", "@table"}, kTable, kPanel, "Usage: panelstamp n genofile 1KGfile\n", 2, {}},
    {"usage with four arguments", {"2", "@table", "@panel", "x"}, kTable, kPanel,
     "Usage: panelstamp n genofile 1KGfile\n", 2, {}},
    {"usage with none", {}, kTable, kPanel, "Usage: panelstamp n genofile 1KGfile\n", 2, {}},
    {"n beyond 32 bits", {"3000000000", "@table", "@panel"}, kTable, kPanel, "", 2, {"outside the 32-bit range"}},
    {"twice n beyond 32 bits", {"1073741824", "@table", "@panel"}, kTable, kPanel, "", 2, {"twice n must fit"}},
    {"missing table", {"2", "@notable", "@panel"}, kTable, kPanel, "", 1, {"notable: cannot open: No such file"}},
    {"missing panel", {"2", "@table", "@nopanel"}, kTable, kPanel, "", 1, {"nopanel: cannot open: No such file"}},
    {"a panel that is a directory", {"2", "@table", "/"}, kTable, kPanel, "", 1, {"/: is a directory"}},
    {"a table that is a directory", {"2", "/", "@panel"}, kTable, kPanel, "", 1, {"/: is a directory"}},
    {"a word in the table", {"2", "@table", "@panel"}, kTable + "1 900 0 x 0 0 1 1\n", kPanel, kOut, 1,
     {"table:3: expected an allele code, found 'x'"}},
    {"n larger than the table's sample count", {"3", "@table", "@panel"}, kTable, kPanel, "", 1,
     {"table:1: expected an allele code, found '45.000000'"}},
    {"n smaller than the table's sample count", {"1", "@table", "@panel"}, kTable, kPanel,
     "1 752 0 1 0.0000 0.144\n", 1, {"table:1: expected a position, found '45.000000'"}},
    {"a row cut short by the end of the table", {"2", "@table", "@panel"}, kTable + "1 990 0 1 0 0 3.5", kPanel,
     kOut, 1, {"table:3: row cut short by the end of the table"}},
    {"a number beyond 32 bits in the table", {"0", "@table", "@panel"}, "1 752\n1 99999999999\n", kPanel,
     "1 752 0.144\n", 1, {"table:2: number does not fit 32 bits: '99999999999'"}},
    {"a panel header line", {"2", "@table", "@panel"}, kTable, "CHROM POS AF\n" + kPanel, "", 1,
     {"panel:1: expected a chromosome number, found 'CHROM'"}},
    {"a bad panel record after the match is not reached", {"0", "@table", "@panel"}, "1 5\n1 6\n",
     "1 5 0.25\nfoo bar\n", "1 5 0.250\n", 1, {"panel:2: expected a chromosome number, found 'foo'"}},
    {"a panel frequency that is not a number", {"0", "@table", "@panel"}, "1 6\n", "1 5 nan\n", "", 1,
     {"panel:1: expected a frequency, found 'nan'"}},
    {"a panel record cut short", {"0", "@table", "@panel"}, "1 5\n1 7\n", "1 5 0.25\n1 6", "1 5 0.250\n", 1,
     {"panel:2: panel record cut short by the end of the file"}},
};

TEST(Panelstamp, Cases) {
  for (const Case& c : kCases) {
    const std::string dir = cli::tempdir();
    cli::write_file(dir, "table", c.table);
    cli::write_file(dir, "panel", c.panel);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a.starts_with("@") ? dir + "/" + a.substr(1) : a);
    cli::expect(cli::run(kProg, args), c.out, c.status, c.err, "panelstamp", c.name);
  }
}

TEST(Panelstamp, PanelMustBeARegularFile) {
  const std::string dir = cli::tempdir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cli::expect(cli::run(kProg, {"2", cli::write_file(dir, "t", kTable), fifo}, "", 10), "", 1,
              {"fifo: is not a regular file"}, "panelstamp", "fifo panel");
}

TEST(Panelstamp, FullDiskIsAnError) {
  const std::string dir = cli::tempdir();
  const cli::Result r = cli::run(kProg, {"2", cli::write_file(dir, "t", kTable), cli::write_file(dir, "p", kPanel)},
                                 "", 20, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos) << r.err;
}

// A plain rescan: rows and panel records read with sscanf, each row's
// panel read from the first record, rows written with printf.
std::string model(int n, const std::string& table, const std::string& panel) {
  struct P {
    int c, p;
    double f;
  };
  std::vector<P> recs;
  const char* s = panel.c_str();
  P r;
  int used;
  while (std::sscanf(s, "%d %d %lf %n", &r.c, &r.p, &r.f, &used) == 3) {
    recs.push_back(r);
    s += used;
  }
  std::string out;
  char buf[512];
  s = table.c_str();
  for (;;) {
    int c, p;
    if (std::sscanf(s, "%d %d %n", &c, &p, &used) != 2) break;
    s += used;
    std::snprintf(buf, sizeof buf, "%d %d ", c, p);
    out += buf;
    for (int k = 0; k < 2 * n; ++k) {
      int g;
      std::sscanf(s, "%d %n", &g, &used);
      s += used;
      std::snprintf(buf, sizeof buf, "%d ", g);
      out += buf;
    }
    for (int k = 0; k < n; ++k) {
      double q;
      std::sscanf(s, "%lf %n", &q, &used);
      s += used;
      std::snprintf(buf, sizeof buf, "%.4f ", q);
      out += buf;
    }
    double f = 0;
    for (const P& x : recs) {
      if (x.c == c && x.p == p) {
        f = x.f;
        break;
      }
    }
    std::snprintf(buf, sizeof buf, "%.3f\n", f);
    out += buf;
  }
  return out;
}

// Reals in the forms a table or panel may hold them; several are copied to
// the output as they stand, the others must be formatted from their values.
std::string real_text(std::mt19937& rng, double v) {
  char buf[64];
  switch (rng() % 10) {
    case 0: std::snprintf(buf, sizeof buf, "%.6f", v); break;
    case 1: std::snprintf(buf, sizeof buf, "%g", v); break;
    case 2: std::snprintf(buf, sizeof buf, "%.4e", v); break;
    case 3: std::snprintf(buf, sizeof buf, "%.17g", v); break;
    case 4: std::snprintf(buf, sizeof buf, "%.5f", v + 0.00005); break;  // a tie at the fifth decimal
    case 5: std::snprintf(buf, sizeof buf, "%.8f", v / 7); break;
    case 6: std::snprintf(buf, sizeof buf, "%.0f.", v); break;
    case 7: std::snprintf(buf, sizeof buf, "-%.3f00", v); break;
    case 8: std::snprintf(buf, sizeof buf, "00%.2f", v); break;
    default: std::snprintf(buf, sizeof buf, "%.4f", v); break;
  }
  return buf;
}

TEST(Panelstamp, RandomInputsMatchAPlainRescan) {
  std::mt19937 rng(77);
  for (int iter = 0; iter < 200; ++iter) {
    const int n = static_cast<int>(rng() % 4);
    const int rows = static_cast<int>(rng() % 25);
    const int nrec = static_cast<int>(rng() % 40);
    std::string table, panel;
    std::vector<std::pair<int, int>> sites;
    for (int k = 0; k < nrec; ++k) {
      const int c = static_cast<int>(rng() % 3) + 1, p = static_cast<int>(rng() % 50);
      sites.push_back({c, p});
      // Exact ties such as 0.0625 and 0.0005 test the rounding of "%.3f".
      const double f = rng() % 4 == 0 ? static_cast<double>(rng() % 64) / 64 : static_cast<double>(rng() % 10000) / 1e4;
      panel += std::to_string(c) + (rng() % 4 ? " " : "\t") + std::to_string(p) + " " + real_text(rng, f) +
               (rng() % 6 ? "\n" : " \r\n");
    }
    if (rng() % 2) std::sort(sites.begin(), sites.end());
    for (int k = 0; k < rows; ++k) {
      auto [c, p] = sites.empty() || rng() % 3 == 0
                        ? std::pair<int, int>{static_cast<int>(rng() % 3) + 1, static_cast<int>(rng() % 50)}
                        : sites[rng() % sites.size()];
      table += std::to_string(c) + " " + std::to_string(p) + " ";
      for (int g = 0; g < 2 * n; ++g) table += std::to_string(rng() % 3) + " ";
      for (int q = 0; q < n; ++q)
        table += (rng() % 4 ? real_text(rng, static_cast<double>(rng() % 1000000) / 1e3) : "-1.") + " ";
      table += "\n";
    }
    const std::string dir = cli::tempdir();
    const cli::Result r = cli::run(
        kProg, {std::to_string(n), cli::write_file(dir, "t", table), cli::write_file(dir, "p", panel)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, model(n, table, panel)) << "table:\n" << table << "panel:\n" << panel;
  }
}

}  // namespace
