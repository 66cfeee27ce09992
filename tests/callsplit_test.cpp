// callsplit from the command line: FORMAT orders, every reason to leave a
// record out, reference sites, bad input, region queries, the limit on
// open files, write errors, random records against a plain reading of the
// rules, and the chain into dupsieve and refgate against the bcftools route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <unistd.h>

#include "cli.hpp"
#include "textio/diag.hpp"

namespace {

namespace fs = std::filesystem;

// The path of the built program reaches the tests through a macro, so each test runs callsplit as
// a child process and judges it by exit status, standard output, standard error and the files it
// leaves.
const std::string kProg = CALLSPLIT;

const std::string kMeta =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=22>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
    "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n";

// An empty list gives a #CHROM line that ends at FORMAT. Sample names go in unchecked, which is
// how the tests get empty, duplicated and unusable names into a header.
std::string header(const std::vector<std::string>& samples) {
  std::string h = kMeta + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const auto& s : samples) h += "\t" + s;
  return h + "\n";
}

// A record with the sample columns given.
std::string rec(const std::string& chrom, int pos, const std::string& alt, const std::string& format,
                const std::vector<std::string>& cols) {
  // REF is A, ID and INFO are '.', QUAL is 50 and FILTER is PASS in each record. The number of
  // columns is not compared with any header, so a test can make a record that is too short or too
  // long.
  std::string r = chrom + "\t" + std::to_string(pos) + "\t.\tA\t" + alt + "\t50\tPASS\t.\t" + format;
  for (const auto& c : cols) r += "\t" + c;
  return r + "\n";
}
// This FORMAT order is also the order of the fields in a call line, so a column written in it,
// such as kCall, appears unchanged in the expected output.
const std::string kF = "GT:AD:DP:GQ:PL";
// The two samples are those of kAB. A tab inside `b` adds a third sample column, which the cases
// about too many columns use.
std::string rec2(int pos, const std::string& a, const std::string& b, const std::string& alt = "C",
                 const std::string& chrom = "22") {
  return rec(chrom, pos, alt, kF, {a, b});
}

// Every file in `dir`, by name.
std::map<std::string, std::string> listing(const std::string& dir) {
  // A directory that does not exist gives the same empty map as an empty one. A case that expects
  // no output files therefore passes whether or not the run made the directory.
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  // A directory is iterated in no particular order; the map sorts the files by name, so that two
  // listings can be compared as text.
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = cli::read_file(e.path());
  return files;
}

// Joining all files into one string makes a single comparison cover both the names and the
// contents, and a failure prints the whole of both sides. An empty file still shows as its "---
// name" line, so it differs from an absent one.
std::string show(const std::map<std::string, std::string>& files) {
  std::string s;
  for (const auto& [name, text] : files) s += "--- " + name + "\n" + text;
  return s;
}

// One run of callsplit and what it must leave behind. The VCF is held as text, so a case can also
// describe an empty file, a header alone or a file that breaks off inside a line.
struct Case {
  const char* name;
  // A first argument of "--" is special to check(): the path of the VCF is then not added, which
  // makes a command line without an input file.
  std::vector<std::string> args;  // before the VCF's path
  std::string vcf;
  // The comparison is exact in both directions: a file missing here fails the case, and so does
  // one listed here that the run did not write. A sample without any line is listed with an empty
  // text.
  std::map<std::string, std::string> files;  // every file of the output directory
  int status;
  // Pieces of text looked for in the diagnostics. A piece that starts with "in.vcf" gets the
  // temporary directory put before it in check(), because the program names the file as it was
  // given.
  std::vector<std::string> err;
};

const std::vector<std::string> kAB = {"A", "B"};
const std::string kCall = "0/1:5,3:8:99:120,0,150";
// The same text as kCall with the line end added: kCall goes into a record's column, kLine into an
// expected file after the chromosome and position. kRef has no line end, so its users add one.
const std::string kLine = "0/1:5,3:8:99:120,0,150\n";
const std::string kRef = "0/0:7,0:7:21:0,21,250";

