// dupsieve: one sample's reduced call lines to its per-sample genotype file,
// with every site that two or more consecutive records share dropped whole.
//
// A call line is read with the pattern
//   chr%d %d %d/%d:%*d,%*d:%*d:%lf:%*d,%*d,%*d\n
// (CHROM, POS and one GT:AD:DP:GQ:PL sample column of a biallelic site).
// Lines outside that form are skipped and reported, never written.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "filters/dupsieve.hpp"
#include "textio/crew.hpp"
#include "textio/diag.hpp"
#include "textio/reader.hpp"
#include "textio/records.hpp"
#include "textio/share.hpp"
#include "textio/scan.hpp"
#include "textio/writer.hpp"

namespace {

using textio::Got;

struct Call {
  std::int32_t chrom, pos, allele1, allele2;
  double qual;
};

const char* const kCutShort = "record cut short by the end of input";

// Why a conversion failed, in the words of the item it belongs to.
const char* why(textio::Reader& r, Got got, const char* item, const char* range) {
  if (got == Got::end || r.peek() < 0) return kCutShort;
  return got == Got::range ? range : item;
}

// Reads one call at a marked record start. Returns nullptr and sets `c`, or
// the reason the record does not match, with the read position at the failure.
const char* read_call(textio::Reader& r, Call& c) {
  const char* const kChrom = "chromosome is not 'chr' and a number";
  const char* const kGenotype = "not a biallelic diploid call";
  const char* const kAD = "AD is not two depths";
  const char* const kDP = "DP is not a number";
  const char* const kGQ = "GQ is not a number";
  const char* const kPL = "PL is not three likelihoods";
  const char* const kRange = "number does not fit 32 bits";
  Got g;
  std::int32_t skip;
  for (char ch : {'c', 'h', 'r'})
    if (!textio::literal(r, ch)) return why(r, Got::mismatch, kChrom, kRange);
  if ((g = textio::scan_int(r, c.chrom)) != Got::value) return why(r, g, kChrom, kRange);
  if ((g = textio::scan_int(r, c.pos)) != Got::value) return why(r, g, "position is not a number", kRange);
  if ((g = textio::scan_int(r, c.allele1)) != Got::value) return why(r, g, kGenotype, kRange);
  if (!textio::literal(r, '/')) return why(r, Got::mismatch, kGenotype, kRange);
  if ((g = textio::scan_int(r, c.allele2)) != Got::value) return why(r, g, kGenotype, kRange);
  if (!textio::literal(r, ':')) return why(r, Got::mismatch, kGenotype, kRange);
  if ((g = textio::scan_int(r, skip)) != Got::value) return why(r, g, kAD, kRange);
  if (!textio::literal(r, ',')) return why(r, Got::mismatch, kAD, kRange);
  if ((g = textio::scan_int(r, skip)) != Got::value) return why(r, g, kAD, kRange);
  if (!textio::literal(r, ':')) return why(r, Got::mismatch, kAD, kRange);
  if ((g = textio::scan_int(r, skip)) != Got::value) return why(r, g, kDP, kRange);
  if (!textio::literal(r, ':')) return why(r, Got::mismatch, kDP, kRange);
  if ((g = textio::scan_real(r, c.qual)) != Got::value) return why(r, g, kGQ, "GQ overflows a double");
  if (!textio::literal(r, ':')) return why(r, Got::mismatch, kGQ, kRange);
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !textio::literal(r, ',')) return why(r, Got::mismatch, kPL, kRange);
    if ((g = textio::scan_int(r, skip)) != Got::value) return why(r, g, kPL, kRange);
  }
  if (textio::at_record_end(r)) return nullptr;
  return r.peek() == ',' ? kPL : "text after the PL field";
}

// A record as it waits for its neighbours: its values, and where it came
// the quick way, its output line copied from the input's own digits.
struct Held {
  Call c;
  bool echo;
  std::size_t len;
  char text[64];
};

