// The table reader and the panel's two ways of answering on inputs cut
// from a byte buffer: the first two bytes give n (0 to 299), a byte 0x01
// separates the table from the panel. Properties: table rows and their
// failures do not depend on how the table is cut into blocks; the panel's
// forward pass and its index accept and refuse the same panels, with the
// same diagnostic, and give the same frequency for every row.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "annotate/panel.hpp"
#include "check.hpp"
#include "textio/writer.hpp"

namespace {

std::string written(const panel::Row& row) {
  std::string s;
  textio::Writer w(s);
  panel::write_row(w, row, 0);
  w.flush();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t n = (data[0] | data[1] << 8) % 300;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t cut = rest.find('\x01');
  const std::string_view table = rest.substr(0, cut);
  const std::string_view panel = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  static const std::string path = "/tmp/fuzz_panelstamp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(panel.data(), 1, panel.size(), f);
  std::fclose(f);

  panel::Lookup lookup, index;
  panel::Failure fl, fi;
  const bool okl = lookup.open(path, fl);
  const bool oki = index.open(path, fi, true);
  fuzzcheck::expect(okl == oki, "forward pass and index accept the same panels", panel);
  if (!okl) {
    fuzzcheck::expect(fl.line == fi.line && fl.message == fi.message, "same panel failure", fl.message);
  }

  panel::Table big(table, "t", n), small(table, "t", n, 1);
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
                      "rows read alike in any blocks", table);
    if (!okl) continue;
    double a = -1, b = -1;
    panel::Failure fa, fb;
    fuzzcheck::expect(lookup.find(r1.chrom, r1.pos, a, fa), "the forward pass answers", fa.message);
    fuzzcheck::expect(index.find(r1.chrom, r1.pos, b, fb), "the index answers", fb.message);
    fuzzcheck::expect(std::memcmp(&a, &b, sizeof a) == 0, "forward pass equals index", panel);
  }
  return 0;
}