// The counts can be checked by hand. In "every reason", 18 records of 2 samples are 36 calls: 1 is
// written and 35 are left out, as 5+1+2+2+2+2+3+1+4+3+10. The 10 are five records times two
// samples. A call counts under one reason, so the reasons add up to the total. Reference sites
// follow a rule of their own: a multi-allelic record gives no call line, yet a 0/0 sample there
// still gets its site line, with the DP as written and the genotype as plain 0/0.
const std::vector<Case> kCases = {
    {"two samples, both naming styles",
     {},
     header(kAB) + rec2(100, kCall, "1/1:0,9:9:27:300,27,0") + rec2(200, "0/0:7,0:7:21:0,21,250", kCall, "G", "chr22") +
         rec2(300, kCall, kCall, "T", "chr007"),
     {{"A.calls", "chr22\t100\t" + kLine + "chr22\t200\t0/0:7,0:7:21:0,21,250\nchr7\t300\t" + kLine},
      {"B.calls", "chr22\t100\t1/1:0,9:9:27:300,27,0\nchr22\t200\t" + kLine + "chr7\t300\t" + kLine}},
     0,
     {"in.vcf: 3 records, 2 samples: 6 calls written, 0 left out"}},
    {"FORMAT keys in any order, changing between records",
     {},
     header(kAB) + rec("1", 1, "C", "PL:GQ:DP:AD:GT", {"120,0,150:99:8:5,3:0/1", "1,2,3:7:4:2,2:1/1"}) +
         rec("1", 2, "C", "GT:XX:AD:DP:GQ:PL:PGT", {"0/1:x:5,3:8:99:120,0,150:0|1", "0/0:y:1,0:1:3:0,3,30"}) +
         rec("1", 3, "C", "GT:GQ:AD:PL:DP", {"0/1:99:5,3:120,0,150:8", "0/1"}) +
         rec("1", 4, "C", kF + ":PGT:PID", {kCall + ":0|1:4_A_C", kCall}) +
         rec("1", 5, "C", "DP:GT:AD:GQ:PL", {"8:0/1:5,3:99:120,0,150", "9:1/1:0,9:27:300,27,0"}) +
         rec("1", 6, "C", "GT:AD:DP:GQ:PGT:PID:PL:PS", {"0/1:5,3:8:99:0|1:6_A_C:120,0,150:6", "0/0:1,0:1:3:.:.:0,3,30"}) +
         rec("1", 7, "C", "GT:AD:DP:GQ:PGT:PID:PL", {"0/1:5,3:8:99:0|1:7_A_C", "0/1:5,3:8:99:::120,0,150"}),
     {{"A.calls", "chr1\t1\t" + kLine + "chr1\t2\t" + kLine + "chr1\t3\t" + kLine + "chr1\t4\t" + kLine + "chr1\t5\t" +
                      kLine + "chr1\t6\t" + kLine},
      {"B.calls", "chr1\t1\t1/1:2,2:4:7:1,2,3\nchr1\t2\t0/0:1,0:1:3:0,3,30\nchr1\t4\t" + kLine +
                      "chr1\t5\t1/1:0,9:9:27:300,27,0\nchr1\t6\t0/0:1,0:1:3:0,3,30\nchr1\t7\t" + kLine}},
     0,
     {"left out: 1 missing AD, 1 missing PL\n", "most left out: A, 1 of 7 records"}},
    {"every reason to leave a call out",
     {},
     header(kAB) + rec2(1, "./.", "./1") + rec2(2, ".", ".|.") + rec2(3, "0|1:5,3:8:99:120,0,150", "1/.") +
         rec2(4, "1:5,3:8:99:120,0,150", "0/1/1:5,3:8:99:1,2,3") + rec2(5, kCall, kCall, "C,G") +
         rec2(6, kCall, kCall, ".") + rec2(7, kCall, kCall, "C", "chrX") + rec2(8, kCall, kCall, "C", "MT") +
         rec2(9, kCall, kCall, "C", "chr") + rec2(10, kCall, kCall, "C", "chr-1") +
         rec2(11, kCall, kCall, "C", "2147483648") + rec2(12, "0/1:5,3:8:99", "0/1:5,3:.:99:1,2,3") +
         rec2(13, "0/1:5,3:8:x:1,2,3", "0/1:5,3,1:8:99:1,2,3") + rec2(14, "0/1:5,3:8:99:1,2", "a/1:5,3:8:99:1,2,3") +
         rec2(15, "0/1:5:8:99:1,2,3", "0/1:5,3:8:99:1,2,3,4") + rec("22", 16, "C", "GT:AD:DP:PL", {"0/1:5,3:8:1,2,3", "0/1"}) +
         rec2(17, "/:5,3:8:99:1,2,3", "0/1:5,3:8:1e999:1,2,3") +
         rec2(18, "0/1:5,3:8:" + std::string(400, '9') + ":1,2,3", kCall),
     {{"A.calls", ""}, {"B.calls", "chr22\t18\t" + kLine}},
     0,
     {"18 records, 2 samples: 1 calls written, 35 left out",
      "left out: 5 uncalled, 1 phased, 2 not diploid (1 of them haploid: --haploid reads a haploid call a as a/a), "
      "2 multi-allelic (1 site), 2 no ALT (1 site), 2 missing GT, 3 missing AD, 1 missing DP, 4 missing GQ, 3 missing PL, "
      "10 chromosome not a number (5 sites)\n",
      "chromosomes without a number (chrX, MT, chr, chr-1, ...): --chrom-numbers FILE gives them one, a line NAME NUMBER "
      "each; commonly X 23, Y 24, XY 25, MT 26\n",
      "most left out: A, 18 of 18 records"}},
    {"the numbers the call lines take",
     {},
     header({"A"}) + rec("22", 1, "C", kF, {"0/1:5,3:8:62.5:120,0,150"}) + rec("22", 2, "C", kF, {"0/1:5,3:8:1e2:1,2,3"}) +
         rec("22", 3, "C", kF, {"0/1:5,3:8:.5:1,2,3"}) + rec("22", 4, "C", kF, {"0/1:5,3:8:5.:1,2,3"}) +
         rec("22", 5, "C", kF, {"10/2:+5,-3:0008:-7:0,2147483647,-2147483648"}) + rec("22", 100, "C", kF, {kCall}) +
         rec("22", 7, "C", kF, {"0/1:5,3:8:99.25E-1:123456789,0,1"}) +
         rec("22", 8, "C", kF, {"0/1:" + std::string(30, '9') + ",-2147483649:99999999999:7:0,1," + std::string(400, '1')}),
     {{"A.calls", "chr22\t1\t0/1:5,3:8:62.5:120,0,150\nchr22\t2\t0/1:5,3:8:1e2:1,2,3\nchr22\t3\t0/1:5,3:8:.5:1,2,3\n"
                  "chr22\t4\t0/1:5,3:8:5.:1,2,3\nchr22\t5\t10/2:+5,-3:0008:-7:0,2147483647,-2147483648\n"
                  "chr22\t100\t" + kLine + "chr22\t7\t0/1:5,3:8:99.25E-1:123456789,0,1\n"
                  "chr22\t8\t0/1:" + std::string(30, '9') + ",-2147483649:99999999999:7:0,1," + std::string(400, '1') + "\n"}},
     0,
     {"8 records, 1 sample: 8 calls written, 0 left out"}},
    {"usual columns past the quick reading: long numbers, odd bytes, a subfield behind PL",
     {"--refsites"},
     header(kAB) +
         rec2(1, "0/1:123456789,123456789:123456789:123456789:123456789,123456789,123456789", kRef) +
         rec2(2, "0/1:1234567890,3:8:99:1,2,3", kRef) + rec2(3, "0/1:5,3:2147483648:99:1,2,3", kRef) +
         rec2(4, "0/1:5,3:8:99.5:1,2,3", kRef) + rec2(5, "0/1:5,3:8:99:1,2,3:", kRef) +
         rec2(6, "0/1:5,,3:8:99:1,2,3", kRef) + rec2(7, "0/1:5,3:8:99:1,2,3x", kRef) +
         rec2(8, "0/1:5,3:8:99:1.5,2,3", kRef) + rec2(9, kRef, "0/0:1234567890,0:1234567890:99:0,99,999999999") +
         rec2(10, "0/1:5,3:8: 99:1,2,3", "0/0:7,0:2147483648:21:0,21,250"),
     {{"A.calls", "chr22\t1\t0/1:123456789,123456789:123456789:123456789:123456789,123456789,123456789\n"
                  "chr22\t2\t0/1:1234567890,3:8:99:1,2,3\nchr22\t3\t0/1:5,3:2147483648:99:1,2,3\n"
                  "chr22\t4\t0/1:5,3:8:99.5:1,2,3\nchr22\t5\t0/1:5,3:8:99:1,2,3\nchr22\t9\t" + kRef + "\n"},
      {"A.refsites", "chr22\t9\t0/0:7\n"},
      {"B.calls", "chr22\t1\t" + kRef + "\nchr22\t2\t" + kRef + "\nchr22\t3\t" + kRef + "\nchr22\t4\t" + kRef +
                      "\nchr22\t5\t" + kRef + "\nchr22\t6\t" + kRef + "\nchr22\t7\t" + kRef + "\nchr22\t8\t" + kRef +
                      "\nchr22\t9\t0/0:1234567890,0:1234567890:99:0,99,999999999\n"
                      "chr22\t10\t0/0:7,0:2147483648:21:0,21,250\n"},
      {"B.refsites", "chr22\t1\t0/0:7\nchr22\t2\t0/0:7\nchr22\t3\t0/0:7\nchr22\t4\t0/0:7\nchr22\t5\t0/0:7\n"
                     "chr22\t6\t0/0:7\nchr22\t7\t0/0:7\nchr22\t8\t0/0:7\nchr22\t9\t0/0:1234567890\n"}},
     0,
     {"10 records, 2 samples: 16 calls written, 10 reference sites, 4 left out",
      "left out: 1 missing AD, 1 missing GQ, 2 missing PL\n"}},
    {"reference sites",
     {"--refsites"},
     header(kAB) + rec2(1, "0/0:7,0:7:21:0,21,250", "0|0:7,0:7:21:0,21,250") +
         rec2(2, "0/0:7,0,0:12:21:0,21,250,1,2,3", "0/0:.:5", "C,G") + rec2(3, "0/0:.:3", "0/0", ".") +
         rec2(4, "0/0:7,0:7:21:0,21,250", "0/0:7,0:7:21:0,21,250", "C", "chrX") + rec2(5, "0:1:2", "0/0:1:x") +
         rec("22", 6, "C", "DP:GT", {"9:0/0", "9:0/1"}) + rec2(7, "00/0:1:+4", "0/0:1,0:2:3:4,5,6"),
     {{"A.calls", "chr22\t1\t0/0:7,0:7:21:0,21,250\n"},
      {"A.refsites", "chr22\t1\t0/0:7\nchr22\t2\t0/0:12\nchr22\t3\t0/0:3\nchr22\t6\t0/0:9\nchr22\t7\t0/0:+4\n"},
      {"B.calls", "chr22\t7\t0/0:1,0:2:3:4,5,6\n"},
      {"B.refsites", "chr22\t2\t0/0:5\nchr22\t7\t0/0:2\n"}},
     0,
     {"7 records, 2 samples: 2 calls written, 7 reference sites"}},
    {"CRLF line ends, a blank line and no final line end",
     {"--refsites"},
     header({"A"}) + "22\t1\t.\tA\tC\t50\tPASS\t.\tGT:DP\t0/0:5\r\n\n22\t2\t.\tA\tC\t50\tPASS\t.\t" + kF + "\t" + kCall,
     {{"A.calls", "chr22\t2\t" + kLine}, {"A.refsites", "chr22\t1\t0/0:5\n"}},
     0,
     {"2 records, 1 sample: 1 calls written, 1 reference sites, 1 left out"}},
    {"a header with no record", {}, header(kAB), {{"A.calls", ""}, {"B.calls", ""}}, 0, {"0 records, 2 samples"}},

    // Bad input: a diagnostic naming the file and line, status 1.
    {"an empty file", {}, "", {}, 1, {"in.vcf: the file is empty, not a VCF"}},
    {"call lines, not a VCF", {}, "chr1\t5\t" + kLine, {}, 1,
     {"in.vcf:1: not a VCF: the first line is neither a '##' header line nor the '#CHROM' line: 'chr1\\t5\\t0/1"}},
    {"no #CHROM line before the records", {}, kMeta + rec2(1, kCall, kCall), {}, 1,
     {"in.vcf:8: not a VCF: no '#CHROM' header line before this line"}},
    {"the header alone without #CHROM", {}, kMeta, {}, 1,
     {"in.vcf:7: not a VCF: the file ends without the '#CHROM' header line"}},
    {"a #CHROM line with other columns", {}, kMeta + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tSAMPLE1\n", {}, 1,
     {"in.vcf:8: column 9 of the '#CHROM' line is 'SAMPLE1', not FORMAT"}},
    {"a #CHROM line with blanks", {}, kMeta + "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT A\n", {}, 1,
     {"in.vcf:8: column 1 of the '#CHROM' line is '#CHROM POS ID"}},
    {"no samples", {}, kMeta + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", {}, 1,
     {"in.vcf:8: the header names no samples"}},
    {"an empty sample name", {}, header({"A", ""}), {}, 1,
     {"in.vcf:8: sample 2 is named '', which cannot be a file name: it is empty"}},
    {"a sample named ..", {}, header({"A", ".."}), {}, 1, {"sample 2 is named '..', which cannot be a file name"}},
    {"a sample named .", {}, header({"."}), {}, 1, {"sample 1 is named '.', which cannot be a file name"}},
    {"a sample name with a slash", {}, header({"A", "../etc/x"}), {}, 1,
     {"sample 2 is named '../etc/x', which cannot be a file name: it holds '/'"}},
    {"a sample name with a control byte", {}, header({std::string("A\x01", 2)}), {}, 1,
     {"sample 1 is named 'A\\x01', which cannot be a file name: it holds a control byte"}},
    {"a sample name too long for a file name", {}, header({"A", std::string(250, 'n')}), {}, 1,
     {"sample 2 is named 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn'..., which cannot be a file name: it is too long"}},
    {"a duplicated sample name", {}, header({"A", "B", "A"}), {}, 1,
     {"in.vcf:8: samples 1 and 3 are both named 'A'"}},
    {"an empty FORMAT in the first record", {}, header(kAB) + rec("22", 1, "C", "", {"0/1", kCall}) + rec2(2, kCall, kCall),
     {{"A.calls", "chr22\t2\t" + kLine}, {"B.calls", "chr22\t2\t" + kLine}}, 0,
     {"2 records, 2 samples: 2 calls written, 2 left out", "left out: 2 missing GT\n"}},
    {"a record with fewer sample columns",
     {},
     header({"A", "B", "C"}) + rec("22", 1, "C", kF, {kCall, kCall, kCall}) + rec("22", 2, "C", kF, {kCall, kCall}),
     {{"A.calls", "chr22\t1\t" + kLine}, {"B.calls", "chr22\t1\t" + kLine}, {"C.calls", "chr22\t1\t" + kLine}},
     1,
     {"in.vcf:10: record has 2 sample columns, the header names 3", "in.vcf: 1 record, 3 samples: 3 calls written"}},
    {"a record with more sample columns", {}, header(kAB) + rec2(1, kCall, kCall) + rec("22", 2, "C", kF, {kCall, kCall, kCall}),
     {{"A.calls", "chr22\t1\t" + kLine}, {"B.calls", "chr22\t1\t" + kLine}}, 1,
     {"in.vcf:10: record has 3 sample columns, the header names 2", "in.vcf: 1 record, 2 samples: 2 calls written"}},
    {"more sample columns at reference sites", {"--refsites"},
     header(kAB) + rec2(1, "0/0:7,0:7:21:0,21,250", "0/0:7,0:7:21:0,21,250\t" + kCall, "C,G"),
     {{"A.calls", ""}, {"A.refsites", ""}, {"B.calls", ""}, {"B.refsites", ""}}, 1,
     {"in.vcf:9: record has 3 sample columns, the header names 2", "in.vcf: 0 records, 2 samples: 0 calls written"}},
    {"more sample columns at a site left out", {}, header(kAB) + rec2(1, kCall, kCall + "\t" + kCall, "C,G"),
     {{"A.calls", ""}, {"B.calls", ""}}, 1, {"in.vcf:9: record has 3 sample columns, the header names 2"}},
    {"fewer sample columns at a chromosome left out", {}, header(kAB) + rec("chrX", 1, "C", kF, {kCall}),
     {{"A.calls", ""}, {"B.calls", ""}}, 1, {"in.vcf:9: record has 1 sample column, the header names 2"}},
    {"a record without FORMAT", {}, header(kAB) + "22\t1\t.\tA\tC\t50\tPASS\t.\n", {{"A.calls", ""}, {"B.calls", ""}}, 1,
     {"in.vcf:9: record has 8 columns, a VCF record has 9 and one per sample"}},
    {"a record without samples", {}, header(kAB) + "22\t1\t.\tA\tC\t50\tPASS\t.\tGT\n",
     {{"A.calls", ""}, {"B.calls", ""}}, 1, {"in.vcf:9: record has 0 sample columns, the header names 2"}},
    {"a POS that is no position", {}, header(kAB) + rec2(1, kCall, kCall) + "22\tx1\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/1\n",
     {{"A.calls", "chr22\t1\t" + kLine}, {"B.calls", "chr22\t1\t" + kLine}}, 1, {"in.vcf:10: POS 'x1' is not a position"}},
    {"a POS beyond 32 bits", {}, header({"A"}) + "22\t2147483648\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n", {{"A.calls", ""}}, 1,
     {"in.vcf:9: POS '2147483648' is not a position"}},

    // Wrong usage: status 2, nothing read.
    {"no arguments", {"--"}, "", {}, 2, {"no VCF given", "usage: callsplit [--table | -o DIR [--refsites]]"}},
    {"two VCFs", {"other.vcf"}, header(kAB), {}, 2, {"more than one VCF given", "usage: callsplit"}},
    {"an unknown option", {"-x"}, header(kAB), {}, 2, {"unknown option '-x'", "usage: callsplit"}},
    {"threads that are no number", {"-@", "two"}, header(kAB), {}, 2, {"-@ takes a number of threads from 0 to 9999, not 'two'"}},
    {"a region that is empty", {"-r", ""}, header(kAB), {}, 2, {"-r takes a region, not an empty text"}},
};

// A POS that the index would read otherwise than as written (octal, past
// its digits, or not at all) is refused at its line, in both modes, after
// the records before it.
TEST(Callsplit, PositionsTheIndexReadsOtherwiseAreRefused) {
  // Each text goes into the POS column of the second record, between two good ones. They cover
  // leading zeros, zero itself, signs, blanks, a value one past 2147483647, one past 64 bits,
  // other number notations and an empty column.
  for (const std::string pos : {"0300", "0000000000000500", "0", "00", "+5", "-5", " 5", "5 ", "2147483648",
                                "99999999999999999999", "1e3", "5.0", "0x10", ""}) {
    const std::string dir = cli::tempdir();
    const std::string vcf = cli::write_file(
        dir, "in.vcf", header({"A"}) + rec("22", 1, "C", kF, {kCall}) + "22\t" + pos + "\t.\tA\tC\t50\tPASS\t.\t" + kF +
                           "\t" + kCall + "\n" + rec("22", 9000, "C", kF, {kCall}));
    const std::string out = dir + "/out";
    const cli::Result split = cli::run(kProg, {"-o", out, vcf});
    // The expected message shows the value through textio::quote, so that texts with blanks and
    // the empty text appear in the quoted form of the diagnostics.
    const std::string said = vcf + ":10: POS " + textio::quote(pos) + " is not a position";
    EXPECT_EQ(split.status, 1) << pos;
    EXPECT_NE(split.err.find(said), std::string::npos) << pos << ": " << split.err;
    // The record at position 1 is kept and the one at 9000 is not: the run stops at the bad line,
    // but what came before it stays in the file.
    EXPECT_EQ(cli::read_file(out + "/A.calls"), "chr22\t1\t" + kLine) << pos;
    // The table mode gets the same file and must name the same line with the same words, so that
    // the two modes cannot drift apart on which positions they take.
    const cli::Result table = cli::run(kProg, {"--table", vcf});
    EXPECT_EQ(table.status, 1) << pos;
    EXPECT_NE(table.err.find(said), std::string::npos) << pos << ": " << table.err;
  }
}

