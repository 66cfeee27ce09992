// panelstamp from the command line: the worked example and edge cases, bad
// tables and panels, and random inputs against a plain rescan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "cli.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while clang answers through __has_feature. The clang test is
// nested in its own condition because a preprocessor without __has_feature could not parse the
// call even behind a false defined().
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

namespace {

// PANELSTAMP is a macro that must expand to a string, the program to start. The tests also hand it
// to /bin/sh as $0.
const std::string kProg = PANELSTAMP;

// Two rows of two samples, each with 2 + 3 * 2 = 8 fields: chromosome, position, four allele
// codes, two qualities. The text must keep ending in a blank and a line end, since one case in
// kFixed cuts exactly those two characters off.
const std::string kTable = "1 752 0 1 0 0 45.000000 -1. \n1 880 1 1 0 1 30.500000 12.250000 \n";
// Site 1 752 stands here twice, so an answer of 0.900 instead of 0.144 would show that the last
// record won. Position 880 is only on chromosome 2, so row 1 880 must get 0.000, and a match by
// position alone would show as 0.021. The repeat of 752 is no step back, so this panel counts as
// in order.
const std::string kPanel = "1 752 0.1437\n2 880 0.0208\n1 752 0.9\n";
// Qualities are written with four decimals and the frequency with three, so 0.1437 becomes 0.144.
// The frequency takes the place of the blank that ends a table row.
const std::string kOut = "1 752 0 1 0 0 45.0000 -1.0000 0.144\n1 880 1 1 0 1 30.5000 12.2500 0.000\n";

struct Case {
  std::string name;
  // Names with "@" other than these two, such as "@nopanel", become paths in the same directory
  // where nothing is written, which is how a missing file is tested. An argument without "@" is
  // passed on unchanged.
  std::vector<std::string> args;  // "@table" and "@panel" name the files below
  std::string table;
  std::string panel;
  std::string out;
  int status;
  std::vector<std::string> err;
};

// Initialised from kTable, kPanel and kOut, so those must stay defined above it. A bad table row
// leaves the rows before it written, hence kOut beside status 1, while a bad panel record leaves
// no row at all, even behind every match. In the case of chromosomes taken in turns, 12 records of
// 8 bytes make 96 bytes and each of the four stretches is 64, so their sum of 256 passes twice the
// panel's size. An n of 1073741824 doubles to 2147483648, one more than a 32-bit int holds.
const std::vector<Case> kFixed = {
    {"worked example", {"2", "@table", "@panel"}, kTable, kPanel, kOut, 0, {}},
    {"table without its last blank and line end", {"2", "@table", "@panel"}, kTable.substr(0, kTable.size() - 2),
     kPanel, kOut, 0, {}},
    {"rows broken over lines in another way", {"2", "@table", "@panel"},
     "1 752 0 1\n0 0 45.000000\n-1.\n1 880 1 1 0 1\n30.5 12.25", kPanel, kOut, 0, {}},
    {"n of 0", {"0", "@table", "@panel"}, "1 752\n1 880\n", kPanel, "1 752 0.144\n1 880 0.000\n", 0, {}},
    {"negative n", {"-4", "@table", "@panel"}, "1 752\n1 880\n", kPanel, "1 752 0.144\n1 880 0.000\n", 0, {}},
    {"n of letters", {"abc", "@table", "@panel"}, "1 752\n1 880\n", kPanel, "1 752 0.144\n1 880 0.000\n", 0,
     {"panelstamp: n 'abc' is no number: read as 0"}},
    {"n with trailing text and blanks", {" +2xyz", "@table", "@panel"}, kTable, kPanel, kOut, 0,
     {"panelstamp: n ' +2xyz' is no number: read as 2"}},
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
     {"table:1: a row of 3 samples has 11 fields, but this line holds 8 (2 samples?)"}},
    {"n smaller than the table's sample count", {"1", "@table", "@panel"}, kTable, kPanel, "", 1,
     {"table:1: a row of 1 sample has 5 fields, but this line holds 8 (2 samples?)"}},
    {"a count no n gives", {"2", "@table", "@panel"}, "1 752 0 1 0 0 45.000000 -1. 7\n", kPanel, "", 1,
     {"table:1: a row of 2 samples has 8 fields, but this line holds 9\n"}},
    {"fields behind a later row", {"2", "@table", "@panel"}, kTable + "1 990 0 1 0 0 3.5 -1. 1 1\n", kPanel,
     kOut, 1, {"table:3: a row of 2 samples has 8 fields, but this line holds 10"}},
    {"a row broken over lines ends its last line", {"2", "@table", "@panel"}, "1 752 0 1\n0 0 45.0 -1. 1 880\n",
     kPanel, "", 1, {"table:1: a row of 2 samples has 8 fields, but this line holds 4"}},
    {"n too large by whole lines of a smaller count", {"6", "@table", "@panel"},
     "1 5 0 1 5\n1 6 1 1 7\n1 7 0 0 9\n1 8 0 1 3\n", kPanel, "", 1,
     {"table:1: a row of 6 samples has 20 fields, but this line holds 5 (1 sample?)"}},
    {"rows broken in halves", {"2", "@table", "@panel"}, "1 752 0 1\n0 0 45 -1\n1 880 1 1\n0 1 30.5 12.25\n",
     kPanel, kOut, 0, {}},
    {"a first row cut short names the count", {"2", "@table", "@panel"}, "1 5 0 1 5\n", kPanel, "", 1,
     {"table:1: row cut short by the end of the table; a row of 2 samples has 8 fields, but this line holds 5 "
      "(1 sample?)"}},
    {"a negative n named as given", {"-4", "@table", "@panel"}, "1 752 0 1 7\n", kPanel, "", 1,
     {"table:1: a row of -4 samples (read as 0) has 2 fields, but this line holds 5 (1 sample?)"}},
    {"a real where a position belongs", {"1", "@table", "@panel"}, "1 5.5 0 1 3\n", kPanel, "", 1,
     {"table:1: expected a position, found '5.5'"}},
    {"a real where an allele code belongs", {"1", "@table", "@panel"}, "1 5 0.5 1 3\n", kPanel, "", 1,
     {"table:1: expected an allele code, found '0.5'"}},
    {"blanks and CR behind a row", {"2", "@table", "@panel"}, "1 752 0 1 0 0 45.000000 -1. \t \r\n", kPanel,
     "1 752 0 1 0 0 45.0000 -1.0000 0.144\n", 0, {}},
    {"a row cut short by the end of the table", {"2", "@table", "@panel"}, kTable + "1 990 0 1 0 0 3.5", kPanel,
     kOut, 1, {"table:3: row cut short by the end of the table"}},
    {"a number beyond 32 bits in the table", {"0", "@table", "@panel"}, "1 752\n1 99999999999\n", kPanel,
     "1 752 0.144\n", 1, {"table:2: number does not fit 32 bits: '99999999999'"}},
    {"a panel header line", {"2", "@table", "@panel"}, kTable, "CHROM POS AF\n" + kPanel, "", 1,
     {"panel:1: expected a chromosome number, found 'CHROM'"}},
    {"a bad panel record behind every match", {"0", "@table", "@panel"}, "1 5\n1 6\n",
     "1 5 0.25\n1 6 0.5\nfoo bar\n", "", 1, {"panel:3: expected a chromosome number, found 'foo'"}},
    {"a bad record in an unordered panel", {"0", "@table", "@panel"}, "1 5\n", "1 9 0.1\n1 5 0.25\n1 6 x\n", "",
     1, {"panel:2: the panel is not in order (position 5 after 9 on chromosome 1)", "panel:3: expected a frequency, found 'x'"}},
    {"a panel record glued to the next", {"0", "@table", "@panel"}, "1 5\n", "1 5 0.25\n1 6 0.5.5\n", "", 1,
     {"panel:2: expected a frequency, found '0.5.5'"}},
    {"a panel frequency that is not a number", {"0", "@table", "@panel"}, "1 6\n", "1 5 nan\n", "", 1,
     {"panel:1: expected a frequency, found 'nan'"}},
    {"a panel record cut short", {"0", "@table", "@panel"}, "1 5\n1 7\n", "1 5 0.25\n1 6", "", 1,
     {"panel:2: panel record cut short by the end of the file"}},
    {"an unordered panel is indexed", {"0", "@table", "@panel"}, "1 752\n1 880\n2 880\n", "1 880 0.5\n" + kPanel,
     "1 752 0.144\n1 880 0.500\n2 880 0.021\n", 0, {"panel:2: the panel is not in order"}},
    {"interleaved chromosomes each in order", {"0", "@table", "@panel"}, "2 5\n1 5\n1 7\n2 7\n",
     "1 5 0.1\n2 5 0.2\n1 7 0.3\n2 7 0.4\n1 7 0.9\n", "2 5 0.200\n1 5 0.100\n1 7 0.300\n2 7 0.400\n", 0, {}},
    {"chromosomes taken in turns are indexed", {"0", "@table", "@panel"}, "4 6\n1 5\n3 7\n",
     "1 5 0.1\n2 5 0.2\n3 5 0.3\n4 5 0.4\n1 6 0.5\n2 6 0.6\n3 6 0.7\n4 6 0.8\n1 7 0.9\n2 7 0.1\n3 7 0.2\n4 7 0.3\n",
     "4 6 0.800\n1 5 0.100\n3 7 0.200\n", 0,
     {"panel: the panel's chromosomes are interleaved (the stretches from each one's first record to its last "
      "add up to 2 times the panel), so it is indexed in memory"}},
    {"two panels one after the other", {"0", "@table", "@panel"}, "1 5\n1 7\n1 9\n",
     "1 5 0.1\n1 7 0.2\n1 5 0.3\n1 9 0.4\n", "1 5 0.100\n1 7 0.200\n1 9 0.400\n", 0,
     {"panel:3: the panel is not in order"}},
};

