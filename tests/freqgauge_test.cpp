// freqgauge from the command line: fixed cases of the summary, the sample
// counts and the table's faults, then random annotated tables against a
// computation of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cli.hpp"

namespace {

// Runs the freqgauge program as a child process and compares its output, exit status, messages and
// extra files with expected text. The fixed cases share one table and one panel, written anew into
// a temporary directory by the parameterized test. Threshold and tally tests build rows with
// row(), run them through extras() and check the tally against a grid laid out by tally(). The
// random tests let draw() produce both the inputs and the expected files, so its own arithmetic
// must agree with the program's to the byte.
const std::string kProg = FREQGAUGE;
const std::string kHeader = "chrom\tpos\tcalled\talt\tcohort_af\tpanel_af\tdifference\n";
const std::string kUsage =
    "Usage: freqgauge [-p panel] [-s samplefile] [-d difference [-f flaggedfile] [-g tallyfile]] n annotated\n";

// Two samples: the second missing at 752, both called at 880 (a site the
// panel lacks), none at 900.
const std::string kTable =
    "1 752 0 1 0 0 45.0000 -1.0000 0.144\n1 880 1 1 0 1 30.5000 12.2500 0.000\n1 900 0 0 0 0 -1.0000 -1.0000 0.500\n";
// 880 is left out, so with -p the table's 0.000 there must turn into NA. 752 stands twice, and the
// later 0.9 must not disturb the expected 0.144.
const std::string kPanel = "1 752 0.1437\n1 900 0.5\n1 752 0.9\n";

// The cases below fill these members by position, so their order matters. The last one has a
// default so that cases without a sample file can leave it out.
struct Case {
  std::string name;
  std::vector<std::string> args;  // "@NAME" names the file NAME below
  std::string table;
  std::string out;
  int status;
  std::vector<std::string> err;
  std::string samples = "";  // the sample file's content, when -s @samples is given
};

// GoogleTest finds this by argument type when it reports a parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Fixed : public ::testing::TestWithParam<Case> {};

// The files are written before the arguments are resolved, whether or not a case uses them.
// @nopanel and @notable name files that are not written, which is how the cases get a path that
// cannot be opened.
TEST_P(Fixed, Run) {
  const Case& c = GetParam();
  const std::string dir = cli::tempdir();
  cli::write_file(dir, "table", c.table);
  cli::write_file(dir, "panel", kPanel);
  cli::write_file(dir, "badpanel", "1 752 0.1\nCHROM POS AF\n");
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a.starts_with("@") ? dir + "/" + a.substr(1) : a);
  cli::expect(cli::run(kProg, args), c.out, c.status, c.err, "freqgauge", c.name);
  // The sample file exists only as a result of the run, so it is read afterwards and only when the
  // case asked for it.
  for (const std::string& a : c.args) {
    if (a == "@samples") {
      EXPECT_EQ(cli::read_file(dir + "/samples"), c.samples) << c.name;
    }
  }
}

// At 752 only sample 1 is called, with codes 0 and 1: one alternate of two alleles is 0.5000, and
// less 0.144 that leaves 0.3560. At 880 three of four alleles give 0.7500, with nothing to
// subtract. At 900 nobody is called, so the cohort frequency and the difference are NA.
const std::string kWithPanel = kHeader +
                               "1\t752\t1\t1\t0.5000\t0.144\t0.3560\n"
                               "1\t880\t2\t3\t0.7500\tNA\tNA\n"
                               "1\t900\t0\t0\tNA\t0.500\tNA\n";
// Without a panel the 0.000 at 880 cannot be told from a real frequency of zero, so the difference
// is the full 0.7500.
const std::string kWithoutPanel = kHeader +
                                  "1\t752\t1\t1\t0.5000\t0.144\t0.3560\n"
                                  "1\t880\t2\t3\t0.7500\t0.000\t0.7500\n"
                                  "1\t900\t0\t0\tNA\t0.500\tNA\n";
// Sample 1 is called at 752 and 880 and missing at 900; sample 2 is called at 880 alone.
const std::string kCounts = "sample\tcalled\tmissing\n1\t2\t1\n2\t1\t2\n";

