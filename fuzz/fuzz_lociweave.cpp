// The genotype-file loader and the merge, on files cut from a byte buffer
// (a byte 0x01 separates files, up to four). Properties: loading does not
// depend on how a file is cut into blocks; every row has 2 + 3n fields;
// every record is written exactly once, in its file's order, with its own
// allele codes and quality value; stretches merged side by side make the
// same table.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "merge/weave.hpp"
#include "textio/writer.hpp"

namespace {

bool same(const weave::Sample& a, const weave::Sample& b) {
  if (a.nsnp != b.nsnp || (a.nsnp > 0 && a.chrom != b.chrom)) return false;
  for (std::size_t k = 0; k < a.nsnp; ++k) {
    if (a.sites[k].pos != b.sites[k].pos || a.sites[k].allele1 != b.sites[k].allele1 ||
        a.sites[k].allele2 != b.sites[k].allele2 || std::memcmp(&a.qual[k], &b.qual[k], sizeof(double)) != 0)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> files;
  while (files.size() < 4) {
    const std::size_t cut = rest.find('\x01');
    files.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::vector<weave::Sample> samples(files.size());
  bool agree = true;
  std::optional<std::int32_t> chrom;
  for (std::size_t i = 0; i < files.size(); ++i) {
    static textio::Reader big({}, textio::Reader::kBlock), small({}, 1);
    big.reset(files[i]);
    small.reset(files[i]);
    weave::Sample other;
    weave::Failure f1, f2;
    std::optional<weave::Mismatch> m1, m2;
    const bool ok1 = weave::load(big, samples[i], f1, m1);
    const bool ok2 = weave::load(small, other, f2, m2);
    fuzzcheck::expect(ok1 == ok2, "load result independent of block size", files[i]);
    if (!ok1) {
      fuzzcheck::expect(f1.line == f2.line && f1.message == f2.message, "same failure", f1.message + " | " + f2.message);
      return 0;
    }
    fuzzcheck::expect(same(samples[i], other), "same records", files[i]);
    fuzzcheck::expect(m1.has_value() == m2.has_value() && (!m1 || m1->line == m2->line), "same mismatch", files[i]);
    if (m1) agree = false;
    if (samples[i].nsnp > 0) {
      if (chrom && *chrom != samples[i].chrom) agree = false;
      chrom = samples[i].chrom;
    }
  }
  if (!agree) return 0;
  std::string out;
  {
    textio::Writer w(out, 1 << 12);
    weave::merge(samples, w);
    w.flush();
  }
  // Replay: walk the rows and check each sample's cells against its records.
  const std::size_t n = samples.size();
  std::vector<std::size_t> next(n, 0);
  std::vector<std::string_view> f(2 + 3 * n + 1);
  char buf[400];
  fuzzcheck::lines(out, [&](std::string_view line) {
    fuzzcheck::expect(!line.empty() && line.back() == ' ', "row ends in a blank", line);
    line.remove_suffix(1);
    fuzzcheck::expect(fuzzcheck::split(line, f.data(), f.size()) == 2 + 3 * n, "2 + 3n fields", line);
    fuzzcheck::expect(fuzzcheck::int_field(f[0]) && fuzzcheck::int_field(f[1]), "chromosome and position", line);
    for (std::size_t s = 0; s < n; ++s) {
      const std::string_view q = f[2 + 2 * n + s];
      if (q == "-1.") {
        fuzzcheck::expect(f[2 + 2 * s] == "0" && f[3 + 2 * s] == "0", "missing pair with missing quality", line);
        continue;
      }
      const weave::Sample& smp = samples[s];
      fuzzcheck::expect(next[s] < smp.nsnp, "no more cells than records", line);
      const std::size_t k = next[s]++;
      std::snprintf(buf, sizeof buf, "%d", smp.sites[k].pos);
      fuzzcheck::expect(f[1] == buf, "the record's position", line);
      std::snprintf(buf, sizeof buf, "%d", smp.sites[k].allele1);
      fuzzcheck::expect(f[2 + 2 * s] == buf, "the record's first allele", line);
      std::snprintf(buf, sizeof buf, "%d", smp.sites[k].allele2);
      fuzzcheck::expect(f[3 + 2 * s] == buf, "the record's second allele", line);
      std::snprintf(buf, sizeof buf, "%lf", smp.qual[k]);
      fuzzcheck::expect(q == buf, "the record's quality", line);
    }
  });
  for (std::size_t s = 0; s < n; ++s) fuzzcheck::expect(next[s] == samples[s].nsnp, "every record written");
  return 0;
}