// A quality value in one of the spellings a hand-made table may use.
std::string quality(std::mt19937& rng) {
  // 0.00005 and 0.00015 lie at the halfway point of the fourth decimal, so what "%.4f" prints for
  // them depends on the double nearest to the text. A shortcut that rounds the decimal digits
  // instead can differ there. The last two entries have more digits than the output keeps.
  static const char* const kFixedForms[] = {"5", "99", "123456", "5.", ".5", "-1.", "-1", "+7.25", "0.00005",
                                            "0.00015", "45.000000", "1e3", "2.5E-2", "-3e+1", "7.5e-5",
                                            "123456789.98765", "0.12345678901234567890123"};
  char buf[64];
  switch (rng() % 4) {
    case 0: return kFixedForms[rng() % std::size(kFixedForms)];
    case 1: std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(rng() % 100000)); return buf;
    // Between 0 and 11 decimals, so some texts are shorter and some longer than the four that are
    // written. The compiler chooses which of the two draws comes first, so the seed fixes the
    // table only for one compiler. The expected output is made from the same text and holds either
    // way.
    case 2: std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 12), static_cast<double>(rng() % 1000000) / 997); return buf;
    default: std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(rng() % 1000000) / 13); return buf;
  }
}

// A table of `rows` rows of `n` samples, and what panelstamp writes for it
// against kPanel, each field converted on its own with strtol/strtod and
// printed with snprintf.
std::pair<std::string, std::string> wide_table(int n, int rows, std::mt19937& rng) {
  std::string table, out;
  char buf[64];
  for (int r = 0; r < rows; ++r) {
    // Even rows ask for 753, which kPanel lacks, and odd rows for 752, so every second row steps
    // back to an earlier position on the same chromosome.
    const int pos = r % 2 ? 752 : 753;
    table += "1 " + std::to_string(pos) + " ";
    out += "1 " + std::to_string(pos) + " ";
    for (int k = 0; k < 2 * n; ++k) {
      // Codes run from -2 to 2: about one in nine has 2 taken off, which brings in minus signs and
      // fields of two characters.
      const std::string g = std::to_string(static_cast<int>(rng() % 3) - (rng() % 9 == 0 ? 2 : 0));
      table += g + " ";
      std::snprintf(buf, sizeof buf, "%ld ", std::strtol(g.c_str(), nullptr, 10));
      out += buf;
    }
    for (int k = 0; k < n; ++k) {
      const std::string q = quality(rng);
      table += q + " ";
      // The expectation starts from the text just put into the table, never from the number that
      // quality drew. A spelling that loses digits is therefore still expected correctly.
      std::snprintf(buf, sizeof buf, "%.4f ", std::strtod(q.c_str(), nullptr));
      out += buf;
    }
    table += "\n";
    // Depends on kPanel's first record for 1 752, 0.1437 rounded to three decimals. A change to
    // that record must be repeated here.
    out += pos == 752 ? "0.144\n" : "0.000\n";
  }
  return {table, out};
}