INSTANTIATE_TEST_SUITE_P(
    Freqgauge, Fixed,
    ::testing::Values(
        Case{"WithPanelAndSamples", {"-p", "@panel", "-s", "@samples", "2", "@table"}, kTable, kWithPanel, 0, {},
             kCounts},
        Case{"WithoutPanelTheTablesZeroIsAFrequency", {"2", "@table"}, kTable, kWithoutPanel, 0, {}},
        Case{"CodesAboveOneAndNegativeAreAlternate", {"1", "@table"}, "3 5 2 -1 7.0000 0.250\n",
             kHeader + "3\t5\t1\t2\t1.0000\t0.250\t0.7500\n", 0, {}},
        // Missing takes the pair 0 0 and the quality -1 both: a 0/0 of any
        // quality, and a quality of -1 beside another pair, are called.
        Case{"ACalledSampleOfQualityMinusOne", {"-s", "@samples", "2", "@table"},
             "1 300 0 1 0 0 -1.0000 100.0000 0.300\n", kHeader + "1\t300\t2\t1\t0.2500\t0.300\t-0.0500\n", 0,
             {}, "sample\tcalled\tmissing\n1\t1\t0\n2\t1\t0\n"},
        Case{"MissingIsThePairZeroZeroAndTheQualityMinusOne", {"-s", "@samples", "4", "@table"},
             "1 5 0 0 1 1 0 0 2 0 0.0000 -1 -1.000000 -1.0 0.000\n",
             kHeader + "1\t5\t3\t3\t0.5000\t0.000\t0.5000\n", 0, {},
             "sample\tcalled\tmissing\n1\t1\t0\n2\t1\t0\n3\t0\t1\n4\t1\t0\n"},
        Case{"NoSamples", {"-s", "@samples", "0", "@table"}, "1 5 0.3\n1 6 0\n",
             kHeader + "1\t5\t0\t0\tNA\t0.300\tNA\n1\t6\t0\t0\tNA\t0.000\tNA\n", 0, {},
             "sample\tcalled\tmissing\n"},
        Case{"ASignedCountIsNNotAnOption", {"-s", "@samples", "-1", "@table"}, "1 5 0.3\n",
             kHeader + "1\t5\t0\t0\tNA\t0.300\tNA\n", 0, {}, "sample\tcalled\tmissing\n"},
        Case{"EmptyTableNeverOpensThePanel", {"-p", "@nopanel", "-s", "@samples", "2", "@table"}, "\n \n", kHeader,
             0, {}, "sample\tcalled\tmissing\n1\t0\t0\n2\t0\t0\n"},
        Case{"RowsBrokenOverLines", {"2", "@table"}, "1 752 0 1\n0 0 45 -1\n0.144\n",
             kHeader + "1\t752\t1\t1\t0.5000\t0.144\t0.3560\n", 0, {}},
        Case{"NTooLarge", {"3", "@table"}, kTable, "", 1,
             {"table:1: a row of 3 samples has 12 fields, but this line holds 9 (2 samples?)"}},
        Case{"NTooSmall", {"1", "@table"}, kTable, "", 1,
             {"table:1: a row of 1 sample has 6 fields, but this line holds 9 (2 samples?)"}},
        Case{"AMergedTableWithoutFrequency", {"2", "@table"}, "1 752 0 1 0 0 45.000000 -1.\n", "", 1,
             {"table:1: row cut short by the end of the table; a row of 2 samples has 9 fields, but this line "
              "holds 8"}},
        Case{"AWordInALaterRowKeepsTheRowsBefore", {"-s", "@samples", "2", "@table"},
             kTable + "1 950 0 x 0 0 1 1 0.1\n", kWithoutPanel, 1, {"table:4: expected an allele code, found 'x'"},
             ""},
        Case{"AWordWhereTheFrequencyBelongs", {"2", "@table"}, "1 752 0 1 0 0 45.0 -1.0 NA\n", "", 1,
             {"table:1: expected a frequency, found 'NA'"}},
        Case{"FieldsBehindARow", {"2", "@table"}, "1 752 0 1 0 0 45.0 -1.0 0.1 x\n", "", 1,
             {"table:1: a row of 2 samples has 9 fields, but this line holds 10"}},
        Case{"ARowCutShort", {"2", "@table"}, kTable + "1 990 0 1 0 0 3.5", kWithoutPanel, 1,
             {"table:4: row cut short by the end of the table"}},
        Case{"ABadPanelWritesNoRow", {"-p", "@badpanel", "2", "@table"}, kTable, "", 1,
             {"badpanel:2: expected a chromosome number, found 'CHROM'"}},
        Case{"AMissingPanel", {"-p", "@nopanel", "2", "@table"}, kTable, "", 1,
             {"nopanel: cannot open: No such file"}},
        Case{"AMissingTable", {"2", "@notable"}, kTable, "", 1, {"notable: cannot open: No such file"}},
        Case{"ASampleFileThatCannotBeWritten", {"-s", "/", "2", "@table"}, kTable, "", 1, {"/: cannot write"}},
        Case{"UsageWithoutTheTable", {"2"}, kTable, kUsage, 2,
             {}},
        Case{"UsageWithAnUnknownOption", {"-x", "1", "2", "@table"}, kTable,
             kUsage, 2, {}},
        Case{"UsageWithAnOptionWithoutItsValue", {"2", "@table", "-p"}, kTable,
             kUsage, 2, {}},
        Case{"TwiceNBeyond32Bits", {"1073741824", "@table"}, kTable, "", 2, {"twice n must fit"}},
        Case{"FlaggedRowsWithoutADifference", {"-f", "@flagged", "2", "@table"}, kTable, kUsage, 2, {}},
        Case{"ADifferenceWithAnExponent", {"-d", "1e-3", "2", "@table"}, kTable, "", 2,
             {"difference '1e-3' is no decimal number"}},
        Case{"ADifferenceOfNineteenDecimals", {"-d", "0.1234567890123456789", "2", "@table"}, kTable, "", 2,
             {"is no decimal number"}},
        Case{"ADifferenceOfAPointAlone", {"-d", ".", "2", "@table"}, kTable, "", 2, {"is no decimal number"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// On Linux /dev/full can be opened but refuses writes for lack of space, so a sound table must
// still end in status 1.
TEST(Freqgauge, FullDiskIsAnError) {
  const std::string dir = cli::tempdir();
  const cli::Result r = cli::run(kProg, {"2", cli::write_file(dir, "t", kTable)}, "", 20, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos) << r.err;
}

// A row of `n` samples: `alts` alternate alleles among `called` samples
// (at most two each), the others missing.
std::string row(int pos, int n, int called, int alts, const char* freq) {
  // Kept apart because a row lists the allele pairs of all samples before the first quality.
  std::string alleles, qualities;
  for (int k = 0; k < n; ++k) {
    // Alternates go to the first samples, two at a time: 9 among 5 called gives four samples 1 1
    // and the fifth 1 0. More than twice `called` would be dropped silently, so callers must stay
    // within that.
    const int a = k < called && alts > 0 ? 1 : 0;
    alts -= a;
    const int b = k < called && alts > 0 ? 1 : 0;
    alts -= b;
    alleles += std::to_string(a) + " " + std::to_string(b) + " ";
    qualities += k < called ? "30.0000 " : "-1.0000 ";
  }
  return "1 " + std::to_string(pos) + " " + alleles + qualities + freq + "\n";
}

// The tally's lines: the counts, then 100 lines of 100 cells, `cells`
// (panel cell, cohort cell) holding a row each.
std::string tally(const std::string& counts, const std::vector<std::pair<int, int>>& cells) {
  std::vector<int> grid(100 * 100);
  // Both cell numbers must lie in 0 to 99, as nothing checks them here. A pair listed twice counts
  // twice.
  for (const auto& [p, c] : cells) ++grid[static_cast<std::size_t>(p * 100 + c)];
  std::string t = "rows\tno_panel\tno_call\tboth\tflagged\n" + counts + "\n";
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) t += std::to_string(grid[static_cast<std::size_t>(i * 100 + j)]) + (j < 99 ? "\t" : "\n");
  return t;
}

// The flagged rows and the tally of a table of n samples past `difference`.
struct Extras {
  int status;
  std::string err, flagged, tally;
};

// No panel is given, so the frequency in every row counts as known, zero included. The files are
// read back whatever the status, so callers check the status first.
Extras extras(int n, const std::string& table, const std::string& difference) {
  const std::string dir = cli::tempdir();
  const cli::Result r = cli::run(kProg, {"-d", difference, "-f", dir + "/flagged", "-g", dir + "/tally",
                                         std::to_string(n), cli::write_file(dir, "table", table)});
  return {r.status, r.err, cli::read_file(dir + "/flagged"), cli::read_file(dir + "/tally")};
}

TEST(Freqgauge, DifferencesAtTheThresholdAreThoseOfTheCounts) {
  // 26 of 42 alleles is 0.61905, 0.20005 past 0.419: printed 0.2000, but
  // more than 0.2. 9 of 10 against 0.700 is 0.2 exactly, though 0.9 - 0.7
  // is a hair above 0.2 in floating point.
  const std::string table = row(5, 21, 21, 26, "0.419") + row(6, 21, 21, 16, "0.581") + row(7, 21, 5, 9, "0.700") +
                            row(8, 21, 5, 3, "0.500") + row(9, 21, 0, 0, "0.100") + row(10, 21, 1, 2, "1.000");
  const Extras e = extras(21, table, "0.2");
  ASSERT_EQ(e.status, 0) << e.err;
  // Row 6 mirrors row 5 below the panel: 16 of 42 is 0.38095, which is 0.20005 under 0.581. Row 8
  // is the exact tie on that side, 0.3 against 0.5, and stays out like row 7.
  EXPECT_EQ(e.flagged, kHeader + "1\t5\t21\t26\t0.6190\t0.419\t0.2000\n1\t6\t21\t16\t0.3810\t0.581\t-0.2000\n");
  // A frequency of 1 in the last cell of both; a row without a called sample in none.
  EXPECT_EQ(e.tally, tally("6\t0\t1\t5\t2", {{41, 61}, {58, 38}, {70, 90}, {50, 30}, {99, 99}}));
}

TEST(Freqgauge, PanelFrequenciesOutsideZeroToOneAreFlaggedNotGridded) {
  // The table's frequency as it stands, however odd: beyond 1, negative, and
  // far beyond what thousandths hold; the threshold as large.
  const std::string table = row(5, 2, 2, 2, "1.500") + row(6, 2, 2, 2, "-0.300") +
                            row(7, 2, 2, 2, "1e300") + row(8, 2, 2, 2, "1000000000000000000.5");
  // The cohort is at 0.5 in all four rows. Against the large threshold the last row differs by
  // exactly 1000000000000000000, which is not past it, so only the row with 1e300 remains.
  for (const auto& [difference, flagged] : {std::pair<std::string, std::string>{"0.2", "5678"}, {"1000000000000000000", "7"}}) {
    const Extras e = extras(2, table, difference);
    ASSERT_EQ(e.status, 0) << e.err;
    std::string positions;
    // The header comes first, so a newline precedes every row. The character three further on is
    // the whole position only because the positions here have one digit.
    for (std::size_t at = e.flagged.find("\n1\t"); at != std::string::npos; at = e.flagged.find("\n1\t", at + 1))
      positions += e.flagged[at + 3];
    EXPECT_EQ(positions, flagged) << difference;
    // `flagged` holds one character per row, so its length is the flagged count. All four rows
    // count as having both frequencies although none gets a cell.
    EXPECT_EQ(e.tally, tally("4\t0\t0\t4\t" + std::to_string(flagged.size()), {})) << difference;
  }
}

TEST(Freqgauge, PanelFrequenciesOfManyDigitsAreNoneOfTheCells) {
  // 2^64 / 100 and 2^63 / 1000 in thousandths lie past 64 bits; the second
  // is 9223372036854775.5 from the cohort's 0.5, not past the threshold.
  const std::string table =
      row(5, 1, 1, 1, "184467440737095516.160") + row(6, 1, 1, 1, "9223372036854776.000") + row(7, 1, 1, 1, "0.004");
  const Extras e = extras(1, table, "9223372036854776");
  ASSERT_EQ(e.status, 0) << e.err;
  // Numbers of this size print as the nearest double, and doubles are 32 apart here: ...516.160
  // becomes ...520, and subtracting it from the cohort's 0.5 changes nothing visible.
  EXPECT_EQ(e.flagged, kHeader + "1\t5\t1\t1\t0.5000\t184467440737095520.000\t-184467440737095520.0000\n");
  // The two huge frequencies still count among the rows with both; only 0.004 against 0.5 lands in
  // a cell.
  EXPECT_EQ(e.tally, tally("3\t0\t0\t3\t1", {{0, 50}}));
}

// A wrong n is refused before anything is written: no header on standard
// output nor in the flagged file, and the sample and tally files empty.
TEST(Freqgauge, AWrongCountWritesNothing) {
  for (const char* n : {"1", "3"}) {
    const std::string dir = cli::tempdir();
    const cli::Result r = cli::run(kProg, {"-s", dir + "/samples", "-d", "0.2", "-f", dir + "/flagged", "-g",
                                           dir + "/tally", n, cli::write_file(dir, "table", kTable)});
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_NE(r.err.find("a row of " + std::string(n)), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << n;
    for (const char* file : {"/samples", "/flagged", "/tally"}) EXPECT_EQ(cli::read_file(dir + file), "") << n << file;
  }
}

// A random annotated table as panelstamp writes it, and what freqgauge
// writes for it, computed here from the drawn genotypes with printf and,
// for the rows past a difference of 0.2 and the tally, with integers.
struct Drawn {
  // `summary` and `flagged` hold rows only, and the test puts the header in front; `samples` and
  // `tally` include their own first line.
  std::string table, panel, summary, samples, flagged, tally;
};

Drawn draw(int n, int rows, std::mt19937& rng) {
  Drawn d;
  std::vector<long long> called(static_cast<std::size_t>(n));
  char buf[128];
  int pos = 100;
  long long no_panel = 0, no_call = 0, both = 0, flagged = 0;
  std::vector<std::pair<int, int>> cells;
  for (int r = 0; r < rows; ++r) {
    pos += 1 + static_cast<int>(rng() % 50);
    // A quarter of the sites are not in the panel; some that are have a frequency of 0.
    const bool held = rng() % 4 != 0;
    int thousandths = !held || rng() % 8 == 0 ? 0 : static_cast<int>(rng() % 1001);
    const bool near = rng() % 6 == 0;  // a panel frequency 0.2 off the cohort's, or as near as three decimals come
    // How often samples go missing varies by row: some rows have none called.
    const unsigned missing_in_8 = rng() % 9;
    std::string alleles, qualities;
    int row_called = 0, alt = 0;
    for (int k = 0; k < n; ++k) {
      if (rng() % 8 < missing_in_8) {
        alleles += "0 0 ";
        qualities += "-1.0000 ";
        continue;
      }
      const int a = rng() % 5 == 0 ? 2 : static_cast<int>(rng() % 2), b = static_cast<int>(rng() % 2);
      alleles += std::to_string(a) + " " + std::to_string(b) + " ";
      // A quality of -1 beside a pair other than 0 0 is a call all the same.
      std::snprintf(buf, sizeof buf, "%.4f ", (a != 0 || b != 0) && rng() % 6 == 0 ? -1.0 : (rng() % 100000) / 100.0);
      qualities += buf;
      ++row_called;
      ++called[static_cast<std::size_t>(k)];
      alt += (a != 0) + (b != 0);
    }
    if (held && near && row_called > 0) {
      const int cohort = static_cast<int>(std::lround(1000.0 * alt / (2.0 * row_called)));
      thousandths = cohort >= 200 ? cohort - 200 : cohort + 200;
    }
    if (held) {
      std::snprintf(buf, sizeof buf, "7 %d %.4f\n", pos, thousandths / 1000.0);
      d.panel += buf;
    }
    no_panel += !held;
    no_call += row_called == 0;
    // Past 1/5: |alt / 2c - P / 1000| > 1 / 5.
    const long long twice = 2LL * row_called;
    const bool past = held && row_called > 0 && std::llabs(1000LL * alt - twice * thousandths) * 5 > twice * 1000;
    if (held && row_called > 0) {
      ++both;
      flagged += past;
      cells.emplace_back(std::min(99, thousandths / 10), static_cast<int>(std::min(99LL, 100LL * alt / twice)));
    }
    std::snprintf(buf, sizeof buf, "7 %d ", pos);
    d.table += buf + alleles + qualities;
    std::snprintf(buf, sizeof buf, "%.3f\n", thousandths / 1000.0);
    d.table += buf;
    std::snprintf(buf, sizeof buf, "7\t%d\t%d\t%d\t", pos, row_called, alt);
    d.summary += buf;
    const double af = row_called == 0 ? 0 : alt / (2.0 * row_called);
    const double panel = thousandths / 1000.0;
    std::string cohort = "NA", panel_text = "NA", diff = "NA";
    if (row_called > 0) {
      std::snprintf(buf, sizeof buf, "%.4f", af);
      cohort = buf;
    }
    if (held) {
      std::snprintf(buf, sizeof buf, "%.3f", panel);
      panel_text = buf;
    }
    if (row_called > 0 && held) {
      std::snprintf(buf, sizeof buf, "%.4f", af - panel);
      diff = buf;
    }
    d.summary += cohort + "\t" + panel_text + "\t" + diff + "\n";
    if (past) {
      std::snprintf(buf, sizeof buf, "7\t%d\t%d\t%d\t", pos, row_called, alt);
      d.flagged += buf + cohort + "\t" + panel_text + "\t" + diff + "\n";
    }
  }
  d.tally = tally(std::to_string(rows) + "\t" + std::to_string(no_panel) + "\t" + std::to_string(no_call) + "\t" +
                      std::to_string(both) + "\t" + std::to_string(flagged),
                  cells);
  d.samples = "sample\tcalled\tmissing\n";
  for (int k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, "%d\t%lld\t%lld\n", k + 1, called[static_cast<std::size_t>(k)],
                  rows - called[static_cast<std::size_t>(k)]);
    d.samples += buf;
  }
  return d;
}

struct Shape {
  std::string name;
  int n, rows;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class Random : public ::testing::TestWithParam<Shape> {};

TEST_P(Random, MatchesTheDrawnCounts) {
  // The seed comes from the shape alone, so a failure repeats on the next run: seven samples by
  // 300 rows gives 517. The three rounds share the generator and so see different tables.
  std::mt19937 rng(static_cast<unsigned>(GetParam().n * 31 + GetParam().rows));
  for (int round = 0; round < 3; ++round) {
    const Drawn d = draw(GetParam().n, GetParam().rows, rng);
    const std::string dir = cli::tempdir();
    const cli::Result r = cli::run(kProg, {"-p", cli::write_file(dir, "panel", d.panel), "-s", dir + "/samples",
                                           "-d", "0.2", "-f", dir + "/flagged", "-g", dir + "/tally",
                                           std::to_string(GetParam().n), cli::write_file(dir, "table", d.table)});
    // Status and messages are checked first, so a run that failed shows its diagnostic instead of
    // a long difference between tables.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out, kHeader + d.summary) << "round " << round;
    ASSERT_EQ(cli::read_file(dir + "/samples"), d.samples) << "round " << round;
    // Same threshold as the 1/5 fixed in draw(); the two must be changed together.
    ASSERT_EQ(cli::read_file(dir + "/flagged"), kHeader + d.flagged) << "round " << round;
    ASSERT_EQ(cli::read_file(dir + "/tally"), d.tally) << "round " << round;
  }
}

// 1,000 samples make rows of some 9 KB, which cross the reader's refills.
INSTANTIATE_TEST_SUITE_P(Freqgauge, Random,
                         ::testing::Values(Shape{"NoSamples", 0, 200}, Shape{"OneSample", 1, 300},
                                           Shape{"SevenSamples", 7, 300}, Shape{"ThousandSamples", 1000, 400}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

}  // namespace
