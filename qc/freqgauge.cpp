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

#include "qc/gauge.hpp"
#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/numbers.hpp"
#include "textio/table.hpp"
#include "textio/writer.hpp"

namespace {

constexpr const char* kUsage = "Usage: freqgauge [-p panel] [-s samplefile] n annotated\n";

int run(int argc, char** argv) {
  const char* panel_path = nullptr;
  const char* samples_path = nullptr;
  int k = 1;
  // "-1" is a count (read as 0, as every program reads one), not an option.
  for (; k + 1 < argc && argv[k][0] == '-' && argv[k][1] != '\0' && !textio::is_digit(argv[k][1]) &&
         argv[k][2] == '\0';
       k += 2) {
    if (argv[k][1] == 'p') {
      panel_path = argv[k + 1];
    } else if (argv[k][1] == 's') {
      samples_path = argv[k + 1];
    } else {
      return textio::usage(kUsage);
    }
  }
  if (argc - k != 2) return textio::usage(kUsage);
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
  int samples_fd = -1;
  if (samples_path != nullptr) {
    samples_fd = ::open(samples_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (samples_fd < 0) {
      textio::diag_at(samples_path, 0, "cannot write: " + textio::error_text(errno));
      return textio::status::bad_data;
    }
  }

  textio::Table table(fd, table_path, n, textio::Table::Tail::frequency);
  // The panel is read whole, and checked, before the first row; an empty
  // table never opens it.
  const bool empty = table.empty();
  if (const char* kind = empty ? nullptr : table.compression()) {
    textio::diag_at(table_path, 0, textio::compressed("the file", kind));
    return textio::status::bad_data;
  }
  std::optional<gauge::Sites> sites;
  if (panel_path != nullptr && !empty) {
    textio::PanelFile panel;
    sites.emplace();
    if (!panel.open(panel_path, fail) || !sites->read(panel, fail)) {
      textio::report(fail);
      return textio::status::bad_data;
    }
  }
  textio::Writer out(STDOUT_FILENO);
  gauge::Counts counts;
  int status = textio::status::ok;
  if (!gauge::summarize(table, sites ? &*sites : nullptr, out, counts, fail)) {
    textio::report(fail);
    status = textio::status::bad_data;
  }
  if (!out.finish()) status = textio::status::bad_data;
  // The sample counts of a table read whole, or none.
  if (samples_fd >= 0 && status == textio::status::ok) {
    textio::Writer counts_out(samples_fd);
    gauge::write_counts(counts_out, counts);
    if (!counts_out.flush()) {
      textio::diag_at(samples_path, 0, "write error: " + textio::error_text(counts_out.error()));
      status = textio::status::bad_data;
    }
  }
  if (samples_fd >= 0 && ::close(samples_fd) != 0 && status == textio::status::ok) {
    textio::diag_at(samples_path, 0, "write error: " + textio::error_text(errno));
    status = textio::status::bad_data;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) { return textio::run_program("freqgauge", argc, argv, run); }