// The usual shape of a call line, on a line of its own within the held
// bytes, with no sign, blank or leading zero in any number and a GQ of at
// most nine whole digits: the record is copied to its output line rather
// than converted and formatted again (GQ cut or padded to six decimals is
// the text "%lf" gives, as its value lies within 2^-21 of the decimal
// written, nearer to it than to any other of six decimals). Returns where
// the line's line feed stands, or nullptr for any other line, which
// read_call() takes the general way.
// Inlined into both its loops: as a call, the record goes through memory.
[[gnu::always_inline]] inline const char* quick_call(const char* p, Held& h) {
  using textio::quick::plain_digits;
  if (p[0] != 'c' || p[1] != 'h' || p[2] != 'r') return nullptr;
  p += 3;
  char* t = h.text;
  // A plain number with the separator `sep` behind it, copied with a blank.
  auto copy = [&](char sep) {
    const int n = plain_digits(p);
    if (n == 0 || p[n] != sep) return false;
    t = textio::copy_small(t, p, static_cast<std::size_t>(n));
    *t++ = ' ';
    p += n + 1;
    return true;
  };
  // A discarded number (leading zeros allowed), with `sep` behind it.
  auto pass = [&](char sep) {
    // Most depths and likelihoods have one to three digits.
    if (textio::is_digit(p[0])) {
      if (p[1] == sep) {
        p += 2;
        return true;
      }
      if (textio::is_digit(p[1])) {
        if (p[2] == sep) {
          p += 3;
          return true;
        }
        if (textio::is_digit(p[2]) && p[3] == sep) {
          p += 4;
          return true;
        }
      }
    }
    std::uint64_t x;
    int n = textio::quick::run8(p, x);
    if (n == 8 && textio::is_digit(p[8])) n = textio::is_digit(p[9]) ? 0 : 9;
    if (n == 0 || p[n] != sep) return false;
    p += n + 1;
    return true;
  };
  const char* chrom = p;
  if (!textio::quick::digits(p, h.c.chrom) || (p - chrom > 1 && *chrom == '0')) return nullptr;
  t = textio::copy_small(t, chrom, static_cast<std::size_t>(p - chrom));
  *t++ = ' ';
  if (!textio::quick::blanks(p)) return nullptr;
  const char* pos = p;
  if (!textio::quick::digits(p, h.c.pos) || (p - pos > 1 && *pos == '0')) return nullptr;
  t = textio::copy_small(t, pos, static_cast<std::size_t>(p - pos));
  *t++ = ' ';
  if (!textio::quick::blanks(p) || !copy('/') || !copy(':') || !pass(',') || !pass(':') || !pass(':'))
    return nullptr;
  const int whole = plain_digits(p);
  if (whole == 0) return nullptr;
  t = textio::copy_small(t, p, static_cast<std::size_t>(whole));
  p += whole;
  std::memcpy(t, ".000000", 7);
  if (*p == '.') {
    ++p;
    for (int d = 1; d <= 6 && textio::is_digit(*p); ++d) t[d] = *p++;
    while (*p == '0') ++p;
  }
  t += 7;
  *t++ = '\n';
  if (*p++ != ':' || !pass(',') || !pass(',')) return nullptr;
  std::uint64_t x;
  const int last = textio::quick::run8(p, x);
  if (last == 0 || last == 8) return nullptr;
  p += last;
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  if (*p != '\n') return nullptr;
  h.echo = true;
  h.len = static_cast<std::size_t>(t - h.text);
  return p;
}

void put_call(textio::Writer& out, const Held& h) {
  if (h.echo) {
    char* p = out.reserve(sizeof h.text);
    std::memcpy(p, h.text, sizeof h.text);
    out.commit(p + h.len);
    return;
  }
  const Call& c = h.c;
  char* p = out.reserve(4 * 24 + textio::Writer::kNumberRoom);
  p = textio::format_int(p, c.chrom);
  *p++ = ' ';
  p = textio::format_int(p, c.pos);
  *p++ = ' ';
  p = textio::format_int(p, c.allele1);
  *p++ = ' ';
  p = textio::format_int(p, c.allele2);
  *p++ = ' ';
  p = textio::format_fixed(p, c.qual, 6);
  *p++ = '\n';
  out.commit(p);
}

bool same_site(const Call& a, const Call& b) { return a.chrom == b.chrom && a.pos == b.pos; }

// A stretch of whole lines read the quick way on a helper thread: the
// records strictly inside it already settled (each kept when its site
// differs from both neighbours) and written to `text`; its first two and
// last two records kept aside, as their neighbours lie outside.
struct Stretch : textio::Stretch {
  std::size_t records;  // read before `stop`
  Held head[2], tail[2];  // records 0 and 1; records n-2 and n-1
};

