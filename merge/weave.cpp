#include "merge/weave.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "textio/diag.hpp"
#include "textio/scan.hpp"

namespace weave {

void Sample::grow(std::size_t n) {
  n = std::max<std::size_t>(n, 1024);
  if (n <= room) return;
  std::unique_ptr<Site[]> s(new Site[n]);
  std::unique_ptr<double[]> q(new double[n]);
  std::copy(sites.get(), sites.get() + nsnp, s.get());
  std::copy(qual.get(), qual.get() + nsnp, q.get());
  sites = std::move(s);
  qual = std::move(q);
  room = n;
}

namespace {

using textio::Got;

const char* const kField[] = {"a chromosome number", "a position", "an allele code", "an allele code",
                              "a quality value"};

bool fail_at(textio::Reader& r, Got got, int field, Failure& fail) {
  if (got == Got::end) {
    if (r.error() != 0) {
      fail = {r.line(), "read error: " + textio::error_text(r.error())};
    } else {
      fail = {r.mark_line(), "record cut short by the end of the file (" + std::to_string(field) +
                                 " of 5 fields)"};
    }
  } else {
    if (got == Got::mismatch && textio::glued(r)) field = (field + 4) % 5;
    fail = {r.line(), textio::misread(r, got, kField[field], field == 4)};
  }
  return false;
}

}  // namespace

bool load(textio::Reader& r, Sample& s, Failure& fail, std::optional<Mismatch>& mismatch) {
  bool first = s.nsnp == 0;
  for (;;) {
    // The usual shape, "1 100 0 1 45.500000" on a line of its own, straight
    // from the held bytes; anything else (and the first record, whose line
    // is kept) the general way.
    if (!first) {
      using textio::quick::blanks;
      using textio::quick::digits;
      const char* p = r.cursor();
      while (*p == '\n') ++p;
      const char* q = p;
      std::int32_t chrom, pos, a1, a2;
      double v;
      if (digits(q, chrom) && blanks(q) && digits(q, pos) && blanks(q) && digits(q, a1) && blanks(q) &&
          digits(q, a2) && blanks(q) && textio::quick::real(q, v) && *q == '\n') {
        if (chrom != s.chrom && !mismatch) {
          r.advance_to(p);
          r.mark();
          mismatch = Mismatch{r.mark_line(), chrom};
        }
        r.advance_to(q);
        s.add(pos, a1, a2, v);
        continue;
      }
    }
    textio::skip_space(r);
    r.mark();
    std::int32_t chrom, pos, a1, a2;
    double q;
    Got got = textio::scan_int(r, chrom);
    if (got == Got::end) {
      if (r.error() == 0) return true;
      return fail_at(r, got, 0, fail);
    }
    if (got != Got::value) return fail_at(r, got, 0, fail);
    if ((got = textio::scan_int(r, pos)) != Got::value) return fail_at(r, got, 1, fail);
    if ((got = textio::scan_int(r, a1)) != Got::value) return fail_at(r, got, 2, fail);
    if ((got = textio::scan_int(r, a2)) != Got::value) return fail_at(r, got, 3, fail);
    if ((got = textio::scan_real(r, q)) != Got::value) return fail_at(r, got, 4, fail);
    if (first) {
      s.chrom = chrom;
      s.chromline = r.mark_line();
      first = false;
    } else if (chrom != s.chrom && !mismatch) {
      mismatch = Mismatch{r.mark_line(), chrom};
    }
    s.add(pos, a1, a2, q);
  }
}

std::optional<std::int32_t> nextsnp(const std::vector<Sample>& samples, const std::vector<std::size_t>& at) {
  std::optional<std::int32_t> best;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (at[i] >= samples[i].nsnp) continue;
    const std::int32_t p = samples[i].sites[at[i]].pos;
    if (!best || p < *best) best = p;
  }
  return best;
}

namespace {

// The rows from cursors `at` on, while the row's position is below `stop`.
void merge_rows(const std::vector<Sample>& samples, std::vector<std::size_t>& at, std::int64_t stop,
                std::string_view chrom, textio::Writer& out) {
  const std::size_t n = samples.size();
  for (auto p = nextsnp(samples, at); p && *p < stop && out.ok(); p = nextsnp(samples, at)) {
    // Room is made once per field group: a handful of checks per row.
    char* o = out.reserve(chrom.size() + 13);
    std::memcpy(o, chrom.data(), chrom.size());
    o += chrom.size();
    o = textio::format_int(o, *p);
    *o++ = ' ';
    out.commit(o);
    for (std::size_t i = 0; i < n; ++i) {
      const Sample& s = samples[i];
      o = out.reserve(2 * (textio::kIntRoom + 1));
      if (at[i] < s.nsnp && s.sites[at[i]].pos == *p) {
        o = textio::format_int(o, s.sites[at[i]].allele1);
        *o++ = ' ';
        o = textio::format_int(o, s.sites[at[i]].allele2);
        *o++ = ' ';
      } else {
        std::memcpy(o, "0 0 ", 4);
        o += 4;
      }
      out.commit(o);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Sample& s = samples[i];
      o = out.reserve(textio::fixed_room(6) + 1);
      if (at[i] < s.nsnp && s.sites[at[i]].pos == *p) {
        o = textio::format_fixed(o, s.qual[at[i]], 6);
        *o++ = ' ';
        ++at[i];
      } else {
        std::memcpy(o, "-1. ", 4);
        o += 4;
      }
      out.commit(o);
    }
    out.put('\n');
  }
}

}  // namespace

void merge(const std::vector<Sample>& samples, textio::Writer& out) {
  std::string chrom;
  for (const Sample& s : samples) {
    if (s.nsnp > 0) {
      chrom = std::to_string(s.chrom) + " ";
      break;
    }
  }
  std::vector<std::size_t> at(samples.size(), 0);
  merge_rows(samples, at, std::numeric_limits<std::int64_t>::max(), chrom, out);
}

}  // namespace weave
