// The merged table's rows taken for writing again; the panel's answers to
// their lookups are textio's (textio/panel.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "textio/diag.hpp"
#include "textio/panel.hpp"
#include "textio/reader.hpp"
#include "textio/table.hpp"
#include "textio/writer.hpp"

namespace panel {

using Failure = textio::Failure;
using textio::Next;
using textio::PanelFile;
using textio::Record;
using Index = textio::PanelIndex;
using Lookup = textio::PanelLookup;

// One row of the merged table: its chromosome and position, and the row as
// it is written again, every field up to the frequency.
struct Row {
  std::int32_t chrom = 0;
  std::int32_t pos = 0;
  std::vector<char> text;
  std::size_t len = 0;
};

// The merged table's rows, as textio::Table reads them, each taken into a Row.
class Table {
 public:
  // Reads `fd` (not closed), named `name` in messages; rows of `n` samples.
  Table(int fd, std::string name, std::int32_t n) : table_(fd, std::move(name), n) {}
  // Reads `bytes`, delivered in pieces of at most `block` bytes.
  Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block = textio::Reader::kBlock)
      : table_(bytes, std::move(name), n, block) {}
  // Whether only white space is left (the first row need not be read for it).
  bool empty() { return table_.empty(); }
  // The compression that the table's first bytes show, or nullptr.
  const char* compression() { return table_.compression(); }
  // The next whole row, as textio::Table::next() tells.
  Next next(Row& row, Failure& fail);

 private:
  textio::Table table_;
};

// Writes `row` in the annotated form (textio/panel.hpp): "%d %d ", "%d "
// per allele code, "%.4f " per quality value (made as the row was read),
// then the frequency.
void write_row(textio::Writer& out, const Row& row, double freq);

}  // namespace panel
