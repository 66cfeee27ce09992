// dupsieve: one sample's reduced call lines to its per-sample genotype file,
// with every site that two or more consecutive records share dropped whole.
//
// A call line is read with the pattern
//   chr%d %d %d/%d:%*d,%*d:%*d:%lf:%*d,%*d,%*d\n
// (CHROM, POS and one GT:AD:DP:GQ:PL sample column of a biallelic site).
// Lines outside that form are skipped and reported, never written.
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

// The usual shape of a call line, read straight from the held bytes: no
// signs, blanks or tabs between items 1 to 3, plain numbers, the line end
// within the buffer. Returns where the line's line feed stands, or nullptr
// for anything else, which read_call() then takes the general way.
const char* quick_call(const char* p, Call& c) {
  using textio::quick::blanks;
  using textio::quick::digits;
  std::int32_t skip;
  if (p[0] != 'c' || p[1] != 'h' || p[2] != 'r') return nullptr;
  p += 3;
  if (!digits(p, c.chrom) || !blanks(p) || !digits(p, c.pos) || !blanks(p) || !digits(p, c.allele1) ||
      *p++ != '/' || !digits(p, c.allele2) || *p++ != ':' || !digits(p, skip) || *p++ != ',' ||
      !digits(p, skip) || *p++ != ':' || !digits(p, skip) || *p++ != ':' || !textio::quick::real(p, c.qual) ||
      *p++ != ':' || !digits(p, skip) || *p++ != ',' || !digits(p, skip) || *p++ != ',' || !digits(p, skip))
    return nullptr;
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return *p == '\n' ? p : nullptr;
}

void put_call(textio::Writer& out, const Call& c) {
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

}  // namespace

// Filters all of `in` to `out`. Returns the exit status: 0, or 1 when a line
// was skipped or the output failed.
int dupsieve(textio::Reader& in, textio::Writer& out) {
  textio::SkipLog skipped;
  Call held{}, next{};
  bool holding = false;
  bool repeated = false;  // the held record's site equals the one before it
  while (out.ok() && textio::next_record(in)) {
    if (const char* end = quick_call(in.cursor(), next)) {
      in.advance_to(end);
    } else if (const char* bad = read_call(in, next)) {
      skipped.skip(in, bad);
      continue;
    }
    if (holding && next.chrom == held.chrom && next.pos == held.pos) {
      repeated = true;
    } else {
      if (holding && !repeated) put_call(out, held);
      repeated = false;
    }
    held = next;
    holding = true;
  }
  if (holding && !repeated) put_call(out, held);
  return textio::finish_filter(skipped, in, out);
}

#ifndef DUPSIEVE_NO_MAIN
int main(int argc, char**) {
  textio::set_program("dupsieve");
  if (argc > 1) {
    std::fputs("Usage: dupsieve\n", stdout);
    return 2;
  }
  textio::Reader in(STDIN_FILENO);
  textio::Writer out(STDOUT_FILENO);
  return dupsieve(in, out);
}
#endif
