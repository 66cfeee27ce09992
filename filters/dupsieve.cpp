// dupsieve: one sample's reduced call lines to its per-sample genotype file,
// with every site that two or more consecutive records share dropped whole.
//
// Lines outside the call-line form are skipped and reported, never written;
// the records on either side of a skipped line are neighbours.
#include <cstdint>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "filters/dupsieve.hpp"
#include "textio/cells.hpp"
#include "textio/diag.hpp"
#include "textio/pattern.hpp"
#include "textio/reader.hpp"
#include "textio/records.hpp"
#include "textio/writer.hpp"

namespace {

constexpr const char* kChrom = textio::kChromReason;
constexpr const char* kGenotype = "not a biallelic diploid call";
constexpr const char* kAD = "AD is not two depths";
constexpr const char* kDP = "DP is not a number";
constexpr const char* kGQ = "GQ is not a number";
constexpr const char* kPL = "PL is not three likelihoods";

// The call line: chr%d %d %d/%d:%*d,%*d:%*d:%lf:%*d,%*d,%*d
// (CHROM, POS and one GT:AD:DP:GQ:PL sample column of a biallelic site).
enum { kChromSlot, kPosSlot, kAllele1, kAllele2 };
constexpr textio::Item kCallLine[] = {
    textio::lit("chr", kChrom), textio::d(kChromSlot, kChrom),
    textio::blank('\t'), textio::d(kPosSlot, textio::kPosReason),
    textio::blank('\t'), textio::d(kAllele1, kGenotype), textio::lit("/", kGenotype), textio::d(kAllele2, kGenotype),
    textio::lit(":", kGenotype), textio::skip_d(kAD), textio::lit(",", kAD), textio::skip_d(kAD),
    textio::lit(":", kAD), textio::skip_d(kDP),
    textio::lit(":", kDP), textio::lf(0, kGQ),
    textio::lit(":", kGQ), textio::skip_d(kPL), textio::lit(",", kPL), textio::skip_d(kPL), textio::lit(",", kPL),
    textio::skip_d(kPL)};
using Call = textio::Fields<4, 1, (1u << kChromSlot) | (1u << kPosSlot)>;

// A record as it waits for its neighbours: its site and its output line,
// made while its tokens are still held.
struct Held {
  // Four numbers with their blanks, and the quality with its line end.
  static constexpr std::size_t kRoom = 4 * (textio::kPutIntRoom + 1) + textio::kQualRoom;
  std::int32_t chrom, pos;
  std::size_t len;
  char text[kRoom];

  // "%d %d %d %d %lf\n"
  void set(const Call& c) {
    chrom = c.i[kChromSlot];
    pos = c.i[kPosSlot];
    char* o = textio::put_int(text, c.i[kChromSlot], c.itext[kChromSlot]);
    *o++ = ' ';
    o = textio::put_int(o, c.i[kPosSlot], c.itext[kPosSlot]);
    *o++ = ' ';
    const auto a1 = static_cast<std::uint32_t>(c.i[kAllele1]), a2 = static_cast<std::uint32_t>(c.i[kAllele2]);
    if (a1 < 10 && a2 < 10) {
      // Allele codes are mostly one digit each: "a b " in one move.
      const char pair[4] = {static_cast<char>('0' + a1), ' ', static_cast<char>('0' + a2), ' '};
      std::memcpy(o, pair, 4);
      o += 4;
    } else {
      for (std::int32_t a : {c.i[kAllele1], c.i[kAllele2]}) {
        o = textio::format_int(o, a);
        *o++ = ' ';
      }
    }
    o = textio::put_fixed(o, c.r[0], textio::kQualDecimals);
    *o++ = '\n';
    len = static_cast<std::size_t>(o - text);
  }
};

void put(const Held& h, textio::Writer& out) {
  // Lines are short: a copy of fixed size is a few moves, not a call.
  constexpr std::size_t kShort = 32;
  if (h.len > kShort) return out.put(std::string_view(h.text, h.len));
  char* o = out.reserve(kShort);
  std::memcpy(o, h.text, kShort);
  out.commit(o + h.len);
}

// The held record is written once the next one shows that its site does not
// repeat; a site met twice in a row is dropped with all its records.
struct Walk {
  Held slot[2];
  int held = 0;           // slot of the held record; the other takes the next
  bool holding = false;
  bool repeated = false;  // the held record's site equals the one before it

  // The slot the next record is read into.
  Held& next() { return slot[held ^ 1]; }
  // Takes next() as the newest record.
  void take(textio::Writer& out) {
    const Held& next = slot[held ^ 1];
    const Held& h = slot[held];
    if (holding && next.chrom == h.chrom && next.pos == h.pos) {
      repeated = true;
    } else {
      if (holding && !repeated) put(h, out);
      repeated = false;
    }
    held ^= 1;
    holding = true;
  }
  void finish(textio::Writer& out) {
    if (holding && !repeated) put(slot[held], out);
  }
};

// Why the record at the mark is skipped, the read position where it failed.
const char* reason(textio::Reader& in, textio::Miss m) {
  if (textio::whole_vcf_record(in)) return textio::kWholeVcfReason;
  if (m) return textio::why(in, kCallLine[m.item], m.got);
  return in.peek() == ',' ? kPL : "text after the PL field";
}

}  // namespace

int dupsieve(textio::Reader& in, textio::Writer& out) {
  if (!textio::plain_input(in)) return textio::status::bad_data;
  textio::SkipLog skipped;
  Walk walk;
  Call c;
  while (out.ok() && textio::next_record(in)) {
    const textio::Miss m = textio::read<kCallLine>(in, c);
    // The line is made while the quick reading's tokens are still held: the
    // look for the record's end may refill.
    if (!m) walk.next().set(c);
    if (m || !textio::at_record_end(in)) {
      skipped.skip(in, reason(in, m), m);
      continue;
    }
    walk.take(out);
  }
  walk.finish(out);
  return textio::finish_filter(skipped, in, out);
}

#ifndef DUPSIEVE_NO_MAIN
namespace {
int run(int argc, char**) {
  if (argc > 1) return textio::usage("Usage: dupsieve\n");
  textio::Reader in(STDIN_FILENO);
  textio::Writer out(STDOUT_FILENO);
  return dupsieve(in, out);
}
}  // namespace

int main(int argc, char** argv) { return textio::run_program("dupsieve", argc, argv, run); }
#endif