// A position held by two or more records gives no sample a line there,
// whatever its records hold: split multi-allelic sites (A and B 0/0 in
// both, C a carrier half-called in the other), one record of them
// multi-allelic, three records, the first and the last record of the file.
// The table leaves it out alike, and the counts name it once a position.
TEST(Callsplit, RepeatedPositionsAreLeftOutForEverySample) {
  // The r0 depth of 9 is what the expected reference sites show as "0/0:9". Five positions repeat
  // in the records below: 5, 15484, 15600, 15700 (three records) and 20000. Only 10, 15500 and
  // 15800 stand alone and give output.
  const std::string r0 = "0/0:9,0:9:30:0,30,300", het = "0/1:5,3:8:99:120,0,150";
  const std::string vcf = header({"A", "B", "C"}) + rec("22", 5, "C", kF, {het, het, het}) +
                          rec("22", 5, "G", kF, {r0, r0, "./."}) + rec("22", 10, "C", kF, {r0, het, het}) +
                          rec("22", 15484, "A", kF, {r0, r0, het}) + rec("22", 15484, "T", kF, {r0, r0, "0/."}) +
                          rec("22", 15500, "C", kF, {het, r0, het}) + rec("22", 15600, "C,G", kF, {het, het, het}) +
                          rec("22", 15600, "C", kF, {het, het, het}) + rec("22", 15700, "C", kF, {r0, r0, r0}) +
                          rec("22", 15700, "G", kF, {r0, r0, r0}) + rec("22", 15700, "T", kF, {r0, r0, r0}) +
                          rec("22", 15800, "C", kF, {het, r0, r0}) + rec("22", 20000, "C", kF, {het, het, het}) +
                          rec("22", 20000, "T", kF, {het, het, het});
  const std::string dir = cli::tempdir();
  const std::string in = cli::write_file(dir, "in.vcf", vcf);
  const cli::Result split = cli::run(kProg, {"--refsites", "-o", dir + "/out", "--stats", dir + "/split.tsv", in});
  // An ASSERT is used because the checks below read the files of this run; after a failed run they
  // would only add noise.
  ASSERT_EQ(split.status, 0) << split.err;
  // The summary counts it for every sample, as it counts every site-level reason.
  EXPECT_NE(split.err.find("left out: 15 repeated position (5 sites)\n"), std::string::npos) << split.err;
  // No sample has a line at the repeated positions, not even A and B at 15484, where both of their
  // records are well-formed 0/0 calls. At the three single positions a 0/0 call gives a call line
  // and a reference site, a 0/1 call just the call line.
  const std::map<std::string, std::string> want = {
      {"A.calls", "chr22\t10\t" + r0 + "\nchr22\t15500\t" + het + "\nchr22\t15800\t" + het + "\n"},
      {"A.refsites", "chr22\t10\t0/0:9\n"},
      {"B.calls", "chr22\t10\t" + het + "\nchr22\t15500\t" + r0 + "\nchr22\t15800\t" + r0 + "\n"},
      {"B.refsites", "chr22\t15500\t0/0:9\nchr22\t15800\t0/0:9\n"},
      {"C.calls", "chr22\t10\t" + het + "\nchr22\t15500\t" + het + "\nchr22\t15800\t" + r0 + "\n"},
      {"C.refsites", "chr22\t15800\t0/0:9\n"}};
  EXPECT_EQ(show(listing(dir + "/out")), show(want));
  // The row with an empty sample name counts positions, the rows after it count what each sample
  // lost. Five repeated positions give 5 in each row, although 15700 has three records: a position
  // is counted once, not once a record.
  const std::string stats =
      "sample\treason\tcount\n\trepeated position\t5\nA\trepeated position\t5\nB\trepeated position\t5\n"
      "C\trepeated position\t5\n";
  EXPECT_EQ(cli::read_file(dir + "/split.tsv"), stats);
  // The same input in table mode, with a statistics file of its own, since both modes must leave
  // out the same positions and count them alike.
  const cli::Result table = cli::run(kProg, {"--table", "--stats", dir + "/table.tsv", in});
  ASSERT_EQ(table.status, 0) << table.err;
  // A row is the chromosome, the position, two alleles a sample and then one quality a sample,
  // with a blank before the line end. At position 10 that is 0 0 for A, 0 1 for B and 0 1 for C,
  // then 30, 99 and 99.
  EXPECT_EQ(table.out, "22 10 0 0 0 1 0 1 30.000000 99.000000 99.000000 \n"
                       "22 15500 0 1 0 0 0 1 99.000000 30.000000 99.000000 \n"
                       "22 15800 0 1 0 0 0 0 99.000000 30.000000 30.000000 \n");
  EXPECT_EQ(cli::read_file(dir + "/table.tsv"), stats);
}

// --haploid reads a haploid call a as a/a, its PL of two states made the
// pair's three; without it such calls are left out as not diploid, and the
// count names the option. --chrom-numbers gives chrX and MT their numbers.
TEST(Callsplit, HaploidCallsAndChromosomeNumbers) {
  const std::string dir = cli::tempdir();
  // The map mixes blanks, a tab, several blanks and an empty line on purpose: all of these must be
  // read as a name and its number.
  const std::string map = cli::write_file(dir, "numbers.txt", "X 23\nY\t24\n\nMT   26\n");
  // M is haploid in each record but the last, F is mostly diploid. The columns cover a PL of two
  // values, one already of three, one of a single value, a negative value, an uncalled sample and
  // a phased call. chrUn1 is not in the map, so it stays without a number in each run.
  const std::string in = cli::write_file(
      dir, "in.vcf",
      header({"M", "F"}) + rec("chrX", 100, "C", kF, {"1:0,5:5:40:100,0", "0/1:5,3:8:99:120,0,150"}) +
          rec("chrX", 200, "C", kF, {"0:5,0:5:30:0,90", "0/0:7,0:7:21:0,21,250"}) +
          rec("chrX", 300, "C", kF, {"1:0,5:5:40:100,7,0", "."}) + rec("chrX", 400, "C", kF, {"1:0,5:5:40:100", "2:0,5:5:40:1,2"}) +
          rec("MT", 5, "G", kF, {"1:0,9:9:50:-3,12", "0|1"}) + rec("chrUn1", 1, "C", kF, {"0/1", "0/1"}));
  const cli::Result plain = cli::run(kProg, {"-o", dir + "/plain", in});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Without a map none of the six records has a numbered chromosome, and two samples each make 12.
  // The chromosome is thus the reason given even where the call is haploid, uncalled or phased as
  // well.
  EXPECT_NE(plain.err.find("left out: 12 chromosome not a number (6 sites)\n"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("chromosomes without a number (chrX, MT, chrUn1): --chrom-numbers FILE"), std::string::npos)
      << plain.err;
  const cli::Result mapped = cli::run(kProg, {"-o", dir + "/mapped", "--chrom-numbers", map, in});
  EXPECT_EQ(mapped.status, 0) << mapped.err;
  // With the map five records get a number. The haploid calls are M's five, at 100, 200, 300 and
  // 400 on chrX and 5 on MT, and F's one at 400: six in all.
  EXPECT_NE(mapped.err.find("6 not diploid (6 of them haploid: --haploid reads a haploid call a as a/a)"),
            std::string::npos) << mapped.err;
  // M has no diploid call at a numbered chromosome, so without --haploid nothing of M is written.
  EXPECT_EQ(cli::read_file(dir + "/mapped/M.calls"), "");
  const cli::Result haploid = cli::run(kProg, {"--refsites", "--haploid", "--chrom-numbers", map, "-o", dir + "/h", in});
  EXPECT_EQ(haploid.status, 0) << haploid.err;
  // The middle PL value is the larger of the two: 100,0 becomes 100,100,0, then 0,90 becomes
  // 0,90,90 and -3,12 becomes -3,12,12. A PL that has three values already (100,7,0) stays as it
  // is, and one of a single value leaves the call out, so M has no line at 400. Chromosomes appear
  // by their mapped numbers, chr23 and chr26.
  EXPECT_EQ(show(listing(dir + "/h")),
            show({{"M.calls", "chr23\t100\t1/1:0,5:5:40:100,100,0\nchr23\t200\t0/0:5,0:5:30:0,90,90\n"
                              "chr23\t300\t1/1:0,5:5:40:100,7,0\nchr26\t5\t1/1:0,9:9:50:-3,12,12\n"},
                  {"M.refsites", "chr23\t200\t0/0:5\n"},
                  {"F.calls", "chr23\t100\t0/1:5,3:8:99:120,0,150\nchr23\t200\t0/0:7,0:7:21:0,21,250\n"
                              "chr23\t400\t2/2:0,5:5:40:1,2,2\n"},
                  {"F.refsites", "chr23\t200\t0/0:7\n"}}));
  // The table of the same reading, as the chain makes it of those lines.
  const cli::Result table = cli::run(kProg, {"--table", "--haploid", "--chrom-numbers", map, in});
  EXPECT_EQ(table.status, 0) << table.err;
  // A sample without a usable call takes the alleles 0 0 and the quality -1., as F does at 300.
  // The alleles alone look like a reference call, so a reader must tell a missing sample by its
  // quality.
  EXPECT_EQ(table.out, "23 100 1 1 0 1 40.000000 99.000000 \n23 200 0 0 0 0 30.000000 21.000000 \n"
                       "23 300 1 1 0 0 40.000000 -1. \n23 400 0 0 2 2 -1. 40.000000 \n26 5 1 1 0 0 50.000000 -1. \n");
}

// A haploid PL P0,P1 becomes P0,max,P1 however long its numbers are: the
// PL of a call line may hold more than 32 bits, signs and leading zeros.
TEST(Callsplit, HaploidLikelihoodsOfAnyLength) {
  // The larger value is copied as written, signs and zeros included, so it cannot have gone
  // through a fixed-width integer. On a tie the second spelling is taken: +7,0007 gives 0007 in
  // the middle and -0,0 gives 0. Of two negative numbers the shorter one is the larger, hence -2
  // beside -12345678901.
  const std::pair<const char*, const char*> kPairs[] = {
      {"99999999999,0", "99999999999,99999999999,0"}, {"0,99999999999", "0,99999999999,99999999999"},
      {"-12345678901,-2", "-12345678901,-2,-2"},      {"-3,-12345678901", "-3,-3,-12345678901"},
      {"2147483648,2147483647", "2147483648,2147483648,2147483647"},
      {"+7,0007", "+7,0007,0007"},                    {"-0,0", "-0,0,0"},
      {"5,-5", "5,5,-5"}};
  const std::string dir = cli::tempdir();
  std::string recs, calls;
  int pos = 100;
  // Each pair gets a position of its own, 100 apart. Two pairs at one position would be left out
  // as repeated, and the expected lines would not appear.
  for (const auto& [pl, three] : kPairs) {
    recs += rec("1", pos, "C", kF, {std::string("1:0,5:5:40:") + pl});
    calls += "chr1\t" + std::to_string(pos) + "\t1/1:0,5:5:40:" + three + "\n";
    pos += 100;
  }
  const std::string in = cli::write_file(dir, "in.vcf", header({"M"}) + recs);
  const cli::Result r = cli::run(kProg, {"--haploid", "-o", dir, in});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cli::read_file(dir + "/M.calls"), calls);
}

// A map that cannot stand is refused before the VCF is read (status 1,
// its file and line named); a chromosome named by the number that the map
// gives another is refused at its record.
TEST(Callsplit, ChromosomeNumbersThatCannotStand) {
  // `map` is the whole text of the map file, `said` the diagnostic after the directory. The test
  // compares the whole of standard error, so one message and nothing else may be printed.
  struct Bad {
    const char* map;
    const char* said;
  };
  // The numbers are read as decimal whatever zeros lead them, so 024 clashes with 24. X and chrX
  // style names count as different names in the map, which is why Y and chrY clash over the number
  // and not over the name. 2147483648 is the first value past 32 signed bits.
  const Bad kBad[] = {
      {"X 23\nY 23\n", "numbers.txt:2: Y and X (line 1) both get number 23: each chromosome needs its own"},
      {"X 23\nchrY 024\nY 24\n", "numbers.txt:3: Y and chrY (line 2) both get number 24: each chromosome needs its own"},
      {"X 23\nX 24\n", "numbers.txt:2: X has a number already on line 1"},
      {"X\n", "numbers.txt:1: expected a chromosome's name and its number, found 'X'"},
      {"X 23 24\n", "numbers.txt:1: expected a chromosome's name and its number, found 'X 23 24'"},
      {"X twenty\n", "numbers.txt:1: the number of X is 'twenty', not digits within 32 bits"},
      {"X -1\n", "numbers.txt:1: the number of X is '-1', not digits within 32 bits"},
      {"X 2147483648\n", "numbers.txt:1: the number of X is '2147483648', not digits within 32 bits"},
  };
  const std::string dir = cli::tempdir();
  // The VCF itself is good and names X, so that the status and the empty output can come from the
  // map alone.
  const std::string in = cli::write_file(dir, "in.vcf", header({"A"}) + rec("X", 1, "C", kF, {kCall}));
  for (const Bad& b : kBad) {
    const std::string map = cli::write_file(dir, "numbers.txt", b.map);
    const cli::Result r = cli::run(kProg, {"--table", "--chrom-numbers", map, in});
    EXPECT_EQ(r.status, 1) << b.map;
    EXPECT_EQ(r.out, "") << b.map;
    EXPECT_EQ(r.err, "callsplit: " + dir + "/" + b.said + "\n") << b.map;
  }
  // A map that cannot be opened is a failure of the run, status 1; an empty file name after the
  // option is wrong usage, status 2.
  const cli::Result missing = cli::run(kProg, {"--table", "--chrom-numbers", dir + "/none.txt", in});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.txt: cannot open the chromosome numbers"), std::string::npos) << missing.err;
  const cli::Result empty = cli::run(kProg, {"--table", "--chrom-numbers", "", in});
  EXPECT_EQ(empty.status, 2);
  const std::string map = cli::write_file(dir, "numbers.txt", "X 1\n");
  const std::string both =
      cli::write_file(dir, "both.vcf", header({"A"}) + rec("X", 1, "C", kF, {kCall}) + rec("chr1", 5, "C", kF, {kCall}));
  const cli::Result clash = cli::run(kProg, {"-o", dir + "/out", "--chrom-numbers", map, both});
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find("both.vcf:10: chromosome 'chr1' is number 1, which the chromosome numbers give X"),
            std::string::npos) << clash.err;
}

