// The genotype tables' rows and the panel frequency file's records, read
// under the same pattern rules as every other input, for every program that
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/numbers.hpp"
#include "textio/pattern.hpp"
#include "textio/reader.hpp"
#include "textio/records.hpp"
#include "textio/scan.hpp"

namespace textio {

enum class Next { item, end, error };

// Passes the white space before a record and marks where the record
// starts; false when only white space was left (a read error is left for
// the record's reading to find).
[[gnu::always_inline]] inline bool start_record(Reader& in) {
  // Records mostly start right behind the line feed of the one before.
  const char* p = in.cursor();
  p += *p == '\n';
  in.advance_to(p);
  if (is_space_byte(*p) || p == in.limit()) {
    skip_space(in);
    if (in.peek() < 0 && in.error() == 0) return false;
  }
  in.mark();
  return true;
}

// The rows of a merged table, or with `Tail::frequency` of an annotated
// one: chromosome, position, 2n allele codes, n qualities (and the panel
// frequency). Each field goes to a sink as soon as it is read, while the
// token the quick reading keeps is still held:
//   sink.head(const Fields<2, 0>&)           chromosome and position
//   sink.allele(std::int64_t k, const Fields<1, 0>&)  the k-th allele code
//   sink.quality(std::int32_t k, const Real&)         sample k's quality
//   sink.frequency(const Real&)                       the annotated frequency
class Table {
 public:
  enum class Tail { none, frequency };
  // Reads `fd` (not closed), named `name` in messages; rows of `n` samples.
  Table(int fd, std::string name, std::int32_t n, Tail tail = Tail::none);
  // Reads `bytes`, delivered in pieces of at most `block` bytes.
  Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block = Reader::kBlock,
        Tail tail = Tail::none);
  // Whether only white space is left (the first row need not be read for it).
  bool empty();
  // The compression that the table's first bytes show, or nullptr (textio::compression()).
  const char* compression() { return textio::compression(in_); }
  // The next whole row, Next::end after the last, or Next::error with
  // `fail` set (a token that does not fit, a row cut short, a read error,
  // or fields behind the row's last one on its line). A row is taken from
  // the stream as its fields whatever the line breaks, but only blanks may
  // follow its last field on that field's line, and the first row may not
  // span lines that each hold as many fields as a row of some other sample
  // count: a row count that differs from the table's shows at its first
  // row, and the diagnostic names the count the first line suggests.
  template <class Sink>
  [[gnu::always_inline]] Next next(Sink& sink, Failure& fail) {
    if (!start_record(in_)) return Next::end;
    return first_ ? read_row<true>(sink, fail) : read_row<false>(sink, fail);
  }
  std::int32_t samples() const { return n_; }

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
  // "%d %d ", then "%d " per allele code, "%lf " per quality value (and "%lf" for the frequency).
  static constexpr Item kHead[] = {d(0, "a chromosome number"), d(1, "a position")};
  static constexpr Item kAllele[] = {d(0, "an allele code"), blank()};
  // The same without the white space behind, which every field skips before
  // it anyway: the first row counts each field on the line where it ends.
  static constexpr Item kAlleleAlone[] = {d(0, "an allele code")};
  static constexpr Item kQuality[] = {lf(0, "a quality value")};
  static constexpr Item kFrequency[] = {lf(0, "a frequency")};

  long long tail() const { return tail_ == Tail::frequency ? 1 : 0; }
  long long row_fields() const { return 2 + 3 * static_cast<long long>(n_) + tail(); }
  // Whether `fields` on a line make a whole row of some sample count.
  bool row_shaped(long long fields) const { return fields >= 2 + tail() && (fields - 2 - tail()) % 3 == 0; }
  const Item& field_at(long long k) const;
  template <bool kFirst, class Sink>
  Next read_row(Sink& sink, Failure& fail);
  Next row_end(bool first, Failure& fail);
  Next ended(Failure& fail);
  // The failures, out of the way of the reading.
  [[gnu::cold]] Next bad(Miss m, long long k, Failure& fail);
  [[gnu::cold]] Next bad_end(Failure& fail);
  Next count_failure(long long fields, Failure& fail, std::string what = "");
  long long first_line_fields(long long k);

  Reader in_;
  std::string name_;
  std::int32_t given_;  // n as given; a count below 0 reads as 0
  std::int32_t n_;
  Tail tail_;
  bool first_ = true;  // the first row is being read
  FirstRow first_row_;
};

template <bool kFirst, class Sink>
[[gnu::always_inline]] inline Next Table::read_row(Sink& sink, Failure& fail) {
  Fields<2, 0> head;
  if constexpr (kFirst) first_row_.field(in_.mark_line());
  if (const Miss m = read<kHead>(in_, head)) return bad(m, m.item, fail);
  if constexpr (kFirst) first_row_.field(in_.line());
  sink.head(head);
  Fields<1, 0> a;
  for (std::int64_t k = 0, ngeno = 2 * static_cast<std::int64_t>(n_); k < ngeno; ++k) {
    if constexpr (kFirst) {
      if (const Miss m = read<kAlleleAlone>(in_, a)) return bad(m, 2 + k, fail);
      first_row_.field(in_.line());
    } else {
      if (const Miss m = read<kAllele>(in_, a)) return bad(m, 2 + k, fail);
    }
    sink.allele(k, a);
  }
  Fields<0, 1> q;
  const long long quality0 = 2 + 2 * static_cast<long long>(n_);  // the first quality's field index
  for (std::int32_t k = 0; k < n_; ++k) {
    if (const Miss m = read<kQuality>(in_, q)) return bad(m, quality0 + k, fail);
    if constexpr (kFirst) first_row_.field(in_.line());
    sink.quality(k, q.r[0]);
  }
  if (tail_ == Tail::frequency) {
    if (const Miss m = read<kFrequency>(in_, q)) return bad(m, quality0 + n_, fail);
    if constexpr (kFirst) first_row_.field(in_.line());
    sink.frequency(q.r[0]);
  }
  // Only blanks may follow the row's last field on its line. The NUL behind
  // the held bytes stops the scan at their end, where a refill goes on.
  const char* p = in_.cursor();
  while (*p != '\n' && is_space_byte(*p)) ++p;
  in_.advance_to(p);
  if (*p == '\n' && !kFirst) return Next::item;
  return row_end(kFirst, fail);
}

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

  // Opens `path`; false with `fail` set when it cannot be opened, is a
  // directory, or is compressed.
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
  static constexpr Item kRecord[] = {d(0, "a chromosome number"), d(1, "a position"), lf(0, "a frequency")};
  Next failed(Miss m, Failure& fail);

  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  bool checked_ = false;
  Stamp stamp_;
  Reader in_;
  std::uint64_t rec_off_ = 0;
  std::uint64_t off_base_ = 0;  // offset of the last seek
  long long line_base_ = 0;     // and the lines before it
};

template <class Want>
Next PanelFile::next(Want want, Record& rec, Failure& fail) {
  if (!start_record(in_)) return Next::end;
  rec_off_ = off_base_ + in_.offset();
  Fields<2, 1> f;
  if (const Miss m = read<kRecord>(in_, f)) return failed(m, fail);
  rec.chrom = f.i[0];
  rec.pos = f.i[1];
  // The quick reading keeps the frequency's token: converted only when asked for.
  if (want(rec.chrom, rec.pos)) rec.freq = f.r[0].get();
  return Next::item;
}

}  // namespace textio