// A table of `n` samples as lociweave writes it.
std::string merged_table(int n, int rows, std::mt19937& rng) {
  std::string table;
  for (int r = 0; r < rows; ++r) {
    // A row holds all its allele codes before its first quality, so the qualities are gathered
    // here while the codes go straight into the table, and are appended once the samples are done.
    std::string q;
    table += "1 " + std::to_string(752 + r) + " ";
    for (int k = 0; k < n; ++k) {
      if (rng() % 4 == 0) {
        table += "0 0 ";
        q += "-1. ";
      } else {
        table += std::to_string(rng() % 2) + " " + std::to_string(rng() % 2) + " ";
        q += std::to_string(rng() % 100) + ".000000 ";
      }
    }
    table += q + "\n";
  }
  return table;
}

std::vector<Case> cases() {
  std::vector<Case> all = kFixed;
  // One generator with a fixed seed serves all the tables below, so a failure can be repeated.
  // Adding or moving a generated case changes the tables of those after it.
  std::mt19937 rng(13);
  for (int n : {9, 100, 1000}) {
    auto [table, out] = wide_table(n, 6, rng);
    all.push_back({std::to_string(n) + " samples, every quality spelling", {std::to_string(n), "@table", "@panel"}, table, kPanel, out, 0, {}});
  }
  // A wrong count above and below the true one writes nothing and names the count.
  for (int n : {1, 7, 100}) {
    const std::string table = merged_table(n, 3, rng);
    // The message can name a count because a line of 2 + 3 * n fields leads back to n: 5 fields
    // give 1 sample and 23 give 7. A line of 9 fields fits no count, and the case for it in kFixed
    // expects no such guess.
    const std::string hint = " (" + std::to_string(n) + (n == 1 ? " sample?)" : " samples?)");
    for (int wrong : {n - 1, n + 1}) {
      // For n = 1 and wrong = 0 this reads "a row of 0 samples has 2 fields, but this line holds 5
      // (1 sample?)". The very first row fails, so the expected output is empty.
      const std::string message = "table:1: a row of " + std::to_string(wrong) + (wrong == 1 ? " sample" : " samples") +
                                  " has " + std::to_string(2 + 3 * wrong) + " fields, but this line holds " +
                                  std::to_string(2 + 3 * n) + hint;
      all.push_back({std::to_string(wrong) + " given for " + std::to_string(n) + " samples", {std::to_string(wrong), "@table", "@panel"}, table, kPanel, "", 1, {message}});
    }
  }
  return all;
}

