// The judgment of a record and of each sample column in it: whether the
// sample has a call line there (and which texts make it), a reference
// site, or why it has neither. Both outputs, the call lines and the table,
// take the one judgment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vcf/fields.hpp"
#include "vcf/input.hpp"
#include "vcf/samples.hpp"

namespace callsplit {

// Why a sample's record is left out of its call lines, in the order of the summary.
enum Reason { kUncalled, kPhased, kPloidy, kMulti, kMissing, kChrom, kReasons, kNone = kReasons };

// Where each FORMAT key the lines need stands in a sample column.
struct Keys {
  int gt = -1, ad = -1, dp = -1, gq = -1, pl = -1;
  int need = 1;       // subfields to cut: one past the last of those keys
  bool run = false;   // GT, AD, DP, GQ and PL stand in this order side by side
  // GT, AD, DP and GQ lead, in this order, and PL stands later: the keys
  // between GQ and PL (callers' phasing keys, say).
  int between = -1;
};

// One sample column's judgment.
struct Verdict {
  Reason why = kNone;    // kNone: a call line; else the sample's reason, or the site's
  bool refsite = false;  // GT 0/0 (unphased) and DP an integer: a reference site
  Span dp;               // with `refsite`: the DP text
  // With a call: the line's text GT:AD:DP:GQ:PL is `head` then `tail`
  // (head lies in the line, or in the judge's own buffer for keys in
  // another order), and the GT and GQ texts.
  Span head, tail;
  Span gt, gq;
  // Where the quick readings took GQ, digits with perhaps a point and
  // digits: how many come before the point (the token as real_token() would
  // take it). 0 where GQ is to be read in full.
  std::uint32_t gq_whole = 0;
  const char* next = nullptr;  // where the next column starts
};

// A record's fixed columns as judged for every sample.
struct Record {
  Span pos;               // POS, leading zeros left out
  Reason site = kNone;    // kChrom, kMulti, or kNone
  const char* samples;    // the first sample column
  const char* end;        // the line's end
};

class Judge {
 public:
  explicit Judge(std::size_t columns) : columns_(columns) {}

  // Reads the fixed columns of `line` and counts its sample columns.
  // False after a diagnostic: a record with other columns than the
  // header's, or a POS that is no position.
  bool record(Span line, const Input& in, Record& r);
  // "chrN" of the record's chromosome, N without leading zeros (with site != kChrom).
  Span chr() const { return {chr_, chr_ + nchr_}; }

  // Judges the chosen samples' columns of the record that record() read
  // (whose site is kNone or kMulti), in the header's order, calling
  // f(sample, verdict) on each; stops where f returns false.
  template <class F>
  [[gnu::always_inline]] bool each(const Record& r, const Chosen& chosen, F&& f) {
    const int* const slot = chosen.slot.data();
    const std::size_t columns = chosen.slot.size();
    const bool all = chosen.all;
    const char* c = r.samples;
    Verdict v;
    for (std::size_t j = 0; j < columns; ++j) {
      const int o = all ? static_cast<int>(j) : slot[j];
      if (o < 0) {
        c = skip(c, r.end);
        continue;
      }
      // The plain reading's verdict stays in registers; the general one's,
      // filled in place, in memory (a verdict copied out of one of two
      // paths costs more than its judgment).
      Verdict p;
      if (plain(r, c, p)) {
        c = p.next;
        if (!f(static_cast<std::size_t>(o), p)) return false;
        continue;
      }
      general(r, c, v);
      c = v.next;
      if (!f(static_cast<std::size_t>(o), v)) return false;
    }
    return true;
  }

  // Where the column after the one at c starts.
  static const char* skip(const char* c, const char* e) {
    const char* t = static_cast<const char*>(std::memchr(c, '\t', static_cast<std::size_t>(e - c)));
    return t ? t + 1 : e + 1;
  }

 private:
  // The plain reading of the most usual column: true with `v` filled, or
  // false for the general one to judge.
  [[gnu::always_inline]] bool plain(const Record& r, const char* c, Verdict& v) {
    if (!plain_) return false;
    bool ref;
    const std::size_t len = vcftext::plain_call(c, vcftext::window(masks_.words(), static_cast<std::size_t>(c - r.samples)),
                                                static_cast<std::size_t>(r.end - c), v.dp, v.gq, v.gq_whole, ref);
    if (len == 0) return false;
    v.why = kNone;
    v.refsite = ref;
    v.head = {c, c + len};
    v.tail = {};
    v.gt = {c, c + 3};
    v.next = c + len + 1;
    return true;
  }
  void general(const Record& r, const char* c, Verdict& v);
  bool chromosome(Span c);
  bool wrong_columns(const Input& in, std::size_t cols) const;

  std::size_t columns_;
  std::string format_;  // the FORMAT text that keys_ belongs to
  Keys keys_;
  bool plain_ = false;  // the record's columns may take the plain reading
  std::vector<Span> sub_;
  std::string text_;    // a call line gathered from keys in another order
  vcftext::ByteMasks masks_;  // of the sample columns of the record at hand
  std::string chrom_ = std::string(1, '\0');  // the CHROM text that chr_ belongs to
  bool chrom_ok_ = false;
  char chr_[16];  // "chrN", N without leading zeros
  std::size_t nchr_ = 0;
};

// What a run wrote and left out, for the summary.
struct Tally {
  explicit Tally(std::size_t samples) : counts(samples) {}
  std::vector<std::array<std::uint64_t, kReasons>> counts;  // by sample and reason
  std::array<std::uint64_t, kReasons> site{};  // site-level reasons, once for every sample
  std::uint64_t records = 0, written = 0, refwritten = 0;

  void leave_out(std::size_t sample, Reason why) { ++counts[sample][why]; }
  // The summary lines on standard error; `refsites` adds their count.
  void summary(const std::string& name, const std::vector<std::string>& samples, bool refsites) const;
};

}  // namespace callsplit
