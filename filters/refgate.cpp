// refgate: the sites of reference-site lines whose value reaches a threshold.
//
// A reference-site line is read with the pattern "chr%d %d 0/0:%d\n"; each
// site whose value is at least x is written as "%d %d\n". Lines outside that
// form are skipped and reported, never judged.
#include <cstdint>
#include <cstdio>

#include <unistd.h>

#include "filters/refgate.hpp"
#include "textio/diag.hpp"
#include "textio/reader.hpp"
#include "textio/records.hpp"
#include "textio/share.hpp"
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

// The usual shape, "chr1\t752\t0/0:20" on a line of its own within the held
// bytes, with chromosome and position written as "%d" writes them, so that
// a qualifying site is copied rather than converted and formatted again.
struct QuickSite {
  const char* chrom;
  const char* pos;
  int nchrom, npos;
  std::int32_t val;
};

// Where the line's line feed stands, or nullptr for the general way.
// Inlined into both its loops: as a call, the site goes through memory.
[[gnu::always_inline]] inline const char* quick_site(const char* p, QuickSite& s) {
  if (p[0] != 'c' || p[1] != 'h' || p[2] != 'r') return nullptr;
  p += 3;
  s.chrom = p;
  if ((s.nchrom = textio::quick::plain_digits(p)) == 0) return nullptr;
  p += s.nchrom;
  if (!textio::quick::blanks(p)) return nullptr;
  s.pos = p;
  if ((s.npos = textio::quick::plain_digits(p)) == 0) return nullptr;
  p += s.npos;
  if (!textio::quick::blanks(p) || p[0] != '0' || p[1] != '/' || p[2] != '0' || p[3] != ':') return nullptr;
  p += 4;
  // Values are short: a plain loop beats the eight-byte one here.
  const char* digits = p;
  std::uint64_t v = 0;
  while (textio::is_digit(*p) && p - digits < 10) v = v * 10 + static_cast<unsigned>(*p++ - '0');
  if (p == digits || p - digits > 9) return nullptr;
  s.val = static_cast<std::int32_t>(v);
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return *p == '\n' ? p : nullptr;
}

// A qualifying site as "%d %d\n", from the digits of its line.
inline char* put_site(char* o, const QuickSite& q) {
  o = textio::copy_small(o, q.chrom, static_cast<std::size_t>(q.nchrom));
  *o++ = ' ';
  o = textio::copy_small(o, q.pos, static_cast<std::size_t>(q.npos));
  *o++ = '\n';
  return o;
}

// A stretch of lines read the quick way on a helper thread, its output
// lines made there.
void read_stretch(textio::Stretch& st, std::int32_t x) {
  // An output line is shorter than its input line.
  char* const text = st.text_room(static_cast<std::size_t>(st.to - st.from) + 1);
  char* o = text;
  QuickSite q;
  const char* p = st.from;
  for (;;) {
    while (p < st.to && *p == '\n') ++p;
    if (p >= st.to) break;
    const char* end = quick_site(p, q);
    if (end == nullptr) break;
    p = end;
    if (q.val >= x) o = put_site(o, q);
  }
  st.stop = p;
  st.len = static_cast<std::size_t>(o - text);
}

}  // namespace

// Filters all of `in` to `out` with threshold `x`. Returns the exit status.
int refgate(std::int32_t x, textio::Reader& in, textio::Writer& out, const textio::Sharing& sharing) {
  textio::SkipLog skipped;
  QuickSite q;
  Site s;
  // One record the usual way; false at the end of input.
  auto step = [&] {
    const char* p = in.cursor();
    while (*p == '\n') ++p;
    if (const char* end = quick_site(p, q)) {
      in.advance_to(end);
      if (q.val >= x) out.commit(put_site(out.reserve(2 * 9 + 2), q));
      return out.ok();
    }
    if (!textio::next_record(in)) return false;
    if (const char* bad = read_site(in, s)) {
      skipped.skip(in, bad);
      return out.ok();
    }
    if (s.val >= x) {
      char* o = out.reserve(2 * 12 + 2);
      o = textio::format_int(o, s.chrom);
      *o++ = ' ';
      o = textio::format_int(o, s.pos);
      *o++ = '\n';
      out.commit(o);
    }
    return out.ok();
  };
  textio::Rounds<textio::Stretch> rounds(in, sharing);
  auto scan = [x](textio::Stretch& st) { read_stretch(st, x); };
  auto take = [&](const textio::Stretch& st) { out.put(st.output()); };
  while (out.ok()) {
    if (rounds.run(scan, take, step)) continue;
    if (!step()) break;
  }
  return textio::finish_filter(skipped, in, out);
}

#ifndef REFGATE_NO_MAIN
namespace {
int run(int argc, char** argv) {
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
  textio::Crew crew(textio::helpers_for(8));
  return refgate(static_cast<std::int32_t>(x.value), in, out, {&crew});
}
}  // namespace

int main(int argc, char** argv) { return textio::run_program("refgate", argc, argv, run); }
#endif
