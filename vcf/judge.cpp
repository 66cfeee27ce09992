#include "vcf/judge.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "textio/diag.hpp"

namespace callsplit {

namespace {

using vcftext::Genotype;

const char* const kReasonNames[kReasons] = {
    "uncalled",   "phased",     "not diploid", "multi-allelic", "no ALT", "missing GT",
    "missing AD", "missing DP", "missing GQ",  "missing PL",    "chromosome not a number",
    "repeated position"};

// Finds where the five keys stand in FORMAT, counted from 0. GT:AD:DP:GQ:PGT:PID:PL puts PL at 6,
// so need is 7, between is 2, pl_last is true and run is false.
Keys find_keys(Span format) {
  Keys k;
  int i = 0;
  const char* s = format.p;
  for (const char* q = format.p;; ++q) {
    // The end is tested before the byte is read, and closes the last key as a colon would.
    if (q == format.e || *q == ':') {
      const Span key{s, q};
      int* const slots[] = {&k.gt, &k.ad, &k.dp, &k.gq, &k.pl};
      for (int j = 0; j < 5; ++j) {
        // A key named twice keeps its first position.
        if (!key.is(kKeyNames[j]) || *slots[j] >= 0) continue;
        *slots[j] = i;
        k.present |= 1u << j;
        k.need = std::max(k.need, i + 1);
      }
      ++i;
      s = q + 1;
      if (q == format.e) break;
    }
  }
  k.run = k.gt >= 0 && k.ad == k.gt + 1 && k.dp == k.gt + 2 && k.gq == k.gt + 3 && k.pl == k.gt + 4;
  if (k.gt == 0 && k.ad == 1 && k.dp == 2 && k.gq == 3 && k.pl >= 4) k.between = k.pl - 4;
  k.pl_last = k.pl == i - 1;
  return k;
}

}  // namespace

// Joins the names of the keys in `mask`: three of them with "or" give "A, B or C", since `left`
// counts the names still to come.
std::string key_list(unsigned mask, const char* last) {
  std::string list;
  int left = std::popcount(mask & kAllKeys);
  for (int j = 0; j < 5; ++j) {
    if ((mask >> j & 1u) == 0) continue;
    --left;
    list += kKeyNames[j];
    if (left > 1) list += ", ";
    if (left == 1) list += std::string(" ") + last + " ";
  }
  return list;
}

// Sets chr_ for the record's CHROM: its number from the map, or the number
// it is (leading zeros left out); false when it has none. A number that the
// map gives another name as well, or a NUL byte, sets clash_: the record
// is refused.
bool Judge::chromosome(Span c) {
  if (c.size() == chrom_.size() && std::memcmp(c.p, chrom_.data(), c.size()) == 0) return chrom_ok_;
  chrom_.assign(c.p, c.e);
  clash_.clear();
  const ChromNumbers* const map = reading_.numbers;
  const char* p = c.p;
  if (c.size() > 3 && std::memcmp(p, "chr", 3) == 0) p += 3;
  std::string_view number;
  // The index would read the name only up to the byte, and place the
  // record under another contig than its own.
  if (std::memchr(c.p, '\0', c.size()) != nullptr) {
    clash_ = "CHROM holds a NUL byte";
  } else if (const std::string* n = map ? map->number_of(chrom_) : nullptr) {
    number = *n;
  } else if (vcftext::is_index(p, c.e)) {
    while (c.e - p > 1 && *p == '0') ++p;
    number = std::string_view(p, static_cast<std::size_t>(c.e - p));
    if (const std::string* other = map ? map->name_of(number) : nullptr)
      clash_ = "chromosome " + textio::quote(chrom_) + " is number " + std::string(number) +
               ", which the chromosome numbers give " + *other + ": the two would be one chromosome in the tables";
  }
  chrom_ok_ = !number.empty() && number.size() + 3 <= sizeof chr_;
  if (chrom_ok_) {
    std::memcpy(chr_, "chr", 3);
    std::memcpy(chr_ + 3, number.data(), number.size());
    nchr_ = 3 + number.size();
  } else if (unnumbered_.size() < 4 && std::find(unnumbered_.begin(), unnumbered_.end(), chrom_) == unnumbered_.end()) {
    unnumbered_.push_back(chrom_);
  }
  return chrom_ok_;
}

bool Judge::wrong_columns(const Input& in, std::size_t cols) const {
  return in.fail("record has " + std::to_string(cols) + (cols == 1 ? " sample column" : " sample columns") +
                 ", the header names " + std::to_string(columns_));
}

bool Judge::record(Span line, const Input& in, Record& r) {
  const char* tab[9];
  if (const int k = vcftext::first_tabs(line.p, line.e, 9, tab); k < 9) {
    if (k == 8) return wrong_columns(in, 0);
    return in.fail("record has " + std::to_string(k + 1) + " columns, a VCF record has 9 and one per sample: " +
                   textio::quote(std::string_view(line.p, line.size())));
  }
  Span col[9];
  const char* p = line.p;
  for (int k = 0; k < 9; ++k) {
    col[k] = {p, tab[k]};
    p = tab[k] + 1;
  }
  const bool chrom_ok = chromosome(col[0]);
  if (!clash_.empty()) [[unlikely]]
    return in.fail(clash_);
  const Span pos = col[1];
  // Only the plain spelling: the index reads others in its own way ("0300"
  // as octal), and would place the record in a range other than its POS.
  if (!textio::scan_position(std::string_view(pos.p, pos.size()), r.at))
    return in.fail("POS " + textio::quote(std::string_view(pos.p, pos.size())) +
                   " is not a position: digits alone, 1 to 2147483647, with no leading zero");
  r.pos = pos;
  const Span alt = col[4];
  r.site = !chrom_ok ? kChrom : alt.is(".") ? kNoAlt : std::memchr(alt.p, ',', alt.size()) ? kMulti : kNone;
  r.samples = p;
  r.end = line.e;
  // The columns are counted before anything is taken from the record: a
  // record that is refused gives no sample a line.
  masks_.classify(p, static_cast<std::size_t>(line.e - p));
  const std::size_t cols = 1 + masks_.tabs();
  if (cols != columns_) [[unlikely]]
    return wrong_columns(in, cols);
  const Span format = col[8];
  if (format.size() != format_.size() || std::memcmp(format.p, format_.data(), format.size()) != 0) {
    format_.assign(format.p, format.e);
    keys_ = find_keys(format);
    seen_ |= keys_.present;
    sub_.resize(static_cast<std::size_t>(keys_.need));
  }
  quick_call_ = quick_ && r.site == kNone && keys_.between >= 0;
  return true;
}

// Kept out of the loops over the columns, which it would crowd.
[[gnu::noinline]] void Judge::general(const Record& r, const char* c, Verdict& v) {
  const Keys& k = keys_;
  const char* const e = r.end;
  v = Verdict{};
  // Most columns of a caller's records are judged in one pass over their bytes.
  if (quick_call_) {
    Span pl;
    const char* gq_end;
    const char* q = vcftext::quick_call(c, e, k.between, v.dp, gq_end, pl, v.refsite);
    if (q != nullptr && (q == e || *q == '\t' || *q == ':')) {
      const char* ce = q;
      if (*q == ':') {
        ce = static_cast<const char*>(std::memchr(q, '\t', static_cast<std::size_t>(e - q)));
        if (ce == nullptr) ce = e;
      }
      // GT to GQ with the colon behind, then PL.
      v.head = {c, gq_end};
      v.tail = pl;
      v.gt = {c, c + 3};
      v.gq = {v.dp.e + 1, gq_end - 1};
      const char* point = static_cast<const char*>(std::memchr(v.gq.p, '.', v.gq.size()));
      v.gq_whole = static_cast<std::uint32_t>((point ? point : v.gq.e) - v.gq.p);
      v.next = ce + 1;
      return;
    }
    v.refsite = false;
    v.dp = {};
  }
  const char* ce = static_cast<const char*>(std::memchr(c, '\t', static_cast<std::size_t>(e - c)));
  if (ce == nullptr) ce = e;
  v.next = ce + 1;
  Span* f = sub_.data();
  const int nf = vcftext::split_column(c, ce, k.need, f);
  auto has = [&](int key) { return key >= 0 && key < nf; };
  const vcftext::GenotypeText gt = has(k.gt) ? vcftext::judge_genotype(f[k.gt].p, f[k.gt].e)
                                             : vcftext::GenotypeText{Genotype::bad, false};
  // A haploid call taken as the pair a/a.
  const bool one = gt.kind == Genotype::haploid && reading_.haploid;
  if (gt.ref && (gt.kind == Genotype::called || one) && has(k.dp) && vcftext::is_int(f[k.dp].p, f[k.dp].e)) {
    v.refsite = true;
    v.dp = f[k.dp];
  }
  if (r.site != kNone) {
    v.why = r.site;
    return;
  }
  switch (gt.kind) {
    case Genotype::haploid:
      if (!one) {
        v.why = kPloidy;
        ++haploid_left_;
        break;
      }
      [[fallthrough]];
    case Genotype::called:
      // Each field as the call line's reader reads it: AD, DP and PL as
      // %*d, GQ as %lf.
      if (!has(k.ad) || !vcftext::is_int_list(f[k.ad].p, f[k.ad].e, 2)) {
        v.why = kMissingAD;
      } else if (!has(k.dp) || !vcftext::is_skipped_int(f[k.dp].p, f[k.dp].e)) {
        v.why = kMissingDP;
      } else if (!has(k.gq) || !vcftext::is_real(f[k.gq].p, f[k.gq].e)) {
        v.why = kMissingGQ;
      } else if (!has(k.pl) || !(vcftext::is_int_list(f[k.pl].p, f[k.pl].e, 3) ||
                                   (one && vcftext::is_int_list(f[k.pl].p, f[k.pl].e, 2)))) {
        v.why = kMissingPL;
      }
      break;
    case Genotype::uncalled: v.why = kUncalled; break;
    case Genotype::bad: v.why = kMissingGT; break;
    case Genotype::ploidy: v.why = kPloidy; break;
    case Genotype::phased: v.why = kPhased; break;
  }
  if (v.why != kNone) return;
  v.gt = f[k.gt];
  v.gq = f[k.gq];
  Span gtext = f[k.gt], pl = f[k.pl];
  if (one) {
    pair_.assign(gtext.p, gtext.e);
    pair_ += '/';
    pair_.append(gtext.p, gtext.e);
    gtext = {pair_.data(), pair_.data() + pair_.size()};
    // A haploid PL holds the two states 0 and 1: the pair's 0/0 and 1/1
    // take them, and 0/1, which no haploid call can be, the larger.
    if (!vcftext::is_int_list(pl.p, pl.e, 3)) {
      const char* comma = static_cast<const char*>(std::memchr(pl.p, ',', pl.size()));
      const std::string_view p0(pl.p, static_cast<std::size_t>(comma - pl.p));
      const std::string_view p1(comma + 1, static_cast<std::size_t>(pl.e - comma - 1));
      pl_.assign(p0);
      pl_ += ',';
      pl_.append(vcftext::larger_int(p0, p1) ? p0 : p1);
      pl_ += ',';
      pl_.append(p1);
      pl = {pl_.data(), pl_.data() + pl_.size()};
    }
  } else if (k.run) {
    v.head = {f[k.gt].p, f[k.pl].e};
    return;
  }
  // Keys in another order, or a haploid call made a pair: the five texts
  // gathered, with room behind them for the writers' moves of fixed size.
  const Span parts[5] = {gtext, f[k.ad], f[k.dp], f[k.gq], pl};
  std::size_t total = 4;
  for (const Span& s : parts) total += s.size();
  text_.resize(total + Input::kPad);
  char* o = text_.data();
  for (int j = 0; j < 5; ++j) {
    if (j > 0) *o++ = ':';
    std::memcpy(o, parts[j].p, parts[j].size());
    o += parts[j].size();
  }
  v.head = {text_.data(), o};
  if (one) v.gt = {text_.data(), text_.data() + gtext.size()};
}

void Tally::summary(const std::string& name, const std::vector<std::string>& samples, bool refsites,
                    const Judge& judge) const {
  std::uint64_t total = 0, most = 0;
  std::size_t worst = 0;
  std::array<std::uint64_t, kReasons> by{};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::uint64_t t = 0;
    for (int r = 0; r < kReasons; ++r) {
      const std::uint64_t c = counts[i][r] + of_sites(r);
      by[r] += c;
      t += c;
    }
    total += t;
    if (t > most) {
      most = t;
      worst = i;
    }
  }
  std::string head = name + ": " + std::to_string(records) + (records == 1 ? " record, " : " records, ") +
                     std::to_string(samples.size()) + (samples.size() == 1 ? " sample: " : " samples: ") +
                     std::to_string(written) + " calls written";
  if (refsites) head += ", " + std::to_string(refwritten) + " reference sites";
  head += ", " + std::to_string(total) + " left out";
  textio::diag(head);
  if (total == 0) return;
  std::string reasons = "left out: ";
  bool first = true;
  for (int r = 0; r < kReasons; ++r) {
    if (by[r] == 0) continue;
    reasons += (first ? "" : ", ") + std::to_string(by[r]) + " " + kReasonNames[r];
    // A site's reason is counted once for every sample above; how many sites that is.
    if (site[r] != 0) reasons += " (" + std::to_string(site[r]) + (site[r] == 1 ? " site)" : " sites)");
    if (r == kPloidy && judge.haploid_left_out() > 0)
      reasons += " (" + std::to_string(judge.haploid_left_out()) + " of them haploid: --haploid reads a haploid call a as a/a)";
    first = false;
  }
  textio::diag(reasons);
  if (by[kChrom] > 0) {
    std::string names;
    for (const std::string& c : judge.unnumbered()) names += (names.empty() ? "" : ", ") + c;
    textio::diag("chromosomes without a number (" + names + (judge.unnumbered().size() >= 4 ? ", ..." : "") +
                 "): --chrom-numbers FILE gives them one, a line NAME NUMBER each; commonly X 23, Y 24, XY 25, MT 26");
  }
  textio::diag("most left out: " + samples[worst] + ", " + std::to_string(most) + " of " + std::to_string(records) +
               " records");
}

