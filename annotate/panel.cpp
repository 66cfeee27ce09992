#include "annotate/panel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/numbers.hpp"
#include "textio/records.hpp"
#include "textio/scan.hpp"

namespace panel {

namespace {

// "%d %d ", then "%d " per allele code and "%lf " per quality value.
constexpr textio::Item kHead[] = {textio::d(0, "a chromosome number"), textio::d(1, "a position")};
constexpr textio::Item kAllele[] = {textio::d(0, "an allele code"), textio::blank()};
// The same without the white space behind, which every field skips before
// it anyway: the first row counts each field on the line where it ends.
constexpr textio::Item kAlleleAlone[] = {textio::d(0, "an allele code")};
constexpr textio::Item kQuality[] = {textio::lf(0, "a quality value")};
// The row's text grown to hold `n` bytes more than the `used` it holds.
[[gnu::noinline]] void grow(Row& row, std::size_t used, std::size_t n) {
  row.text.resize(std::max(2 * row.text.size(), used + n));
}

// The field at index k of a row of n samples: chromosome, position, 2n
// allele codes, n quality values.
const textio::Item& field_at(long long k, std::int32_t n) {
  if (k < 2) return kHead[k];
  return k < 2 + 2 * static_cast<long long>(n) ? kAllele[0] : kQuality[0];
}

// The fields of the first line of `bytes`.
long long fields_of_line(std::string_view bytes) {
  long long n = 0;
  bool in_token = false;
  for (char c : bytes) {
    if (c == '\n') break;
    const bool space = textio::is_space(static_cast<unsigned char>(c));
    n += !space && !in_token;
    in_token = !space;
  }
  return n;
}

std::string samples(long long n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

}  // namespace

Table::Table(int fd, std::string name, std::int32_t n)
    : in_(fd), name_(std::move(name)), given_(n), n_(n > 0 ? n : 0) {}

Table::Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block)
    : in_(bytes, block), name_(std::move(name)), given_(n), n_(n > 0 ? n : 0) {}

bool Table::empty() {
  textio::skip_space(in_);
  return in_.peek() < 0 && in_.error() == 0;
}

// The first row also counts the fields on each of its lines, where they are
// read: a count kept by the reading, not by the bytes still held, is the
// same however the input arrives.
void Table::FirstRow::field(long long at) {
  if (lines == 0 || at != line) {
    leave();
    line = at;
    fields = 0;
    ++lines;
  }
  ++fields;
}

void Table::FirstRow::leave() {
  if (lines == 0) return;
  if (first < 0) first = fields;
  same = same == 0 || same == fields ? fields : -1;
}

template <bool kFirst>
[[gnu::always_inline]] inline Next Table::read_row(Row& row, Failure& fail) {
  // Each field is written into the row's text as soon as it is read, while
  // the token the quick reading keeps is still held.
  textio::Fields<2, 0> head;
  if constexpr (kFirst) first_row_.field(in_.mark_line());
  if (const textio::Miss m = textio::read<kHead>(in_, head)) return bad(m, m.item, fail);
  if constexpr (kFirst) first_row_.field(in_.line());
  row.chrom = head.i[0];
  row.pos = head.i[1];
  char* o = row.text.data();
  char* end = o + row.text.size();
  // Room for `n` bytes more at o, from the bound of the field's formatter.
  auto room = [&](std::size_t n) {
    if (static_cast<std::size_t>(end - o) < n) {
      const std::size_t used = static_cast<std::size_t>(o - row.text.data());
      grow(row, used, n);
      o = row.text.data() + used;
      end = row.text.data() + row.text.size();
    }
  };
  room(2 * (textio::kPutIntRoom + 1));
  for (int k = 0; k < 2; ++k) {
    o = textio::put_int(o, head.i[k], head.itext[k]);
    *o++ = ' ';
  }
  textio::Fields<1, 0> a;
  for (std::int64_t k = 0, ngeno = 2 * static_cast<std::int64_t>(n_); k < ngeno; ++k) {
    if constexpr (kFirst) {
      if (const textio::Miss m = textio::read<kAlleleAlone>(in_, a)) return bad(m, 2 + k, fail);
      first_row_.field(in_.line());
    } else {
      if (const textio::Miss m = textio::read<kAllele>(in_, a)) return bad(m, 2 + k, fail);
    }
    room(textio::kPutIntRoom + 1);
    o = textio::put_int(o, a.i[0], a.itext[0]);
    *o++ = ' ';
  }
  textio::Fields<0, 1> q;
  const long long quality0 = 2 + 2 * static_cast<long long>(n_);  // the first quality's field index
  for (std::int32_t k = 0; k < n_; ++k) {
    if (const textio::Miss m = textio::read<kQuality>(in_, q)) return bad(m, quality0 + k, fail);
    if constexpr (kFirst) first_row_.field(in_.line());
    room(textio::fixed_room(4) + 1);
    o = textio::put_fixed(o, q.r[0], 4);
    *o++ = ' ';
  }
  row.len = static_cast<std::size_t>(o - row.text.data());
  // Only blanks may follow the row's last field on its line. The NUL behind
  // the held bytes stops the scan at their end, where a refill goes on.
  for (const char* p = in_.cursor();; p = in_.cursor()) {
    while (*p != '\n' && textio::is_space_byte(*p)) ++p;
    in_.advance_to(p);
    if (*p == '\n') return kFirst ? ended(fail) : Next::item;
    if (p != in_.limit()) return bad({0, textio::Got::mismatch}, row_fields(), fail);
    if (in_.peek() < 0) return in_.error() != 0 ? bad_end(fail) : kFirst ? ended(fail) : Next::item;
  }
}

Next Table::next(Row& row, Failure& fail) {
  if (!start_record(in_)) return Next::end;
  return first_ ? read_row<true>(row, fail) : read_row<false>(row, fail);
}

// A whole row read. The first may span lines that each hold as many
// fields, a whole row of another count: n too large by a whole number of lines.
Next Table::ended(Failure& fail) {
  first_ = false;
  first_row_.leave();
  const long long fields = first_row_.same;
  if (first_row_.lines >= 2 && fields >= 2 && (fields - 2) % 3 == 0) return count_failure(fields, fail);
  return Next::item;
}

// "a row of 6 samples has 20 fields, but this line holds 23 (7 samples?)",
// for the row's first line, which holds `fields`, behind `what` went wrong.
Next Table::count_failure(long long fields, Failure& fail, std::string what) {
  std::string message = what + "a row of " + samples(given_) + (given_ < 0 ? " (read as 0)" : "") + " has " +
                        std::to_string(row_fields()) + " fields, but this line holds " + std::to_string(fields);
  if (fields >= 2 && (fields - 2) % 3 == 0) message += " (" + samples((fields - 2) / 3) + "?)";
  fail = {name_, in_.mark_line(), message};
  return Next::error;
}

// The fields on the row's first line, where field `k` of the row fails:
// those read before it, when the row is still on that line, and those the
// rest of the line holds; for the first row, its count. Else -1. Counted
// from the reading, not from bytes still held, so that the answer does not
// depend on how the input arrives.
long long Table::first_line_fields(long long k) {
  if (in_.line() != in_.mark_line()) {
    if (!first_) return -1;
    return first_row_.lines == 1 ? first_row_.fields : first_row_.first;
  }
  // A failing byte inside a token ("5.5" stopped at the point) is in a field already counted.
  const std::string_view back = in_.behind();
  const bool inside = !back.empty() && !textio::is_space(static_cast<unsigned char>(back.back()));
  return k - inside + fields_of_line(in_.ahead(textio::Reader::kBlock));
}

// The end of the table inside a row. Where the first row is cut short and
// its line holds another number of fields than a row has, the count is named.
Next Table::bad_end(Failure& fail) {
  if (in_.error() != 0) {
    fail = {name_, in_.line(), "read error: " + textio::error_text(in_.error())};
    return Next::error;
  }
  const std::string cut = "row cut short by the end of the table";
  if (first_) {
    // The end of the table is the end of the row's first line or of a later one.
    const long long fields = first_row_.lines == 1 ? first_row_.fields : first_row_.first;
    if (fields != row_fields()) return count_failure(fields, fail, cut + "; ");
  }
  fail = {name_, in_.mark_line(), cut};
  return Next::error;
}

// The field at index `k` of the row does not fit, or, with k the row's
// field count, fields follow the row on its line. Where the row's line
// holds another number of fields than a row has, and the token is a number
// of the other kind (a real where an integer belongs), the count is named.
Next Table::bad(textio::Miss m, long long k, Failure& fail) {
  if (m.got == textio::Got::end) return bad_end(fail);
  const long long want = row_fields();
  const int c = in_.peek();
  const bool number = textio::glued(in_) || c == '.' || c == '-' || c == '+' || textio::is_digit(c);
  if (m.got == textio::Got::mismatch && (number || k == want)) {
    const long long fields = first_line_fields(k);
    if (fields >= 0 && fields != want) return count_failure(fields, fail);
  }
  if (k == want) {
    fail = {name_, in_.line(), "expected the end of the row's line, found " + textio::found_here(in_)};
    return Next::error;
  }
  // A token glued to the number before it ("5.5" where an integer belongs
  // stops that integer at the point) belongs to the field before, which for
  // a row's first field is the last of the row before.
  const bool before = m.got == textio::Got::mismatch && textio::glued(in_);
  const textio::Item& it = field_at(before ? (k + want - 1) % want : k, n_);
  fail = {name_, in_.line(), textio::misread(in_, m.got, it.what, it.kind == textio::Item::Kind::lf)};
  return Next::error;
}

void write_row(textio::Writer& out, const Row& row, double freq) {
  out.put(std::string_view(row.text.data(), row.len));
  out.put_fixed(freq, 3);
  out.put('\n');
}

PanelFile::~PanelFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PanelFile::open(std::string path, Failure& fail) {
  path_ = std::move(path);
  struct stat st;
  fd_ = textio::open_input(path_, "panel frequency file", st, fail);
  if (fd_ < 0) return false;
  regular_ = S_ISREG(st.st_mode);
  stamp_ = textio::stamp_of(st);
  in_.reset(fd_);
  if (const char* kind = textio::compression(in_)) {
    fail = {path_, 0, textio::compressed("the file", kind)};
    return false;
  }
  return true;
}

bool PanelFile::unchanged(Failure& fail) {
  if (!regular_ || textio::same_stamp(fd_, stamp_)) return true;
  fail = {path_, 0, textio::changed_since_check(textio::kOtherStamp)};
  return false;
}

bool PanelFile::seek(std::uint64_t offset, long long line, Failure& fail) {
  if (!unchanged(fail)) return false;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail = {path_, 0, "cannot read again: " + textio::error_text(errno)};
    return false;
  }
  in_.reset(fd_);
  off_base_ = offset;
  line_base_ = line - 1;
  return true;
}

