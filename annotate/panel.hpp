// The merged table's rows taken for writing again, and the panel's answers
// to the rows' lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "textio/pattern.hpp"
#include "textio/reader.hpp"
#include "textio/scan.hpp"
#include "textio/table.hpp"
#include "textio/writer.hpp"

namespace panel {

using Failure = textio::Failure;
using textio::Next;
using textio::PanelFile;
using textio::Record;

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

// Writes `row` in the annotated form: "%d %d ", "%d " per allele code,
// "%.4f " per quality value (made as the row was read), then the frequency
// with "%.3f\n".
void write_row(textio::Writer& out, const Row& row, double freq);

// Every (chromosome, position) of a panel with the frequency of its first
// record in file order: 16 bytes a record while it is read, about 24 at
// peak (the stable sort's buffer holds half the entries), 16 a site after.
class Index {
 public:
  Index() = default;
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Reads the rest of `file`, handing each record to `each` as well. False
  // with `fail` set on a malformed record, a read error, or when memory
  // runs out.
  template <class Each>
  bool build(PanelFile& file, Failure& fail, Each each);
  // The frequency of site (chrom, pos), 0 when the panel lacks it.
  double find(std::int32_t chrom, std::int32_t pos);

 private:
  struct Entry {
    std::uint64_t key;
    double freq;
  };
  static std::uint64_t key(std::int32_t chrom, std::int32_t pos) {
    // Order-preserving: signed (chrom, pos) pairs compare as unsigned keys.
    return (std::uint64_t{static_cast<std::uint32_t>(chrom) ^ 0x80000000u} << 32) |
           (static_cast<std::uint32_t>(pos) ^ 0x80000000u);
  }
  bool grow();
  void sort();

  Entry* sites_ = nullptr;  // mapped pages, `bytes_` of them
  std::size_t bytes_ = 0;
  std::size_t size_ = 0;
  std::size_t hint_ = 0;  // where the last lookup ended: rows mostly ascend
};

template <class Each>
bool Index::build(PanelFile& file, Failure& fail, Each each) {
  for (;;) {
    Record rec{};
    const Next got = file.next([](std::int32_t, std::int32_t) { return true; }, rec, fail);
    if (got == Next::error) return false;
    if (got == Next::end) break;
    each(rec);
    if ((size_ + 1) * sizeof(Entry) > bytes_ && !grow()) {
      fail = {file.path(), 0, "out of memory indexing the panel after " + textio::grouped(size_) + " records"};
      return false;
    }
    sites_[size_++] = {key(rec.chrom, rec.pos), rec.freq};
  }
  sort();
  return true;
}

// Answers the lookups of a table's rows, in table order, with the frequency
// of the first panel record of each row's site in file order, 0 when there
// is none. The panel is read whole and checked before the first answer.
// A regular file whose every chromosome's records ascend by position is
// answered by a forward pass over the file that goes back only where a
// row's chromosome changes or its position steps back, in memory that does
// not grow with the panel. Chromosomes may interleave, as long as the
// stretches from each one's first record to its last add up to at most
// kMaxStretches times the panel: the pass reads each chromosome's stretch.
// Any other panel, a stream, or a table whose rows go back too often, is
// answered from an Index; a line on standard error says why (for a stream,
// only when it is not in order).
class Lookup {
 public:
  // Panels with more distinct chromosomes than this are indexed.
  static constexpr std::size_t kMaxChromosomes = 4096;
  // Rows that send the forward pass back to a chromosome it has left, or
  // back in position, before the panel is indexed.
  static constexpr int kMaxReturns = 8;
  // What the chromosomes' stretches may add up to, in panels.
  static constexpr std::uint64_t kMaxStretches = 2;

  // Opens and reads the panel at `path` (indexed whatever its order when
  // `force_index` holds). False with `fail` set when the panel cannot be
  // read, holds a malformed record, or cannot be indexed.
  bool open(std::string path, Failure& fail, bool force_index = false);
  // The frequency for site (chrom, pos); false with `fail` set when the
  // panel cannot be read again or indexed.
  bool find(std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail);
  // After the last row: false with `fail` set when the panel that the
  // forward pass reads has changed since it was checked, so that rows may
  // have been answered from other records.
  bool finish(Failure& fail);
  bool indexed() const { return index_ != nullptr; }

 private:
  // Where one chromosome's records lie in the file.
  struct Span {
    std::uint64_t first;  // offset of its first record
    long long line;       // that record's line
    std::uint64_t last;   // offset of its last record
    std::int32_t pos;     // the last record's position
    bool visited;         // the forward pass has been here
  };
  enum class Follow { on, unordered, crowded };
  bool check(Failure& fail);
  Follow follow(const Record& rec);
  bool index(Failure& fail);
  bool restart(std::int32_t chrom, Failure& fail);

  PanelFile file_;
  std::unique_ptr<Index> index_;
  std::unordered_map<std::int32_t, Span> spans_;
  // Following the records in file order.
  Span* followed_ = nullptr;  // the last record's chromosome's
  std::int32_t followed_chrom_ = 0;
  // The forward pass.
  bool started_ = false;
  int returns_ = 0;
  std::int32_t row_chrom_ = 0;
  std::int32_t row_pos_ = 0;
  Span* span_ = nullptr;  // the row chromosome's; null when the panel lacks it
  bool held_ = false;     // rec_ is the first record of row_chrom_ not yet passed
  bool done_ = false;     // no record of row_chrom_ is left
  Record rec_{};
};

}  // namespace panel
