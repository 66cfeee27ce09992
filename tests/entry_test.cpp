// What the programs settle before their first record: the numbers and
// files of their command lines, and an input that is compressed instead of
// text.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli.hpp"

namespace {

// Runs four command-line programs as child processes, at paths that the build supplies as macros,
// and compares their standard output, standard error and exit status with literal expectations.
// The tests are tables of cases: input files are written to a temporary directory first, then a
// loop starts one process per case and labels a failed check with the case's name. The first table
// covers numeric arguments and surplus files, the other two compressed data on standard input and
// in named files. The exact comparison of standard error means that an extra warning fails a case
// just as a missing one does.
const std::string kLociweave = LOCIWEAVE;
const std::string kDupsieve = DUPSIEVE;
const std::string kPanelstamp = PANELSTAMP;
const std::string kRefgate = REFGATE;

const std::string kCalls = "chr1\t752\t0/1:5,3:8:99:120,0,150\nchr1\t761\t0/1:5,3:8:45:120,0,150\n";
// The last fields, 1 and 3, lie on either side of a threshold of 2, so the output shows which
// number was used: 0 keeps both sites, 2 keeps just 761. A threshold of 3 still keeps 761, as a
// value equal to the threshold passes.
const std::string kSites = "chr1\t752\t0/0:1\nchr1\t761\t0/0:3\n";

// Each run's standard error is exact here: one warning or none.
struct Invocation {
  const char* name;
  std::string program;
  std::vector<std::string> args;  // "@g" names the genotype file, "@t" the table, "@p" the panel
  std::string in;
  std::string out;
  // A negative value is no exit status but a mark that output and status are not compared for this
  // run.
  int status;
  std::string err;
};

TEST(Entry, NumericArgumentsAndSurplusFiles) {
  const std::string dir = cli::tempdir();
  // The qualities have no decimals here, so the six decimals in the expected rows show that the
  // program formats the numbers itself instead of copying text.
  cli::write_file(dir, "g", "1 752 0 1 99\n1 761 1 1 45\n");
  cli::write_file(dir, "t", "1 752 0 1 99.000000 \n");
  cli::write_file(dir, "p", "1 752 0.5\n");
  const std::string g1 = "1 752 0 1 99.000000 \n1 761 1 1 45.000000 \n";
  // With two samples the allele pairs of both come first and their qualities follow, so 0 1 and 99
  // given twice become 0 1 0 1 99 99. The blank before the line end is part of the format.
  const std::string g2 = "1 752 0 1 0 1 99.000000 99.000000 \n1 761 1 1 1 1 45.000000 45.000000 \n";
  // Text behind a number costs a warning and status 0, with the leading digits used. A value
  // outside 32 bits is refused with status 2 even if text follows: 4294967296 is 2 to the 32nd and
  // would wrap to a threshold of 0, which would let both sites through. Surplus files are a
  // warning too, but too few files end the run with status 2.
  const std::vector<Invocation> runs = {
      {"a threshold of letters", kRefgate, {"abc"}, kSites, "1 752\n1 761\n", 0,
       "refgate: threshold 'abc' is no number: read as 0\n"},
      {"a threshold with a letter O for a zero", kRefgate, {"2O"}, kSites, "1 761\n", 0,
       "refgate: threshold '2O' is no number: read as 2\n"},
      {"a threshold with decimals", kRefgate, {"2.9"}, kSites, "1 761\n", 0,
       "refgate: threshold '2.9' is no number: read as 2\n"},
      {"an empty threshold", kRefgate, {""}, kSites, "1 752\n1 761\n", 0,
       "refgate: threshold '' is no number: read as 0\n"},
      {"a threshold with blanks and a sign before it", kRefgate, {" +3"}, kSites, "1 761\n", 0, ""},
      {"a threshold beyond 32 bits, with text behind", kRefgate, {"4294967296x"}, kSites, "", 2,
       "refgate: threshold '4294967296x' is outside the 32-bit range\n"},
      {"nsamp with text behind", kLociweave, {"2x", "@g", "@g"}, "", g2, 0,
       "lociweave: nsamp '2x' is no number: read as 2\n"},
      {"one file more than nsamp", kLociweave, {"1", "@g", "@g"}, "", g1, 0,
       "lociweave: nsamp is 1 but 2 files are named: the last one is ignored\n"},
      {"21 of 22 files", kLociweave,
       {"21", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g", "@g",
        "@g", "@g", "@g", "@g", "@g"},
       "", "", -1, "lociweave: nsamp is 21 but 22 files are named: the last one is ignored\n"},
      {"three files more", kLociweave, {"1", "@g", "@g", "@g", "@g"}, "", g1, 0,
       "lociweave: nsamp is 1 but 4 files are named: the last 3 are ignored\n"},
      {"nsamp 0 with a file", kLociweave, {"0", "@g"}, "", "", 0,
       "lociweave: nsamp is 0 but 1 file is named: it is ignored\n"},
      {"a negative nsamp with files", kLociweave, {"-2", "@g", "@g"}, "", "", 0,
       "lociweave: nsamp is -2 but 2 files are named: all 2 are ignored\n"},
      {"nsamp as many as the files", kLociweave, {"2", "@g", "@g"}, "", g2, 0, ""},
      {"fewer files than nsamp", kLociweave, {"3", "@g", "@g"}, "", "", 2,
       "lociweave: nsamp is 3 but 2 files are named\n"},
      {"n with text behind", kPanelstamp, {"1z", "@t", "@p"}, "", "1 752 0 1 99.0000 0.500\n", 0,
       "panelstamp: n '1z' is no number: read as 1\n"},
      {"n beyond 32 bits", kPanelstamp, {"-2147483649", "@t", "@p"}, "", "", 2,
       "panelstamp: n '-2147483649' is outside the 32-bit range\n"},
  };
  for (const Invocation& r : runs) {
    std::vector<std::string> args;
    // An argument such as @g becomes the path of g in the temporary directory; the rest, the empty
    // string included, go to the program unchanged.
    for (const std::string& a : r.args) args.push_back(a.starts_with("@") ? dir + "/" + a.substr(1) : a);
    const cli::Result got = cli::run(r.program, args, r.in);
    // This check stands before the skip below, so a run with a negative status still has its
    // warning compared.
    EXPECT_EQ(got.err, r.err) << r.name;
    if (r.status < 0) continue;  // the output is not what this run is about
    EXPECT_EQ(got.out, r.out) << r.name;
    EXPECT_EQ(got.status, r.status) << r.name;
  }
}

// A compressed input is refused by name before any record, and nothing is
// written; text that only starts like a compressed stream is read as text.
TEST(Entry, CompressedInputIsNamed) {
  const std::string dir = cli::tempdir();
  const std::string calls = cli::write_file(dir, "calls", kCalls);
  const std::string sites = cli::write_file(dir, "sites", kSites);
  const std::string gzip = "the input is gzip-compressed: decompress it first, or read the VCF with callsplit\n";
  // The printf cases send just the opening bytes of a stream, so the format has to be recognised
  // without a valid body. An octal escape takes at most three digits, so in the xz case the 7
  // after \375 is a character of its own.
  struct Way {
    const char* name;
    std::string command;  // through sh, with $1 the program and $2 its input
    std::string err;      // behind "PROGRAM: stdin: "
  } const ways[] = {
      {"gzip", "gzip -c < \"$2\" | \"$1\" $3", gzip},
      {"gzip, fastest", "gzip -1 -c < \"$2\" | \"$1\" $3", gzip},
      {"gzip header alone", "printf '\\037\\213' | \"$1\" $3", gzip},
      {"bzip2 header", "printf 'BZh91AY&SY' | \"$1\" $3", "the input is bzip2-compressed: decompress it first\n"},
      {"xz header", "printf '\\3757zXZ\\0\\0' | \"$1\" $3", "the input is xz-compressed: decompress it first\n"},
      {"zstd header", "printf '\\050\\265\\057\\375\\044' | \"$1\" $3",
       "the input is zstd-compressed: decompress it first\n"},
  };
  for (const Way& w : ways) {
    // The third element is the program's argument. The commands leave $3 unquoted on purpose: the
    // empty string then vanishes in word splitting and the program starts with no argument, while
    // 0 arrives as the threshold.
    for (const auto& [program, input, arg] : {std::tuple{kDupsieve, calls, ""}, std::tuple{kRefgate, sites, "0"}}) {
      // The shell takes the first word after the command text as $0, so "sh" fills that place and
      // the program becomes $1. A pipeline's status is that of its last command, so the status
      // checked below is the program's and not that of gzip or printf.
      const cli::Result r = cli::run("/bin/sh", {"-c", w.command, "sh", program, input, arg});
      // The messages begin with the bare program name, so the directory is cut from the path.
      const std::string name = program.substr(program.rfind('/') + 1);
      EXPECT_EQ(r.out, "") << w.name << ", " << name;
      EXPECT_EQ(r.status, 1) << w.name << ", " << name;
      EXPECT_EQ(r.err, name + ": stdin: " + w.err) << w.name << ", " << name;
    }
  }
  // Text that begins with the letters of bzip2's header is a line like any other.
  const cli::Result r = cli::run(kRefgate, {"0"}, "BZh9 is no site\n" + kSites);
  // The bad first line is reported with its number and makes the status 1, yet both sites after it
  // are still written. A compressed stream, in contrast, stops the run before any output.
  cli::expect(r, "1 752\n1 761\n", 1, {"stdin:1: chromosome is not 'chr' and a number: 'BZh9 is no site'"}, "refgate",
              "bzip2's letters");
}

// A compressed genotype file, table or panel is named as such, before any row.
TEST(Entry, CompressedFilesAreNamed) {
  const std::string dir = cli::tempdir();
  const std::string g = cli::write_file(dir, "g", "1 752 0 1 99\n1 761 1 1 45\n");
  const std::string t = cli::write_file(dir, "t", "1 752 0 1 99.000000 \n");
  const std::string p = cli::write_file(dir, "p", "1 752 0.5\n");
  // The -k option keeps the plain file beside the new .gz, and the cases need both. A failed gzip
  // ends the test here, since the cases would then name files that do not exist.
  for (const std::string& f : {g, t, p}) ASSERT_EQ(cli::run("/bin/sh", {"-c", "gzip -k \"$1\"", "sh", f}).status, 0);
  const std::string gz = ": the file is gzip-compressed: decompress it first\n";
  struct Case {
    const char* name;
    std::string program;
    // In the pipe cases the program or the first file directly follows the command text, so the
    // program is $0 and the files count from $1.
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {"a genotype file", kLociweave, {"1", g + ".gz"}, "lociweave: " + g + ".gz" + gz},
      {"the second of two genotype files", kLociweave, {"2", g, g + ".gz"}, "lociweave: " + g + ".gz" + gz},
      {"a genotype file through a pipe", "/bin/sh",
       {"-c", "gzip -c \"$1\" | \"$0\" 1 /dev/stdin", kLociweave, g}, "lociweave: /dev/stdin" + gz},
      {"a table", kPanelstamp, {"1", t + ".gz", p}, "panelstamp: " + t + ".gz" + gz},
      {"a panel", kPanelstamp, {"1", t, p + ".gz"}, "panelstamp: " + p + ".gz" + gz},
      {"a panel through a pipe", "/bin/sh",
       {"-c", "gzip -c \"$2\" | \"$0\" 1 \"$1\" /dev/stdin", kPanelstamp, t, p}, "panelstamp: /dev/stdin" + gz},
  };
  // The pipe cases read /dev/stdin, a name without .gz, so the format has to be found from the
  // bytes; a pipe cannot be rewound after that look either.
  for (const Case& c : cases) {
    const cli::Result r = cli::run(c.program, c.args);
    // Where the second genotype file is the compressed one, the first holds good rows, so empty
    // output shows that both files are examined before a row is written.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
