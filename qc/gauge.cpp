#include "qc/gauge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "textio/cells.hpp"
#include "textio/numbers.hpp"

namespace gauge {

namespace {

std::uint64_t key(std::int32_t chrom, std::int32_t pos) {
  return std::uint64_t{static_cast<std::uint32_t>(chrom)} << 32 | static_cast<std::uint32_t>(pos);
}

// The sums of one row, taken as its fields are read.
struct RowSums {
  std::uint8_t* alt;        // each sample's alternate alleles in this row
  std::int64_t* called_by;  // each sample's called rows so far
  std::int32_t chrom = 0;
  std::int32_t pos = 0;
  std::int32_t called = 0;
  std::int64_t alts = 0;
  double freq = 0;

  void head(const textio::Fields<2, 0>& f) {
    chrom = f.i[0];
    pos = f.i[1];
    called = 0;
    alts = 0;
  }
  void allele(std::int64_t k, const textio::Fields<1, 0>& a) {
    const std::uint8_t nonzero = a.i[0] != 0;
    std::uint8_t& s = alt[k >> 1];
    s = (k & 1) != 0 ? s + nonzero : nonzero;
  }
  void quality(std::int32_t k, const textio::Real& q) {
    // Missing is the missing pair and the missing quality, both: a called
    // sample may have either. The pair settles most, the sign most of the
    // rest, without a conversion.
    static_assert(textio::kMissingCode == 0 && textio::kMissingValue < 0,
                  "the missing pair holds no alternate allele, the missing quality is negative");
    const bool missing = alt[k] == 0 && (q.text.empty() ? q.value == textio::kMissingValue
                                                        : q.text[0] == '-' && q.get() == textio::kMissingValue);
    if (missing) return;
    ++called;
    alts += alt[k];
    ++called_by[k];
  }
  void frequency(const textio::Real& f) { freq = f.get(); }
};

// A frequency in thousandths, as "%.3f" prints it; none beyond a billion
// either way, or for a NaN.
std::optional<std::int64_t> thousandths(double freq) {
  if (!(std::fabs(freq) < 1e9)) return std::nullopt;
  char text[textio::fixed_room(3)];
  const char* const end = textio::format_fixed(text, freq, 3);
  // Digits, a point and three decimals, behind a sign perhaps: read as
  // the decimal it is, its point left out.
  const bool minus = text[0] == '-';
  std::int64_t v = 0;
  int places = 0;
  if (!textio::scan_decimal(std::string_view(text + minus, static_cast<std::size_t>(end - text - minus)), v, places))
    return std::nullopt;
  return minus ? -v : v;
}

void put_na_or(textio::Writer& out, bool na, double v, int decimals) {
  if (na) {
    out.put("NA");
  } else {
    out.put_fixed(v, decimals);
  }
}

}  // namespace

bool Sites::read(textio::PanelFile& panel, textio::Failure& fail) {
  textio::Record rec{};
  for (;;) {
    const textio::Next got = panel.next([](std::int32_t, std::int32_t) { return false; }, rec, fail);
    if (got == textio::Next::error) return false;
    if (got == textio::Next::end) break;
    keys_.push_back(key(rec.chrom, rec.pos));
  }
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  keys_.shrink_to_fit();
  return true;
}

bool Sites::holds(std::int32_t chrom, std::int32_t pos) const {
  const std::uint64_t k = key(chrom, pos);
  const std::size_t n = keys_.size();
  // From the last search's end, by steps that double, then a binary search
  // between: a few probes in cache for the next row, where a search of the
  // whole panel would miss the cache at each.
  std::size_t lo = at_ < n && keys_[at_] <= k ? at_ : 0, hi = lo;
  for (std::size_t step = 1; hi < n && keys_[hi] < k; step *= 2) {
    lo = hi + 1;
    hi = std::min(n, hi + step);
  }
  at_ = static_cast<std::size_t>(std::lower_bound(keys_.begin() + static_cast<std::ptrdiff_t>(lo),
                                                  keys_.begin() + static_cast<std::ptrdiff_t>(hi), k) -
                                 keys_.begin());
  return at_ < n && keys_[at_] == k;
}

bool Threshold::parse(const char* text) {
  int places;
  if (!textio::scan_decimal(text, num_, places)) return false;
  scale_ = 1;
  while (places-- > 0) scale_ *= 10;
  value_ = static_cast<double>(num_) / static_cast<double>(scale_);
  return true;
}

bool Threshold::past(std::int64_t alts, std::int32_t called, double freq) const {
  const double difference = std::fabs(static_cast<double>(alts) / (2.0 * called) - freq);
  // Far from the threshold the floating point difference tells; near it,
  // the counts and the panel's three printed decimals decide, exactly.
  const std::optional<std::int64_t> p = thousandths(freq);
  if (std::fabs(difference - value_) > 0.001 || !p) return difference > value_;
  // |alts / 2c - P / 1000| > N / 10^k, multiplied out: within 128 bits
  // for a difference this near the threshold.
  __extension__ using Wide = __int128;
  const Wide twice = 2 * static_cast<Wide>(called);
  Wide gap = 1000 * static_cast<Wide>(alts) - twice * *p;
  if (gap < 0) gap = -gap;
  return gap * scale_ > static_cast<Wide>(num_) * twice * 1000;
}

void write_tally(textio::Writer& out, const Tally& tally, std::int64_t rows) {
  out.put("rows\tno_panel\tno_call\tboth\tflagged\n");
  for (const std::int64_t v : {rows, tally.no_panel, tally.no_call, tally.both}) {
    out.put_int(v);
    out.put('\t');
  }
  out.put_int(tally.flagged);
  out.put('\n');
  for (int i = 0; i < kCells && out.ok(); ++i) {
    for (int j = 0; j < kCells; ++j) {
      if (j > 0) out.put('\t');
      out.put_int(tally.grid[static_cast<std::size_t>(i * kCells + j)]);
    }
    out.put('\n');
  }
}

bool summarize(textio::Table& table, const Sites* sites, textio::Writer& out, Counts& counts,
               textio::Failure& fail, const Extras& extras) {
  const std::int32_t n = table.samples();
  std::vector<std::uint8_t> alt(static_cast<std::size_t>(n));
  counts.called.assign(static_cast<std::size_t>(n), 0);
  counts.rows = 0;
  RowSums row{alt.data(), counts.called.data()};
  Tally* const tally = extras.tally;
  // A count other than the table's shows at the first row: the headers
  // wait for it, so that a refused count leaves every output empty.
  textio::Next got = table.next(row, fail);
  if (got == textio::Next::error) return false;
  out.put(kRowHeader);
  if (extras.flagged != nullptr) extras.flagged->put(kRowHeader);
  for (; out.ok(); got = table.next(row, fail)) {
    if (got == textio::Next::end) return true;
    if (got == textio::Next::error) return false;
    ++counts.rows;
    const bool none = row.called == 0;
    const bool held = sites == nullptr || sites->holds(row.chrom, row.pos);
    const double af = none ? 0 : static_cast<double>(row.alts) / (2.0 * row.called);
    const bool flagged = !none && held && extras.threshold != nullptr && extras.threshold->past(row.alts, row.called, row.freq);
    for (textio::Writer* w : {&out, flagged ? extras.flagged : nullptr}) {
      if (w == nullptr) continue;
      w->put_int(row.chrom);
      w->put('\t');
      w->put_int(row.pos);
      w->put('\t');
      w->put_int(row.called);
      w->put('\t');
      w->put_int(row.alts);
      w->put('\t');
      put_na_or(*w, none, af, 4);
      w->put('\t');
      put_na_or(*w, !held, row.freq, 3);
      w->put('\t');
      put_na_or(*w, none || !held, af - row.freq, 4);
      w->put('\n');
    }
    if (tally == nullptr) continue;
    tally->no_panel += !held;
    tally->no_call += none;
    if (none || !held) continue;
    ++tally->both;
    tally->flagged += flagged;
    // The cells by the counts and the frequency as printed: 1 falls in the last.
    if (const std::optional<std::int64_t> p = thousandths(row.freq); p && *p >= 0 && *p <= 1000) {
      const auto panel = std::min<std::int64_t>(kCells - 1, *p / (1000 / kCells));
      const auto cohort = std::min<std::int64_t>(kCells - 1, kCells * row.alts / (2 * std::int64_t{row.called}));
      ++tally->grid[static_cast<std::size_t>(panel * kCells + cohort)];
    }
  }
  return true;
}

void write_counts(textio::Writer& out, const Counts& counts) {
  out.put("sample\tcalled\tmissing\n");
  for (std::size_t k = 0; k < counts.called.size() && out.ok(); ++k) {
    out.put_int(static_cast<std::int64_t>(k + 1));
    out.put('\t');
    out.put_int(counts.called[k]);
    out.put('\t');
    out.put_int(counts.rows - counts.called[k]);
    out.put('\n');
  }
}

}  // namespace gauge
