// freqgauge: each row's allele frequency in the cohort beside the panel's,
// and each sample's called and missing rows, from an annotated table read once.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/gauge.hpp"
#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/numbers.hpp"
#include "textio/table.hpp"
#include "textio/writer.hpp"

namespace {

// Checks the options and the count first, then opens the table and after it the requested output
// files, so a usage error or an unreadable table stops the run before an output is opened. Rows
// stream from the table to standard output in one pass, while per-sample counts and the tally
// build up in memory and are written after the last row. Once that pass has begun, a failure is
// kept in a status instead of returned at once, so the outputs still get closed.
constexpr const char* kUsage =
    "Usage: freqgauge [-p panel] [-s samplefile] [-d difference [-f flaggedfile] [-g tallyfile]] n annotated\n";

// Writes what `write` puts into a writer on fd, then closes it, as close_output().
template <class F>
bool finish_output(int fd, const char* path, F&& write) {
  textio::Writer w(fd);
  write(w);
  return textio::close_output(w, fd, path);
}

int run(int argc, char** argv) {
  const char* panel_path = nullptr;
  const char* samples_path = nullptr;
  const char* difference = nullptr;
  const char* flagged_path = nullptr;
  const char* tally_path = nullptr;
  // Each option takes the next argument as its value, and a repeated one keeps the last. For "-d
  // 0.05 10 table" the loop stops at k = 3 with argc 5, which leaves the two arguments required
  // below.
  int k = 1;
  // "-1" is a count (read as 0, as every program reads one), not an option.
  for (; k + 1 < argc && argv[k][0] == '-' && argv[k][1] != '\0' && !textio::is_digit(argv[k][1]) &&
         argv[k][2] == '\0';
       k += 2) {
    if (argv[k][1] == 'p') {
      panel_path = argv[k + 1];
    } else if (argv[k][1] == 's') {
      samples_path = argv[k + 1];
    } else if (argv[k][1] == 'd') {
      difference = argv[k + 1];
    } else if (argv[k][1] == 'f') {
      flagged_path = argv[k + 1];
    } else if (argv[k][1] == 'g') {
      tally_path = argv[k + 1];
    } else {
      return textio::usage(kUsage);
    }
  }
  // Flagged rows and the tally both rest on the threshold, so -f and -g are refused without -d.
  if (argc - k != 2 || ((flagged_path != nullptr || tally_path != nullptr) && difference == nullptr))
    return textio::usage(kUsage);
  textio::gauge::Threshold threshold;
  if (difference != nullptr && !threshold.parse(difference)) {
    textio::diag(textio::gauge::Threshold::refusal(difference));
    return textio::status::usage;
  }
  std::int32_t n;
  if (!textio::table_count_arg(argv[k], n)) return textio::status::usage;
  const char* table_path = argv[k + 1];
  struct stat st;
  textio::Failure fail;
  const int fd = textio::open_input(table_path, "annotated table", st, fail);
  if (fd < 0) {
    textio::report(fail);
    return textio::status::bad_data;
  }
  // A descriptor of -1 marks an output that was not asked for; the tests further down rely on it.
  int samples_fd = -1, flagged_fd = -1, tally_fd = -1;
  if ((samples_path != nullptr && (samples_fd = textio::open_output(samples_path)) < 0) ||
      (flagged_path != nullptr && (flagged_fd = textio::open_output(flagged_path)) < 0) ||
      (tally_path != nullptr && (tally_fd = textio::open_output(tally_path)) < 0))
    return textio::status::bad_data;

  textio::Table table(fd, table_path, n, textio::Table::Tail::frequency);
  // The panel is read whole, and checked, before the first row; an empty
  // table never opens it.
  const bool empty = table.empty();
  if (const char* kind = empty ? nullptr : table.compression()) {
    textio::diag_at(table_path, 0, textio::compressed("the file", kind));
    return textio::status::bad_data;
  }
  // Left unset without a panel, which reaches summarize as a null pointer: every row then counts
  // as held by the panel.
  std::optional<textio::gauge::Sites> sites;
  if (panel_path != nullptr && !empty) {
    textio::PanelFile panel;
    sites.emplace();
    if (!panel.open(panel_path, fail) || !sites->read(panel, fail)) {
      textio::report(fail);
      return textio::status::bad_data;
    }
  }
  textio::Writer out(STDOUT_FILENO);
  textio::gauge::Counts counts;
  textio::gauge::Tally tally;
  std::optional<textio::Writer> flagged;
  if (flagged_fd >= 0) flagged.emplace(flagged_fd);
  // Holds pointers to locals of this function, null where an extra is off, so those locals must
  // outlive the call to summarize.
  const textio::gauge::Extras extras{difference != nullptr ? &threshold : nullptr, flagged ? &*flagged : nullptr,
                             tally_fd >= 0 ? &tally : nullptr};
  int status = textio::status::ok;
  if (!textio::gauge::summarize(table, sites ? &*sites : nullptr, out, counts, fail, extras)) {
    textio::report(fail);
    status = textio::status::bad_data;
  }
  // Needed even after a successful summarize, which also returns true when it stops early because
  // this writer failed.
  if (!out.finish()) status = textio::status::bad_data;
  if (flagged && !textio::close_output(*flagged, flagged_fd, flagged_path)) status = textio::status::bad_data;
  // The counts of a table read whole, or none: the files are left empty.
  const bool whole = status == textio::status::ok;
  // The file is closed even when nothing is written to it. As `whole` is already fixed, a failure
  // here changes the exit status but does not empty the tally.
  if (samples_fd >= 0 &&
      !finish_output(samples_fd, samples_path, [&](textio::Writer& w) { if (whole) textio::gauge::write_counts(w, counts); }))
    status = textio::status::bad_data;
  if (tally_fd >= 0 &&
      !finish_output(tally_fd, tally_path, [&](textio::Writer& w) { if (whole) textio::gauge::write_tally(w, tally, counts.rows); }))
    status = textio::status::bad_data;
  return status;
}

}  // namespace

int main(int argc, char** argv) { return textio::run_program("freqgauge", argc, argv, run); }
