#include "vcf/table.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "textio/cells.hpp"
#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "textio/scan.hpp"

namespace callsplit {

namespace {

using textio::kPairGroup;
using textio::kPairRoom;
using textio::kQualRoom;
// Samples whose qualities get their room at once.
constexpr std::size_t kQualGroup = 8;
static_assert(kQualGroup * kQualRoom <= textio::Writer::kMaxReserve);

// The value of an allele as the judgment let it through: digits, at most
// 32 bits, followed by a byte that is no digit.
std::uint32_t allele(const char* p) {
  std::uint32_t v;
  textio::scan_digits(p, v);
  return v;
}

// The annotated row's quality (kAnnotatedDecimals) made from the merged
// row's text of it, `len` bytes at t with 16 readable, as panelstamp
// makes it: the token, or its value where the quick reading would not take it.
char* annotated_quality(char* o, const char* t, std::size_t len) {
  textio::Real q;
  if (static_cast<std::ptrdiff_t>(len) <= textio::kMaxQuickReal) {
    q.text = std::string_view(t, len);
    q.whole = static_cast<std::uint32_t>(len - 7 - (t[0] == '-'));
  } else {
    textio::scan_real(std::string_view(t, len), q.value);
  }
  return textio::put_fixed(o, q, textio::kAnnotatedDecimals);
}

// A quality of whole digits with no leading zero (most are): its merged
// text is the digits, a point and zeros, which cut to the annotated row's
// decimals are the digits' own copy, so that the annotated text is made
// from the call's at once.
bool whole_digits(const textio::Real& q) {
  const std::string_view t = q.text;
  const std::size_t n = t.size();
  if (q.whole != n || n - 1 >= 8) return false;
  return static_cast<unsigned char>(t[0] - '1') < 9 || (n == 1 && t[0] == '0');
}

// The annotated row's quality of any other, by way of its merged text. That
// text gets its blank behind, as the merged row holds it: the reading of its
// value runs over digits to the first byte that is none.
[[gnu::noinline]] char* via_merged(char* o, const textio::Real& q) {
  char merged[textio::kQualRoom + 16];
  char* const e = textio::put_fixed(merged, q, textio::kQualDecimals);
  *e = ' ';
  return annotated_quality(o, merged, static_cast<std::size_t>(e - merged));
}

}  // namespace

Table::Table(Input& in, const Chosen& chosen, Reading reading, Annotation* annotation) : Table(chosen.names, annotation) {
  own_ = std::make_unique<Source>(in, chosen, reading);
}

Table::Table(const std::vector<std::string>& names, Annotation* annotation)
    : names_(names),
      tally_(names.size()),
      out_(STDOUT_FILENO),
      cells_(names.size(), Cell{}),
      // Each sample's first call at a position leaves its quality here: a
      // position's qualities never take more. Room behind for moves of 16 bytes.
      quals_(new char[names.size() * kQualRoom + 16]),
      qend_(quals_.get()),
      real_(std::string_view(), textio::Reader::kMinHold, textio::Reader::kMinHold),
      annotation_(annotation),
      plain_(annotation != nullptr ? annotation->merged() : &out_),
      direct_(annotation != nullptr && plain_ == nullptr),
      missing_{} {
  // "-1." again as the annotated row writes every quality.
  textio::Real q;
  q.text = std::string_view(textio::kMissingQuality16.bytes, textio::kMissingQuality.size() - 1);
  q.whole = 1;
  char text[textio::kAnnotatedRoom];
  char* const e = textio::put_fixed(text, q, textio::kAnnotatedDecimals);
  *e = ' ';
  nmissing_ = static_cast<std::size_t>(e + 1 - text);
  textio::scan_real(std::string_view(text, nmissing_ - 1), missing_value_.value);
  std::memcpy(missing_.bytes, text, std::min(nmissing_, sizeof missing_.bytes));
}

// A call of the sample at the open position.
[[gnu::always_inline]] inline void Table::take(Cell& cell, const Verdict& v, Open& open) {
  if (cell.calls != 0) {
    // Its second call at the site: the chain drops the site for the sample.
    if (cell.calls == 1) {
      cell.calls = 2;
      --open.kept;
      ++dropped_;
    }
    return;
  }
  cell.calls = 1;
  ++open.kept;
  const Span gt = v.gt;
  if (gt.size() == 3) {
    const char pair[4] = {gt.p[0], ' ', gt.p[2], ' '};
    std::memcpy(cell.pair, pair, 4);
    cell.wide = false;
  } else {
    const char* slash = static_cast<const char*>(std::memchr(gt.p, '/', gt.size()));
    cell.a1 = allele(gt.p);
    cell.a2 = allele(slash + 1);
    cell.wide = true;
    open.wide = true;
  }
  // The quality as the genotype file holds it: the token the quick
  // reading takes where it takes it, else the value read in full.
  textio::Real q;
  const Span gq = v.gq;
  if (v.gq_whole != 0) {
    q.whole = v.gq_whole;
    q.text = std::string_view(gq.p, gq.size());
  } else if (textio::real_token(gq.p, q.whole) == gq.e) {
    q.text = std::string_view(gq.p, gq.size());
  } else {
    real_.reset(std::string_view(gq.p, gq.size()));
    textio::scan_real(real_, q.value);
  }
  // Without merged rows, quals_ holds the annotated texts.
  char* const e = !direct_           ? textio::put_fixed(open.qend, q, textio::kQualDecimals)
                  : whole_digits(q) ? textio::put_fixed(open.qend, q, textio::kAnnotatedDecimals)
                                    : via_merged(open.qend, q);
  *e = ' ';
  cell.q = static_cast<std::uint32_t>(open.qend - quals_.get());
  cell.qlen = static_cast<std::uint16_t>(e + 1 - open.qend);
  open.qend = e + 1;
}

// The row's allele pairs, as the merged row and the annotated row write them.
void Table::put_pairs(textio::Writer& out) {
  const Cell* const cells = cells_.data();
  const std::size_t n = cells_.size();
  for (std::size_t g = 0; g < n; g += kPairGroup) {
    const std::size_t end = std::min(n, g + kPairGroup);
    char* o = out.reserve(kPairGroup * kPairRoom);
    for (std::size_t i = g; i < end; ++i) {
      const Cell& c = cells[i];
      if (wide_) [[unlikely]] {
        if (c.calls == 1 && c.wide) {
          o = textio::format_int(o, c.a1);
          *o++ = ' ';
          o = textio::format_int(o, c.a2);
          *o++ = ' ';
          continue;
        }
      }
      static_assert(sizeof(Cell::pair) == textio::kMissingPair.size());
      std::memcpy(o, c.calls == 1 ? c.pair : textio::kMissingPair16.bytes, sizeof(Cell::pair));
      o += sizeof(Cell::pair);
    }
    out.commit(o);
  }
}

// The merged row; with kClear, the cells are cleared behind it.
template <bool kClear>
void Table::put_plain(textio::Writer& out) {
  Cell* const cells = cells_.data();
  const std::size_t n = cells_.size();
  out.put(std::string_view(lead_, nlead_));
  put_pairs(out);
  const char* const quals = quals_.get();
  for (std::size_t g = 0; g < n; g += kQualGroup) {
    const std::size_t end = std::min(n, g + kQualGroup);
    char* o = out.reserve(kQualGroup * kQualRoom);
    for (std::size_t i = g; i < end; ++i) {
      Cell& c = cells[i];
      const bool one = c.calls == 1;
      const char* q = one ? quals + c.q : textio::kMissingQuality16.bytes;
      const std::size_t len = one ? c.qlen : textio::kMissingQuality.size();
      if (len <= 16) [[likely]] {
        std::memcpy(o, q, 16);
      } else {
        std::memcpy(o, q, len);
      }
      o += len;
      if constexpr (kClear) c.calls = 0;
    }
    out.commit(o);
  }
  out.put('\n');
}

// The annotated row, made from the cells as panelstamp makes it from the
// merged row's text, and its figures; the cells are cleared behind it.
// False after a diagnostic when the row's site cannot be annotated.
bool Table::put_annotated() {
  Annotation& a = *annotation_;
  const std::string_view lead(lead_, nlead_ - 1);
  const std::size_t blank = lead.find(' ');
  if (!a.site(lead.substr(0, blank), lead.substr(blank + 1))) return false;
  out_.put_int(a.chrom());
  out_.put(' ');
  out_.put_int(a.pos());
  out_.put(' ');
  put_pairs(out_);
  Cell* const cells = cells_.data();
  const std::size_t n = cells_.size();
  const char* const quals = quals_.get();
  const bool qc = a.qc();
  static_assert(kQualGroup * textio::kAnnotatedRoom <= textio::Writer::kMaxReserve);
  for (std::size_t g = 0; g < n; g += kQualGroup) {
    const std::size_t end = std::min(n, g + kQualGroup);
    char* o = out_.reserve(kQualGroup * textio::kAnnotatedRoom);
    for (std::size_t i = g; i < end; ++i) {
      Cell& c = cells[i];
      char* const start = o;
      unsigned alt = 0;
      if (c.calls == 1) {
        // The merged row's "%.6f" (the whole digits, a point and six
        // decimals) written again; or already the annotated text, blank included.
        const char* const t = quals + c.q;
        if (direct_) {
          if (c.qlen <= 16) [[likely]] {
            std::memcpy(o, t, 16);
          } else {
            std::memcpy(o, t, c.qlen);
          }
          o += c.qlen;
        } else {
          o = annotated_quality(o, t, c.qlen - 1u);
          *o++ = ' ';
        }
        if (qc) alt = c.wide ? (c.a1 != 0) + (c.a2 != 0) : (c.pair[0] != '0') + (c.pair[2] != '0');
      } else {
        std::memcpy(o, missing_.bytes, 16);
        o += nmissing_;
      }
      if (qc) {
        // The quality as freqgauge reads it back: the missing one by its
        // value, read once.
        textio::Real q = missing_value_;
        if (c.calls == 1) {
          q.text = std::string_view(start, static_cast<std::size_t>(o - 1 - start));
          if (static_cast<std::ptrdiff_t>(q.text.size()) > textio::kMaxQuickReal) {
            textio::scan_real(q.text, q.value);
            q.text = {};
          }
        }
        a.sample(i, alt, q);
      }
      c.calls = 0;
    }
    out_.commit(o);
  }
  const std::string_view freq = textio::put_frequency(out_, a.freq());
  if (qc) a.row_done(freq);
  return true;
}

// Writes the open position's row, when some sample keeps a call there, and
// clears the cells.
void Table::write_row() {
  if (kept_ != 0) {
    ++rows_;
    if (annotation_ == nullptr) {
      put_plain<true>(out_);
    } else {
      if (plain_ != nullptr) put_plain<false>(*plain_);
      failed_ = !put_annotated();
    }
  }
  if (kept_ == 0 || failed_) {
    Cell* const cells = cells_.data();
    for (std::size_t i = 0, n = cells_.size(); i < n; ++i) cells[i].calls = 0;
  }
  kept_ = 0;
  qend_ = quals_.get();
  wide_ = false;
}

// Closes the open position when the record starts another; false after a
// diagnostic when the record is out of order.
bool Table::next_position(const Source& s, const Record& r) {
  const Span chr = s.judge.chr();
  const std::string_view chrom(chr.p + 3, chr.size() - 3);
  const std::int64_t pos = r.at;
  if (chrom != chrom_) {
    write_row();
    if (std::find(done_.begin(), done_.end(), chrom) != done_.end())
      return s.in.fail("chromosome " + std::string(chrom) + " comes again after chromosome " + chrom_ +
                      ": the records of a chromosome must stand together");
    if (!chrom_.empty()) done_.push_back(chrom_);
    chrom_.assign(chrom);
  } else if (pos < pos_) {
    return out_of_order(s.in, pos, pos_);
  } else if (pos == pos_) {
    return true;
  } else {
    write_row();
  }
  pos_ = pos;
  std::memcpy(lead_, chrom.data(), chrom.size());
  nlead_ = chrom.size();
  lead_[nlead_++] = ' ';
  std::memcpy(lead_ + nlead_, r.pos.p, r.pos.size());
  nlead_ += r.pos.size();
  lead_[nlead_++] = ' ';
  return true;
}

void Table::site_left_out(const Source& s, Reason why, std::uint64_t n) {
  tally_.site[why] += n;
  if (tally_.sites_counted)
    for (const std::size_t o : s.columns) tally_.counts[o][why] += n;
}

bool Table::out_of_order(const Input& in, std::int64_t pos, std::int64_t last) {
  return in.fail("position " + std::to_string(pos) + " comes after position " + std::to_string(last) +
                 ": the records of a chromosome must be in order of position");
}

bool Table::record(Span line, Repeat repeat) {
  Record r;
  return own_->judge.record(line, own_->in, r) && add(*own_, r, repeat);
}

bool Table::add(Source& s, const Record& r, Repeat repeat) {
  ++tally_.records;
  if (r.site == kChrom) {
    site_left_out(s, kChrom);
    return true;
  }
  if (!next_position(s, r) || failed_) return false;
  if (repeat != kOwn) {
    site_left_out(s, kRepeated, repeat == kFirstOfMany);
    return true;
  }
  if (r.site != kNone) {
    site_left_out(s, r.site);
    return true;
  }
  Cell* const cells = cells_.data();
  std::uint64_t calls = 0;
  // The cells' state in locals: the qualities' bytes written could alias
  // any member, which would be loaded again at every call.
  Open open{qend_, kept_, wide_};
  s.judge.each(r, s.chosen, [&](std::size_t o, const Verdict& v) __attribute__((always_inline)) {
    if (v.why == kNone) {
      take(cells[o], v, open);
      ++calls;
    } else {
      tally_.leave_out(o, v.why);
    }
    return true;
  });
  qend_ = open.qend;
  kept_ = open.kept;
  wide_ = open.wide;
  tally_.written += calls;
  return out_.ok() && (plain_ == nullptr || plain_->ok());
}

int Table::run(bool first, const char* stats) {
  const bool ok = Positions(own_->in).each(first, [this](Span line, Repeat repeat) { return record(line, repeat); });
  return close(ok, stats, own_->in.name(), own_->judge, own_->judge.keys_seen());
}

int Table::close(bool ok, const char* stats, const std::string& name, const Judge& judge, unsigned keys_seen) {
  if (ok) {
    write_row();
    ok = !failed_;
  }
  if (stats != nullptr) ok = tally_.write_stats(stats, names_) && ok;
  const bool written = out_.finish();
  if (annotation_ != nullptr && !annotation_->finish(ok && written)) ok = false;
  if (!written) return textio::status::bad_data;
  tally_.summary(name, names_, false, judge);
  textio::diag(std::to_string(rows_) + (rows_ == 1 ? " row written; " : " rows written; ") + std::to_string(dropped_) +
               " times a sample's site held two or more calls, and was dropped");
  tally_.none_written(name, keys_seen);
  return ok ? textio::status::ok : textio::status::bad_data;
}

}  // namespace callsplit
