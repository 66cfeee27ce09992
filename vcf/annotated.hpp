// The annotated table (--panel): the rows that panelstamp writes from the
// merged table, made as each row is written from the cells the row is made
// of, and freqgauge's figures of those rows where they are asked for. The
// panel's answers, the annotated fields and the figures are textio's
// (textio/panel.hpp, textio/gauge.hpp), as those programs use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textio/gauge.hpp"
#include "textio/panel.hpp"
#include "textio/writer.hpp"

namespace callsplit {

struct AnnotateOptions {
  const char* panel = nullptr;       // the panel frequency file
  const char* merged = nullptr;      // the merged table's rows also go here
  const char* difference = nullptr;  // freqgauge's -d, as given
  textio::gauge::Threshold threshold;
  const char* summary = nullptr;     // freqgauge's standard output
  const char* samples = nullptr;     // its -s
  const char* flagged = nullptr;     // its -f
  const char* tally = nullptr;       // its -g
  bool qc() const { return summary != nullptr || samples != nullptr || flagged != nullptr || tally != nullptr; }
};

class Annotation {
 public:
  // For rows of `n` samples.
  Annotation(const AnnotateOptions& opt, std::size_t n);
  Annotation(const Annotation&) = delete;
  Annotation& operator=(const Annotation&) = delete;
  ~Annotation();

  // Opens (or empties) the files that the options name, before any record
  // is read; false after a diagnostic.
  bool open();
  // Where the merged table's rows go, or null.
  textio::Writer* merged() { return merged_ ? &*merged_ : nullptr; }

  // Takes a row's site, its chromosome and position as the merged row
  // writes them, and finds it in the panel (read whole, and checked, at
  // the first row, as panelstamp reads it). False after a diagnostic.
  bool site(std::string_view chrom, std::string_view pos);
  std::int32_t chrom() const { return gauge_.chrom; }
  std::int32_t pos() const { return gauge_.pos; }
  double freq() const { return freq_; }

  // Whether the figures are made (the summary is asked for); then each sample of the row goes to
  // sample(), and the row's frequency as written to row_done().
  bool qc() const { return qc_; }
  void sample(std::size_t k, unsigned alt, const textio::Real& q) { gauge_.sample(k, alt, q, called_by_); }
  void row_done(std::string_view freq);

  // After the last row, `whole` when every record was read and every row
  // written: checks the panel, writes the figures of a whole run (the files
  // of counts are left empty otherwise, as freqgauge leaves them) and
  // closes every file. False after a diagnostic.
  bool finish(bool whole);

 private:
  const AnnotateOptions& opt_;
  std::int32_t n_;
  textio::PanelLookup lookup_;
  bool opened_ = false;  // the panel
  double freq_ = 0;
  bool qc_;
  int merged_fd_ = -1, summary_fd_ = -1, samples_fd_ = -1, flagged_fd_ = -1, tally_fd_ = -1;
  std::optional<textio::Writer> merged_, summary_, flagged_;
  textio::gauge::Counts counts_;
  textio::gauge::Tally tally_;
  std::optional<textio::gauge::Summary> summary_rows_;
  textio::gauge::Row gauge_;
  std::int64_t* called_by_ = nullptr;
};

}  // namespace callsplit
