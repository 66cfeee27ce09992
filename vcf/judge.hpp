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

#include "vcf/chroms.hpp"
#include "vcf/fields.hpp"
#include "vcf/input.hpp"
#include "vcf/samples.hpp"

namespace callsplit {

// Why a sample's record is left out of its call lines, in the order of the
// summary. A missing key's reason is kMissingGT plus the key's place in the
// call line. kRepeated is a position of two or more records, counted once
// for all of them.
enum Reason {
  kUncalled, kPhased, kPloidy, kMulti, kNoAlt,
  kMissingGT, kMissingAD, kMissingDP, kMissingGQ, kMissingPL,
  kChrom, kRepeated, kReasons, kNone = kReasons
};

// The FORMAT keys of a call line, in its order, as bits of a mask.
inline constexpr const char* kKeyNames[] = {"GT", "AD", "DP", "GQ", "PL"};
inline constexpr unsigned kAllKeys = 31;
// The keys of `mask` as "AD, DP, GQ or PL", the last two joined by `last`.
std::string key_list(unsigned mask, const char* last);

// Where each FORMAT key the lines need stands in a sample column.
struct Keys {
  int gt = -1, ad = -1, dp = -1, gq = -1, pl = -1;
  unsigned present = 0;  // the keys that FORMAT holds
  int need = 1;       // subfields to cut: one past the last of those keys
  bool run = false;   // GT, AD, DP, GQ and PL stand in this order side by side
  // GT, AD, DP and GQ lead, in this order, and PL stands later: the keys
  // between GQ and PL (callers' phasing keys, say).
  int between = -1;
  bool pl_last = false;  // PL is FORMAT's last key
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
  Span pos;               // POS
  std::int32_t at = 0;    // its value
  Reason site = kNone;    // kChrom, kMulti, kNoAlt, or kNone
  const char* samples;    // the first sample column
  const char* end;        // the line's end
};

// What a run reads beyond diploid calls on chromosomes named by a number.
struct Reading {
  bool haploid = false;                   // a haploid call a as the pair a/a
  const ChromNumbers* numbers = nullptr;  // numbers of chromosomes named otherwise
};

class Judge {
 public:
  // `quick`: the quick readings go first; without them every column is
  // judged by the general tests alone (which tests hold the two to).
  explicit Judge(std::size_t columns, bool quick = true, Reading reading = {})
      : columns_(columns), quick_(quick), reading_(reading) {}

  // Reads the fixed columns of `line` and counts its sample columns.
  // False after a diagnostic: a record with other columns than the
  // header's, or a POS that is no position.
  bool record(Span line, const Input& in, Record& r);
  // "chrN" of the record's chromosome, N without leading zeros (with site != kChrom).
  Span chr() const { return {chr_, chr_ + nchr_}; }
  // The keys of a call line that the FORMAT of some record read so far holds.
  unsigned keys_seen() const { return seen_; }
  // Haploid calls left out as not diploid (without Reading::haploid).
  std::uint64_t haploid_left_out() const { return haploid_left_; }
  // The first few names of chromosomes that have no number, as the records name them.
  const std::vector<std::string>& unnumbered() const { return unnumbered_; }

  // Judges the chosen samples' columns of the record that record() read
  // (whose site is not kChrom), in the header's order, calling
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
    if (!quick_call_) return false;
    bool ref;
    const std::uint64_t other = vcftext::window(masks_.words(), static_cast<std::size_t>(c - r.samples));
    const auto left = static_cast<std::size_t>(r.end - c);
    std::size_t len, head;
    if (keys_.between == 0 && keys_.pl_last) {
      len = vcftext::plain_call(c, other, left, v.dp, v.gq, v.gq_whole, ref);
      head = len;
      v.tail = {};
    } else {
      len = vcftext::later_call(c, other, left, keys_.between, v.dp, v.gq, v.gq_whole, ref, head, v.tail);
    }
    if (len == 0) return refused(r, c, v);
    v.why = kNone;
    v.refsite = ref;
    v.head = {c, c + head};
    v.gt = {c, c + 3};
    v.next = c + len + 1;
    return true;
  }
  // The commonest columns that the plain readings do not take, GT "./."
  // and a one-digit phased pair, whose reason the GT alone gives: true with
  // `v` filled, or false for the general tests. Kept off the general path,
  // which would cut the whole column first.
  [[gnu::always_inline]] static bool refused(const Record& r, const char* c, Verdict& v) {
    const auto left = r.end - c;
    if (left < 3 || (left > 3 && c[3] != ':' && c[3] != '\t')) return false;
    const bool uncalled = c[0] == '.' && c[1] == '/' && c[2] == '.';
    if (!uncalled && !(vcftext::is_digit(c[0]) && c[1] == '|' && vcftext::is_digit(c[2]))) return false;
    v.why = uncalled ? kUncalled : kPhased;
    v.refsite = false;
    v.dp = {};
    v.next = skip(c + 3, r.end);
    return true;
  }
  void general(const Record& r, const char* c, Verdict& v);
  bool chromosome(Span c);
  bool wrong_columns(const Input& in, std::size_t cols) const;

  std::size_t columns_;
  bool quick_;
  Reading reading_;
  unsigned seen_ = 0;
  std::uint64_t haploid_left_ = 0;
  std::vector<std::string> unnumbered_;
  std::string clash_;  // why the record's chromosome number cannot stand, or empty
  std::string pair_, pl_;  // a haploid call's GT as a pair, and its PL as three values
  std::string format_;  // the FORMAT text that keys_ belongs to
  Keys keys_;
  // FORMAT leads with GT, AD, DP and GQ, and the site is biallelic: the
  // record's columns may take the plain readings, else the quick one.
  bool quick_call_ = false;
  // Room for keys_'s cuts: an empty FORMAT is the format_ it starts with.
  std::vector<Span> sub_ = std::vector<Span>(1);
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
  // The samples' counts hold the sites left out for them already: over
  // several VCFs, a VCF's sites are left out for its own samples alone.
  bool sites_counted = false;
  std::uint64_t of_sites(int r) const { return sites_counted ? 0 : site[r]; }
  std::uint64_t records = 0, written = 0, refwritten = 0;

  void leave_out(std::size_t sample, Reason why) { ++counts[sample][why]; }
  // The summary lines on standard error; `refsites` adds their count. What
  // the judge saw adds hints: haploid calls, chromosomes without a number.
  void summary(const std::string& name, const std::vector<std::string>& samples, bool refsites,
               const Judge& judge) const;
  // The counts in the form made to be read (sample, reason, count; the
  // site-level reasons as sample "*"), replacing `path`; false after a
  // diagnostic.
  bool write_stats(const std::string& path, const std::vector<std::string>& samples) const;
  // A run's last line when it wrote no call line but left some out: the
  // largest reasons, and the keys of a call line that no record's FORMAT
  // held (`seen`: those some did).
  void none_written(const std::string& name, unsigned seen) const;
};

}  // namespace callsplit
