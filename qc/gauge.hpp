// The cohort's allele frequencies beside the panel's, row by row of an
// annotated table, and each sample's calls, in one pass.
#pragma once

#include <cstdint>
#include <vector>

#include "textio/diag.hpp"
#include "textio/table.hpp"
#include "textio/writer.hpp"

namespace gauge {

// The sites (chromosome, position) a panel frequency file holds: 8 bytes a
// record, nothing for the frequencies.
class Sites {
 public:
  // Reads the whole panel; false with `fail` set on a malformed record or
  // a read error.
  bool read(textio::PanelFile& panel, textio::Failure& fail);
  bool holds(std::int32_t chrom, std::int32_t pos) const;

 private:
  std::vector<std::uint64_t> keys_;
};

// Each sample's called rows, over `rows` whole rows.
struct Counts {
  std::int64_t rows = 0;
  std::vector<std::int64_t> called;
};

// The summary's first line.
inline constexpr const char* kRowHeader = "chrom\tpos\tcalled\talt\tcohort_af\tpanel_af\tdifference\n";

// Writes the header and a line per row of `table`, an annotated table:
// chromosome, position, the samples called, the alternate alleles among
// them, the cohort's alternate-allele frequency (%.4f), the panel's (%.3f)
// and the difference (%.4f). A sample is missing where its quality is -1;
// every allele code but 0 of a called sample is an alternate allele. NA
// stands for a frequency of no called sample, a panel frequency of a site
// that `sites` (when given) does not hold, and their differences. Stops at
// the first fault of the table (false, `fail` set) or of the output.
bool summarize(textio::Table& table, const Sites* sites, textio::Writer& out, Counts& counts,
               textio::Failure& fail);

// "sample\tcalled\tmissing", then a line per sample, numbered from 1.
void write_counts(textio::Writer& out, const Counts& counts);

}  // namespace gauge