TEST(Panelstamp, Cases) {
  for (const Case& c : cases()) {
    const std::string dir = cli::tempdir();
    // Both files are written for every case, also where the arguments name neither, so only the
    // arguments decide what the program is given.
    cli::write_file(dir, "table", c.table);
    cli::write_file(dir, "panel", c.panel);
    std::vector<std::string> args;
    // "@table" becomes the directory, a slash and "table". The file names written above must
    // therefore match the names used in the cases.
    for (const std::string& a : c.args) args.push_back(a.starts_with("@") ? dir + "/" + a.substr(1) : a);
    cli::expect(cli::run(kProg, args), c.out, c.status, c.err, "panelstamp", c.name);
  }
}

TEST(Panelstamp, PanelFromAStreamIsIndexed) {
  const std::string dir = cli::tempdir();
  const std::string table = cli::write_file(dir, "t", kTable);
  // The extra record in front makes the order 2, 1, 2, 1, with each chromosome still in order. It
  // repeats the frequency that site already had, so the answers stay those of kOut.
  const std::string panel = cli::write_file(dir, "p", "2 880 0.0208\n" + kPanel);
  // With sh -c, the first argument after the script becomes $0. The program is thus "$0", the
  // table "$1" and the panel "$2", and paths need no quoting inside the script text.
  const cli::Result r = cli::run("/bin/sh", {"-c", "cat \"$2\" | \"$0\" 2 \"$1\" /dev/stdin", kProg, table, panel});
  cli::expect(r, kOut, 0, {}, "panelstamp", "a panel through a pipe");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until someone opens it for reading. The cat must run in the
  // background, or the shell would never get to the program that reads.
  const cli::Result f =
      cli::run("/bin/sh", {"-c", "cat \"$2\" > \"$3\" & \"$0\" 2 \"$1\" \"$3\"", kProg, table, panel, fifo});
  cli::expect(f, kOut, 0, {}, "panelstamp", "a panel through a FIFO");
  // Only a stream out of order has the line that says so.
  const std::string unordered = cli::write_file(dir, "u", "1 880 0.5\n" + kPanel);
  // The added record 1 880 comes before 1 752, so the second record is the first out of order. It
  // also gives the row at 880 a frequency, 0.500 where kOut has 0.000.
  const cli::Result u = cli::run("/bin/sh", {"-c", "cat \"$2\" | \"$0\" 2 \"$1\" /dev/stdin", kProg, table, unordered});
  cli::expect(u, "1 752 0 1 0 0 45.0000 -1.0000 0.144\n1 880 1 1 0 1 30.5000 12.2500 0.500\n", 0,
              {"/dev/stdin:2: the panel is not in order (position 752 after 880 on chromosome 1)"}, "panelstamp",
              "an unordered panel through a pipe");
}

