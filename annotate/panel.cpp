#include "annotate/panel.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/diag.hpp"
#include "textio/scan.hpp"

namespace panel {

using textio::Got;

namespace {

// `fail` for a conversion in `in` that did not give a value. A token glued to
// the number before it ("0.5" met by an integer read) is that field's.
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
  const std::string_view back = in.behind();
  if (got == Got::mismatch && glued_what != nullptr && !back.empty() &&
      (textio::is_digit(back.back()) || back.back() == '.'))
    what = glued_what;
  fail = {file, in.line(), textio::misread(in, got, what, real)};
  return Next::error;
}

}  // namespace

Table::Table(int fd, std::string name, std::int32_t n) : in_(fd), name_(std::move(name)), n_(n) {}

Next Table::next(Row& row, Failure& fail) {
  static const char* const kCut = "row cut short by the end of the table";
  textio::skip_space(in_);
  in_.mark();
  Got got = textio::scan_int(in_, row.chrom);
  if (got == Got::end && in_.error() == 0) return Next::end;
  if (got != Got::value)
    return failed(in_, name_, got, "a chromosome number", n_ > 0 ? "a quality value" : "a position", false, kCut,
                  fail);
  if ((got = textio::scan_int(in_, row.pos)) != Got::value)
    return failed(in_, name_, got, "a position", "a chromosome number", false, kCut, fail);
  const std::int64_t ngeno = n_ > 0 ? 2 * static_cast<std::int64_t>(n_) : 0;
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
  // The usual shape, "1 752 0.1437" on a line of its own, straight from the
  // held bytes; anything else the general way.
  const char* p = in_.cursor();
  while (*p == '\n') ++p;
  const char* q = p;
  if (textio::quick::digits(q, rec.chrom) && textio::quick::blanks(q) && textio::quick::digits(q, rec.pos) &&
      textio::quick::blanks(q) && textio::quick::real(q, rec.freq) && *q == '\n') {
    in_.advance_to(q);
    return Next::item;
  }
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
  for (;;) {
    switch (panel.next(rec, fail)) {
      case Next::item:
        if (rec.chrom == chrom && rec.pos == pos) {
          freq = rec.freq;
          return true;
        }
        break;
      case Next::end:
        freq = 0;
        return true;
      case Next::error:
        return false;
    }
  }
}

}  // namespace panel
