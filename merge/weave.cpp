#include "merge/weave.hpp"

#include "textio/diag.hpp"
#include "textio/scan.hpp"

namespace weave {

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
    // A byte glued to the number before it ("1.5" where an integer belongs)
    // stopped that number short: the token belongs to the field before. (A
    // sign behind the read position is this field's own.)
    const std::string_view back = r.behind();
    if (got == Got::mismatch && !back.empty() && (textio::is_digit(back.back()) || back.back() == '.'))
      field = (field + 4) % 5;
    fail = {r.line(), textio::misread(r, got, kField[field], field == 4)};
  }
  return false;
}

}  // namespace

bool load(textio::Reader& r, Sample& s, Failure& fail, std::optional<Mismatch>& mismatch) {
  bool first = s.pos.empty();
  for (;;) {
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
    s.pos.push_back(pos);
    s.allele1.push_back(a1);
    s.allele2.push_back(a2);
    s.qual.push_back(q);
  }
}

std::optional<std::int32_t> nextsnp(const std::vector<Sample>& samples) {
  std::optional<std::int32_t> best;
  for (const Sample& s : samples) {
    if (!s.live()) continue;
    const std::int32_t p = s.pos[s.cursor];
    if (!best || p < *best) best = p;
  }
  return best;
}

void merge(std::vector<Sample>& samples, textio::Writer& out) {
  std::string chrom;
  for (const Sample& s : samples) {
    if (!s.pos.empty()) {
      chrom = std::to_string(s.chrom) + " ";
      break;
    }
  }
  for (auto p = nextsnp(samples); p && out.ok(); p = nextsnp(samples)) {
    out.put(chrom);
    out.put_int(*p);
    out.put(' ');
    for (const Sample& s : samples) {
      if (s.live() && s.pos[s.cursor] == *p) {
        out.put_int(s.allele1[s.cursor]);
        out.put(' ');
        out.put_int(s.allele2[s.cursor]);
        out.put(' ');
      } else {
        out.put("0 0 ");
      }
    }
    for (Sample& s : samples) {
      if (s.live() && s.pos[s.cursor] == *p) {
        out.put_fixed(s.qual[s.cursor], 6);
        out.put(' ');
        ++s.cursor;
      } else {
        out.put("-1. ");
      }
    }
    out.put('\n');
  }
}

}  // namespace weave
