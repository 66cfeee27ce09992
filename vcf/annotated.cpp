/*
 * Finds each merged row's site in the panel and, when a summary is asked for, gathers the figures
 * of that row. open() comes before the first row; then, row by row, site() fills gauge_ and clears
 * its counts, sample() adds the samples and row_done() hands the row to the summary. finish()
 * comes once, after the last row, and decides whether the files of counts get any content.
 */
#include "vcf/annotated.hpp"

#include <unistd.h>

#include <tuple>
#include <utility>

#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/scan.hpp"

namespace callsplit {

Annotation::Annotation(const AnnotateOptions& opt, std::size_t n)
    : opt_(opt), n_(static_cast<std::int32_t>(n)), qc_(opt.summary != nullptr) {}

// finish() sets each descriptor to -1, so what is closed here is left from a run that did not get
// that far, such as an open() that failed at its third file with two already open.
Annotation::~Annotation() {
  for (const int fd : {merged_fd_, summary_fd_, samples_fd_, flagged_fd_, tally_fd_})
    if (fd >= 0) ::close(fd);
}

bool Annotation::open() {
  for (auto [path, fd] : {std::pair{opt_.merged, &merged_fd_}, std::pair{opt_.summary, &summary_fd_},
                          std::pair{opt_.samples, &samples_fd_}, std::pair{opt_.flagged, &flagged_fd_},
                          std::pair{opt_.tally, &tally_fd_}})
    if (path != nullptr && (*fd = textio::open_output(path)) < 0) return false;
  if (merged_fd_ >= 0) merged_.emplace(merged_fd_);
  if (flagged_fd_ >= 0) flagged_.emplace(flagged_fd_);
  if (summary_fd_ >= 0) {
    summary_.emplace(summary_fd_);
    // The extras point at the writer inside flagged_, which therefore has to be made before this.
    const textio::gauge::Extras extras{opt_.difference != nullptr ? &opt_.threshold : nullptr,
                                       flagged_ ? &*flagged_ : nullptr, tally_fd_ >= 0 ? &tally_ : nullptr};
    summary_rows_.emplace(*summary_, counts_, n_, extras);
    summary_rows_->start();
    called_by_ = summary_rows_->called_by();
  }
  return true;
}

bool Annotation::site(std::string_view chrom, std::string_view pos) {
  textio::Failure fail;
  // The merged rows' numbers fit the annotated table's "%d" by the rules
  // the records are read by: a row that did not would be refused by
  // panelstamp there.
  if (textio::int_text(chrom, gauge_.chrom) != textio::Got::value ||
      textio::int_text(pos, gauge_.pos) != textio::Got::value) {
    textio::diag("chromosome " + std::string(chrom) + " position " + std::string(pos) +
                 ": not numbers of 32 bits, which the annotated table holds");
    return false;
  }
  // The panel is opened at the first row, so a run without rows never reads it, and finish() then
  // skips the panel's check.
  if (!opened_) {
    opened_ = true;
    if (!lookup_.open(opt_.panel, fail)) {
      textio::report(fail);
      return false;
    }
  }
  if (!lookup_.find(gauge_.chrom, gauge_.pos, freq_, fail)) {
    textio::report(fail);
    return false;
  }
  gauge_.called = 0;
  gauge_.alts = 0;
  return true;
}

// summary_rows_ exists only when the summary was opened, so callers must ask qc() first.
void Annotation::row_done(std::string_view freq) {
  // The figures take the frequency as the annotated row holds it, as
  // freqgauge reads it there: "%.3f" of a double always reads back.
  textio::scan_real(freq, gauge_.freq);
  summary_rows_->row(gauge_, lookup_.held());
}

bool Annotation::finish(bool whole) {
  textio::Failure fail;
  bool ok = true;
  // The panel's check comes first because its failure makes the run no longer whole, which keeps
  // the counts and the tally below from being written.
  if (whole && opened_ && !lookup_.finish(fail)) {
    textio::report(fail);
    ok = false;
    whole = false;
  }
  for (auto [w, fd, path] : {std::tuple{&merged_, &merged_fd_, opt_.merged}, std::tuple{&summary_, &summary_fd_, opt_.summary},
                             std::tuple{&flagged_, &flagged_fd_, opt_.flagged}}) {
    if (*w && !textio::close_output(**w, *fd, path)) ok = false;
    *fd = -1;
  }
  // A row file that fails to close has the same effect: the two files of counts are still closed,
  // but stay empty.
  whole = whole && ok;
  if (samples_fd_ >= 0) {
    textio::Writer w(samples_fd_);
    if (whole) textio::gauge::write_counts(w, counts_);
    if (!textio::close_output(w, samples_fd_, opt_.samples)) ok = false;
    samples_fd_ = -1;
  }
  if (tally_fd_ >= 0) {
    textio::Writer w(tally_fd_);
    if (whole) textio::gauge::write_tally(w, tally_, counts_.rows);
    if (!textio::close_output(w, tally_fd_, opt_.tally)) ok = false;
    tally_fd_ = -1;
  }
  return ok;
}

}  // namespace callsplit