// --stats: written on a run that fails at a record too, as far as it got;
// a file that cannot be written fails the run.
TEST(Callsplit, StatsOfARunThatFails) {
  const std::string dir = cli::tempdir();
  // A has a good call and B none at position 1, the record at 2 is multi-allelic, and the third
  // record's POS of 03 ends the run.
  const std::string in = cli::write_file(dir, "in.vcf", header({"A", "B"}) + rec2(1, kCall, "./.") +
                                                            rec2(2, kCall, kCall, "C,G") + "22\t03\t.\tA\tC\t50\tPASS\t.\t" +
                                                            kF + "\t" + kCall + "\t" + kCall + "\n");
  const cli::Result r = cli::run(kProg, {"--table", "--stats", dir + "/s.tsv", in});
  EXPECT_EQ(r.status, 1);
  // The counts of the two records before the failure are there: one site left out for both
  // samples, and B's uncalled genotype. The record that failed adds nothing.
  EXPECT_EQ(cli::read_file(dir + "/s.tsv"),
            "sample\treason\tcount\n\tmulti-allelic\t1\nA\tmulti-allelic\t1\nB\tuncalled\t1\nB\tmulti-allelic\t1\n");
  // The directory "no" does not exist, so the file cannot be made. The input is the same failing
  // one, so the status of 1 alone proves little, and the message is checked as well.
  const cli::Result nodir = cli::run(kProg, {"--table", "--stats", dir + "/no/s.tsv", in});
  EXPECT_EQ(nodir.status, 1);
  EXPECT_NE(nodir.err.find("cannot write " + dir + "/no/s.tsv: "), std::string::npos) << nodir.err;
  // Giving --cut together with -r is refused as wrong usage, with status 2 rather than the 1 of a
  // failed run.
  const cli::Result cut = cli::run(kProg, {"--cut", "2", "-r", "22", "--stats", dir + "/s.tsv", in});
  EXPECT_EQ(cut.status, 2);
}

