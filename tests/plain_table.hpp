// The merge rules read plainly, for the lociweave tests and fuzz target to
// check the program against: a row per smallest current position, every
// record merged once, allele pairs first and the qualities behind them, the
// missing markers "0 0 " and "-1. " for a sample without a record there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace plain {

// `samples[s]` holds sample s's records, each with .pos, .a1 and .a2;
// quality(record) gives the text "%lf " writes for its quality.
template <class Rec, class Quality>
std::string table(const std::vector<std::vector<Rec>>& samples, int chrom, Quality quality) {
  std::vector<std::size_t> cur(samples.size(), 0);
  std::string out;
  char buf[64];
  for (;;) {
    bool any = false;
    int p = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (cur[i] < samples[i].size() && (!any || samples[i][cur[i]].pos < p)) {
        p = samples[i][cur[i]].pos;
        any = true;
      }
    }
    if (!any) return out;
    std::snprintf(buf, sizeof buf, "%d %d ", chrom, p);
    out += buf;
    std::string quals;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (cur[i] < samples[i].size() && samples[i][cur[i]].pos == p) {
        const Rec& r = samples[i][cur[i]++];
        std::snprintf(buf, sizeof buf, "%d %d ", r.a1, r.a2);
        out += buf;
        quals += quality(r);
      } else {
        out += "0 0 ";
        quals += "-1. ";
      }
    }
    out += quals + "\n";
  }
}

}  // namespace plain
