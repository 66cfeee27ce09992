#include "annotate/panel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/diag.hpp"
#include "textio/scan.hpp"

namespace panel {

using textio::Got;

namespace {

// `fail` for a conversion in `in` that did not give a value; a token glued
// to the number before it is reported as `glued_what`.
Next failed(textio::Reader& in, const std::string& file, Got got, const char* what, const char* glued_what,
            bool real, const char* cut, Failure& fail) {
  if (got == Got::end) {
    if (in.error() != 0) {
      fail = {file, in.line(), "read error: " + textio::error_text(in.error())};
    } else {
      fail = {file, in.mark_line(), cut};
    }
    return Next::error;
  }
  if (got == Got::mismatch && glued_what != nullptr && textio::glued(in)) what = glued_what;
  fail = {file, in.line(), textio::misread(in, got, what, real)};
  return Next::error;
}

// The tokens from the read position to the end of its line, as far as the
// reader can look ahead.
long long tokens_to_line_end(textio::Reader& in) {
  const std::string_view ahead = in.ahead(textio::Reader::kBlock);
  long long n = 0;
  bool in_token = false;
  for (char c : ahead) {
    if (c == '\n') break;
    const bool space = textio::is_space(static_cast<unsigned char>(c));
    n += !space && !in_token;
    in_token = !space;
  }
  return n;
}

std::string samples(long long n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

}  // namespace

Table::Table(int fd, std::string name, std::int32_t n) : in_(fd), name_(std::move(name)), n_(n > 0 ? n : 0) {}

Table::Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block)
    : in_(bytes, block), name_(std::move(name)), n_(n > 0 ? n : 0) {}

bool Table::empty() {
  textio::skip_space(in_);
  return in_.peek() < 0 && in_.error() == 0;
}

Next Table::next(Row& row, Failure& fail) {
  // The usual row, on a line of its own within the held bytes, with plain
  // numbers: read straight from the bytes; anything else goes the general way.
  const char* p = in_.cursor();
  while (textio::is_space(static_cast<unsigned char>(*p))) ++p;
  if (!textio::quick::digits(p, row.chrom) || !textio::quick::blanks(p) || !textio::quick::digits(p, row.pos))
    return slow(row, fail);
  const std::size_t ngeno = 2 * static_cast<std::size_t>(n_);
  // Each field takes two bytes at least: no row is sized past the bytes held.
  if (static_cast<std::size_t>(in_.limit() - p) < 2 * (ngeno + static_cast<std::size_t>(n_))) return slow(row, fail);
  row.geno.resize(ngeno);
  for (std::size_t k = 0; k < ngeno; ++k)
    if (!textio::quick::blanks(p) || !textio::quick::digits(p, row.geno[k])) return slow(row, fail);
  row.qual.resize(static_cast<std::size_t>(n_));
  for (double& q : row.qual) {
    if (!textio::quick::blanks(p)) return slow(row, fail);
    const bool neg = *p == '-';
    p += neg;
    if (!textio::quick::real(p, q)) return slow(row, fail);
    if (neg) q = -q;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  if (*p != '\n') return slow(row, fail);
  in_.advance_to(p);
  return Next::item;
}

Next Table::slow(Row& row, Failure& fail) {
  static const char* const kCut = "row cut short by the end of the table";
  const long long want = 2 + 3 * static_cast<long long>(n_);
  textio::skip_space(in_);
  in_.mark();
  long long fields = 0;
  long long first_line = -1;  // fields on the row's first line, once the row has left it
  // The fields on the row's first line, when the read stopped at a token.
  auto on_first_line = [&](bool glued) {
    return first_line >= 0 ? first_line : fields + tokens_to_line_end(in_) - glued;
  };
  // A number of the other kind (a real where an integer belongs): the
  // count is the likelier fault when the row's line holds another number
  // of fields.
  auto bad = [&](Got got, const char* what, const char* glued_what, bool real) {
    const int c = in_.peek();
    const bool glued = textio::glued(in_);
    if (got == Got::mismatch && (glued || c == '.' || c == '-' || c == '+' || textio::is_digit(c))) {
      const long long f = on_first_line(glued);
      if (f != want) return miscounted(f, fail);
    }
    return failed(in_, name_, got, what, glued_what, real, kCut, fail);
  };
  // Skips to the next field, noting the fields left behind on the first line.
  auto advance = [&]() {
    if (textio::skip_space(in_) && first_line < 0) first_line = fields;
  };
  Got got = textio::scan_int(in_, row.chrom);
  if (got == Got::end && in_.error() == 0) return Next::end;
  if (got != Got::value) return bad(got, "a chromosome number", n_ > 0 ? "a quality value" : "a position", false);
  ++fields;
  advance();
  if ((got = textio::scan_int(in_, row.pos)) != Got::value) return bad(got, "a position", "a chromosome number", false);
  ++fields;
  const std::size_t ngeno = 2 * static_cast<std::size_t>(n_);
  row.geno.clear();
  for (std::size_t k = 0; k < ngeno; ++k) {
    std::int32_t v;
    advance();
    if ((got = textio::scan_int(in_, v)) != Got::value)
      return bad(got, "an allele code", k == 0 ? "a position" : "an allele code", false);
    row.geno.push_back(v);
    ++fields;
  }
  row.qual.clear();
  for (std::int32_t k = 0; k < n_; ++k) {
    double v;
    advance();
    if ((got = textio::scan_real(in_, v)) != Got::value)
      return bad(got, "a quality value", k == 0 ? "an allele code" : "a quality value", true);
    row.qual.push_back(v);
    ++fields;
  }
  // Only blanks may follow the row's last field on its line.
  int c = in_.peek();
  while (c != '\n' && textio::is_space(c)) {
    in_.skip();
    c = in_.peek();
  }
  if (c == '\n' || (c < 0 && in_.error() == 0)) return Next::item;
  if (c < 0) return failed(in_, name_, Got::end, "", nullptr, false, kCut, fail);
  const long long f = on_first_line(false);
  if (f != want) return miscounted(f, fail);
  fail = {name_, in_.line(), "expected the end of the row's line, found " + textio::found_here(in_)};
  return Next::error;
}

// "a row of 6 samples has 20 fields, but this line holds 23 (7 samples?)"
Next Table::miscounted(long long fields, Failure& fail) {
  std::string message = "a row of " + samples(n_) + " has " + std::to_string(2 + 3 * static_cast<long long>(n_)) +
                        " fields, but this line holds " + std::to_string(fields);
  if (fields >= 2 && (fields - 2) % 3 == 0) message += " (" + samples((fields - 2) / 3) + "?)";
  fail = {name_, in_.mark_line(), message};
  return Next::error;
}

void write_row(textio::Writer& out, const Row& row, double freq) {
  out.put_int(row.chrom);
  out.put(' ');
  out.put_int(row.pos);
  out.put(' ');
  for (std::int32_t g : row.geno) {
    out.put_int(g);
    out.put(' ');
  }
  for (double q : row.qual) {
    out.put_fixed(q, 4);
    out.put(' ');
  }
  out.put_fixed(freq, 3);
  out.put('\n');
}

PanelFile::~PanelFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PanelFile::open(std::string path, Failure& fail) {
  path_ = std::move(path);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    fail = {path_, 0, "cannot open: " + textio::error_text(errno)};
    return false;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    fail = {path_, 0, "cannot read: " + textio::error_text(errno)};
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    fail = {path_, 0, "is a directory, not a panel frequency file"};
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  in_.reset(fd_);
  return true;
}

bool PanelFile::seek(std::uint64_t offset, long long line, Failure& fail) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail = {path_, 0, "cannot read again: " + textio::error_text(errno)};
    return false;
  }
  in_.reset(fd_);
  off_base_ = offset;
  line_base_ = line - 1;
  return true;
}

