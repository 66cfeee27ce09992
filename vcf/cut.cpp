#include "vcf/cut.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "textio/writer.hpp"

namespace callsplit {

bool parse_cut(const char* text, Cut& cut) {
  const char* p = text;
  while (textio::is_digit(*p)) ++p;
  std::uint64_t v;
  if (!textio::scan_count(std::string_view(text, static_cast<std::size_t>(p - text)), (std::uint64_t{1} << 40) - 1, v) ||
      v == 0)
    return false;
  if (*p == '\0') {
    cut = {v, 0};
    return true;
  }
  const int shift = *p == 'K' || *p == 'k' ? 10 : *p == 'M' || *p == 'm' ? 20 : *p == 'G' || *p == 'g' ? 30 : -1;
  // A size must fit 64 bits: shifted out, it would read as 0 bytes or a few.
  if (shift < 0 || p[1] != '\0' || v > UINT64_MAX >> shift) return false;
  cut = {0, v << shift};
  return true;
}

namespace {

// The index's view of where a contig's records lie in the file: for a
// position, the offset at which reading for the records from there on
// starts.
class Offsets {
 public:
  Offsets(hts_idx_t* idx, int tid) : idx_(idx), tid_(tid) {}

  // The compressed offset of the first block holding records at or after
  // x (0-based), or -1 when the index knows of none there; `last` gets the
  // offset of the block where they end.
  // Only bins up to `to` are asked, which the caller knows to hold none
  // from there on: a query's cost grows with the width it spans.
  long long at(hts_pos_t x, long long* last = nullptr, hts_pos_t to = HTS_POS_MAX) const {
    const std::unique_ptr<hts_itr_t, ItrCloser> itr(hts_itr_query(idx_, tid_, x, to, tbx_readrec));
    if (!itr || itr->n_off == 0) return -1;
    std::uint64_t lo = UINT64_MAX, hi = 0;
    for (int i = 0; i < itr->n_off; ++i) {
      lo = std::min<std::uint64_t>(lo, itr->off[i].u);
      hi = std::max<std::uint64_t>(hi, itr->off[i].v);
    }
    if (last != nullptr) *last = static_cast<long long>(hi >> 16);
    return static_cast<long long>(lo >> 16);
  }

  // The largest position (1-based) the index can bound: the end of the
  // last stretch it holds records for.
  hts_pos_t bound() const {
    hts_pos_t lo = 0, hi = hts_pos_t{1} << 44;  // at(lo) holds records, at(hi) none
    if (at(0) < 0) return 0;
    while (hi - lo > 1) {
      const hts_pos_t mid = lo + (hi - lo) / 2;
      (at(mid, nullptr, hi) >= 0 ? lo : hi) = mid;
    }
    return lo + 1;
  }

  // For every window of kWindow positions up to `length`, the compressed
  // offset at which the records from the window on start (`end` past the
  // last): one small query a window, each to the bins that hold it.
  std::vector<long long> starts(hts_pos_t length, long long end) const {
    std::vector<long long> w(static_cast<std::size_t>((length + kWindow - 1) / kWindow));
    for (std::size_t i = 0; i < w.size(); ++i) {
      const hts_pos_t x = static_cast<hts_pos_t>(i) * kWindow;
      const std::unique_ptr<hts_itr_t, ItrCloser> itr(hts_itr_query(idx_, tid_, x, x + kWindow, tbx_readrec));
      long long lo = -1;
      for (int k = 0; itr && k < itr->n_off; ++k) {
        const long long u = static_cast<long long>(itr->off[k].u >> 16);
        if (lo < 0 || u < lo) lo = u;
      }
      w[i] = lo;
    }
    for (std::size_t i = w.size(); i-- > 0;) {
      if (w[i] < 0) w[i] = end;
      end = std::min(end, w[i]);
    }
    return w;
  }

  static constexpr hts_pos_t kWindow = 1 << 14;

 private:
  hts_idx_t* idx_;
  int tid_;
};

}  // namespace

int write_cuts(const Input& in, const std::string& contig, long long length, Cut cut) {
  const int tid = tbx_name2id(in.index(), contig.c_str());
  const Offsets offsets(in.index()->idx, tid);
  long long end_off = 0;
  const long long start_off = offsets.at(0, &end_off);
  const hts_pos_t bound = offsets.bound();
  const hts_pos_t end = length > 0 ? length : bound;
  if (end <= 0) {
    textio::diag(in.name() + ": the index holds no record of contig " + textio::quote(contig) +
                 " and the header gives it no length: nothing to cut");
    return textio::status::bad_data;
  }
  const long long bytes = start_off < 0 ? 0 : end_off - start_off;
  std::uint64_t n = cut.count;
  if (n == 0) n = std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(bytes) + cut.size / 2) / cut.size);
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end));
  // The first position of every range but the first, by the blocks' offsets.
  std::vector<hts_pos_t> starts;
  if (bytes > 0 && n > 1) {
    const std::vector<long long> at = offsets.starts(end, end_off);
    std::size_t w = 0;
    for (std::uint64_t k = 1; k < n; ++k) {
      const long long target =
          start_off + static_cast<long long>(static_cast<double>(bytes) * static_cast<double>(k) / static_cast<double>(n));
      while (w < at.size() && at[w] < target) ++w;
      const hts_pos_t x = static_cast<hts_pos_t>(w) * Offsets::kWindow + 1;
      // Not past the records: such a range would hold none.
      if (x > (starts.empty() ? 1 : starts.back()) && x <= std::min(end, bound)) starts.push_back(x);
    }
  }
  // Where the blocks cannot tell any ranges apart, by length instead. Where
  // they tell fewer than asked for, those: ranges by length past the
  // records would leave the records to the first few.
  if (starts.empty() && n > 1) {
    starts.clear();
    for (std::uint64_t k = 1; k < n; ++k)
      starts.push_back(1 + static_cast<hts_pos_t>(static_cast<double>(end) * static_cast<double>(k) / static_cast<double>(n)));
  }
  textio::Writer out(STDOUT_FILENO);
  hts_pos_t from = 1;
  starts.push_back(end + 1);
  // The last range open at its end: records past a stated length, or past
  // what the index bounds, still belong to it.
  for (std::size_t k = 0; k < starts.size(); ++k) {
    out.put(contig);
    out.put(':');
    out.put_int(from);
    out.put('-');
    if (k + 1 < starts.size()) out.put_int(starts[k] - 1);
    out.put('\n');
    from = starts[k];
  }
  return out.finish() ? textio::status::ok : textio::status::bad_data;
}

}  // namespace callsplit