Next PanelFile::failed(textio::Miss m, Failure& fail) {
  if (m.got == textio::Got::end) {
    if (in_.error() != 0) {
      fail = {path_, line_base_ + in_.line(), "read error: " + textio::error_text(in_.error())};
      return Next::error;
    }
    if (m.item == 0) return Next::end;
    fail = {path_, record_line(), "panel record cut short by the end of the file"};
  } else {
    fail = {path_, line_base_ + in_.line(), textio::misread<kRecord>(in_, m)};
  }
  if (checked_ && unchanged(fail)) fail.message = textio::changed_since_check(fail.message);
  return Next::error;
}

Index::~Index() {
  if (sites_ != nullptr) ::munmap(sites_, bytes_);
}

// The sites grow by remapping their pages, never by copying them, so that
// memory holds only the entries written: a growing vector holds its old and
// its new storage at once.
bool Index::grow() {
  // A quarter more each time: a tight memory limit is met late, and moving
  // pages costs little.
  const std::size_t bytes = bytes_ == 0 ? std::size_t{1} << 20 : bytes_ + (bytes_ / 4 & ~std::size_t{4095});
  void* p = bytes_ == 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                        : ::mremap(sites_, bytes_, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  sites_ = static_cast<Entry*>(p);
  bytes_ = bytes;
  return true;
}

void Index::sort() {
  // A stable sort keeps each site's records in file order, so the first of
  // each run is the first in the file.
  std::stable_sort(sites_, sites_ + size_, [](const Entry& a, const Entry& b) { return a.key < b.key; });
  size_ = static_cast<std::size_t>(
      std::unique(sites_, sites_ + size_, [](const Entry& a, const Entry& b) { return a.key == b.key; }) - sites_);
}

double Index::find(std::int32_t chrom, std::int32_t pos) {
  const std::uint64_t k = key(chrom, pos);
  std::size_t lo = 0, hi = size_;
  if (hint_ < size_ && sites_[hint_].key < k) {
    // Gallop forward from the last answer: everything before lo is below k.
    lo = hint_ + 1;
    for (std::size_t step = 1; lo + step <= size_; step *= 2) {
      if (sites_[lo + step - 1].key >= k) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else if (hint_ < size_ && (hint_ == 0 || sites_[hint_ - 1].key < k)) {
    lo = hi = hint_;
  } else if (hint_ < size_) {
    hi = hint_;
  }
  const Entry* at = std::lower_bound(sites_ + lo, sites_ + hi, k, [](const Entry& e, std::uint64_t v) {
    return e.key < v;
  });
  hint_ = static_cast<std::size_t>(at - sites_);
  return hint_ < size_ && at->key == k ? at->freq : 0;
}

bool Lookup::open(std::string path, Failure& fail, bool force_index) {
  if (!file_.open(std::move(path), fail)) return false;
  // A stream can be read only once: it is indexed as it is read.
  if (!file_.regular() || force_index) return index(fail);
  return check(fail);
}

// Takes the next record in file order into the chromosomes' spans, unless
// it shows that the panel is not in order (then a line on standard error
// says so) or it brings a chromosome past kMaxChromosomes.
[[gnu::always_inline]] inline Lookup::Follow Lookup::follow(const Record& rec) {
  if (followed_ == nullptr || rec.chrom != followed_chrom_) {
    auto it = spans_.find(rec.chrom);
    if (it == spans_.end()) {
      if (spans_.size() >= kMaxChromosomes) return Follow::crowded;
      const std::uint64_t at = file_.record_offset();
      it = spans_.emplace(rec.chrom, Span{at, file_.record_line(), at, rec.pos, false}).first;
    }
    followed_ = &it->second;
    followed_chrom_ = rec.chrom;
  }
  if (rec.pos < followed_->pos) {
    textio::diag_at(file_.path(), file_.record_line(),
                    "the panel is not in order (position " + std::to_string(rec.pos) + " after " +
                        std::to_string(followed_->pos) + " on chromosome " + std::to_string(rec.chrom) +
                        "), so it is indexed in memory");
    return Follow::unordered;
  }
  followed_->pos = rec.pos;
  followed_->last = file_.record_offset();
  return Follow::on;
}

// Reads the whole panel, checking every record's form and whether it suits
// the forward pass; any panel that does not is indexed.
bool Lookup::check(Failure& fail) {
  Record rec{};
  for (;;) {
    const Next got = file_.next([](std::int32_t, std::int32_t) { return false; }, rec, fail);
    if (got == Next::error) return false;
    if (got == Next::end) break;
    const Follow f = follow(rec);
    if (f == Follow::crowded) {
      textio::diag_at(file_.path(), file_.record_line(),
                      "the panel has more than " + textio::grouped(kMaxChromosomes) +
                          " chromosomes, so it is indexed in memory");
    }
    if (f != Follow::on) return index(fail);
  }
  // A panel written to while it was checked may not have the form checked.
  if (!file_.unchanged(fail)) return false;
  file_.checked();
  // The forward pass reads each chromosome from its first record to its
  // last: where chromosomes interleave, that is the panel many times over.
  const std::uint64_t size = file_.offset();
  std::uint64_t stretches = 0;
  for (const auto& [chrom, span] : spans_) stretches += span.last - span.first;
  if (stretches > kMaxStretches * size) {
    textio::diag_at(file_.path(), 0,
                    "the panel's chromosomes are interleaved (the stretches from each one's first record to its "
                    "last add up to " + std::to_string(stretches / size) +
                        " times the panel), so it is indexed in memory");
    return index(fail);
  }
  return true;
}

// Indexes the panel from its start. A stream is read only here, so its
// order is followed as it is indexed, for the line that says it is not in
// order (not past kMaxChromosomes, where following would cost memory).
bool Lookup::index(Failure& fail) {
  spans_.clear();
  followed_ = nullptr;
  bool following = !file_.regular();
  if (file_.regular() && !file_.seek(0, 1, fail)) return false;
  index_ = std::make_unique<Index>();
  const bool built = index_->build(file_, fail, [&](const Record& rec) {
    if (following) following = follow(rec) == Follow::on;
  });
  spans_.clear();
  followed_ = nullptr;
  // The index is the panel as it was while it was read; after that it is not read again.
  return built && file_.unchanged(fail);
}

bool Lookup::finish(Failure& fail) { return index_ != nullptr || file_.unchanged(fail); }

bool Lookup::restart(std::int32_t chrom, Failure& fail) {
  held_ = false;
  const auto it = spans_.find(chrom);
  span_ = it == spans_.end() ? nullptr : &it->second;
  done_ = span_ == nullptr;
  if (done_) return true;
  span_->visited = true;
  return file_.seek(span_->first, span_->line, fail);
}

bool Lookup::find(std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail) {
  if (index_ != nullptr) {
    freq = index_->find(chrom, pos);
    return true;
  }
  if (!started_ || chrom != row_chrom_ || pos < row_pos_) {
    const auto it = started_ ? spans_.find(chrom) : spans_.end();
    const bool back = it != spans_.end() && (chrom == row_chrom_ || it->second.visited);
    if (back && ++returns_ > kMaxReturns) {
      textio::diag_at(file_.path(), 0,
                      "the table's rows go back in the panel more than " + std::to_string(kMaxReturns) +
                          " times, so the panel is indexed in memory");
      if (!index(fail)) return false;
      freq = index_->find(chrom, pos);
      return true;
    }
    if (!restart(chrom, fail)) return false;
  }
  started_ = true;
  row_chrom_ = chrom;
  row_pos_ = pos;
  // Pass records of other chromosomes and of lower positions; the first
  // record of this chromosome at or past the position settles the row and
  // stays held for the next one.
  while (!done_ && (!held_ || rec_.pos < pos)) {
    held_ = false;
    const Next got = file_.next([&](std::int32_t c, std::int32_t p) { return c == chrom && p >= pos; }, rec_, fail);
    if (got == Next::error) return false;
    if (got == Next::end || file_.record_offset() > span_->last) {
      done_ = true;
    } else {
      held_ = rec_.chrom == chrom && rec_.pos >= pos;
    }
  }
  freq = held_ && rec_.pos == pos ? rec_.freq : 0;
  return true;
}

}  // namespace panel