Next PanelFile::slow(Record& rec, Failure& fail) {
  static const char* const kCut = "panel record cut short by the end of the file";
  textio::skip_space(in_);
  in_.mark();
  rec_off_ = off_base_ + in_.offset();
  Got got = textio::scan_int(in_, rec.chrom);
  Next out = Next::item;
  if (got == Got::end && in_.error() == 0) return Next::end;
  if (got != Got::value) {
    out = failed(in_, path_, got, "a chromosome number", "a frequency", false, kCut, fail);
  } else if ((got = textio::scan_int(in_, rec.pos)) != Got::value) {
    out = failed(in_, path_, got, "a position", "a chromosome number", false, kCut, fail);
  } else if ((got = textio::scan_real(in_, rec.freq)) != Got::value) {
    out = failed(in_, path_, got, "a frequency", "a position", true, kCut, fail);
  }
  if (out == Next::error && fail.line > 0) fail.line += line_base_;
  return out;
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

bool Index::build(PanelFile& file, Failure& fail) {
  for (;;) {
    Record rec;
    const Next got = file.next([](std::int32_t, std::int32_t) { return true; }, rec, fail);
    if (got == Next::error) return false;
    if (got == Next::end) break;
    if ((size_ + 1) * sizeof(Entry) > bytes_ && !grow()) {
      fail = {file.path(), 0, "out of memory indexing the panel after " + std::to_string(size_) + " records"};
      return false;
    }
    sites_[size_++] = {key(rec.chrom, rec.pos), rec.freq};
  }
  records_ = size_;
  // A stable sort keeps each site's records in file order, so the first of
  // each run is the first in the file.
  std::stable_sort(sites_, sites_ + size_, [](const Entry& a, const Entry& b) { return a.key < b.key; });
  size_ = static_cast<std::size_t>(
      std::unique(sites_, sites_ + size_, [](const Entry& a, const Entry& b) { return a.key == b.key; }) - sites_);
  return true;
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

// Reads the whole panel, checking every record's form and whether each
// chromosome's positions never descend; a panel in that order is left for
// the forward pass, any other is indexed.
bool Lookup::check(Failure& fail) {
  Span* span = nullptr;
  std::int32_t chrom = 0;
  Record rec;
  for (;;) {
    const Next got = file_.next([](std::int32_t, std::int32_t) { return false; }, rec, fail);
    if (got == Next::error) return false;
    if (got == Next::end) break;
    if (span == nullptr || rec.chrom != chrom) {
      auto it = spans_.find(rec.chrom);
      if (it == spans_.end()) {
        if (spans_.size() >= kMaxChromosomes) {
          textio::diag_at(file_.path(), file_.record_line(),
                          "the panel has more than " + std::to_string(kMaxChromosomes) +
                              " chromosomes, so it is indexed in memory");
          return index(fail);
        }
        it = spans_.emplace(rec.chrom, Span{file_.record_offset(), file_.record_line(), 0, rec.pos, false}).first;
      }
      span = &it->second;
      chrom = rec.chrom;
    }
    if (rec.pos < span->pos) {
      textio::diag_at(file_.path(), file_.record_line(),
                      "the panel is not in order (position " + std::to_string(rec.pos) + " after " +
                          std::to_string(span->pos) + " on chromosome " + std::to_string(chrom) +
                          "), so it is indexed in memory");
      return index(fail);
    }
    span->pos = rec.pos;
    span->last = file_.record_offset();
  }
  return true;
}

bool Lookup::index(Failure& fail) {
  spans_.clear();
  if (file_.regular() && !file_.seek(0, 1, fail)) return false;
  index_ = std::make_unique<Index>();
  return index_->build(file_, fail);
}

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
