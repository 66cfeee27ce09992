// The cohort's allele frequencies beside the panel's, row by row of an
// annotated table, and each sample's calls, in one pass: freqgauge's
// figures of a table it reads, and callsplit's of the rows it makes from a
// VCF, each through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "textio/cells.hpp"
#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "textio/table.hpp"
#include "textio/writer.hpp"

namespace textio::gauge {

// The sites (chromosome, position) a panel frequency file holds: 8 bytes a
// record, nothing for the frequencies.
class Sites {
 public:
  // Reads the whole panel; false with `fail` set on a malformed record or
  // a read error.
  bool read(PanelFile& panel, Failure& fail);
  // Fastest for sites asked in order, as a table's rows come.
  bool holds(std::int32_t chrom, std::int32_t pos) const;

 private:
  std::vector<std::uint64_t> keys_;
  mutable std::size_t at_ = 0;  // where the last search ended
};

// Each sample's called rows, over `rows` whole rows.
struct Counts {
  std::int64_t rows = 0;
  std::vector<std::int64_t> called;
};

// A difference of frequencies beyond which a row is flagged: a decimal
// N / 10^k, compared exactly with the row's counts and the panel's
// frequency as the summary prints it.
class Threshold {
 public:
  // Reads digits with perhaps a point and at most 18 digits after it; false
  // for any other text.
  [[nodiscard]] bool parse(const char* text);
  // Why parse() refused `text`.
  static std::string refusal(const char* text);
  // Whether the cohort's frequency alts / (2 called), called > 0, differs
  // from the panel's `freq` by more than the threshold.
  [[nodiscard]] bool past(std::int64_t alts, std::int32_t called, double freq) const;

 private:
  std::int64_t num_ = 0, scale_ = 1;
  double value_ = 0;
};

// The cells of the frequency picture: 100 by 100 of 0.01 each.
inline constexpr int kCells = 100;

// What the QC page counts of a table's rows, beside the summary.
struct Tally {
  std::int64_t no_panel = 0;  // sites the panel does not hold
  std::int64_t no_call = 0;   // rows without a called sample
  std::int64_t both = 0;      // rows with both frequencies
  std::int64_t flagged = 0;   // of those, past the threshold
  // Rows with both frequencies, the panel's within 0 and 1, by the panel's
  // cell then the cohort's.
  std::vector<std::int64_t> grid = std::vector<std::int64_t>(kCells * kCells);
};

// What summarize() writes beside the summary, each where it is given.
struct Extras {
  const Threshold* threshold = nullptr;
  Writer* flagged = nullptr;  // the flagged rows' lines, under the header
  Tally* tally = nullptr;
};

// The summary's first line.
inline constexpr const char* kRowHeader = "chrom\tpos\tcalled\talt\tcohort_af\tpanel_af\tdifference\n";

// The figures of one row of an annotated table.
struct Row {
  std::int32_t chrom = 0;
  std::int32_t pos = 0;
  std::int32_t called = 0;  // samples called
  std::int64_t alts = 0;    // alternate alleles among them
  double freq = 0;          // the panel's frequency, as the row holds it

  // Sample k, whose allele codes hold `alt` alternate alleles (codes other
  // than 0) and whose quality is `q`, as the row holds them: counted in
  // the row and in `called_by[k]` unless missing. A sample is missing where
  // its allele pair is 0 0 and its quality -1, both: a called sample may
  // have either.
  void sample(std::size_t k, unsigned alt, const Real& q, std::int64_t* called_by) {
    static_assert(kMissingCode == 0 && kMissingValue < 0,
                  "the missing pair holds no alternate allele, the missing quality is negative");
    // The pair settles most, the sign most of the rest, without a conversion.
    const bool missing =
        alt == 0 && (q.text.empty() ? q.value == kMissingValue : q.text[0] == '-' && q.get() == kMissingValue);
    if (missing) return;
    ++called;
    alts += alt;
    ++called_by[k];
  }
};

// The summary's lines, row by row, with `extras` as summarize() takes them.
class Summary {
 public:
  // Counts the rows of `n` samples into `counts`.
  Summary(Writer& out, Counts& counts, std::int32_t n, const Extras& extras);
  // The headers, before the first row.
  void start();
  // A row, whose site the panel holds or not.
  void row(const Row& r, bool held);
  std::int64_t* called_by() { return counts_.called.data(); }

 private:
  Writer& out_;
  Counts& counts_;
  Extras extras_;
};

// Writes the header and a line per row of `table`, an annotated table:
// chromosome, position, the samples called, the alternate alleles among
// them, the cohort's alternate-allele frequency (%.4f), the panel's (%.3f)
// and the difference (%.4f). A sample is missing where its allele pair is
// 0 0 and its quality -1, both; every allele code but 0 of a called sample
// is an alternate allele. The headers wait until the first row is read
// whole (or the table is found empty): a fault there, a wrong count among
// them, writes nothing. NA
// stands for a frequency of no called sample, a panel frequency of a site
// that `sites` (when given) does not hold, and their differences. Stops at
// the first fault of the table (false, `fail` set) or of the output.
// With `extras`, rows are counted into its tally and the flagged ones copied
// to its writer (which needs its threshold).
bool summarize(Table& table, const Sites* sites, Writer& out, Counts& counts, Failure& fail,
               const Extras& extras = {});

// The tally as the -g file holds it: "rows\tno_panel\tno_call\tboth\tflagged",
// their counts, then a line per panel cell of the rows by cohort cell.
void write_tally(Writer& out, const Tally& tally, std::int64_t rows);

// "sample\tcalled\tmissing", then a line per sample, numbered from 1.
void write_counts(Writer& out, const Counts& counts);

}  // namespace textio::gauge
