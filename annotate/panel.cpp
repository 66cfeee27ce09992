#include "annotate/panel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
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

}  // namespace

Table::Table(int fd, std::string name, std::int32_t n) : in_(fd), name_(std::move(name)), n_(n) {}

Table::Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block)
    : in_(bytes, block), name_(std::move(name)), n_(n) {}

void write_row(textio::Writer& out, const Row& row, double freq) {
  if (row.echo) {
    out.put(std::string_view(row.text.data(), row.textlen));
  } else {
    out.put_int(row.chrom);
    out.put(' ');
    out.put_int(row.pos);
    out.put(' ');
    for (std::int32_t g : row.geno) {
      char* p = out.reserve(textio::kIntRoom + 1);
      p = textio::format_int(p, g);
      *p++ = ' ';
      out.commit(p);
    }
    for (double q : row.qual) {
      char* p = out.reserve(textio::fixed_room(4) + 1);
      p = textio::format_fixed(p, q, 4);
      *p++ = ' ';
      out.commit(p);
    }
  }
  out.put_fixed(freq, 3);
  out.put('\n');
}

namespace {

// A table row in the shape lociweave writes it, on a line of its own within
// the held bytes, whose every field is written the way it is to be written
// again: its output text is then copied from it, and the row's values other
// than chrom and pos are not converted at all. Returns where the row's line
// feed stands, or nullptr for any other row, which the general reader takes.
//
// Integers are copied when they have 1 to 9 digits and no sign or leading
// zero. A quality value [-]W[.F] is copied when W has 1 to 9 digits and no
// leading zero and F has only zeros past its fourth digit, as W.F cut or
// padded to four decimals. That is the text "%.4f" gives: the value read is
// the double nearest to the decimal D written, below 2^39, so it lies within
// 2^-15 of D, nearer to D than to any other number of four decimals.
const char* echo_row(const char* p, const char* limit, std::int64_t ngeno, std::int64_t nqual, Row& row) {
  // The text is no longer than the row's bytes plus four decimals per value.
  const std::size_t room = static_cast<std::size_t>(limit - p) + 4 * static_cast<std::size_t>(nqual) + 8;
  if (row.text.size() < room) row.text.resize(room);
  char* t = row.text.data();
  // Copies a plain integer and the blank behind it; false for anything else.
  auto integer = [&]() {
    const char* start = p;
    while (textio::is_digit(*p)) *t++ = *p++;
    const long n = p - start;
    *t++ = ' ';
    return n >= 1 && n <= 9 && (n == 1 || *start != '0');
  };
  auto blanks = [&]() { return textio::quick::blanks(p); };
  const char* start = p;
  if (!textio::quick::digits(p, row.chrom) || (p - start > 1 && *start == '0')) return nullptr;
  p = start;
  if (!integer() || !blanks()) return nullptr;
  start = p;
  if (!textio::quick::digits(p, row.pos) || (p - start > 1 && *start == '0')) return nullptr;
  p = start;
  if (!integer()) return nullptr;
  for (std::int64_t k = 0; k < ngeno; ++k)
    if (!blanks() || !integer()) return nullptr;
  for (std::int64_t k = 0; k < nqual; ++k) {
    if (!blanks()) return nullptr;
    if (*p == '-') *t++ = *p++;
    start = p;
    while (textio::is_digit(*p)) *t++ = *p++;
    const long whole = p - start;
    if (whole < 1 || whole > 9 || (whole > 1 && *start == '0')) return nullptr;
    *t++ = '.';
    std::memcpy(t, "0000", 4);
    if (*p == '.') {
      ++p;
      for (int d = 0; d < 4 && textio::is_digit(*p); ++d) t[d] = *p++;
      while (*p == '0') ++p;
      if (textio::is_digit(*p)) return nullptr;
    }
    t += 4;
    *t++ = ' ';
  }
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  if (*p != '\n') return nullptr;
  row.textlen = static_cast<std::size_t>(t - row.text.data());
  return p;
}

}  // namespace