// Runs a case: the VCF in dir/in.vcf, the output in dir/out.
void check(const Case& c) {
  // Each case gets a directory of its own, so that files left by one case cannot satisfy or upset
  // another.
  const std::string dir = cli::tempdir();
  cli::write_file(dir, "in.vcf", c.vcf);
  // The output directory is given before the case's own arguments, because those may end in "--"
  // or in an option that takes the next argument as its value.
  std::vector<std::string> args = {"-o", dir + "/out"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  if (c.args.empty() || c.args[0] != "--") args.push_back(dir + "/in.vcf");
  const cli::Result r = cli::run(kProg, args, "", 20);
  // Diagnostics name the file as given: here, by its full path.
  std::vector<std::string> err;
  // Pieces that do not start with "in.vcf" are left alone and may match in the middle of a line,
  // such as "sample 2 is named". The loop copies each string because it changes it.
  for (std::string e : c.err) {
    if (e.starts_with("in.vcf")) e = dir + "/" + e;
    err.push_back(e);
  }
  cli::expect(r, "", c.status, err, "callsplit", c.name);
  // This runs for failing cases too: it shows that a bad header leaves no file behind, and that a
  // bad record leaves the lines of the records before it.
  EXPECT_EQ(show(listing(dir + "/out")), show(c.files)) << c.name;
}

TEST(Callsplit, Cases) {
  for (const Case& c : kCases) check(c);
}

TEST(Callsplit, Help) {
  // Help that was asked for goes to standard output with status 0 and nothing on standard error.
  // Wrong usage prints its lower-case "usage:" among the diagnostics, with status 2.
  const cli::Result r = cli::run(kProg, {"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: callsplit [--table | -o DIR [--refsites]]")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Callsplit, StandardInputAndDefaultDirectory) {
  const std::string dir = cli::tempdir();
  const std::string vcf = header({"S"}) + rec("22", 5, "C", kF, {kCall});
  // No -o is given, so the output belongs in the current directory; the shell changes to the
  // temporary one first. The program's path must therefore be absolute, or it would not be found
  // after the cd.
  const cli::Result r = cli::run("/bin/sh", {"-c", "cd " + dir + " && exec " + kProg + " -"}, vcf);
  cli::expect(r, "", 0, {"standard input: 1 record, 1 sample: 1 calls written, 0 left out"}, "callsplit", "stdin");
  EXPECT_EQ(cli::read_file(dir + "/S.calls"), "chr22\t5\t" + kLine);
  // A region needs an index beside the file, which a stream cannot have. It is refused as wrong
  // usage even though the VCF on the stream is good.
  cli::expect(cli::run(kProg, {"-r", "22", "-"}, vcf), "", 2, {"standard input has none"}, "callsplit", "-r on stdin");
}

TEST(Callsplit, FilesThatCannotBeRead) {
  const std::string dir = cli::tempdir();
  // The input is missing but the output directory exists, so the failure can be due to the input
  // alone. The next run gives the directory itself as the VCF, which can be opened on some systems
  // but not read as a file.
  cli::expect(cli::run(kProg, {"-o", dir, dir + "/absent.vcf"}), "", 1,
              {"absent.vcf: cannot open: No such file or directory"}, "callsplit", "absent");
  cli::expect(cli::run(kProg, {"-o", dir, dir}), "", 1, {": is a directory, not a VCF"}, "callsplit", "directory");
  // Binary data of no known kind, from a file and from a pipe.
  const std::string zeros = cli::write_file(dir, "z.gz", std::string(28, '\0'));
  cli::expect(cli::run(kProg, {"-o", dir, zeros}), "", 1, {"z.gz: not a VCF: the file is neither text, bgzip nor gzip"},
              "callsplit", "zeros");
  cli::expect(cli::run(kProg, {"-o", dir, "-"}, std::string(28, '\0')), "", 1,
              {"standard input: not a VCF: the file is neither text, bgzip nor gzip"}, "callsplit", "zeros on stdin");
  // `blocked` is a regular file, so a directory cannot be made below it whoever runs the test.
  // Taking away permissions instead would not stop the superuser.
  const std::string blocked = cli::write_file(dir, "blocked", "");
  const std::string vcf = cli::write_file(dir, "in.vcf", header({"A"}));
  cli::expect(cli::run(kProg, {"-o", blocked + "/sub", vcf}), "", 1, {"cannot make the directory"}, "callsplit",
              "output directory under a file");
}

// Writes `text` bgzipped to `path`.
void bgzip(const std::string& path, const std::string& text) {
  // The ASSERT macros need a function that returns void and leave just this function when they
  // fail; the calling test goes on. bgzf_close is checked too, since it writes what is still
  // buffered and the end-of-file block.
  BGZF* f = bgzf_open(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(bgzf_write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(f), 0);
}

// A VCF of two contigs with `n` records each, every 10 positions.
std::string two_contigs(const std::string& prefix, int n) {
  // A carries 0/1 and B 0/0 in each record, so A's call lines can be built from the position
  // alone. With n = 50 the positions run from 10 to 500 in contig 21 and again in 22.
  std::string v = header(kAB);
  for (const std::string c : {"21", "22"})
    for (int i = 1; i <= n; ++i) v += rec(prefix + c, i * 10, "C", kF, {kCall, "0/0:7,0:7:21:0,21,250"});
  return v;
}

// Lines cut by the blocks of a bgzipped file at every byte, CRLF line ends,
// a record longer than a block and a last line without its end: the lines
// of the plain file, with threads, from a pipe and gzipped too.
TEST(Callsplit, LinesAcrossBlocks) {
  const std::string dir = cli::tempdir();
  const std::string gz = dir + "/in.vcf.gz";
  // The file is written by hand rather than by bgzip(), because the test must choose where each
  // block ends. `text` collects the same bytes for the plain and the gzipped copy.
  BGZF* f = bgzf_open(gz.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string text;
  // Writes s with a block ending after its first `cut` bytes.
  auto write = [&](const std::string& s, std::size_t cut) {
    // bgzf_flush closes the current block, so the byte after the cut is the first of a new one.
    // The rest of `s` is not flushed and shares its block with the start of the next record. A cut
    // of 0 puts the block's end between two lines.
    ASSERT_EQ(bgzf_write(f, s.data(), cut), static_cast<ssize_t>(cut));
    ASSERT_EQ(bgzf_flush(f), 0);
    ASSERT_EQ(bgzf_write(f, s.data() + cut, s.size() - cut), static_cast<ssize_t>(s.size() - cut));
    text += s;
  };
  std::string want_a, want_b, want_ref;
  // Adds what one record must give: a call line for A, and for B, who is 0/0, a call line and a
  // reference site with the depth of 7.
  auto want = [&](int pos) {
    const std::string lead = "chr22\t" + std::to_string(pos) + "\t";
    want_a += lead + kLine;
    want_b += lead + kRef + "\n";
    want_ref += lead + "0/0:7\n";
  };
  write(header(kAB), 30);
  int pos = 1;
  // The length is measured with a position of three digits and one byte is added for the carriage
  // return: 83 + 1 = 84. No record of the loop is longer, so the cuts reach past the end of each
  // form.
  const std::size_t size = rec("22", 100, "C", kF, {kCall, kRef}).size() + 1;
  // The cuts 0 to 84 make 85 records, at positions 1 to 85. Cut and position grow together, so odd
  // cuts fall on records with a CRLF end and even cuts on those with a plain one.
  for (std::size_t cut = 0; cut <= size; ++cut, ++pos) {
    std::string r = rec("22", pos, "C", kF, {kCall, kRef});
    // The carriage return goes in before the line feed. It must not show in the output: want()
    // expects the same line for both kinds of end.
    if (pos % 2 == 0) r.insert(r.size() - 1, "\r");
    // Records at positions below 100 are shorter than the measured one, so the cut is held to the
    // record's length. Without that, the write would read past the string.
    write(r, std::min(cut, r.size()));
    want(pos);
  }
  // A subfield behind PL longer than a block.
  write(rec("22", pos, "C", kF + ":XX", {kCall + ":" + std::string(200000, 'x'), kRef + ":y"}), 5000);
  want(pos++);
  // The last record loses its line feed and has a block end three bytes before the file's end. It
  // must still be read as a whole record.
  std::string last = rec("22", pos, "C", kF, {kCall, kRef});
  last.pop_back();
  write(last, last.size() - 3);
  want(pos);
  ASSERT_EQ(bgzf_close(f), 0);
  const std::string plain = cli::write_file(dir, "in.vcf", text);
  // And gzip's one stream, which the library inflates in pieces of its own size.
  const std::string gzip = dir + "/one.vcf.gz";
  // In htslib the mode "wg" writes ordinary gzip, one stream without the sizes of blocks in it.
  // The reader must take this form as well, though it cannot seek in it.
  BGZF* g = bgzf_open(gzip.c_str(), "wg");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(bgzf_write(g, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(g), 0);

  // pos now stands at the last record, 87, and positions are numbered from 1 without a gap. It is
  // therefore also the number of records, and twice that is the number of calls.
  const std::string n = std::to_string(pos);
  for (const std::string how : {"plain", "bgzip", "threads", "pipe", "gzip"}) {
    const std::string out = cli::tempdir();
    // With sh -c the words after the script become $0, $1 and $2. The program, the directory and
    // the file thus reach the shell as arguments and need no quoting inside the script.
    const cli::Result r =
        how == "pipe" ? cli::run("/bin/sh", {"-c", "exec \"$0\" --refsites -o \"$1\" - < \"$2\"", kProg, out, gz})
        : how == "threads" ? cli::run(kProg, {"--refsites", "-@", "2", "-o", out, gz})
                           : cli::run(kProg, {"--refsites", "-o", out, how == "plain" ? plain : how == "gzip" ? gzip : gz});
    EXPECT_EQ(r.status, 0) << how << ": " << r.err;
    EXPECT_NE(r.err.find(": " + n + " records, 2 samples: " + std::to_string(2 * pos) + " calls written"), std::string::npos)
        << how << ": " << r.err;
    EXPECT_EQ(cli::read_file(out + "/A.calls"), want_a) << how;
    EXPECT_EQ(cli::read_file(out + "/B.calls"), want_b) << how;
    EXPECT_EQ(cli::read_file(out + "/B.refsites"), want_ref) << how;
    // A is 0/1 throughout, so its reference file must stay empty; a line here would mean that
    // columns were mixed up at a block's edge.
    EXPECT_EQ(cli::read_file(out + "/A.refsites"), "") << how;
  }
}

TEST(Callsplit, BgzippedThreadsAndTruncation) {
  const std::string dir = cli::tempdir();
  const std::string text = two_contigs("", 3000);
  const std::string gz = dir + "/in.vcf.gz";
  // A block holds at most 64 KiB of text, so more than four times that makes at least five blocks.
  // The cuts below need blocks before and after them.
  ASSERT_GT(text.size(), std::size_t{4} << 16);
  bgzip(gz, text);
  cli::write_file(dir, "in.vcf", text);
  // The plain file, the bgzipped one and the bgzipped one read with threads must give the same
  // lines in the same order.
  for (const std::vector<std::string>& args : {std::vector<std::string>{dir + "/in.vcf"}, {gz}, {"-@", "3", gz}}) {
    const std::string out = cli::tempdir();
    std::vector<std::string> a = {"-o", out};
    a.insert(a.end(), args.begin(), args.end());
    const cli::Result r = cli::run(kProg, a);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const std::string c : {"21", "22"})
      for (int i = 1; i <= 3000; ++i) want += "chr" + c + "\t" + std::to_string(i * 10) + "\t" + kLine;
    EXPECT_EQ(cli::read_file(out + "/A.calls"), want) << args.back();
  }
  // Cut inside a block, and at a block's end (without the end-of-file block).
  const std::string whole = cli::read_file(gz);
  // A block's size less one stands in bytes 16 and 17 of its header.
  auto block_end = [&](std::size_t at) {
    // The two bytes are little-endian: with 0x34 and 0x12 there, the block is 0x1234 + 1 bytes
    // long. The casts to unsigned char matter, because a plain char of 0x80 or more may be
    // negative and would spoil the sum. `at` must be the start of a block.
    return at + 1 + (static_cast<unsigned char>(whole[at + 16]) | static_cast<unsigned char>(whole[at + 17]) << 8);
  };
  const std::size_t second = block_end(0), third = block_end(second);
  // `second` and `third` are the offsets at which the second and third blocks start. The check
  // makes sure that the third is a block of records and not the closing one.
  ASSERT_LT(third, whole.size() - 28);
  // The first cut falls 100 bytes into the second block, the next exactly between two blocks, and
  // the last takes off just the 28 bytes of the end-of-file block. In the last two each remaining
  // block is whole, so only the missing end tells that the file was cut.
  for (std::size_t cut : {second + 100, third, whole.size() - 28}) {
    const std::string path = cli::write_file(dir, "cut.vcf.gz", whole.substr(0, cut));
    // Reading with and without threads finds damage in different ways, so both must end in the
    // same kind of message.
    for (const std::string threads : {"0", "2"}) {
      const cli::Result r = cli::run(kProg, {"-o", cli::tempdir(), "-@", threads, path});
      EXPECT_EQ(r.status, 1) << cut << " " << threads << r.err;
      EXPECT_NE(r.err.find("it is truncated"), std::string::npos) << cut << ": " << r.err;
    }
    // Read from a pipe, damage is found as it comes, with every line before it written.
    for (const std::string threads : {"0", "2"}) {
      const std::string out = cli::tempdir();
      // A pipe cannot be checked for its end block beforehand, so the run gets as far as the data
      // goes and then fails at a line, whose number the message gives.
      const cli::Result r =
          cli::run("/bin/sh", {"-c", "cat \"$1\" | exec \"$0\" -@ $3 -o \"$2\" -", kProg, path, out, threads});
      EXPECT_EQ(r.status, 1) << cut << r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.err, m, std::regex("standard input:([0-9]+): (cannot read the line after this "
                                                         "one: the file is damaged or truncated|the file ends here "
                                                         "without the end-of-file block of bgzipped files: it is "
                                                         "truncated)")))
          << cut << " " << threads << ": " << r.err;
      const std::size_t lines = std::stoul(m[1]);
      const std::string calls = cli::read_file(out + "/A.calls");
      EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n')), lines - 8) << cut << " " << threads;
      EXPECT_LE(lines, 6008u);
    }
  }
  // Binary VCF is refused by name.
  BGZF* b = bgzf_open((dir + "/in.bcf").c_str(), "w");
  // These five bytes are the magic and version that a BCF file starts with. The content is
  // otherwise empty, so the refusal has to come from them and not from a failure to parse.
  ASSERT_EQ(bgzf_write(b, "BCF\2\2", 5), 5);
  bgzf_close(b);
  cli::expect(cli::run(kProg, {"-o", cli::tempdir(), dir + "/in.bcf"}), "", 1, {"in.bcf: is BCF"}, "callsplit", "bcf");
}

TEST(Callsplit, Regions) {
  const std::string dir = cli::tempdir();
  const std::string text = two_contigs("chr", 50);
  const std::string tbi = dir + "/t.vcf.gz", csi = dir + "/c.vcf.gz", bare = dir + "/bare.vcf.gz";
  for (const std::string& p : {tbi, csi, bare}) bgzip(p, text);
  // A min_shift of 0 makes a .tbi index and 14 makes a .csi one. The check after them makes sure
  // that the second file has no .tbi, so its queries do go through the .csi. `bare` gets no index
  // yet.
  ASSERT_EQ(tbx_index_build(tbi.c_str(), 0, &tbx_conf_vcf), 0);
  ASSERT_EQ(tbx_index_build(csi.c_str(), 14, &tbx_conf_vcf), 0);
  ASSERT_FALSE(fs::exists(csi + ".tbi"));
  const std::string plain = cli::write_file(dir, "plain.vcf", text);
  // Builds A's lines for the records from..to. The record number times ten is the position, so
  // chr22:195-301 takes records 20 to 30, at 200 to 300: 11 lines.
  auto lines = [](const std::string& c, int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += c + "\t" + std::to_string(i * 10) + "\t" + kLine;
    return s;
  };
  struct Query {
    std::string region, file;
    std::string calls;
    int status;
    std::string err;
  };
  // Commas in numbers are allowed, and a start without an end, with or without the dash, runs to
  // the contig's end: chr21:480 gives 480, 490 and 500. A range past the last record is a success
  // with no lines, an unknown contig fails with 1, and a region that cannot be read is wrong
  // usage, 2.
  const std::vector<Query> queries = {
      {"chr22", tbi, lines("chr22", 1, 50), 0, "50 records, 2 samples"},
      {"chr21", csi, lines("chr21", 1, 50), 0, "50 records"},
      {"chr22:195-301", tbi, lines("chr22", 20, 30), 0, "11 records"},
      {"chr22:1,000-", tbi, "", 0, "0 records"},
      {"chr21:480", csi, lines("chr21", 48, 50), 0, "3 records"},
      {"22", tbi, "", 1, "t.vcf.gz: no contig '22' in its index, which names chr21, chr22; did you mean 'chr22'?"},
      {"chrY:1-5", tbi, "", 1, "no contig 'chrY' in its index, which names chr21, chr22"},
      {"chr22:x-5", tbi, "", 2, "region 'chr22:x-5' is not CHROM, CHROM:FROM or CHROM:FROM-TO"},
      {"chr22:5-1", tbi, "", 2, "region 'chr22:5-1' starts past its end"},
      {"chr22:1,001-1,000", tbi, "", 2, "region 'chr22:1,001-1,000' starts past its end"},
      {"chr22:300-300", tbi, lines("chr22", 30, 30), 0, "1 record"},
      {"chr22", bare, "", 1, "bare.vcf.gz: -r needs an index, and there is neither"},
      {"chr22", plain, "", 1, "plain.vcf: -r needs a bgzipped file with an index"},
  };
  for (const Query& q : queries) {
    const std::string out = cli::tempdir();
    const cli::Result r = cli::run(kProg, {"-r", q.region, "-o", out, q.file});
    cli::expect(r, "", q.status, {q.err}, "callsplit", q.region);
    if (q.status == 0) {
      EXPECT_EQ(cli::read_file(out + "/A.calls"), q.calls) << q.region;
    } else {
      // A query that is refused must leave the directory empty: the region and the index are dealt
      // with before any output file is made.
      EXPECT_TRUE(listing(out).empty()) << q.region;
    }
  }
  // Records reaching into a range from before it (a long REF, an INFO END)
  // are read as the index reads them: compared with the library's own query.
  std::string reach = header(kAB);
  // Every seventh record has a REF of up to 23 bases, and others have an END in INFO, alone or
  // behind another key. Record 95, at 950 with END=1100, overlaps chr5:1000-1500, and so does 97,
  // at 970 with END=1005; record 96 between them does not.
  for (int i = 1; i <= 400; ++i) {
    const std::string ref = i % 7 == 0 ? std::string(static_cast<std::size_t>(1 + i % 23), 'A') : "A";
    std::string info = i % 11 == 0 ? "END=" + std::to_string(i * 10 + i % 37) : i % 13 == 0 ? "DP=4;END=" + std::to_string(i * 10 + 15) : ".";
    // Before 1000: one that reaches past it, one that does not, one that does.
    if (i == 95) info = "END=1100";
    if (i == 97) info = "DP=3;END=1005";
    reach += "chr5\t" + std::to_string(i * 10) + "\t.\t" + ref + "\tC\t50\tPASS\t" + info + "\t" + kF + "\t" + kCall + "\t" + kCall + "\n";
  }
  reach += rec("chr6", 5, "C", kF, {kCall, kCall});
  const std::string rgz = dir + "/reach.vcf.gz";
  bgzip(rgz, reach);
  ASSERT_EQ(tbx_index_build(rgz.c_str(), 0, &tbx_conf_vcf), 0);
  tbx_t* idx = tbx_index_load(rgz.c_str());
  htsFile* fp = hts_open(rgz.c_str(), "r");
  ASSERT_TRUE(idx != nullptr && fp != nullptr);
  // The regions take the whole contig, a range that longer records reach into, one of three bases
  // around a record, an open one near the end, one without records, the second contig and a single
  // base between two records.
  for (const std::string region : {"chr5", "chr5:1000-1500", "chr5:999-1001", "chr5:3995", "chr5:1-1", "chr6", "chr5:2005-2005"}) {
    std::string want;
    hts_itr_t* itr = tbx_itr_querys(idx, region.c_str());
    ASSERT_NE(itr, nullptr);
    kstring_t line = {0, 0, nullptr};
    // The iterator fills the same buffer for each record, so the line is copied before the next
    // call. The buffer belongs to the caller and is freed once after the loop.
    while (tbx_itr_next(fp, idx, itr, &line) >= 0) {
      const std::string l(line.s, line.l);
      const std::size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1);
      // The name in the file is "chr5" or "chr6"; the three letters are cut off and put back,
      // which gives the form of a call line. Each record holds kCall for both samples, so B's file
      // can be compared with it.
      want += "chr" + l.substr(3, t1 - 3) + "\t" + l.substr(t1 + 1, t2 - t1 - 1) + "\t" + kLine;
    }
    std::free(line.s);
    hts_itr_destroy(itr);
    const std::string out = cli::tempdir();
    const cli::Result r = cli::run(kProg, {"-r", region, "-o", out, rgz});
    EXPECT_EQ(r.status, 0) << region << r.err;
    EXPECT_EQ(cli::read_file(out + "/B.calls"), want) << region;
  }
  hts_close(fp);
  tbx_destroy(idx);
  // A damaged index.
  cli::write_file(dir, "bare.vcf.gz.tbi", "not an index");
  cli::expect(cli::run(kProg, {"-r", "chr22", "-o", cli::tempdir(), bare}), "", 1, {"bare.vcf.gz.tbi: cannot read this index"},
              "callsplit", "damaged index");
  // Inside a region a bad record is named by its site.
  const std::string bad = dir + "/bad.vcf.gz";
  // The header names two samples and the record has one. A run that starts in the middle of the
  // file through the index does not know line numbers, so the message gives chromosome and
  // position.
  bgzip(bad, header(kAB) + rec("chr1", 5, "C", kF, {kCall}));
  ASSERT_EQ(tbx_index_build(bad.c_str(), 0, &tbx_conf_vcf), 0);
  cli::expect(cli::run(kProg, {"-r", "chr1", "-o", cli::tempdir(), bad}), "", 1,
              {"bad.vcf.gz: record at 'chr1:5': record has 1 sample column, the header names 2"}, "callsplit",
              "bad record in a region");
}

// Lines that the index's own reader cannot parse, which a reading of the
// whole file passes (an empty line) or refuses with its line (a header
// line among the records): the tables of a file's ranges put together are
// its whole table, and where the whole fails on a refused line a range
// fails on it too, wherever the index's first block of the range begins.
TEST(Callsplit, RangesReadLinesTheIndexCannotParseAsTheWholeFileDoes) {
  // `whole` is the exit status of reading the file from end to end, which sets what the ranges
  // must do.
  struct Case {
    const char* name;
    std::string header_extra, before, after;  // a header line; lines before and after the record at 200
    int whole;
  };
  const std::vector<Case> cases = {
      {"an empty line", "", "\n", "", 0},
      {"empty lines at the end", "", "", "\n\n", 0},
      {"a header line with a tab", "##note=a\tb\n", "", "", 0},
      {"a header line among the records", "", "", "#mid\tline\n", 1},
  };
  for (const Case& c : cases) {
    // Thirty records stand at 10 to 300. The odd lines go directly before or after the record at
    // 200, and an extra header line goes in front of #CHROM, which must stay the last of the
    // header.
    std::string text = header({"A"});
    text.insert(text.find("#CHROM"), c.header_extra);
    for (int i = 1; i <= 30; ++i) {
      if (i == 20) text += c.before;
      text += rec("22", i * 10, "C", kF, {kCall});
      if (i == 20) text += c.after;
    }
    const std::string dir = cli::tempdir(), gz = dir + "/in.vcf.gz";
    bgzip(gz, text);
    ASSERT_EQ(tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf), 0) << c.name;
    const cli::Result whole = cli::run(kProg, {"--table", gz});
    EXPECT_EQ(whole.status, c.whole) << c.name << ": " << whole.err;
    // The cuts cover one open range, a border just before and just after position 200, and three
    // ranges whose borders fall away from the odd line. Together the ranges of a cut cover each
    // position once.
    for (const std::vector<std::string>& cut : std::vector<std::vector<std::string>>{
             {"22:1-"}, {"22:1-199", "22:200-"}, {"22:1-200", "22:201-"}, {"22:1-50", "22:51-250", "22:251-"}}) {
      std::string joined;
      int failed = 0;
      for (const std::string& region : cut) {
        // With --regions-overlap pos a record belongs to a range by its position. Each record then
        // falls in exactly one range of a cut, without which the joined output could hold a record
        // twice.
        const cli::Result r = cli::run(kProg, {"--table", "-r", region, "--regions-overlap", "pos", gz});
        EXPECT_TRUE(r.status == 0 || r.status == 1) << c.name << " " << region << ": " << r.err;
        // An odd line is not damage: if the index's reader gave up on it, the failure must not be
        // told as a broken file.
        EXPECT_EQ(r.err.find("damaged"), std::string::npos) << c.name << " " << region << ": " << r.err;
        if (r.status != 0) ++failed;
        joined += r.out;
      }
      if (c.whole == 0) {
        EXPECT_EQ(failed, 0) << c.name << " " << cut.back();
        EXPECT_EQ(joined, whole.out) << c.name << " " << cut.back();
      } else {
        // At least one range has to fail, not each of them, because a range that ends well before
        // the refused line need not reach it.
        EXPECT_GE(failed, 1) << c.name << " " << cut.back();
      }
    }
  }
}

