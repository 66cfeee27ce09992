// The annotated table's summary on inputs cut from a byte buffer: the first
// two bytes give n (0 to 299). Properties: the summary, the sample counts
// and any failure do not depend on how the table is cut into blocks; every
// line is well formed, with alt at most twice called and the frequency in
// [0, 1]; the samples' called rows add up to the rows' called samples.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.hpp"
#include "textio/gauge.hpp"
#include "textio/writer.hpp"

namespace {

struct Run {
  std::string out;
  textio::gauge::Counts counts;
  textio::Failure fail;
  bool ok;
};

Run summarize(std::string_view table, std::int32_t n, std::size_t block) {
  Run r;
  textio::Table t(table, "t", n, block, textio::Table::Tail::frequency);
  textio::Writer w(r.out);
  r.ok = textio::gauge::summarize(t, nullptr, w, r.counts, r.fail);
  w.flush();
  return r;
}

long long number(std::string_view s) { return std::strtoll(std::string(s).c_str(), nullptr, 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t n = (data[0] | data[1] << 8) % 300;
  const std::string_view table(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Run big = summarize(table, n, textio::Reader::kBlock);
  const Run small = summarize(table, n, 1);
  fuzzcheck::expect(big.ok == small.ok && big.out == small.out, "summary independent of block size", table);
  if (!big.ok) {
    fuzzcheck::expect(big.fail.line == small.fail.line && big.fail.message == small.fail.message,
                      "same table failure", big.fail.message);
    return 0;
  }
  fuzzcheck::expect(big.counts.called == small.counts.called && big.counts.rows == small.counts.rows,
                    "sample counts independent of block size");
  long long lines = -1, called = 0;
  fuzzcheck::lines(big.out, [&](std::string_view line) {
    if (++lines == 0) {
      fuzzcheck::expect(std::string(line) + "\n" == textio::gauge::kRowHeader, "the header first", line);
      return;
    }
    std::string_view f[8];
    std::size_t k = 0;
    for (std::string_view rest = line; k < 8;) {
      const std::size_t tab = rest.find('\t');
      f[k++] = rest.substr(0, tab);
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    fuzzcheck::expect(k == 7, "seven fields", line);
    for (int i = 0; i < 4; ++i) fuzzcheck::expect(fuzzcheck::int_field(f[i]), "an integer field", line);
    const long long c = number(f[2]), a = number(f[3]);
    fuzzcheck::expect(c >= 0 && c <= n && a >= 0 && a <= 2 * c, "called and alt in range", line);
    called += c;
    fuzzcheck::expect(c == 0 ? f[4] == "NA" : fuzzcheck::fixed_field(f[4], 4) && f[4] <= "1.0000",
                      "the cohort frequency", line);
    fuzzcheck::expect(fuzzcheck::fixed_field(f[5], 3), "the panel frequency", line);
    fuzzcheck::expect(c == 0 ? f[6] == "NA" : fuzzcheck::fixed_field(f[6], 4), "the difference", line);
  });
  fuzzcheck::expect(lines == big.counts.rows, "a line per row");
  long long by_sample = 0;
  for (const std::int64_t v : big.counts.called) by_sample += v;
  fuzzcheck::expect(by_sample == called, "samples' calls add up to the rows'");
  return 0;
}
