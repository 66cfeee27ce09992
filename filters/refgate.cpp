// refgate: the sites of reference-site lines whose value reaches a threshold.
//
// Each site whose value is at least x is written as "%d %d\n". Lines outside
// the reference-site form are skipped and reported, never judged.
#include <cstdint>

#include <unistd.h>

#include "filters/refgate.hpp"
#include "textio/diag.hpp"
#include "textio/pattern.hpp"
#include "textio/reader.hpp"
#include "textio/records.hpp"
#include "textio/writer.hpp"

namespace {

// The reference-site line: chr%d %d 0/0:%d
enum { kChromSlot, kPosSlot, kValue };
constexpr textio::Item kSiteLine[] = {
    textio::lit("chr", textio::kChromReason), textio::d(kChromSlot, textio::kChromReason),
    textio::blank('\t'), textio::d(kPosSlot, textio::kPosReason),
    textio::blank('\t'), textio::lit("0/0:", "genotype is not 0/0"), textio::d(kValue, "value is not a number")};

}  // namespace

int refgate(std::int32_t x, textio::Reader& in, textio::Writer& out) {
  if (!textio::plain_input(in)) return textio::status::bad_data;
  textio::SkipLog skipped;
  textio::Fields<3, 0, (1u << kChromSlot) | (1u << kPosSlot)> s;
  while (out.ok() && textio::next_record(in)) {
    const textio::Miss m = textio::read<kSiteLine>(in, s);
    // The line is made in the output's room while the quick reading's
    // tokens are still held (the look for the record's end may refill),
    // and kept only once the record has ended.
    char* o = nullptr;
    if (!m && s.i[kValue] >= x) {
      o = out.reserve(2 * (textio::kPutIntRoom + 1));
      o = textio::put_int(o, s.i[kChromSlot], s.itext[kChromSlot]);
      *o++ = ' ';
      o = textio::put_int(o, s.i[kPosSlot], s.itext[kPosSlot]);
      *o++ = '\n';
    }
    if (m || !textio::at_record_end(in)) {
      const char* why = textio::whole_vcf_record(in) ? textio::kWholeVcfReason
                        : m                            ? textio::why(in, kSiteLine[m.item], m.got)
                                                       : "text after the value";
      skipped.skip(in, why, m);
      continue;
    }
    if (o != nullptr) out.commit(o);
  }
  return textio::finish_filter(skipped, in, out);
}

#ifndef REFGATE_NO_MAIN
namespace {
int run(int argc, char** argv) {
  if (argc != 2) return textio::usage("Usage: refgate x\n");
  std::int32_t x;
  if (!textio::numeric_arg("threshold", argv[1], x)) return textio::status::usage;
  textio::Reader in(STDIN_FILENO);
  textio::Writer out(STDOUT_FILENO);
  return refgate(x, in, out);
}
}  // namespace

int main(int argc, char** argv) { return textio::run_program("refgate", argc, argv, run); }
#endif