// A table through a pipe reads as the same table from a file: the same
// rows, and the same stop at a bad row with the rows before it written, over
// rows that cross the pipe's and the reader's blocks.
TEST(Panelstamp, TableFromAPipeReadsAsAFile) {
  const std::string dir = cli::tempdir();
  const std::string panel = cli::write_file(dir, "p", kPanel);
  std::string many;
  // Rows take 29 to 31 bytes, about 1.85 MB together, far more than the 64 KB a Linux pipe holds
  // by default. Since the lengths differ, block ends fall at varying places within a row.
  for (int k = 0; k < 60000; ++k) many += "1 " + std::to_string(700 + k) + " 0 1 1 1 45.000000 -1. \n";
  // Hides the outer Case within this test. It has no expected output, because the run on the plain
  // file serves as the expectation for the run on the pipe.
  struct Case {
    const char* name;
    std::string n, table;
  } const cases[] = {
      {"the example", "2", kTable},
      {"many rows", "2", many},
      {"a bad row after many", "2", many + "1 9 0 1 x 0 1. 2. \n" + kTable},
      {"a row cut short", "2", kTable + "1 9 0 1"},
      {"another count than the table's", "3", kTable},
      {"a real where an allele code belongs", "2", kTable + "1 9 0 1.5 0 0 1. 2. \n"},
      {"fields behind a row", "2", kTable + "1 9 0 1 0 0 1. 2. 7\n"},
      {"white space only", "2", " \n\n"},
  };
  for (const Case& c : cases) {
    const std::string table = cli::write_file(dir, "t", c.table);
    const cli::Result file = cli::run(kProg, {c.n, table, panel});
    const cli::Result pipe =
        cli::run("/bin/sh", {"-c", "cat \"$3\" | \"$0\" \"$1\" /dev/stdin \"$2\"", kProg, c.n, panel, table});
    EXPECT_EQ(pipe.out, file.out) << c.name;
    EXPECT_EQ(pipe.status, file.status) << c.name;
    std::string err = file.err;
    // Messages begin with the name of the table, which differs between the two runs. Each
    // occurrence of the file's path is replaced before comparing, and the loop ends because
    // "/dev/stdin" does not contain that path.
    for (std::size_t at; (at = err.find(table)) != std::string::npos;) err.replace(at, table.size(), "/dev/stdin");
    EXPECT_EQ(pipe.err, err) << c.name;
  }
}

