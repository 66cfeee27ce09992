// panelstamp: writes every row of a merged genotype table again with the
// frequency that a panel frequency file gives for the row's site appended.
#include <cstdint>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "annotate/panel.hpp"
#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/writer.hpp"

namespace {

int run(int argc, char** argv) {
  if (argc != 4) return textio::usage("Usage: panelstamp n genofile 1KGfile\n");
  std::int32_t n;
  if (!textio::table_count_arg(argv[1], n)) return textio::status::usage;
  const char* genofile = argv[2];
  struct stat st;
  textio::Failure opened;
  const int fd = textio::open_input(genofile, "genotype table", st, opened);
  if (fd < 0) {
    textio::report(opened);
    return textio::status::bad_data;
  }

  panel::Table table(fd, genofile, n);
  panel::Failure fail;
  // An empty table never opens the panel; any other has the panel read
  // whole, and checked, before its first row.
  if (table.empty()) return 0;
  if (const char* kind = table.compression()) {
    textio::diag_at(genofile, 0, textio::compressed("the file", kind));
    return textio::status::bad_data;
  }
  panel::Lookup lookup;
  if (!lookup.open(argv[3], fail)) {
    textio::report(fail);
    return textio::status::bad_data;
  }
  textio::Writer out(STDOUT_FILENO);
  panel::Row row;
  int status = 0;
  for (;;) {
    const panel::Next got = table.next(row, fail);
    if (got == panel::Next::end) break;
    double freq = 0;
    if (got == panel::Next::error || !lookup.find(row.chrom, row.pos, freq, fail)) {
      textio::report(fail);
      status = textio::status::bad_data;
      break;
    }
    panel::write_row(out, row, freq);
    if (!out.ok()) break;
  }
  if (status == 0 && out.ok() && !lookup.finish(fail)) {
    textio::report(fail);
    status = textio::status::bad_data;
  }
  if (!out.finish()) status = textio::status::bad_data;
  return status;
}

}  // namespace

int main(int argc, char** argv) { return textio::run_program("panelstamp", argc, argv, run); }
