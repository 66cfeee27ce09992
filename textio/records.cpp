#include "textio/records.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "textio/diag.hpp"
#include "textio/scan.hpp"
#include "textio/writer.hpp"

namespace textio {

bool next_record_slow(Reader& r) {
  for (;;) {
    skip_space(r);
    const int c = r.peek();
    if (c < 0) return false;
    if (c != '#') break;
    skip_line(r);
  }
  r.mark();
  return true;
}

void skip_line(Reader& r) {
  // Whole blocks at a time: a line of megabytes costs one memchr per block.
  for (;;) {
    if (r.peek() < 0) return;
    const char* p = r.cursor();
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(r.limit() - p));
    if (nl != nullptr) {
      r.advance_to(static_cast<const char*>(nl) + 1);
      return;
    }
    r.advance_to(r.limit());
  }
}

bool at_record_end_slow(Reader& r) {
  int c = r.peek();
  while (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
    r.skip();
    c = r.peek();
  }
  return c < 0 || c == '\n' || r.ahead(3) == "chr";
}

const char* why(Reader& r, const Item& failed, Got got) {
  if (got == Got::end || r.peek() < 0) return "record cut short by the end of input";
  if (got == Got::range)
    return failed.kind == Item::Kind::lf ? kOverflowsDouble : kBeyond32Bits;
  return failed.what;
}

int finish_filter(SkipLog& skipped, const Reader& in, Writer& out) {
  int st = skipped.finish() > 0 ? status::bad_data : status::ok;
  if (in.error() != 0) {
    diag("read error: " + error_text(in.error()));
    st = status::bad_data;
  }
  if (!out.finish()) st = status::bad_data;
  return st;
}

namespace {

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

void SkipLog::skip(Reader& r, std::string_view why, bool line_start) {
  const long long first = r.mark_line();
  constexpr std::size_t kShow = 60;
  static_assert(kShow < Reader::kHead);
  // The record's bytes up to the failure, as far as the quote goes: kept by
  // the reader however far the failure lies from the record's start.
  const std::uint64_t read = r.offset() - r.mark_offset();
  std::string text(r.mark_head().substr(0, read < kShow + 1 ? static_cast<std::size_t>(read) : kShow + 1));
  long long last;
  if (line_start && r.peek() >= 0) {
    // The record ends with its last byte that is not white space.
    text = std::string(trim_end(text));
    last = read <= kShow ? first + static_cast<long long>(std::count(text.begin(), text.end(), '\n'))
                         : r.line() - 1;
  } else {
    last = r.line();
    if (read == text.size() && text.size() <= kShow) {
      const std::string_view more = r.ahead(kShow + 1 - text.size());
      text += more.substr(0, more.find('\n'));
    }
    text = std::string(trim_end(text));
    skip_line(r);
  }
  lines_ += last - first + 1;
  ++skips_;
  if (reported_ < shown_) {
    ++reported_;
    const std::string where = first == last ? std::to_string(first)
                                            : std::to_string(first) + "-" + std::to_string(last);
    diag("stdin:" + where + ": " + std::string(why) + ": " + quote(text, kShow));
  }
}

long long SkipLog::finish() {
  if (skips_ > reported_) {
    diag("stdin: " + std::to_string(skips_) + " records skipped in all, on " + std::to_string(lines_) +
         " lines; the first " + std::to_string(reported_) + " are shown above");
  }
  return lines_;
}

}  // namespace textio