Next Table::next(Row& row, Failure& fail) {
  static const char* const kCut = "row cut short by the end of the table";
  const std::int64_t ngeno = n_ > 0 ? 2 * static_cast<std::int64_t>(n_) : 0;
  {
    const char* p = in_.cursor();
    while (textio::is_space(static_cast<unsigned char>(*p))) ++p;
    // Each field takes two bytes at least: no buffer is sized past the bytes held.
    const bool fits = 3 * ngeno <= in_.limit() - p;
    if (const char* end = fits ? echo_row(p, in_.limit(), ngeno, n_ > 0 ? n_ : 0, row) : nullptr) {
      in_.advance_to(end);
      row.echo = true;
      return Next::item;
    }
  }
  row.echo = false;
  textio::skip_space(in_);
  in_.mark();
  Got got = textio::scan_int(in_, row.chrom);
  if (got == Got::end && in_.error() == 0) return Next::end;
  if (got != Got::value)
    return failed(in_, name_, got, "a chromosome number", n_ > 0 ? "a quality value" : "a position", false, kCut,
                  fail);
  if ((got = textio::scan_int(in_, row.pos)) != Got::value)
    return failed(in_, name_, got, "a position", "a chromosome number", false, kCut, fail);
  row.geno.clear();
  for (std::int64_t k = 0; k < ngeno; ++k) {
    std::int32_t v;
    if ((got = textio::scan_int(in_, v)) != Got::value)
      return failed(in_, name_, got, "an allele code", k == 0 ? "a position" : "an allele code", false, kCut, fail);
    row.geno.push_back(v);
  }
  row.qual.clear();
  for (std::int32_t k = 0; k < n_; ++k) {
    double v;
    if ((got = textio::scan_real(in_, v)) != Got::value)
      return failed(in_, name_, got, "a quality value", k == 0 ? "an allele code" : "a quality value", true, kCut,
                    fail);
    row.qual.push_back(v);
  }
  return Next::item;
}

Panel::Panel(std::string path) : path_(std::move(path)), in_(-1) {}

Panel::~Panel() {
  if (fd_ >= 0) ::close(fd_);
}

bool Panel::rewind(Failure& fail) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    fail = {path_, 0, "cannot open: " + textio::error_text(errno)};
    return false;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    fail = {path_, 0,
            S_ISDIR(st.st_mode) ? "is a directory, not a panel frequency file"
                                : "is not a regular file: the panel is read again for every row, so it must be a file"};
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  in_.reset(fd_);
  return true;
}

Next Panel::next(Record& rec, Failure& fail) {
  static const char* const kCut = "panel record cut short by the end of the file";
  textio::skip_space(in_);
  in_.mark();
  Got got = textio::scan_int(in_, rec.chrom);
  if (got == Got::end && in_.error() == 0) return Next::end;
  if (got != Got::value) return failed(in_, path_, got, "a chromosome number", "a frequency", false, kCut, fail);
  if ((got = textio::scan_int(in_, rec.pos)) != Got::value)
    return failed(in_, path_, got, "a position", "a chromosome number", false, kCut, fail);
  if ((got = textio::scan_real(in_, rec.freq)) != Got::value)
    return failed(in_, path_, got, "a frequency", "a position", true, kCut, fail);
  return Next::item;
}

bool findfreq(Panel& panel, std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail) {
  if (!panel.rewind(fail)) return false;
  Record rec;
  switch (panel.skim([&](std::int32_t c, std::int32_t p) { return c == chrom && p == pos; }, rec, fail)) {
    case Next::item:
      freq = rec.freq;
      return true;
    case Next::end:
      freq = 0;
      return true;
    case Next::error:
      break;
  }
  return false;
}

// One pass over the whole panel: is it well formed, and does every
// chromosome's position never descend? A panel that is not takes the rescan,
// which reports a bad record only when a lookup reaches it, as it always has.
bool Lookup::check(Failure& fail) {
  if (!panel_.rewind(fail)) return false;
  std::unordered_map<std::int32_t, std::int32_t> last;
  std::int32_t chrom = 0;
  std::int32_t pos = 0;
  bool any = false;
  // Stops at the first record out of order, or past the chromosome bound.
  auto disorder = [&](std::int32_t c, std::int32_t p) {
    if (any && c == chrom) {
      if (p < pos) return true;
    } else {
      if (any) last[chrom] = pos;
      auto it = last.find(c);
      if (it != last.end() ? p < it->second : last.size() >= kMaxChromosomes) return true;
      chrom = c;
      any = true;
    }
    pos = p;
    return false;
  };
  Record rec;
  Failure ignored;
  mode_ = panel_.skim(disorder, rec, ignored) == Next::end ? Mode::forward : Mode::rescan;
  return true;
}

bool Lookup::restart(Failure& fail) {
  started_ = true;
  held_ = false;
  return panel_.rewind(fail);
}

bool Lookup::find(std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail) {
  if (mode_ == Mode::unknown && !check(fail)) return false;
  if (mode_ == Mode::rescan) return findfreq(panel_, chrom, pos, freq, fail);
  if (!started_ || chrom != row_chrom_ || pos < row_pos_) {
    if (!restart(fail)) return false;
  }
  row_chrom_ = chrom;
  row_pos_ = pos;
  // Pass records of other chromosomes and of lower positions; the first
  // record of this chromosome at or past the position settles the row and
  // stays held for the next one.
  if (!held_ || rec_.chrom != chrom || rec_.pos < pos) {
    held_ = false;
    const Next got =
        panel_.skim([&](std::int32_t c, std::int32_t p) { return c == chrom && p >= pos; }, rec_, fail);
    if (got == Next::error) return false;
    if (got == Next::end) {
      freq = 0;
      return true;
    }
    held_ = true;
  }
  freq = rec_.pos == pos ? rec_.freq : 0;
  return true;
}

}  // namespace panel
