// The merged table's rows and the panel frequency file's records, read
// under the same pattern rules as every other input, and the panel's
// answers to the rows' lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/numbers.hpp"
#include "textio/pattern.hpp"
#include "textio/reader.hpp"
#include "textio/records.hpp"
#include "textio/scan.hpp"
#include "textio/writer.hpp"

namespace panel {

using Failure = textio::Failure;

enum class Next { item, end, error };

// Passes the white space before a record and marks where the record
// starts; false when only white space was left (a read error is left for
// the record's reading to find).
[[gnu::always_inline]] inline bool start_record(textio::Reader& in) {
  // Records mostly start right behind the line feed of the one before.
  const char* p = in.cursor();
  p += *p == '\n';
  in.advance_to(p);
  if (textio::is_space_byte(*p) || p == in.limit()) {
    textio::skip_space(in);
    if (in.peek() < 0 && in.error() == 0) return false;
  }
  in.mark();
  return true;
}

// One row of the merged table: its chromosome and position, and the row as
// it is written again, every field up to the frequency.
struct Row {
  std::int32_t chrom = 0;
  std::int32_t pos = 0;
  std::vector<char> text;
  std::size_t len = 0;
};

class Table {
 public:
  // Reads `fd` (not closed), named `name` in messages; rows of `n` samples.
  Table(int fd, std::string name, std::int32_t n);
  // Reads `bytes`, delivered in pieces of at most `block` bytes.
  Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block = textio::Reader::kBlock);
  // Whether only white space is left (the first row need not be read for it).
  bool empty();
  // The compression that the table's first bytes show, or nullptr (textio::compression()).
  const char* compression() { return textio::compression(in_); }
  // The next whole row, Next::end after the last, or Next::error with
  // `fail` set (a token that does not fit, a row cut short, a read error,
  // or fields behind the row's last one on its line). A row is taken from
  // the stream as 2 + 2n integers and n reals whatever the line breaks, but
  // only blanks may follow its last field on that field's line, and the
  // first row may not span lines that each hold as many fields, 2 + 3k for
  // some k: a row count that differs from the table's shows at its first
  // row, and the diagnostic names the count the first line suggests.
  Next next(Row& row, Failure& fail);

 private:
  // The fields on the lines of the first row, counted as they are read.
  struct FirstRow {
    long long line = 0;    // the line being counted
    long long fields = 0;  // its fields so far
    long long lines = 0;   // lines that hold fields of the row
    long long first = -1;  // the fields of the first, once it is left
    long long same = 0;    // the fields of every line left, -1 if they differ
    void field(long long at);
    void leave();
  };
  long long row_fields() const { return 2 + 3 * static_cast<long long>(n_); }
  template <bool kFirst>
  Next read_row(Row& row, Failure& fail);
  Next ended(Failure& fail);
  // The failures, out of the way of the reading.
  [[gnu::cold]] Next bad(textio::Miss m, long long k, Failure& fail);
  [[gnu::cold]] Next bad_end(Failure& fail);
  Next count_failure(long long fields, Failure& fail, std::string what = "");
  long long first_line_fields(long long k);

  textio::Reader in_;
  std::string name_;
  std::int32_t given_;  // n as given; a count below 0 reads as 0
  std::int32_t n_;
  bool first_ = true;  // the first row is being read
  FirstRow first_row_;
};

// Writes `row` in the annotated form: "%d %d ", "%d " per allele code,
// "%.4f " per quality value (made as the row was read), then the frequency
// with "%.3f\n".
void write_row(textio::Writer& out, const Row& row, double freq);

struct Record {
  std::int32_t chrom;
  std::int32_t pos;
  double freq;
};

// The panel frequency file, read record by record with "%d %d %lf".
class PanelFile {
 public:
  PanelFile() : in_(-1) {}
  ~PanelFile();
  PanelFile(const PanelFile&) = delete;
  PanelFile& operator=(const PanelFile&) = delete;

  // Opens `path`; false with `fail` set when it cannot be opened or is a directory.
  bool open(std::string path, Failure& fail);
  // A regular file can be read again (seek()); a stream only once.
  bool regular() const { return regular_; }
  // The next record, Next::end at the end of the file, or Next::error with
  // `fail` naming the panel's line. The frequency is converted only when
  // `want(chrom, pos)` holds (else rec.freq is left as it was); every
  // record is checked for form alike.
  template <class Want>
  Next next(Want want, Record& rec, Failure& fail);
  // The bytes read so far: at the end, the size of the panel.
  std::uint64_t offset() const { return off_base_ + in_.offset(); }
  // Where the record that next() returned last starts: its offset and line.
  std::uint64_t record_offset() const { return rec_off_; }
  long long record_line() { return line_base_ + in_.mark_line(); }
  // Goes to `offset`, the start of the record at line `line` (regular files
  // only), once unchanged() holds.
  bool seek(std::uint64_t offset, long long line, Failure& fail);
  // A regular file must keep the size and modification time it had when it
  // was opened: read again after a change, it would answer rows from other
  // records than those checked. False with `fail` set when they differ.
  bool unchanged(Failure& fail);
  // Every record has been read and found well formed: a record that does
  // not read from here on was written since, and says so.
  void checked() { checked_ = true; }
  const std::string& path() const { return path_; }

 private:
  // "%d %d %lf\n"
  static constexpr textio::Item kRecord[] = {textio::d(0, "a chromosome number"), textio::d(1, "a position"),
                                             textio::lf(0, "a frequency")};
  Next failed(textio::Miss m, Failure& fail);

  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  bool checked_ = false;
  textio::Stamp stamp_;
  textio::Reader in_;
  std::uint64_t rec_off_ = 0;
  std::uint64_t off_base_ = 0;  // offset of the last seek
  long long line_base_ = 0;     // and the lines before it
};

template <class Want>
Next PanelFile::next(Want want, Record& rec, Failure& fail) {
  if (!start_record(in_)) return Next::end;
  rec_off_ = off_base_ + in_.offset();
  textio::Fields<2, 1> f;
  if (const textio::Miss m = textio::read<kRecord>(in_, f)) return failed(m, fail);
  rec.chrom = f.i[0];
  rec.pos = f.i[1];
  // The quick reading keeps the frequency's token: converted only when asked for.
  if (want(rec.chrom, rec.pos)) rec.freq = f.r[0].get();
  return Next::item;
}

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