// A file shorter than its index says, cut at a block's edge with the end
// block put back (or rewritten since it was indexed): the ranges that the
// index places past its end fail naming the file, where they read short.
TEST(Callsplit, RangesOfAFileShorterThanItsIndexFail) {
  const std::string dir = cli::tempdir(), gz = dir + "/in.vcf.gz";
  bgzip(gz, two_contigs("", 4000));
  ASSERT_EQ(tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf), 0);
  const std::string bytes = cli::read_file(gz), index = cli::read_file(gz + ".tbi");
  std::vector<std::size_t> at;
  // Walks from block to block by the size held in each header, so `at` gets the offset of each
  // block, the end-of-file block last. The bound of 18 keeps the two size bytes inside the string.
  for (std::size_t p = 0; p + 18 <= bytes.size(); p += (static_cast<unsigned char>(bytes[p + 16]) | static_cast<unsigned char>(bytes[p + 17]) << 8) + 1u)
    at.push_back(p);
  ASSERT_GT(at.size(), 6u);
  // The first half of the blocks is joined directly to the end-of-file block. The result is a
  // well-formed bgzipped file that passes a check of its end, so only the old index shows that
  // records are gone.
  const std::string cut = cli::write_file(dir, "cut.vcf.gz", bytes.substr(0, at[at.size() / 2]) + bytes.substr(at.back()));
  cli::write_file(dir, "cut.vcf.gz.tbi", index);
  // The cut lies in contig 22: 21 is whole, and is read.
  for (const char* region : {"22", "22:39000-", "21"}) {
    // The uncut file is read first: it shows that the region is good, and its output is what the
    // cut file must still give for contig 21.
    const cli::Result whole = cli::run(kProg, {"--table", "-r", region, gz});
    EXPECT_EQ(whole.status, 0) << region << ": " << whole.err;
    const cli::Result r = cli::run(kProg, {"--table", "-r", region, cut});
    if (region == std::string("21")) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, whole.out);
      continue;
    }
    EXPECT_EQ(r.status, 1) << region << ": " << r.err;
    // Ending quietly with fewer rows would look like success, so the message must name the file
    // and the index's pointing past its end.
    EXPECT_NE(r.err.find(cut + ": its index points past the end of the file"), std::string::npos) << region << ": " << r.err;
  }
}

// A damaged block inside a range: the failure names the file and the last
// record read before it, as that record reads (not what the damaged block
// left where it stood), or the range's first record where none was read.
TEST(Callsplit, RangesOverADamagedBlockNameTheRecordBefore) {
  const std::string dir = cli::tempdir(), gz = dir + "/in.vcf.gz";
  const std::string text = two_contigs("", 4000);
  bgzip(gz, text);
  ASSERT_EQ(tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf), 0);
  const std::string bytes = cli::read_file(gz), index = cli::read_file(gz + ".tbi");
  // Each member's offset in the file and its text's in the text.
  std::vector<std::size_t> at, text_at = {0};
  // Reads two bytes as a little-endian number; the casts keep bytes of 0x80 and more from turning
  // negative.
  auto u16 = [&](std::size_t p) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[p]) | static_cast<unsigned char>(bytes[p + 1]) << 8); };
  for (std::size_t p = 0; p + 18 <= bytes.size(); p += u16(p + 16) + 1) {
    at.push_back(p);
    // The last four bytes of a gzip member hold the length of its text, low byte first. They are
    // read as two halves, the upper shifted by 16, and added to the sum so far.
    text_at.push_back(text_at.back() + (u16(p + u16(p + 16) + 1 - 4) | u16(p + u16(p + 16) + 1 - 2) << 16));
  }
  ASSERT_GT(at.size(), 6u);
  // The block where contig 22 starts, and the one before it.
  const std::size_t c22 = text.find("\n22\t") + 1;
  // Steps on while the next block starts at or before that record, so that k ends at the block
  // which holds its first byte.
  std::size_t k = 0;
  while (text_at[k + 1] <= c22) ++k;
  ASSERT_GE(k, 2u);
  // Gives the site of the last line that ends before offset t. The inner search finds that line's
  // own line feed, the outer one the line feed before it. A line that starts before t but runs on
  // past it does not count, since its end lies in the damaged block.
  auto site_before = [&](std::size_t t) {
    const std::size_t b = text.rfind('\n', text.rfind('\n', t - 1) - 1) + 1;
    const std::size_t tab = text.find('\t', b);
    return text.substr(b, tab - b) + ":" + text.substr(tab + 1, text.find('\t', tab + 1) - tab - 1);
  };
  struct Case {
    const char* name;
    std::size_t block;  // whose check sum is changed
    const char* region;
    std::string err;
  };
  // In the first case the damage is in the block before contig 22 starts, which a query of 21
  // reaches after reading records. In the second it is in the block that holds 22's first record,
  // so there is no earlier record to name.
  const Case cases[] = {
      {"reading on into the damaged block", k - 1, "21", "record at '" + site_before(text_at[k - 1]) + "': cannot read the record after this one"},
      {"the range's first block damaged", k, "22", "cannot read the first record of region '22'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hurt = bytes;
    // A gzip member ends with the check sum and the text's length, four bytes each, so the check
    // sum starts eight bytes before the next block. Changing one bit of it leaves the compressed
    // data as it was, and only the comparison of the sums can find the damage.
    const std::size_t crc = at[c.block + 1] - 8;
    hurt[crc] = static_cast<char>(hurt[crc] ^ 1);
    const std::string path = cli::write_file(dir, "hurt.vcf.gz", hurt);
    cli::write_file(dir, "hurt.vcf.gz.tbi", index);
    const cli::Result r = cli::run(kProg, {"--table", "-r", c.region, path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("callsplit: " + path + ": " + c.err + ": the file is damaged or truncated"), std::string::npos) << r.err;
  }
}

// One record in which each of the n samples, S0 to S(n-1), has the same call. The number of output
// files is what matters here.
std::string many_samples(int n) {
  std::vector<std::string> names;
  std::vector<std::string> cols;
  for (int i = 0; i < n; ++i) {
    names.push_back("S" + std::to_string(i));
    cols.push_back(kCall);
  }
  return header(names) + rec("22", 1, "C", kF, cols);
}

TEST(Callsplit, OpenFileLimit) {
  const std::string dir = cli::tempdir();
  // Forty samples with --refsites need two files each, 80 at once. Both limits in this test, 20
  // and 60, lie below that.
  const std::string vcf = cli::write_file(dir, "in.vcf", many_samples(40));
  // A low soft limit is raised to the hard one.
  cli::Limits low;
  low.open_files = 20;
  const cli::Result r = cli::run(kProg, {"--refsites", "-o", dir + "/a", vcf}, "", low);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cli::read_file(dir + "/a/S39.calls"), "chr22\t1\t" + kLine);
  // A low hard limit is refused before the directory or any file is made.
  const cli::Result hard =
      cli::run("/bin/sh", {"-c", "ulimit -n 60 && exec \"$0\" \"$@\"", kProg, "--refsites", "-o", dir + "/b", vcf});
  cli::expect(hard, "", 1, {"80 output files must be open at once, but the limit on open files is 60"}, "callsplit",
              "hard limit");
  // The limit is checked before anything is made, so a refused run leaves no directory with half
  // of its files.
  EXPECT_FALSE(fs::exists(dir + "/b"));
}

TEST(Callsplit, WriteErrorsAreToldOnceWithoutASummary) {
  // Many records fail at a line; one record fails only when the files are closed.
  // More lines than a buffer of 256 KiB holds, so that a write fails before the end.
  for (const int records : {12000, 1}) {
    // With 12000 records a sample's file takes some 400 KB, more than the buffer, so the failure
    // comes while reading. A single record stays in the buffer until the file is closed.
    const std::string dir = cli::tempdir();
    std::string vcf = header(kAB);
    for (int i = 1; i <= records; ++i) vcf += rec("22", i, "C", kF, {kCall, kCall});
    const std::string in = cli::write_file(dir, "in.vcf", vcf);
    fs::create_directories(dir + "/out");
    // Each write to /dev/full fails with "No space left on device". The link has the name of B's
    // output file, so the program opens it in place of a new file.
    fs::create_symlink("/dev/full", dir + "/out/B.calls");
    const cli::Result r = cli::run(kProg, {"-o", dir + "/out", in});
    EXPECT_EQ(r.status, 1) << records;
    // A failure while reading names the line of the VCF; one at the close has no line to name, so
    // nothing may stand there.
    const std::string where = records > 1 ? "in.vcf:[0-9]+: " : "";
    // regex_match has to cover the whole of standard error, and '.' does not match a line end. A
    // second message or a summary after the error therefore fails the test.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("callsplit: .*" + where + "cannot write .*/out/B.calls: No space left on device\n")))
        << records << ": " << r.err;
  }
  // A limit on the size of a file: the write fails like any other, rather
  // than ending the run by a signal without a word.
  {
    const std::string dir = cli::tempdir();
    std::string vcf = header(kAB);
    for (int i = 1; i <= 12000; ++i) vcf += rec("22", i, "C", kF, {kCall, kCall});
    const std::string in = cli::write_file(dir, "in.vcf", vcf);
    // The shell counts -f in blocks of 512 or 1024 bytes, which makes the limit 102,400 or 204,800
    // bytes. Both are below the 256 KiB buffer, so the first full write meets it. Unless the
    // program ignores or handles SIGXFSZ, that signal would end it there.
    const cli::Result r =
        cli::run("/bin/sh", {"-c", "ulimit -f 200 && exec \"$0\" -o \"$1\" \"$2\"", kProg, dir + "/out", in});
    EXPECT_EQ(r.status, 1) << r.err;
    // B's file meets the limit as it is closed.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("callsplit: .*in.vcf:[0-9]+: cannot write .*/out/A.calls: File too large\n"
                                                   "callsplit: cannot write .*/out/B.calls: File too large\n")))
        << r.err;
  }
  // Several files that fail at their close: one line for them all.
  const std::string dir = cli::tempdir();
  const std::string in =
      cli::write_file(dir, "in.vcf", header({"A", "B", "C", "D"}) + rec("22", 1, "C", kF, {kCall, kCall, kCall, kCall}));
  fs::create_directories(dir + "/out");
  // Three of the four files fail when they are closed. The message names the first, B, and counts
  // the other two; A's file must still be complete.
  for (const std::string s : {"B", "C", "D"}) fs::create_symlink("/dev/full", dir + "/out/" + s + ".calls");
  const cli::Result r = cli::run(kProg, {"-o", dir + "/out", in});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("callsplit: cannot write .*/out/B.calls: No space left on device \\(and 2 more files\\)\n")))
      << r.err;
  EXPECT_EQ(cli::read_file(dir + "/out/A.calls"), "chr22\t1\t" + kLine);
}

// ---- What a run tells of the keys its VCF lacks.

// A header whose ##FORMAT lines define `keys`.
std::string header_defining(const std::vector<std::string>& keys, const std::vector<std::string>& samples) {
  // All keys get the same type and their own name as description, since the test is about which
  // keys are defined. Unlike header(), the number of header lines depends on the number of keys.
  std::string h = "##fileformat=VCFv4.2\n";
  for (const std::string& k : keys) h += "##FORMAT=<ID=" + k + ",Number=1,Type=String,Description=\"" + k + "\">\n";
  h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const std::string& s : samples) h += "\t" + s;
  return h + "\n";
}

// A VCF that lacks some of the keys a call line needs, and all that both modes say of it. Lines
// that start with "in.vcf" get the directory in front, as in check().
struct Told {
  const char* name;
  std::string vcf;
  std::vector<std::string> lines;  // standard error, whole, in both modes (the table's own line aside)
  std::string calls;               // A's call lines
};

