// callsplit: a multi-sample VCF to every sample's call lines, in one pass.
//
// For each sample of the header, DIR/SAMPLE.calls gets the line
//   chrN<TAB>POS<TAB>GT:AD:DP:GQ:PL
// of every record at a biallelic site where the sample's genotype is called
// (a/b, unphased, both alleles numbers) and AD, DP, GQ and PL are present and
// numeric: the call lines dupsieve reads. With --refsites, DIR/SAMPLE.refsites
// gets chrN<TAB>POS<TAB>0/0:DP for every site where the sample's genotype is
// 0/0 with a numeric DP: the lines refgate reads. Everything else is left out,
// counted per sample and reason, and summed up on standard error.
//
// With --table, the merged table that lociweave writes from dupsieve's
// files of those call lines goes to standard output instead (vcf/table.hpp);
// with --cut, ranges of a contig of about equal work, from its index alone
// (vcf/cut.hpp). This file is the flow: options, then input, then one output.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <htslib/hts_log.h>

#include "textio/diag.hpp"
#include "textio/gauge.hpp"
#include "textio/numbers.hpp"
#include "vcf/annotated.hpp"
#include "vcf/chroms.hpp"
#include "vcf/cut.hpp"
#include "vcf/header.hpp"
#include "vcf/input.hpp"
#include "vcf/many.hpp"
#include "vcf/run.hpp"
#include "vcf/samples.hpp"
#include "vcf/split.hpp"
#include "vcf/table.hpp"