// A panel rewritten in place after panelstamp has checked it, while the
// table's first row is still on its way through a FIFO, is reported and no
// row is written. The writer waits until panelstamp's descriptor of the
// panel stands at the panel's end, so that the check has read it whole.
TEST(Panelstamp, APanelRewrittenAfterItsCheckIsReported) {
  const std::string dir = cli::tempdir();
  const std::string panel = cli::write_file(dir, "p", "1 5 0.25\n1 6 0.5\n");
  const std::string fifo = dir + "/t";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening descriptor 3 waits until the program opens the table. The lone "1" starts a row
  // without finishing it, so the program cannot go on to answer, and descriptor 3 must stay open
  // or the table would end there. The loop also stops if the program exits, so an early failure
  // does not hang the test. The rewrite grows the panel from 17 to 25 bytes, so it is noticed even
  // if the file's time does not move. Only then does " 5" complete the row, and wait hands on the
  // program's status.
  const std::string script = R"sh(
    "$0" 0 "$1" "$2" & pid=$!
    exec 3> "$1"
    printf 1 >&3
    size=$(stat -c %s "$2")
    pos=
    while [ "$pos" != "$size" ] && kill -0 $pid 2> /dev/null; do
      for fd in /proc/$pid/fd/*; do
        [ "$(readlink "$fd")" = "$2" ] && pos=$(sed -n 's/^pos:[[:space:]]*//p' /proc/$pid/fdinfo/${fd##*/})
      done
    done
    printf '1 5 0.95
1 6 0.9
9 9 0.1
' > "$2"
    printf ' 5
1 6
' >&3
    exec 3>&-
    wait $pid
  )sh";
  const cli::Result r = cli::run("/bin/sh", {"-c", script, kProg, fifo, panel}, "", 20);
  cli::expect(r, "", 1, {panel + ": changed since it was checked: its size or modification time differs"},
              "panelstamp", "a panel rewritten after its check");
}

// The index under a memory limit: a diagnostic that says memory, status 1,
// no row; with room enough the same run succeeds.
TEST(Panelstamp, IndexUnderAMemoryLimit) {
#ifdef UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
  const std::string dir = cli::tempdir();
  std::string panel;
  char buf[64];
  // Positions fall from 2000000 to 1 on one chromosome, so the second record is already out of
  // order and the panel has to be indexed.
  for (int p = 2000000; p > 0; --p) {
    // The frequency is the last three digits of the position, so the answers can be read off the
    // rows: 752 gives 0.752 and 880 gives 0.880.
    std::snprintf(buf, sizeof buf, "1 %d 0.%03d\n", p, p % 1000);
    panel += buf;
  }
  const std::vector<std::string> args = {"0", cli::write_file(dir, "t", "1 752\n1 880\n"),
                                         cli::write_file(dir, "p", panel)};
  cli::Limits tight;
  // 24 << 20 bytes for 2000000 records is less than 13 bytes a record, with the program itself
  // included. The 256 << 20 below leaves about 134. A change in the size of an index entry may
  // call for other limits.
  tight.address_space = 24ull << 20;
  // Two messages are expected: the notice about the order, then the failure that names the panel
  // file.
  cli::expect(cli::run(kProg, args, "", tight), "", 1, {"the panel is not in order", "p: out of memory"}, "panelstamp",
              "index under a 24 MB limit");
  cli::Limits room;
  room.address_space = 256ull << 20;
  cli::expect(cli::run(kProg, args, "", room), "1 752 0.752\n1 880 0.880\n", 0, {"the panel is not in order"},
              "panelstamp", "index under a 256 MB limit");
}