const std::string kImputed = header_defining({"GT", "DS", "GL"}, kAB);
// The keys are listed in the order of a call line. GT is not among the absent ones, because
// kImputed defines it.
const std::string kNoKeys = "in.vcf: the header defines no FORMAT AD, DP, GQ or PL: a call line needs GT, AD, DP, GQ and PL";

// The last line of a run without calls names at most the three largest reasons: in the phased case
// "1 missing DP" is in the full list but not there. It also names the keys that no FORMAT held: AD
// and DP each occur in one record of that case, so just GQ or PL remain. A header without any
// ##FORMAT line gets no remark, and a file without records gets no line about missing calls.
const std::vector<Told> kTold = {
    {"imputed, unphased: GT:DS:GL",
     kImputed + rec("1", 10, "C", "GT:DS:GL", {"0/1:1:-0.1,-0.5,-2", "1/1:2:-3,-1,-0.01"}) +
         rec("1", 20, "C", "GT:DS:GL", {"0/0:0:-0.01,-2,-4", "./.:.:."}),
     {kNoKeys, "in.vcf: 2 records, 2 samples: 0 calls written, 4 left out", "left out: 1 uncalled, 3 missing AD",
      "most left out: A, 2 of 2 records",
      "in.vcf: no call line was written for any sample: 3 missing AD, 1 uncalled; no record's FORMAT has AD, DP, GQ or PL"},
     ""},
    {"imputed, phased, a site without ALT",
     kImputed + rec("1", 10, "C", "GT:DS:GL", {"0|1:1:-0.1,-0.5,-2", "1|1:2:-3,-1,-0.01"}) +
         rec("1", 20, ".", "GT:DS:GL", {"0|0:0:-0.01,-2,-4", "0|0:0:-0.01,-2,-4"}) +
         rec("1", 30, "C", "GT:DS:GL:AD", {"0/1:0:-0.01,-2,-4:5,3", "0|0:0:-0.01,-2,-4:1,1"}) +
         rec("1", 40, "C", "GT:DP", {"0/1:3", "0|0:4"}),
     {kNoKeys, "in.vcf: 4 records, 2 samples: 0 calls written, 8 left out",
      "left out: 4 phased, 2 no ALT (1 site), 1 missing AD, 1 missing DP", "most left out: A, 4 of 4 records",
      "in.vcf: no call line was written for any sample: 4 phased, 2 no ALT, 1 missing AD; no record's FORMAT has GQ or PL"},
     ""},
    {"a header that lacks one key, records that have it",
     header_defining({"GT", "AD", "DP", "GQ"}, kAB) + rec2(1, kCall, "0/1:5,3:8:99"),
     {"in.vcf: the header defines no FORMAT PL: a call line needs GT, AD, DP, GQ and PL",
      "in.vcf: 1 record, 2 samples: 1 calls written, 1 left out", "left out: 1 missing PL",
      "most left out: B, 1 of 1 records"},
     "chr22\t1\t" + kLine},
    {"no ##FORMAT line: nothing about the header",
     "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n" +
         rec("1", 10, "C,G", "GT:DS", {"0/1:1", "0/1:1"}) + rec("X", 10, "C", "GT:DS", {"0/1:1", "0/1:1"}),
     {"in.vcf: 2 records, 2 samples: 0 calls written, 4 left out", "left out: 2 multi-allelic (1 site), 2 chromosome not a number (1 site)",
      "chromosomes without a number (X): --chrom-numbers FILE gives them one, a line NAME NUMBER each; commonly X 23, "
      "Y 24, XY 25, MT 26",
      "most left out: A, 2 of 2 records",
      "in.vcf: no call line was written for any sample: 2 multi-allelic, 2 chromosome not a number; "
      "no record's FORMAT has AD, DP, GQ or PL"},
     ""},
    {"a header without records: no call line, nothing left out", header_defining({"GT"}, kAB),
     {"in.vcf: the header defines no FORMAT AD, DP, GQ or PL: a call line needs GT, AD, DP, GQ and PL",
      "in.vcf: 0 records, 2 samples: 0 calls written, 0 left out"},
     ""},
};

TEST(Callsplit, KeysTheVcfLacksAreNamed) {
  for (const Told& t : kTold) {
    const std::string dir = cli::tempdir();
    const std::string in = cli::write_file(dir, "in.vcf", t.vcf);
    std::string want;
    // The lines are joined into one text and compared as a whole, so their order counts as well,
    // and an extra line fails the test.
    for (const std::string& l : t.lines) want += "callsplit: " + (l.starts_with("in.vcf") ? dir + "/" + l : l) + "\n";
    const cli::Result split = cli::run(kProg, {"-o", dir + "/out", in});
    EXPECT_EQ(split.status, 0) << t.name;
    EXPECT_EQ(split.err, want) << t.name;
    EXPECT_EQ(cli::read_file(dir + "/out/A.calls"), t.calls) << t.name;
    // The table tells the same, its line of rows before the last.
    const cli::Result table = cli::run(kProg, {"--table", in});
    EXPECT_EQ(table.status, 0) << t.name;
    // Each case has either no call line or a single one of sample A, which is one row of the
    // table. A case with more rows would need this text to change.
    const std::string rows = t.calls.empty() ? "callsplit: 0 rows written; 0 times a sample's site held two or more calls, and was dropped\n"
                                             : "callsplit: 1 row written; 0 times a sample's site held two or more calls, and was dropped\n";
    std::string with_rows = want;
    // The table's own line belongs before the remark that no call line was written, and at the end
    // where that remark is absent. Searching from the back finds the remark at the end of the
    // text.
    const std::size_t last = want.rfind("callsplit: " + dir + "/in.vcf: no call line");
    with_rows.insert(last == std::string::npos ? want.size() : last, rows);
    EXPECT_EQ(table.err, with_rows) << t.name;
  }
}

// ---- Random records against a plain reading of the rules.

bool is_int(const std::string& s) {
  // The pattern is checked first because strtoll alone would accept leading blanks and stop
  // quietly at other characters.
  static const std::regex re("[+-]?[0-9]+");
  if (!std::regex_match(s, re)) return false;
  // strtoll sets errno when a value is out of range but does not clear it on success, so it is
  // cleared first. The explicit bounds are needed because long long is wider than the 32 bits
  // wanted.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return errno == 0 && v >= -2147483648LL && v <= 2147483647LL;
}
// A discarded integer (%*d) may have any number of digits.
bool is_long_int(const std::string& s) {
  // Signs and any number of digits pass, so 99999999999 is good here and not in is_int.
  static const std::regex re("[+-]?[0-9]+");
  return std::regex_match(s, re);
}
// An exponent's digits may be missing: "1e" reads as 1, as scanf takes it.
bool is_real(const std::string& s) {
  // Digits may stand on either side of the point: "5." and ".5" pass, "." does not. A value like
  // 1e999 has the right form, but strtod returns infinity for it, so the second test refuses it.
  static const std::regex re("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]*)?");
  return std::regex_match(s, re) && std::isfinite(std::strtod(s.c_str(), nullptr));
}
std::vector<std::string> cut(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  // getline gives no part for an empty text, nor for what follows a separator at the very end, so
  // that part is added here. "5," then gives "5" and "", and an empty text gives one empty part.
  // Without it "5,3," would pass as a list of two.
  if (s.empty() || s.back() == sep) parts.push_back("");
  return parts;
}
bool int_list(const std::string& s, std::size_t n) {
  // The count and the form are both needed: "0,,1" has three parts, but the middle one is empty
  // and is no integer.
  const auto v = cut(s, ',');
  return v.size() == n && std::all_of(v.begin(), v.end(), is_long_int);
}

// What callsplit should write for one sample's column of a record.
struct Want {
  // An empty string means that no line is expected, so the results of all records can simply be
  // joined.
  std::string calls, refsites;
};
// Works out the expected lines with regular expressions and string splitting, slow but easy to
// follow. It sees one column of one record and knows nothing of repeated positions, so its caller
// must not depend on them.
Want model(const std::vector<std::string>& fields, const std::string& column) {
  Want w;
  const std::string& chrom = fields[0];
  const std::string num = chrom.rfind("chr", 0) == 0 ? chrom.substr(3) : chrom;
  // "chr" alone leaves an empty text, which the pattern refuses. Cutting to 12 digits keeps stoll
  // from throwing on a long number, while the result is still large enough to compare with the
  // 32-bit limit.
  if (!std::regex_match(num, std::regex("[0-9]+")) || std::stoll(num.substr(0, 12)) > 2147483647LL) return w;
  // Going through a number drops leading zeros, so 007 is written as chr7. The fields of the call
  // itself are copied as text and keep theirs.
  const std::string lead = "chr" + std::to_string(std::stoll(num)) + "\t" + std::to_string(std::stoll(fields[1])) + "\t";
  const auto keys = cut(fields[8], ':');
  const auto vals = cut(column, ':');
  auto get = [&](const std::string& key, std::string& out) {
    // A key that FORMAT does not name and a value that the column leaves off at its end are
    // treated alike: both return false and leave `out` as it was.
    const auto at = std::find(keys.begin(), keys.end(), key);
    const std::size_t i = static_cast<std::size_t>(at - keys.begin());
    if (at == keys.end() || i >= vals.size()) return false;
    out = vals[i];
    return true;
  };
  std::string gt, ad, dp, gq, pl;
  // Just two unphased alleles made of digits pass. This one pattern refuses missing, half-called,
  // haploid, phased and triploid genotypes.
  if (!get("GT", gt) || !std::regex_match(gt, std::regex("[0-9]+/[0-9]+"))) return w;
  const auto alleles = cut(gt, '/');
  if (!is_int(alleles[0]) || !is_int(alleles[1])) return w;
  // DP is looked up before the test for a reference site, as both kinds of line need it. The
  // result is kept because the call line's condition below uses it again.
  const bool has_dp = get("DP", dp);
  // refgate keeps a reference site's DP: 32 bits; dupsieve discards a call's.
  if (std::stoll(alleles[0]) == 0 && std::stoll(alleles[1]) == 0 && has_dp && is_int(dp))
    w.refsites = lead + "0/0:" + dp + "\n";
  const std::string& alt = fields[4];
  // This test comes after the reference site on purpose: a record without ALT or with several
  // still gives a 0/0 sample its site line, but no call. "<*>" has no comma and counts as one ALT.
  if (alt == "." || alt.find(',') != std::string::npos) return w;
  // The conditions are joined by &&, so each value is fetched before it is checked. AD needs two
  // numbers and PL three; DP may be longer here than for a reference site.
  if (get("AD", ad) && int_list(ad, 2) && has_dp && is_long_int(dp) && get("GQ", gq) && is_real(gq) && get("PL", pl) && int_list(pl, 3))
    w.calls = lead + gt + ":" + ad + ":" + dp + ":" + gq + ":" + pl + "\n";
  return w;
}

