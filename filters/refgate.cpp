// refgate: the sites of reference-site lines whose value reaches a threshold.
//
// A reference-site line is read with the pattern "chr%d %d 0/0:%d\n"; each
// site whose value is at least x is written as "%d %d\n". Lines outside that
// form are skipped and reported, never judged.
#include <cstdint>
#include <cstdio>

#include <unistd.h>

#include "textio/diag.hpp"
#include "textio/reader.hpp"
#include "textio/records.hpp"
#include "textio/scan.hpp"
#include "textio/writer.hpp"

namespace {

using textio::Got;

struct Site {
  std::int32_t chrom, pos, val;
};

const char* why(textio::Reader& r, Got got, const char* item) {
  if (got == Got::end || r.peek() < 0) return "record cut short by the end of input";
  return got == Got::range ? "number does not fit 32 bits" : item;
}

// Reads one site at a marked record start: nullptr, or why it does not match.
const char* read_site(textio::Reader& r, Site& s) {
  const char* const kChrom = "chromosome is not 'chr' and a number";
  const char* const kGenotype = "genotype is not 0/0";
  Got g;
  for (char ch : {'c', 'h', 'r'})
    if (!textio::literal(r, ch)) return why(r, Got::mismatch, kChrom);
  if ((g = textio::scan_int(r, s.chrom)) != Got::value) return why(r, g, kChrom);
  if ((g = textio::scan_int(r, s.pos)) != Got::value) return why(r, g, "position is not a number");
  textio::skip_space(r);
  for (char ch : {'0', '/', '0', ':'})
    if (!textio::literal(r, ch)) return why(r, Got::mismatch, kGenotype);
  if ((g = textio::scan_int(r, s.val)) != Got::value) return why(r, g, "value is not a number");
  return textio::at_record_end(r) ? nullptr : "text after the value";
}

// The usual shape, "chr1\t752\t0/0:20" on a line of its own, straight from
// the held bytes: where its line feed stands, or nullptr for the general way.
const char* quick_site(const char* p, Site& s) {
  using textio::quick::blanks;
  using textio::quick::digits;
  if (p[0] != 'c' || p[1] != 'h' || p[2] != 'r') return nullptr;
  p += 3;
  if (!digits(p, s.chrom) || !blanks(p) || !digits(p, s.pos) || !blanks(p) || p[0] != '0' || p[1] != '/' ||
      p[2] != '0' || p[3] != ':')
    return nullptr;
  p += 4;
  if (!digits(p, s.val)) return nullptr;
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return *p == '\n' ? p : nullptr;
}

}  // namespace

// Filters all of `in` to `out` with threshold `x`. Returns the exit status.
int refgate(std::int32_t x, textio::Reader& in, textio::Writer& out) {
  textio::SkipLog skipped;
  Site s;
  while (out.ok() && textio::next_record(in)) {
    if (const char* end = quick_site(in.cursor(), s)) {
      in.advance_to(end);
    } else if (const char* bad = read_site(in, s)) {
      skipped.skip(in, bad);
      continue;
    }
    if (s.val >= x) {
      char* p = out.reserve(2 * 12 + 2);
      p = textio::format_int(p, s.chrom);
      *p++ = ' ';
      p = textio::format_int(p, s.pos);
      *p++ = '\n';
      out.commit(p);
    }
  }
  return textio::finish_filter(skipped, in, out);
}

#ifndef REFGATE_NO_MAIN
int main(int argc, char** argv) {
  textio::set_program("refgate");
  if (argc != 2) {
    std::fputs("Usage: refgate x\n", stdout);
    return 2;
  }
  const textio::ArgNumber x = textio::parse_arg(argv[1]);
  if (!x.fits) {
    textio::diag("threshold " + textio::quote(argv[1]) + " is outside the 32-bit range");
    return 2;
  }
  textio::Reader in(STDIN_FILENO);
  textio::Writer out(STDOUT_FILENO);
  return refgate(static_cast<std::int32_t>(x.value), in, out);
}
#endif