TEST(Panelstamp, FullDiskIsAnError) {
  const std::string dir = cli::tempdir();
  // On Linux, writes to /dev/full fail with ENOSPC. The two rows are short, so a program that
  // buffers its output may meet the error only at its last flush, and must still turn it into
  // status 1.
  const cli::Result r = cli::run(kProg, {"2", cli::write_file(dir, "t", kTable), cli::write_file(dir, "p", kPanel)},
                                 "", 20, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos) << r.err;
}

// Wide tables in every quality spelling against the independent reading,
// the widest long enough that rows cross the reader's refills.
TEST(Panelstamp, WideTablesMatchAnIndependentReading) {
  std::mt19937 rng(1500);
  // The first pair is spelled out because it gives the list its element type. A row of 1500
  // samples has 4500 fields behind its site and so at least 9000 bytes, which makes the last table
  // more than 540 KB.
  for (auto [n, rows] : {std::pair{1, 50}, {37, 20}, {500, 10}, {1500, 60}}) {
    auto [table, out] = wide_table(n, rows, rng);
    const std::string dir = cli::tempdir();
    const cli::Result r =
        cli::run(kProg, {std::to_string(n), cli::write_file(dir, "t", table), cli::write_file(dir, "p", kPanel)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, out) << n << " samples";
  }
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
  // The blank before %n skips white space up to the next record, and %n stores how far the scan
  // came without adding to the count returned, hence 3. At the end of the text sscanf returns EOF
  // and the loop stops.
  while (std::sscanf(s, "%d %d %lf %n", &r.c, &r.p, &r.f, &used) == 3) {
    recs.push_back(r);
    s += used;
  }
  std::string out;
  // Large enough for any finite double in "%.4f ": at most 309 digits before the point, with a
  // sign, the point, four decimals, a blank and the terminator.
  char buf[512];
  s = table.c_str();
  for (;;) {
    int c, p;
    if (std::sscanf(s, "%d %d %n", &c, &p, &used) != 2) break;
    s += used;
    std::snprintf(buf, sizeof buf, "%d %d ", c, p);
    out += buf;
    // The field reads below are not checked, so the table must consist of whole rows of exactly n
    // samples. Malformed tables belong in kFixed, not here.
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
    // Records are kept in file order and the search stops at the first match, which is what makes
    // the first of several records for a site count. Without a match f stays 0.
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
  // The text need not keep the value of v: "%.0f." turns 0.0625 into "0.", for instance. That does
  // no harm, as model reads the finished text and never sees v.
  switch (rng() % 10) {
    case 0: std::snprintf(buf, sizeof buf, "%.6f", v); break;
    case 1: std::snprintf(buf, sizeof buf, "%g", v); break;
    case 2: std::snprintf(buf, sizeof buf, "%.4e", v); break;
    // 17 significant digits are enough to give back the same double, so this form carries v
    // exactly, often as a long run of digits.
    case 3: std::snprintf(buf, sizeof buf, "%.17g", v); break;
    case 4: std::snprintf(buf, sizeof buf, "%.5f", v + 0.00005); break;  // a tie at the fifth decimal
    case 5: std::snprintf(buf, sizeof buf, "%.8f", v / 7); break;
    case 6: std::snprintf(buf, sizeof buf, "%.0f.", v); break;
    // A v of zero becomes "-0.00000", which reads as negative zero, and printf keeps its sign. The
    // output is then expected to show "-0.0000" or "-0.000".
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
    // Zero records are possible, so empty panels are covered too. Up to 39 records over 150
    // possible sites make repeated sites common, in no particular order.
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
      // The test for an empty list must come first, since the last branch takes a remainder by its
      // size. About a third of the rows ask for a site at random, which the panel may lack, and
      // the rest for one it holds.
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
    // The whole of both inputs is printed on a mismatch, so that a failing round can be run by
    // hand. They are kept small for this, at most 24 rows of 3 samples.
    ASSERT_EQ(r.out, model(n, table, panel)) << "table:\n" << table << "panel:\n" << panel;
  }
}

}  // namespace
