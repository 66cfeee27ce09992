#include "annotate/panel.hpp"

#include <algorithm>

#include "textio/numbers.hpp"
#include "textio/panel.hpp"

namespace panel {

namespace {

// The row's text grown to hold `n` bytes more than the `used` it holds.
[[gnu::noinline]] void grow(Row& row, std::size_t used, std::size_t n) {
  row.text.resize(std::max(2 * row.text.size(), used + n));
}

// Writes each field into the row's text as soon as it is read, while the
// token the quick reading keeps is still held.
struct RowText {
  Row& row;
  char* o = row.text.data();
  char* end = o + row.text.size();

  // Room for `n` bytes more at o, from the bound of the field's formatter.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end - o) < n) {
      const std::size_t used = static_cast<std::size_t>(o - row.text.data());
      grow(row, used, n);
      o = row.text.data() + used;
      end = row.text.data() + row.text.size();
    }
  }
  void head(const textio::Fields<2, 0>& f) {
    row.chrom = f.i[0];
    row.pos = f.i[1];
    room(2 * (textio::kPutIntRoom + 1));
    for (int k = 0; k < 2; ++k) {
      o = textio::put_int(o, f.i[k], f.itext[k]);
      *o++ = ' ';
    }
  }
  void allele(std::int64_t, const textio::Fields<1, 0>& a) {
    room(textio::kPutIntRoom + 1);
    o = textio::put_int(o, a.i[0], a.itext[0]);
    *o++ = ' ';
  }
  void quality(std::int32_t, const textio::Real& q) {
    room(textio::kAnnotatedRoom);
    o = textio::put_fixed(o, q, textio::kAnnotatedDecimals);
    *o++ = ' ';
  }
  void frequency(const textio::Real&) {}
};

}  // namespace

Next Table::next(Row& row, Failure& fail) {
  RowText sink{row};
  const Next got = table_.next(sink, fail);
  row.len = static_cast<std::size_t>(sink.o - row.text.data());
  return got;
}

void write_row(textio::Writer& out, const Row& row, double freq) {
  out.put(std::string_view(row.text.data(), row.len));
  textio::put_frequency(out, freq);
}

}  // namespace panel
