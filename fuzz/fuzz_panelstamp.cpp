// The table reader and both panel lookups on inputs cut from a byte buffer:
// the first byte gives n (0 to 3), a byte 0x01 separates the table from the
// panel. Properties: table rows do not depend on how the table is cut into
// blocks; the forward pass gives what the rescan gives for every row, value
// and failure alike; an echoed row reads back as the values it came from.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "annotate/panel.hpp"
#include "check.hpp"
#include "textio/writer.hpp"

namespace {

// The row as written: an echoed row must read the same as one formatted
// from its values.
std::string written(const panel::Row& row) {
  std::string s;
  textio::Writer w(s);
  panel::write_row(w, row, 0);
  w.flush();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int32_t n = data[0] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = rest.find('\x01');
  const std::string_view table = rest.substr(0, cut);
  const std::string_view panel = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  static const std::string path = "/tmp/fuzz_panelstamp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(panel.data(), 1, panel.size(), f);
  std::fclose(f);

  panel::Table big(table, "t", n), small(table, "t", n, 1);
  panel::Lookup lookup(path);
  panel::Panel rescan(path);
  panel::Row r1, r2;
  for (;;) {
    panel::Failure f1, f2;
    const panel::Next g1 = big.next(r1, f1);
    const panel::Next g2 = small.next(r2, f2);
    fuzzcheck::expect(g1 == g2, "table rows independent of block size", table);
    if (g1 == panel::Next::error) {
      fuzzcheck::expect(f1.line == f2.line && f1.message == f2.message, "same table failure", f1.message);
      break;
    }
    if (g1 == panel::Next::end) break;
    fuzzcheck::expect(r1.chrom == r2.chrom && r1.pos == r2.pos && written(r1) == written(r2),
                      "rows read alike in any blocks, echoed or formatted", table);
    double a = -1, b = -1;
    panel::Failure fa, fb;
    const bool oka = lookup.find(r1.chrom, r1.pos, a, fa);
    const bool okb = panel::findfreq(rescan, r1.chrom, r1.pos, b, fb);
    fuzzcheck::expect(oka == okb, "forward pass and rescan agree on failure", panel);
    if (!oka) {
      fuzzcheck::expect(fa.line == fb.line && fa.message == fb.message, "same panel failure", fa.message);
      break;
    }
    fuzzcheck::expect(std::memcmp(&a, &b, sizeof a) == 0, "forward pass equals rescan", panel);
  }
  return 0;
}
