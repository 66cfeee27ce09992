#include "textio/gauge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "textio/cells.hpp"
#include "textio/numbers.hpp"
#include "textio/panel.hpp"

namespace textio::gauge {

namespace {

std::uint64_t key(std::int32_t chrom, std::int32_t pos) {
  return std::uint64_t{static_cast<std::uint32_t>(chrom)} << 32 | static_cast<std::uint32_t>(pos);
}

// The sums of one row, taken as its fields are read.
struct RowSums {
  std::uint8_t* alt;        // each sample's alternate alleles in this row
  std::int64_t* called_by;  // each sample's called rows so far
  Row row{};

  void head(const Fields<2, 0>& f) {
    row.chrom = f.i[0];
    row.pos = f.i[1];
    row.called = 0;
    row.alts = 0;
  }
  void allele(std::int64_t k, const Fields<1, 0>& a) {
    const std::uint8_t nonzero = a.i[0] != 0;
    std::uint8_t& s = alt[k >> 1];
    s = (k & 1) != 0 ? s + nonzero : nonzero;
  }
  void quality(std::int32_t k, const Real& q) { row.sample(static_cast<std::size_t>(k), alt[k], q, called_by); }
  void frequency(const Real& f) { row.freq = f.get(); }
};

// A frequency in thousandths, as "%.3f" prints it; none beyond a billion
// either way, or for a NaN.
std::optional<std::int64_t> thousandths(double freq) {
  if (!(std::fabs(freq) < 1e9)) return std::nullopt;
  char text[fixed_room(kFrequencyDecimals)];
  const char* const end = format_fixed(text, freq, kFrequencyDecimals);
  // Digits, a point and the decimals, behind a sign perhaps: read as the
  // decimal it is, its point left out.
  const bool minus = text[0] == '-';
  std::int64_t v = 0;
  int places = 0;
  if (!scan_decimal(std::string_view(text + minus, static_cast<std::size_t>(end - text - minus)), v, places))
    return std::nullopt;
  return minus ? -v : v;
}

void put_na_or(Writer& out, bool na, double v, int decimals) {
  if (na) {
    out.put("NA");
  } else {
    out.put_fixed(v, decimals);
  }
}

}  // namespace

bool Sites::read(PanelFile& panel, Failure& fail) {
  Record rec{};
  for (;;) {
    const Next got = panel.next([](std::int32_t, std::int32_t) { return false; }, rec, fail);
    if (got == Next::error) return false;
    if (got == Next::end) break;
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
  if (!scan_decimal(text, num_, places)) return false;
  scale_ = 1;
  while (places-- > 0) scale_ *= 10;
  value_ = static_cast<double>(num_) / static_cast<double>(scale_);
  return true;
}

std::string Threshold::refusal(const char* text) {
  return "difference " + quote(text) + " is no decimal number (digits, perhaps a point and at most 18 digits after it)";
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

void write_tally(Writer& out, const Tally& tally, std::int64_t rows) {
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

Summary::Summary(Writer& out, Counts& counts, std::int32_t n, const Extras& extras)
    : out_(out), counts_(counts), extras_(extras) {
  counts_.called.assign(static_cast<std::size_t>(n), 0);
  counts_.rows = 0;
}

void Summary::start() {
  out_.put(kRowHeader);
  if (extras_.flagged != nullptr) extras_.flagged->put(kRowHeader);
}

void Summary::row(const Row& row, bool held) {
  ++counts_.rows;
  const bool none = row.called == 0;
  const double af = none ? 0 : static_cast<double>(row.alts) / (2.0 * row.called);
  const bool flagged =
      !none && held && extras_.threshold != nullptr && extras_.threshold->past(row.alts, row.called, row.freq);
  for (Writer* w : {&out_, flagged ? extras_.flagged : nullptr}) {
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
    put_na_or(*w, !held, row.freq, kFrequencyDecimals);
    w->put('\t');
    put_na_or(*w, none || !held, af - row.freq, 4);
    w->put('\n');
  }
  Tally* const tally = extras_.tally;
  if (tally == nullptr) return;
  tally->no_panel += !held;
  tally->no_call += none;
  if (none || !held) return;
  ++tally->both;
  tally->flagged += flagged;
  // The cells by the counts and the frequency as printed: 1 falls in the last.
  if (const std::optional<std::int64_t> p = thousandths(row.freq); p && *p >= 0 && *p <= 1000) {
    const auto panel = std::min<std::int64_t>(kCells - 1, *p / (1000 / kCells));
    const auto cohort = std::min<std::int64_t>(kCells - 1, kCells * row.alts / (2 * std::int64_t{row.called}));
    ++tally->grid[static_cast<std::size_t>(panel * kCells + cohort)];
  }
}

bool summarize(Table& table, const Sites* sites, Writer& out, Counts& counts, Failure& fail, const Extras& extras) {
  const std::int32_t n = table.samples();
  std::vector<std::uint8_t> alt(static_cast<std::size_t>(n));
  Summary summary(out, counts, n, extras);
  RowSums sums{alt.data(), summary.called_by()};
  // A count other than the table's shows at the first row: the headers
  // wait for it, so that a refused count leaves every output empty.
  Next got = table.next(sums, fail);
  if (got == Next::error) return false;
  summary.start();
  for (; out.ok(); got = table.next(sums, fail)) {
    if (got == Next::end) return true;
    if (got == Next::error) return false;
    summary.row(sums.row, sites == nullptr || sites->holds(sums.row.chrom, sums.row.pos));
  }
  return true;
}

void write_counts(Writer& out, const Counts& counts) {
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

}  // namespace textio::gauge
