#include "qc/gauge.hpp"

#include <algorithm>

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
    // Only a missing sample's quality is negative: the sign settles most without a conversion.
    const bool missing = q.text.empty() ? q.value == -1 : q.text[0] == '-' && q.get() == -1;
    if (missing) return;
    ++called;
    alts += alt[k];
    ++called_by[k];
  }
  void frequency(const textio::Real& f) { freq = f.get(); }
};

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
  return std::binary_search(keys_.begin(), keys_.end(), key(chrom, pos));
}

bool summarize(textio::Table& table, const Sites* sites, textio::Writer& out, Counts& counts,
               textio::Failure& fail) {
  const std::int32_t n = table.samples();
  std::vector<std::uint8_t> alt(static_cast<std::size_t>(n));
  counts.called.assign(static_cast<std::size_t>(n), 0);
  counts.rows = 0;
  RowSums row{alt.data(), counts.called.data()};
  out.put(kRowHeader);
  while (out.ok()) {
    const textio::Next got = table.next(row, fail);
    if (got == textio::Next::end) return true;
    if (got == textio::Next::error) return false;
    ++counts.rows;
    const bool none = row.called == 0;
    const bool held = sites == nullptr || sites->holds(row.chrom, row.pos);
    const double af = none ? 0 : static_cast<double>(row.alts) / (2.0 * row.called);
    out.put_int(row.chrom);
    out.put('\t');
    out.put_int(row.pos);
    out.put('\t');
    out.put_int(row.called);
    out.put('\t');
    out.put_int(row.alts);
    out.put('\t');
    put_na_or(out, none, af, 4);
    out.put('\t');
    put_na_or(out, !held, row.freq, 3);
    out.put('\t');
    put_na_or(out, none || !held, af - row.freq, 4);
    out.put('\n');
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