bool Tally::write_stats(const std::string& path, const std::vector<std::string>& samples) const {
  std::string text = "sample\treason\tcount\n";
  for (int r = 0; r < kReasons; ++r)
    // A site's lines name no sample: no sample of a VCF goes without a name.
    if (site[r] != 0) text += std::string("\t") + kReasonNames[r] + "\t" + std::to_string(site[r]) + "\n";
  for (std::size_t i = 0; i < counts.size(); ++i)
    for (int r = 0; r < kReasons; ++r)
      if (const std::uint64_t c = counts[i][r] + of_sites(r); c != 0)
        text += samples[i] + "\t" + kReasonNames[r] + "\t" + std::to_string(c) + "\n";
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = ok ? 0 : errno;
  if (f != nullptr && std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) textio::diag("cannot write " + path + ": " + textio::error_text(error));
  return ok;
}

}  // namespace callsplit

namespace callsplit {

void Tally::none_written(const std::string& name, unsigned seen) const {
  if (written != 0) return;
  std::array<std::uint64_t, kReasons> by{};
  std::uint64_t total = 0;
  for (const auto& c : counts)
    for (int r = 0; r < kReasons; ++r) {
      by[r] += c[r] + of_sites(r);
      total += c[r] + of_sites(r);
    }
  if (total == 0) return;
  std::array<int, kReasons> order;
  for (int r = 0; r < kReasons; ++r) order[r] = r;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return by[a] > by[b]; });
  std::string line = name + ": no call line was written for any sample: ";
  for (int i = 0; i < 3 && by[order[i]] != 0; ++i)
    line += (i ? ", " : "") + std::to_string(by[order[i]]) + " " + kReasonNames[order[i]];
  if (const unsigned lacking = kAllKeys & ~seen; lacking != 0)
    line += "; no record's FORMAT has " + key_list(lacking, "or");
  textio::diag(line);
}

}  // namespace callsplit