namespace callsplit {

namespace {

// Shared by usage_error() and --help, so a new option has to be added here, in kHelp and in kLong.
const char* const kUsage =
    "callsplit [--table | -o DIR [--refsites]] [-r REGION [--regions-overlap pos]] [-s FILE] [--haploid]"
    " [--chrom-numbers FILE] [--stats FILE] [-@ THREADS] [--panel FILE [--merged-table FILE] [--qc-summary FILE"
    " [--qc-samples FILE] [--af-difference D [--qc-flagged FILE] [--qc-tally FILE]]]] VCF"
    " | --cut N|SIZE -r CONTIG VCF"
    " | --table --sheet FILE [-r REGION [--regions-overlap pos]] [the options of --table but -s and -@]";

const char* const kHelp =
    "Writes DIR/SAMPLE.calls for every sample of VCF (a path, or - for standard\n"
    "input; plain or bgzipped): the sample's calls at biallelic sites, as\n"
    "chrN<TAB>POS<TAB>GT:AD:DP:GQ:PL, the lines dupsieve reads.\n"
    "\n"
    "      --table            instead, the merged table of the samples on standard\n"
    "                         output, as lociweave writes it from dupsieve's files\n"
    "      --panel FILE       with --table, the annotated table instead, as panelstamp\n"
    "                         writes it from the table and the panel frequency file FILE\n"
    "      --sheet FILE       with --table, the samples of several VCFs: a line\n"
    "                         SAMPLE<TAB>VCF each, in the table's order; every VCF\n"
    "                         read at once, in the same region, none given apart\n"
    "      --merged-table FILE  with --panel, the merged table too, in FILE\n"
    "      --qc-summary FILE  with --panel, freqgauge's summary of the annotated rows\n"
    "                         (with its -p FILE) in FILE; and with it:\n"
    "      --qc-samples FILE  each sample's called and missing rows (freqgauge -s)\n"
    "      --af-difference D  the difference of frequencies that flags a row (-d)\n"
    "      --qc-flagged FILE  with -d, the flagged rows (-f)\n"
    "      --qc-tally FILE    with -d, the rows' tally (-g)\n"
    "  -r, --region REGION    only CHROM or CHROM:FROM-TO, read through the index\n"
    "                         (VCF.tbi or VCF.csi)\n"
    "      --regions-overlap pos  with -r CHROM:FROM-TO, only the records whose POS\n"
    "                         lies in it (without: also those whose REF reaches into it)\n"
    "  -s, --samples FILE     only the samples named in FILE (one a line; - for\n"
    "                         standard input), in its order\n"
    "  -o, --output-dir DIR   where the files go (made if missing; default .)\n"
    "  -@, --threads THREADS  extra threads for decompression (default 0)\n"
    "      --haploid          a haploid call a (chrX of males, MT) as the pair a/a;\n"
    "                         without it, such calls are left out as not diploid\n"
    "      --chrom-numbers FILE  numbers for chromosomes named otherwise, a line\n"
    "                         NAME NUMBER each (commonly X 23, Y 24, XY 25, MT 26)\n"
    "      --stats FILE       also the counts of what was left out, by sample and\n"
    "                         reason, as tab-separated lines in FILE\n"
    "      --refsites         also DIR/SAMPLE.refsites: chrN<TAB>POS<TAB>0/0:DP at\n"
    "                         every site where the sample is 0/0, the lines refgate reads\n"
    "      --cut N|SIZE       with -r CONTIG: cut the contig into at most N ranges\n"
    "                         (or ranges of SIZE compressed bytes: 64M; K, M, G) of about\n"
    "                         equal compressed bytes by the index; one CONTIG:FROM-TO a line\n"
    "  -h, --help             this text\n";

// What parse_options() makes of the command line. The pointers point into argv and are null for an
// option not given; an empty name or region is refused, so code after the parsing has only null to
// test for.
struct Options {
  const char* region = nullptr;
  bool overlap = true;
  bool cutting = false;
  bool table = false;
  // Tells "-o ." from the default directory, which dir alone cannot: --table refuses -o even when
  // it names the default.
  bool dir_given = false;
  // Filled by parse_cut() and read only when cutting is set.
  Cut cut;  // -r takes the records whose REF reaches into the range
  const char* samples = nullptr;
  std::string dir = ".";
  int threads = 0;
  bool refsites = false;
  bool haploid = false;
  const char* numbers = nullptr;
  const char* stats = nullptr;
  // An Annotation keeps a reference to this, so the Options must outlive it; in run() they do.
  AnnotateOptions annotate;
  // The VCF as given, "-" for standard input, and empty with --sheet, whose file names the VCFs.
  std::string path;
  const char* sheet = nullptr;
};

// Returns the usage status so that a caller can report and leave in one statement. An empty `why`
// prints the usage line alone, as run() and cut() ask for when a region is refused with the usage
// status.
int usage_error(const std::string& why) {
  if (!why.empty()) textio::diag(why);
  textio::diag(std::string("usage: ") + kUsage);
  return textio::status::usage;
}

// The options of the annotated table: -1 when they stand together, else the exit status.
int check_annotate(const Options& o) {
  // The options form a chain: the flagged rows and the tally need the difference, the difference
  // and the counts need the summary, the summary needs the panel, and the panel needs --table. The
  // tests go from the panel outwards, so the message names the outermost link that is missing:
  // --table --qc-tally T asks for --panel, with --panel P added it asks for --qc-summary, and with
  // that added for --af-difference.
  const AnnotateOptions& a = o.annotate;
  const std::pair<const char*, const char*> files[] = {{"--panel", a.panel},           {"--merged-table", a.merged},
                                                       {"--qc-summary", a.summary},    {"--qc-samples", a.samples},
                                                       {"--qc-flagged", a.flagged},    {"--qc-tally", a.tally}};
  // --af-difference is not in this list: it is no file, and its text was already judged by
  // Threshold::parse() when the option was read.
  for (const auto& [name, path] : files)
    if (path != nullptr && *path == '\0') return usage_error(std::string(name) + " takes a file, not an empty name");
  if (a.panel != nullptr && !o.table) return usage_error("--panel annotates the table: it needs --table");
  if (a.panel == nullptr && (a.merged != nullptr || a.summary != nullptr || a.samples != nullptr ||
                             a.difference != nullptr || a.flagged != nullptr || a.tally != nullptr))
    return usage_error("--merged-table and the QC files come with the annotated table: they need --panel");
  if (a.summary == nullptr && (a.samples != nullptr || a.difference != nullptr || a.flagged != nullptr || a.tally != nullptr))
    return usage_error("--qc-samples, --af-difference, --qc-flagged and --qc-tally come with --qc-summary");
  if (a.difference == nullptr && (a.flagged != nullptr || a.tally != nullptr))
    return usage_error("--qc-flagged and --qc-tally need --af-difference, the difference that flags a row");
  return -1;
}

// Parses the command line into `o`: -1 to go on, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
  // The last column is the case in the switch below. The capital letters are missing from the
  // short option list, so those options exist only in their long form and -T is refused as
  // unknown.
  static const option kLong[] = {{"region", required_argument, nullptr, 'r'},
                                 {"regions-overlap", required_argument, nullptr, 'O'},
                                 {"samples", required_argument, nullptr, 's'},
                                 {"cut", required_argument, nullptr, 'C'},
                                 {"table", no_argument, nullptr, 'T'},
                                 {"output-dir", required_argument, nullptr, 'o'},
                                 {"threads", required_argument, nullptr, '@'},
                                 {"refsites", no_argument, nullptr, 'R'},
                                 {"haploid", no_argument, nullptr, 'H'},
                                 {"chrom-numbers", required_argument, nullptr, 'N'},
                                 {"stats", required_argument, nullptr, 'S'},
                                 {"panel", required_argument, nullptr, 'P'},
                                 {"merged-table", required_argument, nullptr, 'M'},
                                 {"qc-summary", required_argument, nullptr, 'Q'},
                                 {"qc-samples", required_argument, nullptr, 'A'},
                                 {"af-difference", required_argument, nullptr, 'D'},
                                 {"qc-flagged", required_argument, nullptr, 'F'},
                                 {"qc-tally", required_argument, nullptr, 'G'},
                                 {"sheet", required_argument, nullptr, 'W'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  // Keeps getopt from printing messages of its own; the cases ':' and default below report
  // instead.
  opterr = 0;
  optind = 0;  // from the start, for every run in a process
  // The colon that begins the short list makes getopt return ':' for a missing value, apart from
  // the '?' of an unknown option, so that each gets its own message.
  for (int c; (c = getopt_long(argc, argv, ":r:s:o:@:h", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'r': o.region = optarg; break;
      case 'O':
        if (std::strcmp(optarg, "pos") != 0 && std::strcmp(optarg, "record") != 0)
          return usage_error("--regions-overlap takes pos (a record belongs to the range that holds its POS) or "
                             "record (to every range its REF reaches into), not " + textio::quote(optarg));
        // "record" is the default and "pos" clears the flag. As with the other options that take a
        // value, the last one given wins.
        o.overlap = std::strcmp(optarg, "record") == 0;
        break;
      case 's': o.samples = optarg; break;
      case 'C':
        if (!parse_cut(optarg, o.cut))
          return usage_error("--cut takes a number of ranges or a size (64M; K, M, G), not " + textio::quote(optarg));
        o.cutting = true;
        break;
      case 'o':
        o.dir = optarg;
        o.dir_given = true;
        break;
      case 'T': o.table = true; break;
      case '@': {
        std::uint64_t n;
        // The bound of 9999 also makes the cast to int below lossless.
        if (!textio::scan_count(optarg, 9999, n))
          return usage_error("-@ takes a number of threads from 0 to 9999, not " + textio::quote(optarg));
        o.threads = static_cast<int>(n);
        break;
      }
      case 'R': o.refsites = true; break;
      case 'H': o.haploid = true; break;
      case 'N': o.numbers = optarg; break;
      case 'S': o.stats = optarg; break;
      case 'W': o.sheet = optarg; break;
      case 'P': o.annotate.panel = optarg; break;
      case 'M': o.annotate.merged = optarg; break;
      case 'Q': o.annotate.summary = optarg; break;
      case 'A': o.annotate.samples = optarg; break;
      case 'F': o.annotate.flagged = optarg; break;
      case 'G': o.annotate.tally = optarg; break;
      case 'D':
        // The threshold is parsed at once, and the text is kept beside it: a difference that is
        // not null is what marks the option as given, in check_annotate() and in
        // Annotation::open().
        if (!o.annotate.threshold.parse(optarg))
          return usage_error(textio::gauge::Threshold::refusal(optarg));
        o.annotate.difference = optarg;
        break;
      // Ends the parsing where it stands: "-h -@ x" prints the help, while "-@ x -h" is refused
      // before -h is reached. The flush brings out a failed write to standard output, which then
      // changes the exit status.
      case 'h':
        std::printf("Usage: %s\n\n%s", kUsage, kHelp);
        return std::fflush(stdout) == 0 ? textio::status::ok : textio::status::bad_data;
      // A value can only be missing when the option is the last word, and getopt has then stepped
      // past it, so argv[optind - 1] is that option.
      case ':': return usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return usage_error(std::string("unknown option ") + textio::quote(argv[optind - 1]));
    }
  }
  if (o.sheet != nullptr) {
    if (*o.sheet == '\0') return usage_error("--sheet takes a file, not an empty name");
    if (!o.table) return usage_error("--sheet writes the table: it needs --table");
    if (argc != optind) return usage_error("--sheet names the VCFs: no VCF is given apart");
    if (o.samples != nullptr) return usage_error("--sheet names the samples: it takes no -s");
    // Only a count other than 0 is refused, so an explicit "-@ 0" passes.
    if (o.threads != 0) return usage_error("--sheet reads its VCFs on one thread: it takes no -@");
    // An empty path keeps the tests against "-" below from matching, so -r stays allowed with
    // --sheet.
    o.path = "";
  } else {
    // getopt moves the words that are not options to the end of argv, so the VCF may also stand
    // before the options; exactly one word must be left from optind on.
    if (argc - optind != 1) return usage_error(argc == optind ? "no VCF given" : "more than one VCF given");
    o.path = argv[optind];
  }
  if (o.dir.empty()) return usage_error("-o takes a directory, not an empty name");
  if (o.region != nullptr && *o.region == '\0') return usage_error("-r takes a region, not an empty text");
  if (o.samples != nullptr && *o.samples == '\0') return usage_error("-s takes a file, not an empty name");
  if (o.numbers != nullptr && *o.numbers == '\0') return usage_error("--chrom-numbers takes a file, not an empty name");
  if (o.stats != nullptr && *o.stats == '\0') return usage_error("--stats takes a file, not an empty name");
  if (o.stats != nullptr && o.cutting) return usage_error("--cut reads no record, and has no counts for --stats");
  // Standard input can be read through only once, and the list of samples would use up the bytes
  // of the VCF.
  if (o.samples != nullptr && o.path == "-" && std::strcmp(o.samples, "-") == 0)
    return usage_error("-s - and the VCF cannot both come from standard input");
  if (o.table && (o.dir_given || o.refsites))
    return usage_error(std::string("--table writes the table on standard output, and takes no ") +
                       (o.dir_given ? "-o" : "--refsites"));
  // This also rules out --sheet with --cut, since --sheet has already required --table.
  if (o.table && o.cutting) return usage_error("--table and --cut are two runs");
  if (const int status = check_annotate(o); status >= 0) return status;
  if (o.cutting && o.region == nullptr) return usage_error("--cut needs -r CONTIG, the contig to cut");
  // Holds for --cut too, which by the line above has a region here, so cut() is never asked for
  // the index of standard input.
  if (o.region != nullptr && o.path == "-")
    return usage_error("-r reads through the index of a file; standard input has none");
  return -1;
}

// --cut: the ranges of a contig, from the header and the index alone.
int cut(Input& in, const Header& header, const Options& opt) {
  // The index is loaded before the region is parsed and the ranges are made. The text passed is
  // the option that needs it.
  if (!in.load_index("--cut")) return textio::status::bad_data;
  std::string contig;
  int status;
  if (!in.parse_region(opt.region, contig, status)) return status == textio::status::usage ? usage_error("") : status;
  // The contig found must be the whole text of -r. For "chr2:1-500" the contig is chr2, the two
  // differ, and the range is refused.
  if (contig != opt.region) return usage_error("--cut takes -r CONTIG, a whole contig, not " + textio::quote(opt.region));
  return write_cuts(in, contig, header.length_of(contig), opt.cut);
}

}  // namespace

// Returns the exit status. The helpers that return -1 to go on are tested with status >= 0, so
// each real status, 0 included, ends the run. Anything wrong with the options is found before a
// file is opened, and each kind of output leaves through its own return.
int run(int argc, char** argv) {
  Options opt;
  if (const int status = parse_options(argc, argv, opt); status >= 0) return status;
  ChromNumbers numbers;
  if (opt.numbers != nullptr && !numbers.load(opt.numbers)) return textio::status::bad_data;
  // Holds a pointer to `numbers`, which must therefore live as long as the reading does; null
  // stands for no --chrom-numbers.
  const Reading reading{opt.haploid, opt.numbers != nullptr ? &numbers : nullptr};
  // Every message is ours, one line each.
  hts_set_log_level(HTS_LOG_OFF);
  // Leaves before any input is opened here, because opt.path is empty and the VCFs are named in
  // the sheet. The counts file is passed along, as `stopped` below does not cover this way.
  if (opt.sheet != nullptr)
    return sheet_table({opt.sheet, opt.region, opt.overlap, opt.stats, reading, &opt.annotate});
  const std::unique_ptr<Input> in = Input::open(opt.path, opt.threads);
  if (!in) return textio::status::bad_data;
  Header header;
  if (const int status = read_header(*in, header); status >= 0) return status;
  // A cut needs no sample and no record, so it leaves before -s is read and before the input is
  // moved to a record.
  if (opt.cutting) return cut(*in, header, opt);
  // A run that ends before its first record still leaves its (empty) counts.
  auto stopped = [&](int status) {
    // A tally of no samples with an empty list of names gives the empty counts. Failures above
    // this point return directly and do not touch the --stats file.
    if (opt.stats != nullptr) Tally(0).write_stats(opt.stats, {});
    return status;
  };
  Chosen chosen(header.samples);
  // Without -s, the choice stays as it was built from the header's samples.
  if (opt.samples != nullptr && !chosen.choose(opt.samples, header.samples)) return stopped(textio::status::bad_data);
  tell_undefined_keys(header, in->name());
  // Whether a record has already been read from `in` and waits to be handled; run() is told, so
  // that this record is not lost.
  bool first = true;
  if (opt.region != nullptr) {
    int status;
    // With a region nothing is read yet, only the range is set, so `first` becomes false and the
    // reading is left to run().
    if (!in->query(opt.region, opt.overlap, status))
      return stopped(status == textio::status::usage ? usage_error("") : status);
    first = false;
  } else {
    // The first record is read before any output is opened, so a VCF whose first record is
    // unreadable stops the run without making or emptying the output files.
    first = in->next();
    // next() gives false both at the end and on a failure, and failed() tells them apart. A VCF
    // without records is no error: it goes on with `first` false and gets its outputs.
    if (!first && in->failed()) return stopped(unreadable_line(*in));
  }
  if (opt.table && opt.annotate.panel != nullptr) {
    // Sized by the chosen samples, not by the header's, as the rows hold only those. It is
    // declared before the Table that points at it and so outlives it.
    Annotation annotation(opt.annotate, chosen.names.size());
    // Opens the files of the annotated table before a row is written, so a path that cannot be
    // opened ends the run with nothing on standard output.
    if (!annotation.open()) return stopped(textio::status::bad_data);
    return Table(*in, chosen, reading, &annotation).run(first, opt.stats);
  }
  if (opt.table) return Table(*in, chosen, reading).run(first, opt.stats);
  Split split(*in, chosen, opt.refsites, reading);
  // The files in the directory are opened before run() takes the first record; a failure here
  // still leaves the empty counts through stopped().
  if (!split.open(opt.dir)) return stopped(textio::status::bad_data);
  return split.run(first, opt.stats);
}

}  // namespace callsplit

#ifndef CALLSPLIT_NO_MAIN
// Built with CALLSPLIT_NO_MAIN, the file leaves this out and another main can call run() itself,
// even several times in one process: its options are made anew and the option scan is reset at
// each call.
int main(int argc, char** argv) { return textio::run_program("callsplit", argc, argv, callsplit::run); }
#endif
