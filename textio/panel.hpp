// The panel frequency file's answers to a table's lookups, and the fields
// that an annotated table adds to a merged table's: panelstamp annotates a
// table it reads, callsplit the rows it makes from a VCF, each through
// these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "textio/table.hpp"
#include "textio/writer.hpp"

namespace textio {

// An annotated row is the merged table's row with each quality written
// again with kAnnotatedDecimals ("%.4f ", made from the quality as the
// merged row holds it), then the panel frequency, "%.3f\n".
inline constexpr int kAnnotatedDecimals = 4;
inline constexpr int kFrequencyDecimals = 3;
inline constexpr std::size_t kAnnotatedRoom = fixed_room(kAnnotatedDecimals) + 1;
// Writes the frequency and the line's end; returns the frequency's text,
// valid until the writer's next write.
inline std::string_view put_frequency(Writer& out, double freq) {
  char* const o = out.reserve(fixed_room(kFrequencyDecimals) + 1);
  char* const e = format_fixed(o, freq, kFrequencyDecimals);
  *e = '\n';
  out.commit(e + 1);
  return {o, static_cast<std::size_t>(e - o)};
}

// Every (chromosome, position) of a panel with the frequency of its first
// record in file order: 16 bytes a record while it is read, about 24 at
// peak (the stable sort's buffer holds half the entries), 16 a site after.
class PanelIndex {
 public:
  PanelIndex() = default;
  ~PanelIndex();
  PanelIndex(const PanelIndex&) = delete;
  PanelIndex& operator=(const PanelIndex&) = delete;

  // Reads the rest of `file`, handing each record to `each` as well. False
  // with `fail` set on a malformed record, a read error, or when memory
  // runs out.
  template <class Each>
  bool build(PanelFile& file, Failure& fail, Each each);
  // The frequency of site (chrom, pos) in `freq`, 0 when the panel lacks
  // it; whether it holds it.
  bool find(std::int32_t chrom, std::int32_t pos, double& freq);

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
bool PanelIndex::build(PanelFile& file, Failure& fail, Each each) {
  for (;;) {
    Record rec{};
    const Next got = file.next([](std::int32_t, std::int32_t) { return true; }, rec, fail);
    if (got == Next::error) return false;
    if (got == Next::end) break;
    each(rec);
    if ((size_ + 1) * sizeof(Entry) > bytes_ && !grow()) {
      fail = {file.path(), 0, "out of memory indexing the panel after " + grouped(size_) + " records"};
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
class PanelLookup {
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
  // Whether the panel holds the site that find() answered last (else its
  // frequency is 0).
  bool held() const { return held_site_; }
  // After the last row: false with `fail` set when the panel that the
  // forward pass reads has changed since it was checked, so that rows may
  // have been answered from other records.
  bool finish(Failure& fail);
  bool indexed() const { return index_ != nullptr; }

 private:
  // A record the forward pass can start from.
  struct Mark {
    std::uint64_t offset;
    long long line;
    std::int32_t pos;
  };
  // Marks kept of each chromosome: every `stride`-th of its records, the
  // stride doubled (and every other mark dropped) as the marks fill up.
  static constexpr std::size_t kMarks = 64;
  // Where one chromosome's records lie in the file.
  struct Span {
    std::uint64_t first;  // offset of its first record
    long long line;       // that record's line
    std::uint64_t last;   // offset of its last record
    std::int32_t pos;     // the last record's position
    bool visited;         // the forward pass has been here
    std::uint64_t records = 0;  // of it read so far
    std::uint64_t stride = 1;
    std::vector<Mark> marks = {};
  };
  enum class Follow { on, unordered, crowded };
  bool check(Failure& fail);
  Follow follow(const Record& rec);
  bool index(Failure& fail);
  bool restart(std::int32_t chrom, std::int32_t pos, Failure& fail);

  PanelFile file_;
  std::unique_ptr<PanelIndex> index_;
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
  bool held_site_ = false;
};

}  // namespace textio