TEST(Callsplit, RandomRecordsMatchAPlainReading) {
  // The seed is fixed, and numbers are drawn with % instead of the library's distributions. The
  // standard fixes the engine's sequence but not that of the distributions, so the same records
  // come out everywhere.
  std::mt19937 rng(14);
  // The names mix plain and "chr" forms of one chromosome, names without a number, leading zeros
  // and the first number past 32 bits.
  const std::vector<std::string> chroms = {"1", "chr2", "22", "chr22", "chrX", "MT", "chr", "007", "chr2147483648"};
  const std::vector<std::string> alts = {"C", "C", "C", "C,G", ".", "<*>"};
  // The usual order appears three times to make it more frequent. The others put keys behind or
  // between the needed ones, turn the order round, leave keys out or have no key at all.
  const std::vector<std::string> formats = {kF, kF, kF, "GT:AD:DP:GQ:PL:PGT", "GT:AD:DP:GQ:PGT:PID:PL:PS",
                                            "GT:AD:DP:GQ:XX:PL", "PL:GQ:DP:AD:GT", "GT:DP", "DP:GT:GQ:AD:PL",
                                            "GT:AD:GQ:PL", "."};
  // One pool for each key, in the order of `names` below. The order inside a pool counts: a clean
  // column draws from the first three entries, so a new odd value belongs at the end. Even among
  // the first three some are faulty, such as "5" for AD and "." for PL.
  const std::vector<std::vector<std::string>> values = {
      {"0/0", "0/1", "1/1", "./.", "./1", "0|1", "1", "0/1/1", ".", "10/2", "a/b", "", "00/0", "0/"},
      {"5,3", "0,12", "5", "5,3,1", ".", "+5,3", "-1,0", "99999999999,1", "5,", ",3", "12345678,9"},
      {"8", "0", ".", "x", "007", "-3", "2147483648", "+9", "1.5", "123456789"},
      {"99", "62.5", "1e2", ".5", "5.", ".", "1e999", "x", "+7", "99.000", "-0", "1e", "12345678"},
      {"0,10,100", "0,10", ".", "0,10,100,5", "12345678,1,2", "1,2,3", "0,,1", "9,9,9."}};
  const std::vector<std::string> names = {"GT", "AD", "DP", "GQ", "PL"};
  const int nsamples = 6;
  std::vector<std::string> samples;
  for (int i = 0; i < nsamples; ++i) samples.push_back("S" + std::to_string(i));
  std::string vcf = header(samples);
  std::vector<Want> want(nsamples);
  for (int r = 0; r < 3000; ++r) {
    // Positions come from 100,000 values, so two neighbouring records at the same site, which
    // callsplit leaves out and model() does not, are very unlikely. The records are not sorted.
    std::vector<std::string> fields = {chroms[rng() % chroms.size()], std::to_string(1 + rng() % 100000), ".", "A",
                                       alts[rng() % alts.size()], "50", "PASS", ".", formats[rng() % formats.size()]};
    std::string line;
    for (std::size_t k = 0; k < fields.size(); ++k) line += (k ? "\t" : "") + fields[k];
    const auto keys = cut(fields[8], ':');
    for (int s = 0; s < nsamples; ++s) {
      std::string col;
      // Mostly well-formed columns, so the written lines are many.
      const bool clean = rng() % 3 != 0;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto at = std::find(names.begin(), names.end(), keys[k]);
        // Keys outside the five, such as PGT or XX, get a plain "z"; it must have no effect on the
        // lines written.
        std::string v = "z";
        if (at != names.end()) {
          const auto& pool = values[static_cast<std::size_t>(at - names.begin())];
          v = pool[clean ? rng() % 3 : rng() % pool.size()];
        }
        col += (k ? ":" : "") + v;
      }
      // Callers drop trailing fields.
      if (rng() % 10 == 0) col = col.substr(0, col.find(':', 1 + rng() % std::max<std::size_t>(col.size(), 1)));
      line += "\t" + col;
      // The model gets the column as it ends up after the cut, and its lines are added in the
      // order of the records, which is the order callsplit must write them in.
      const Want w = model(fields, col);
      want[s].calls += w.calls;
      want[s].refsites += w.refsites;
    }
    vcf += line + "\n";
  }
  const std::string dir = cli::tempdir();
  const std::string in = cli::write_file(dir, "in.vcf", vcf);
  const cli::Result r = cli::run(kProg, {"--refsites", "-o", dir + "/out", in});
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t written = 0;
  for (int s = 0; s < nsamples; ++s) {
    EXPECT_EQ(cli::read_file(dir + "/out/S" + std::to_string(s) + ".calls"), want[s].calls) << s;
    EXPECT_EQ(cli::read_file(dir + "/out/S" + std::to_string(s) + ".refsites"), want[s].refsites) << s;
    written += want[s].calls.size();
  }
  // `written` counts bytes, not lines. It guards against a test that passes because both sides are
  // nearly empty.
  EXPECT_GT(written, 10000u);
}

TEST(Callsplit, HostileBytesNeverGiveALineOutsideTheForm) {
  const std::string dir = cli::tempdir();
  ASSERT_EQ(std::system((std::string(GENCOHORT) + " 6 300 --seed 3 > " + dir + "/g.vcf").c_str()), 0);
  const std::string clean = cli::read_file(dir + "/g.vcf");
  // Points at the first record, just after the line feed. Changes are made from here on, so the
  // header stays good and a failure can come from the records alone.
  const std::size_t body = clean.find("\n22\t") + 1;
  // The separators of VCF, line ends, a zero byte and characters that occur in numbers. The '-'
  // after \xff also ends that escape, since a hexadecimal digit there would become part of it.
  static const char kBytes[] = "\t:,/|.\n\r\0\xff-+e09";
  // The length is given because the list holds a zero byte, where a construction from the pointer
  // alone would stop. The 1 takes off the literal's own closing zero.
  const std::string bytes(kBytes, sizeof kBytes - 1);
  std::mt19937 rng(21);
  // The form of a whole call line: two alleles with '/', two depths, DP, a quality without
  // separators and three likelihoods. regex_match has to cover the line, so a stray carriage
  // return or tab at its end fails.
  const std::regex call("chr[0-9]+\t[0-9]+\t[0-9]+/[0-9]+:[-+]?[0-9]+,[-+]?[0-9]+:[-+]?[0-9]+:[^:\t\n]+:"
                        "[-+]?[0-9]+,[-+]?[0-9]+,[-+]?[0-9]+");
  const std::regex ref("chr[0-9]+\t[0-9]+\t0/0:[-+]?[0-9]+");
  for (int round = 0; round < 40; ++round) {
    std::string vcf = clean;
    // The rounds get rougher, from 1 change in the first to 118 in the last. Early rounds reach
    // far into the file, later ones mix several faults in one line.
    for (int k = 0; k < 1 + round * 3; ++k) {
      // The size is read again for each change, because an insertion makes the text longer.
      const std::size_t at = body + rng() % (vcf.size() - body);
      // One change in four takes any byte value at all, the rest come from the list, which is more
      // likely to hit the parser's decisions.
      const char c = rng() % 4 == 0 ? static_cast<char>(rng()) : bytes[rng() % bytes.size()];
      if (rng() % 2 == 0) {
        vcf[at] = c;
      } else {
        vcf.insert(at, 1, c);
      }
    }
    const std::string out = cli::tempdir();
    const cli::Result r = cli::run(kProg, {"--refsites", "-o", out, cli::write_file(dir, "bad.vcf", vcf)});
    // The bytes may make the file bad, which is status 1, or leave it readable. Any other status,
    // such as that of a crash, ends the test.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << round << ": " << r.status << r.err;
    for (const auto& [name, text] : listing(out)) {
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        ASSERT_TRUE(std::regex_match(line, name.ends_with(".calls") ? call : ref)) << round << " " << name << ": " << line;
      // And the reader of each file takes every line.
      const bool calls = name.ends_with(".calls");
      // The call lines go to dupsieve and the reference sites to refgate with the argument 0. Both
      // must finish with status 0, so the pattern above and the real readers agree on the form.
      const cli::Result read = cli::run(calls ? DUPSIEVE : REFGATE, calls ? std::vector<std::string>{}
                                                                          : std::vector<std::string>{"0"},
                                        "", 20, out + "/" + name);
      ASSERT_EQ(read.status, 0) << round << " " << name << ": " << read.err;
    }
  }
}

// ---- The chain against the bcftools route.

bool have_bcftools() { return std::system("bcftools --version > /dev/null 2>&1") == 0; }

// The sample's genotype file (dupsieve) and site list (refgate 0) both ways.
void same_as_bcftools(const std::string& gz, const std::vector<std::string>& samples, const std::string& chr) {
  const std::string dir = cli::tempdir();
  // callsplit runs once for all samples, while the bcftools route below runs anew for each sample.
  const cli::Result r = cli::run(kProg, {"--refsites", "-o", dir + "/cs", gz});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& s : samples) {
    // Positions of two or more records left out first, as callsplit leaves them out.
    const std::string script =
        "set -e; cd " + dir + "; bcftools query -f '%CHROM\\t%POS\\n' " + gz + " | uniq -d > repeated.tsv\n"
        "skip=; if [ -s repeated.tsv ]; then skip='-T ^repeated.tsv'; fi\n"
        "bcftools view -s " + s + " $skip -Ou " + gz +
        " | bcftools view -m2 -M2 -i 'GT!=\"mis\"' -Ou | bcftools query -f '" + chr +
        "%CHROM\\t%POS[\\t%GT:%AD:%DP:%GQ:%PL]\\n' > bc.calls\n"
        "bcftools view -s " + s + " $skip -Ou " + gz + " | bcftools view -i 'GT=\"RR\"' -Ou | bcftools query -f '" + chr +
        "%CHROM\\t%POS[\\t%GT:%DP]\\n' > bc.refsites\n" +
        DUPSIEVE + " < bc.calls > bc.geno || true; " + DUPSIEVE + " < cs/" + s + ".calls > cs.geno\n" + REFGATE +
        " 0 < bc.refsites > bc.sites || true; " + REFGATE + " 0 < cs/" + s + ".refsites > cs.sites\n"
        "cmp bc.geno cs.geno && cmp bc.sites cs.sites && wc -l < cs.geno && wc -l < cs.sites";
    // The script's last line is a chain of && commands: cmp compares the genotypes and then the
    // sites, and the two counts are printed only if both are the same. `set -e` stops at an
    // earlier failure, apart from the two readers of bcftools output, which have "|| true".
    const cli::Result c = cli::run("/bin/sh", {"-c", script}, "", 60);
    EXPECT_EQ(c.status, 0) << s << ": " << c.out << c.err;
    // Each sample has calls and reference sites to compare.
    std::istringstream counts(c.out);
    // If the script printed nothing, both stay 0 and the checks below fail. They also catch the
    // case of two empty files, which cmp would call equal.
    long calls = 0, sites = 0;
    counts >> calls >> sites;
    EXPECT_GT(calls, 0) << s;
    EXPECT_GT(sites, 0) << s;
  }
}

// Seven samples over records of every kind callsplit leaves out.
std::string mixed(const std::string& prefix) {
  const std::vector<std::string> s = {"S1", "S2", "S3", "S4", "S5", "S6", "S7"};
  // The ##FORMAT lines are taken from kMeta, but the contigs are written here: the chromosome with
  // the wanted prefix, and X in both spellings, because the index and bcftools look contigs up in
  // the header.
  std::string v = "##fileformat=VCFv4.2\n##contig=<ID=" + prefix + "22>\n##contig=<ID=X>\n##contig=<ID=chrX>\n" +
                  kMeta.substr(kMeta.find("##FORMAT")) + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const auto& n : s) v += "\t" + n;
  v += "\n";
  const std::string c = prefix + "22";
  const std::string r0 = "0/0:9,0:9:30:0,30,300", r1 = "0/1:5,3:8:99:120,0,150", r2 = "1/1:0,9:9:27:300,27,0";
  const std::vector<std::vector<std::string>> rows = {
      {r0, r1, r2, "./.", "./.:0,0:0:.:0,0,0", "./1:0,4:4:10:90,12,0", "0|1:5,3:8:99:120,0,150"},
      {r1, r1, "0/0:8,0:8:24", "1:0,5:5:40:100,0", "0/1:5,3:.:99:120,0,150", r0, r2},
      {r2, "0/0:.:.:.:.", r1, r0, "0|0:7,0:7:21:0,21,250", "1/.:0,3:3:9:50,9,0", r1},
      {r0, r0, r0, r1, r1, r2, r2},
  };
  for (int i = 0; i < 60; ++i) {
    // Four rows and seven rotations have no common factor, so any 28 records in a row bring each
    // sample to each entry of each row. That gives every sample calls and reference sites to
    // compare.
    const auto& row = rows[static_cast<std::size_t>(i) % rows.size()];
    std::vector<std::string> cols(row.begin(), row.end());
    std::rotate(cols.begin(), cols.begin() + i % 7, cols.end());
    // At i = 9 this is 1000 + 153 - 17 = 1136, the position of i = 8, so the two records repeat.
    // The same happens at 18, 27, 36, 45 and 54; at i = 0 it just moves the first record to 983.
    const int pos = 1000 + i * 17 - (i % 9 == 0 ? 17 : 0);  // some positions repeat
    v += rec(c, pos, i % 11 == 5 ? "C,G" : "C", kF, cols);
    // An extra multi-allelic record three bases on. The steps are 17 wide, so it does not repeat a
    // position, and the file stays in order.
    if (i % 13 == 7) v += rec(c, pos + 3, "C,T", kF, {r0, "0/2:4,0,4:8:50:1,2,3,4,5,6", r1, r1, r1, r0, r2});
  }
  // X has no number and no map is given, so callsplit leaves out both of these records for each
  // sample.
  v += rec(prefix + "X", 5000, "C", kF, {r0, r1, r2, r0, r1, r2, r0});
  v += rec(prefix + "X", 5001, "C", kF, {r1, r1, r1, r1, r1, r1, r1});
  return v;
}

TEST(Callsplit, SameGenotypesAndSitesAsTheBcftoolsRoute) {
  if (!have_bcftools()) GTEST_SKIP() << "bcftools not installed";
  const std::vector<std::string> seven = {"S1", "S2", "S3", "S4", "S5", "S6", "S7"};
  // Call lines start with "chr". Where the VCF names the contig "22", the bcftools format has to
  // put "chr" in front; where it says "chr22" already, nothing may be added.
  for (const std::string prefix : {"", "chr"}) {
    const std::string gz = cli::tempdir() + "/mixed.vcf.gz";
    bgzip(gz, mixed(prefix));
    same_as_bcftools(gz, seven, prefix.empty() ? "chr" : "");
  }
  // A larger cohort from the generator.
  const std::string dir = cli::tempdir();
  // A generated file of two chromosomes with phasing, with a fixed seed so that each run compares
  // the same data. The status of the command is checked, because a failed run would leave an empty
  // or partial file.
  ASSERT_EQ(std::system((std::string(GENCOHORT) + " 12 4000 --chroms 1,22 --phasing --seed 7 > " + dir + "/g.vcf").c_str()), 0);
  bgzip(dir + "/g.vcf.gz", cli::read_file(dir + "/g.vcf"));
  // Three of the samples, the first, one in the middle and the last, stand for all twelve, since
  // each sample costs a bcftools run of its own.
  same_as_bcftools(dir + "/g.vcf.gz", {"S1", "S6", "S12"}, "chr");
}

}  // namespace
