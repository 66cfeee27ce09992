// The check and the merge on files cut from a byte buffer: the first byte
// draws the sample count (1 to 256), and a byte 0x01 ends each file.
// Properties: a check does not depend on how its file is cut into blocks;
// merging the files read again (through readers of any block size) and
// merging the records held from their checks make the same table, and that
// table is the merge rules applied to the records as sscanf reads them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check.hpp"
#include "merge/weave.hpp"
#include "tests/plain_table.hpp"
#include "textio/writer.hpp"

namespace {

struct Rec {
  int pos, a1, a2;
  double q;
};

// The records of a file the check accepted, as sscanf reads them.
std::vector<Rec> plain_records(const std::string& text) {
  std::vector<Rec> recs;
  const char* s = text.c_str();
  int chrom, used = 0;
  Rec r;
  while (std::sscanf(s, "%d %d %d %d %lf %n", &chrom, &r.pos, &r.a1, &r.a2, &r.q, &used) == 5) {
    recs.push_back(r);
    s += used;
  }
  return recs;
}

std::string merged(const std::vector<weave::Source>& sources, std::size_t block) {
  std::string out;
  textio::Writer w(out, 1 << 12);
  fuzzcheck::expect(weave::merge(sources, w, block), "unchanged sources merge");
  w.flush();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = 1 + data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> files(n);
  for (std::string& f : files) {
    const std::size_t cut = rest.find('\x01');
    f = rest.substr(0, cut);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  }
  std::vector<weave::Source> again(n), held(n);
  static textio::Reader big({}, textio::Reader::kBlock), small({}, 1);
  const weave::Source* first = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    big.reset(files[i]);
    small.reset(files[i]);
    textio::Failure f1, f2;
    again[i].kind = weave::Source::Kind::bytes;
    again[i].bytes = files[i];
    const bool ok1 = weave::check(big, again[i], f1, false);
    const bool ok2 = weave::check(small, held[i], f2, true);
    held[i].kind = weave::Source::Kind::held;
    fuzzcheck::expect(ok1 == ok2, "check result independent of block size", files[i]);
    if (!ok1) {
      fuzzcheck::expect(f1.line == f2.line && f1.message == f2.message, "same failure", f1.message + " | " + f2.message);
      return 0;
    }
    const weave::Source& a = again[i];
    const weave::Source& b = held[i];
    fuzzcheck::expect(a.records == b.records && a.print == b.print && a.chromline == b.chromline &&
                          (a.records == 0 || a.chrom == b.chrom),
                      "same records", files[i]);
    fuzzcheck::expect(a.mismatch.has_value() == b.mismatch.has_value() && (!a.mismatch || a.mismatch->line == b.mismatch->line),
                      "same mismatch", files[i]);
    if (a.mismatch) return 0;
    if (a.records > 0) {
      if (first != nullptr && first->chrom != a.chrom) return 0;
      if (first == nullptr) first = &a;
    }
  }
  const std::string out = merged(again, 0);
  fuzzcheck::expect(merged(again, 3) == out, "the same table through small blocks");
  fuzzcheck::expect(merged(held, 5) == out, "held records make the same table");
  std::vector<std::vector<Rec>> plain(n);
  for (std::size_t i = 0; i < n; ++i) {
    plain[i] = plain_records(files[i]);
    fuzzcheck::expect(plain[i].size() == again[i].records, "every record counted", files[i]);
  }
  const std::string want = plain::table(plain, first != nullptr ? first->chrom : 0, [](const Rec& r) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%lf ", r.q);
    return std::string(buf);
  });
  fuzzcheck::expect(out == want, "the merge rules", out);
  return 0;
}
