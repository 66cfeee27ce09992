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

bool plain_input(Reader& r) {
  // The magic bytes of the compressions met around VCF files.
  static constexpr struct {
    std::string_view magic;
    const char* what;
  } kCompressed[] = {
      {"\x1f\x8b", "the input is gzip-compressed: decompress it first, or read the VCF with callsplit"},
      {"\xfd" "7zXZ", "the input is xz-compressed: decompress it first"},
      {"\x28\xb5\x2f\xfd", "the input is zstd-compressed: decompress it first"},
      // "BZh", the block size, then a block's magic or the end's.
      {"BZh?\x31\x41\x59\x26\x53\x59", "the input is bzip2-compressed: decompress it first"},
      {"BZh?\x17\x72\x45\x38\x50\x90", "the input is bzip2-compressed: decompress it first"},
  };
  const std::string_view start = r.ahead(10);
  for (const auto& c : kCompressed) {
    const bool match = start.size() >= c.magic.size() && std::equal(c.magic.begin(), c.magic.end(), start.begin(),
                                                                    [](char m, char b) {
                                                                      return m == '?' ? b >= '1' && b <= '9' : m == b;
                                                                    });
    if (match) {
      diag_at("stdin", 0, c.what);
      return false;
    }
  }
  return true;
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

// The white space at the end of `s`: its bytes and its line feeds.
struct Tail {
  std::size_t bytes = 0;
  long long lines = 0;
};
Tail white_tail(std::string_view s) {
  Tail t;
  while (t.bytes < s.size() && is_space(static_cast<unsigned char>(s[s.size() - 1 - t.bytes]))) {
    t.lines += s[s.size() - 1 - t.bytes] == '\n';
    ++t.bytes;
  }
  return t;
}

// The rest of the line from the read position, up to its line feed: its
// first `keep` bytes are appended to `text`, and the answer is whether a
// byte that is not white space stands at or behind its byte `from`. Reads
// ahead only as far as that takes: a line may be long, and a pipe slow.
bool rest_of_line(Reader& r, std::size_t keep, std::size_t from, std::string& text) {
  for (std::size_t n = 64;; n *= 2) {
    const std::string_view held = r.ahead(n);
    const std::size_t nl = held.find('\n');
    const std::string_view line = held.substr(0, nl);
    bool found = false;
    for (std::size_t k = from; k < line.size() && !found; ++k) found = !is_space(static_cast<unsigned char>(line[k]));
    if (found || nl != std::string_view::npos || held.size() < n || n >= Reader::kBlock) {
      text.append(line.substr(0, keep));
      return found;
    }
  }
}

}  // namespace

void SkipLog::skip(Reader& r, std::string_view why, bool line_start) {
  const long long first = r.mark_line();
  constexpr std::size_t kShow = 60;
  static_assert(kShow < Reader::kHead);
  // The record's bytes up to the failure: its first ones kept by the reader
  // however far the failure lies from the record's start, its last ones in
  // the bytes held behind the read position.
  const std::uint64_t read = r.offset() - r.mark_offset();
  const std::size_t head = read < kShow ? static_cast<std::size_t>(read) : kShow;
  std::string text(r.mark_head().substr(0, head));
  // Of the bytes held behind the read position, the record's last kKeep at
  // most: as many however the input arrives.
  std::string_view back = r.behind();
  back.remove_prefix(back.size() - std::min<std::uint64_t>({back.size(), read, Reader::kKeep}));
  const Tail tail = white_tail(back);
  const bool all_white = tail.bytes == back.size();
  // Where the record's text read so far ends: behind its last byte that is
  // not white space (before the bytes looked at, should they all be white).
  const std::uint64_t end = read - tail.bytes;
  bool more = end > kShow;
  long long last;
  if (line_start && r.peek() >= 0) {
    // The record ends with its last byte that is not white space, on a line
    // before the failure's.
    last = r.line() - (all_white ? std::max(tail.lines, 1LL) : tail.lines);
  } else {
    last = r.line();
    if (reported_ < shown_) more |= rest_of_line(r, kShow - head, kShow - head, text);
    skip_line(r);
  }
  if (!more) text = std::string(trim_end(text));
  lines_ += last - first + 1;
  ++skips_;
  if (reported_ < shown_) {
    ++reported_;
    const std::string where = first == last ? std::to_string(first)
                                            : std::to_string(first) + "-" + std::to_string(last);
    diag("stdin:" + where + ": " + std::string(why) + ": " + quote(text, kShow, more));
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
