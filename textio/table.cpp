#include "textio/table.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "textio/files.hpp"

namespace textio {

namespace {

// The fields of the first line of `bytes`.
long long fields_of_line(std::string_view bytes) {
  long long n = 0;
  bool in_token = false;
  for (char c : bytes) {
    if (c == '\n') break;
    const bool space = is_space(static_cast<unsigned char>(c));
    n += !space && !in_token;
    in_token = !space;
  }
  return n;
}

std::string sample_count(long long n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

}  // namespace

Table::Table(int fd, std::string name, std::int32_t n, Tail tail)
    : in_(fd), name_(std::move(name)), given_(n), n_(n > 0 ? n : 0), tail_(tail) {}

Table::Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block, Tail tail)
    : in_(bytes, block), name_(std::move(name)), given_(n), n_(n > 0 ? n : 0), tail_(tail) {}

bool Table::empty() {
  skip_space(in_);
  return in_.peek() < 0 && in_.error() == 0;
}

// The field at index k of a row: chromosome, position, 2n allele codes, n
// quality values, the frequency.
const Item& Table::field_at(long long k) const {
  if (k < 2) return kHead[k];
  const long long quality0 = 2 + 2 * static_cast<long long>(n_);
  return k < quality0 ? kAllele[0] : k < quality0 + n_ ? kQuality[0] : kFrequency[0];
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

// Behind the row's last field, at the first byte that is not a blank:
// the line's end, more of the input to fetch, or a field too many.
Next Table::row_end(bool first, Failure& fail) {
  for (const char* p = in_.cursor();; p = in_.cursor()) {
    while (*p != '\n' && is_space_byte(*p)) ++p;
    in_.advance_to(p);
    if (*p == '\n') return first ? ended(fail) : Next::item;
    if (p != in_.limit()) return bad({0, Got::mismatch}, row_fields(), fail);
    if (in_.peek() < 0) return in_.error() != 0 ? bad_end(fail) : first ? ended(fail) : Next::item;
  }
}

// A whole row read. The first may span lines that each hold as many
// fields, a whole row of another count: n too large by a whole number of lines.
Next Table::ended(Failure& fail) {
  first_ = false;
  first_row_.leave();
  const long long fields = first_row_.same;
  if (first_row_.lines >= 2 && row_shaped(fields)) return count_failure(fields, fail);
  return Next::item;
}

// "a row of 6 samples has 20 fields, but this line holds 23 (7 samples?)",
// for the row's first line, which holds `fields`, behind `what` went wrong.
Next Table::count_failure(long long fields, Failure& fail, std::string what) {
  std::string message = what + "a row of " + sample_count(given_) + (given_ < 0 ? " (read as 0)" : "") + " has " +
                        std::to_string(row_fields()) + " fields, but this line holds " + std::to_string(fields);
  if (row_shaped(fields)) message += " (" + sample_count((fields - 2 - tail()) / 3) + "?)";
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
  const bool inside = !back.empty() && !is_space(static_cast<unsigned char>(back.back()));
  return k - inside + fields_of_line(in_.ahead(Reader::kBlock));
}

// The end of the table inside a row. Where the first row is cut short and
// its line holds another number of fields than a row has, the count is named.
Next Table::bad_end(Failure& fail) {
  if (in_.error() != 0) {
    fail = {name_, in_.line(), "read error: " + error_text(in_.error())};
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
Next Table::bad(Miss m, long long k, Failure& fail) {
  if (m.got == Got::end) return bad_end(fail);
  const long long want = row_fields();
  const int c = in_.peek();
  const bool number = glued(in_) || c == '.' || c == '-' || c == '+' || is_digit(c);
  if (m.got == Got::mismatch && (number || k == want)) {
    const long long fields = first_line_fields(k);
    if (fields >= 0 && fields != want) return count_failure(fields, fail);
  }
  if (k == want) {
    fail = {name_, in_.line(), "expected the end of the row's line, found " + found_here(in_)};
    return Next::error;
  }
  // A token glued to the number before it ("5.5" where an integer belongs
  // stops that integer at the point) belongs to the field before, which for
  // a row's first field is the last of the row before.
  const bool before = m.got == Got::mismatch && glued(in_);
  const Item& it = field_at(before ? (k + want - 1) % want : k);
  fail = {name_, in_.line(), misread(in_, m.got, it.what, it.kind == Item::Kind::lf)};
  return Next::error;
}

PanelFile::~PanelFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PanelFile::open(std::string path, Failure& fail) {
  path_ = std::move(path);
  struct stat st;
  fd_ = open_input(path_, "panel frequency file", st, fail);
  if (fd_ < 0) return false;
  regular_ = S_ISREG(st.st_mode);
  stamp_ = stamp_of(st);
  in_.reset(fd_);
  if (const char* kind = compression(in_)) {
    fail = {path_, 0, compressed("the file", kind)};
    return false;
  }
  return true;
}

bool PanelFile::unchanged(Failure& fail) {
  if (!regular_ || same_stamp(fd_, stamp_)) return true;
  fail = {path_, 0, changed_since_check(kOtherStamp)};
  return false;
}

bool PanelFile::seek(std::uint64_t offset, long long line, Failure& fail) {
  if (!unchanged(fail)) return false;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail = {path_, 0, "cannot read again: " + error_text(errno)};
    return false;
  }
  in_.reset(fd_);
  off_base_ = offset;
  line_base_ = line - 1;
  return true;
}

Next PanelFile::failed(Miss m, Failure& fail) {
  if (m.got == Got::end) {
    if (in_.error() != 0) {
      fail = {path_, line_base_ + in_.line(), "read error: " + error_text(in_.error())};
      return Next::error;
    }
    if (m.item == 0) return Next::end;
    fail = {path_, record_line(), "panel record cut short by the end of the file"};
  } else {
    fail = {path_, line_base_ + in_.line(), misread<kRecord>(in_, m)};
  }
  if (checked_ && unchanged(fail)) fail.message = changed_since_check(fail.message);
  return Next::error;
}

}  // namespace textio
