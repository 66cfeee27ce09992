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

const char* compression(Reader& r) {
  // The magic bytes of the compressions met around VCF files.
  static constexpr struct {
    std::string_view magic;  // '?' stands for a digit 1 to 9
    const char* kind;
  } kMagic[] = {
      {"\x1f\x8b", "gzip"},
      {"\xfd" "7zXZ", "xz"},
      {"\x28\xb5\x2f\xfd", "zstd"},
      // "BZh", the block size, then a block's magic or the end's.
      {"BZh?\x31\x41\x59\x26\x53\x59", "bzip2"},
      {"BZh?\x17\x72\x45\x38\x50\x90", "bzip2"},
  };
  auto fits = [](std::string_view magic, std::string_view bytes) {
    const std::size_t n = std::min(magic.size(), bytes.size());
    return std::equal(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin(),
                      [](char want, char got) { return want == '?' ? got >= '1' && got <= '9' : want == got; });
  };
  if (r.peek() < 0) return nullptr;
  for (const auto& m : kMagic) {
    // Bytes beyond those held are waited for only while they may still
    // make the magic: text from a slow pipe is not held up.
    std::string_view start(r.cursor(), static_cast<std::size_t>(r.limit() - r.cursor()));
    if (!fits(m.magic, start)) continue;
    if (start.size() < m.magic.size()) start = r.ahead(m.magic.size());
    if (start.size() >= m.magic.size() && fits(m.magic, start)) return m.kind;
  }
  return nullptr;
}

std::string compressed(std::string_view what, const char* kind) {
  return std::string(what) + " is " + kind + "-compressed: decompress it first";
}

bool plain_input(Reader& r) {
  const char* const kind = compression(r);
  if (kind == nullptr) return true;
  // callsplit reads a gzipped or bgzipped VCF itself.
  diag_at("stdin", 0, compressed("the input", kind) + (kind[0] == 'g' ? ", or read the VCF with callsplit" : ""));
  return false;
}

namespace {

bool whole_vcf_line(std::string_view line) {
  int column = 0;
  bool format = false;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == '\t' || line[at] == ' ')) ++at;
    if (at >= line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && line[at] != '\t' && line[at] != ' ') ++at;
    if (++column <= 3) continue;
    const std::string_view f = line.substr(start, at - start);
    if (!format) {
      format = f == "GT" || f.starts_with("GT:");
      continue;
    }
    std::size_t k = 0;
    while (k < f.size() && (is_digit(f[k]) || f[k] == '.')) ++k;
    if (k == 0 || k + 1 >= f.size() || (f[k] != '/' && f[k] != '|')) continue;
    if (is_digit(f[k + 1]) || f[k + 1] == '.') return true;
  }
  return false;
}

}  // namespace

bool whole_vcf_record(Reader& r) {
  // The record's line, while the reader still holds it from its start.
  const std::string_view seen = r.since_mark();
  if (seen.size() != r.offset() - r.mark_offset()) return false;
  std::string line(seen);
  if (const std::size_t nl = line.find('\n'); nl != std::string::npos) {
    line.resize(nl);
  } else {
    line += rest_of_line(r);
  }
  return whole_vcf_line(line);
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
// byte that is not white space stands at or behind its byte `from`.
bool text_ahead(Reader& r, std::size_t keep, std::size_t from, std::string& text) {
  const std::string_view line = rest_of_line(r);
  bool found = false;
  for (std::size_t k = from; k < line.size() && !found; ++k) found = !is_space(static_cast<unsigned char>(line[k]));
  text.append(line.substr(0, keep));
  return found;
}

}  // namespace

std::string_view rest_of_line(Reader& r) {
  // Mostly the line's end is held already: reading ahead for it would move
  // the bytes held, once for every line asked about.
  const std::string_view held(r.cursor(), static_cast<std::size_t>(r.limit() - r.cursor()));
  if (const std::size_t nl = held.find('\n'); nl != std::string_view::npos || r.drained()) return held.substr(0, nl);
  for (std::size_t n = 2 * held.size() + 64;; n *= 2) {
    const std::string_view more = r.ahead(n);
    const std::size_t nl = more.find('\n');
    if (nl != std::string_view::npos || more.size() < n || n >= Reader::kBlock) return more.substr(0, nl);
  }
}

void SkipLog::skip(Reader& r, std::string_view why, const Miss& m) {
  const long long first = r.mark_line();
  constexpr std::size_t kShow = 60;
  static_assert(kShow < Reader::kHead);
  // The record's bytes up to the failure: its first ones kept by the reader
  // however far the failure lies from the record's start.
  const std::uint64_t read = r.offset() - r.mark_offset();
  const std::size_t head = read < kShow ? static_cast<std::size_t>(read) : kShow;
  std::string text(r.mark_head().substr(0, head));
  // The white space at the end of what was read: the reading counted it
  // where the failure came right after it (blank lines may outrun any bytes
  // held); else it lies in the record's last kKeep bytes at most, as many
  // however the input arrives.
  Tail tail{m.space, m.space_lines};
  if (m.space == 0) {
    std::string_view back = r.behind();
    back.remove_prefix(back.size() - std::min<std::uint64_t>({back.size(), read, Reader::kKeep}));
    tail = white_tail(back);
  }
  // Where the record's text read so far ends: behind its last byte that is
  // not white space.
  const std::uint64_t end = read - tail.bytes;
  bool more = end > kShow;
  long long last;
  if (m.line_start && r.peek() >= 0) {
    // The record ends with its last byte that is not white space, on a line
    // before the failure's.
    last = r.line() - tail.lines;
  } else {
    last = r.line();
    if (reported_ < shown_) more |= text_ahead(r, kShow - head, kShow - head, text);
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