void read_stretch(Stretch& st) {
  const std::size_t need = static_cast<std::size_t>(st.to - st.from) + sizeof(Held::text);
  char* const text = st.text_room(need);
  char* o = text;
  Held ring[3];  // records k-2, k-1, k at slots (k-2)%3, (k-1)%3, k%3
  std::size_t n = 0;
  const char* p = st.from;
  for (;;) {
    while (p < st.to && *p == '\n') ++p;
    if (p >= st.to) break;
    Held& h = ring[n % 3];
    const char* end = quick_call(p, h);
    if (end == nullptr) break;
    p = end;
    if (n < 2) st.head[n] = h;
    // Record n-1 now has both neighbours; the stretch's first is settled
    // outside, with the record before the stretch.
    if (n >= 2) {
      const Held& mid = ring[(n - 1) % 3];
      if (!same_site(mid.c, ring[(n - 2) % 3].c) && !same_site(mid.c, h.c)) {
        // Each line is at least as long as its output line, so `text` has room.
        std::memcpy(o, mid.text, sizeof mid.text);
        o += mid.len;
      }
    }
    ++n;
  }
  st.stop = p;
  st.records = n;
  if (n >= 2) {
    st.tail[0] = ring[(n - 2) % 3];
    st.tail[1] = ring[(n - 1) % 3];
  }
  st.len = static_cast<std::size_t>(o - text);
}

// The run of records as the main loop walks it: the held record waits for
// the next one to tell whether its site repeats.
struct Walk {
  Held slot[2];
  int held = 0;           // slot of the held record; the other takes the next
  bool holding = false;
  bool repeated = false;  // the held record's site equals the one before it

  Held& next() { return slot[held ^ 1]; }
  // Takes next() as the newest record.
  void take(textio::Writer& out) {
    const Held& h = slot[held];
    if (holding && same_site(slot[held ^ 1].c, h.c)) {
      repeated = true;
    } else {
      if (holding && !repeated) put_call(out, h);
      repeated = false;
    }
    held ^= 1;
    holding = true;
  }
  void add(const Held& h, textio::Writer& out) {
    next() = h;
    take(out);
  }
  // Takes a stretch's records in one go: the first two as any, the ones
  // inside as settled, the last as the held record.
  void add(const Stretch& st, textio::Writer& out) {
    if (st.records <= 3) {
      for (std::size_t k = 0; k < st.records; ++k) add(k < 2 ? st.head[k] : st.tail[1], out);
      return;
    }
    add(st.head[0], out);
    if (!repeated && !same_site(st.head[0].c, st.head[1].c)) put_call(out, st.head[0]);
    out.put(st.output());
    next() = st.tail[1];
    repeated = same_site(st.tail[1].c, st.tail[0].c);
    held ^= 1;
  }
  void finish(textio::Writer& out) {
    if (holding && !repeated) put_call(out, slot[held]);
  }
};

// Reads one record the usual way into w.next() and takes it; skips and
// reports a line that is no record. Returns false at the end of input.
bool step(textio::Reader& in, textio::Writer& out, Walk& w, textio::SkipLog& skipped) {
  Held& next = w.next();
  const char* p = in.cursor();
  while (*p == '\n') ++p;
  if (const char* end = quick_call(p, next)) {
    in.advance_to(end);
  } else {
    if (!textio::next_record(in)) return false;
    if (const char* bad = read_call(in, next.c)) {
      skipped.skip(in, bad);
      return true;
    }
    next.echo = false;
  }
  w.take(out);
  return true;
}

}  // namespace

int dupsieve(textio::Reader& in, textio::Writer& out, const textio::Sharing& sharing) {
  textio::SkipLog skipped;
  Walk walk;
  textio::Rounds<Stretch> rounds(in, sharing);
  auto step_here = [&] { return out.ok() && step(in, out, walk, skipped); };
  while (out.ok()) {
    if (rounds.run(read_stretch, [&](const Stretch& st) { walk.add(st, out); }, step_here)) continue;
    if (!step_here()) break;
  }
  walk.finish(out);
  return textio::finish_filter(skipped, in, out);
}

#ifndef DUPSIEVE_NO_MAIN
namespace {
int run(int argc, char**) {
  if (argc > 1) {
    std::fputs("Usage: dupsieve\n", stdout);
    return 2;
  }
  // Rounds of 4 MiB shared out: fewer rounds, each with more lines a thread,
  // read a file some 25% faster than rounds of 1 MiB.
  textio::Reader in(STDIN_FILENO, textio::Reader::kBlock, std::size_t{4} << 20);
  textio::Writer out(STDOUT_FILENO);
  textio::Crew crew(textio::helpers_for(8));
  return dupsieve(in, out, {&crew});
}
}  // namespace

int main(int argc, char** argv) { return textio::run_program("dupsieve", argc, argv, run); }
#endif
