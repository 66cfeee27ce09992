// Buffered output with exact number formatting.
//
// Numbers are formatted with std::to_chars, which gives the same text as
// printf in the C locale ("%d", "%.Nf") without reading the locale. Output
// goes out in large blocks through write(2); the first failing write is
// remembered, everything after it is dropped, and ok() turns false so a
// program can stop and report.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace textio {

// Formatting straight into a buffer with room for the result (24 bytes for
// an integer, Writer::kNumberRoom for a real); each returns the end.
// "%u" and "%d" for any 64-bit integer:
char* format_uint_long(char* p, std::uint64_t v);
inline char* format_uint(char* p, std::uint64_t v) {
  // One-digit values (allele codes, most chromosomes) are the common case.
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  return format_uint_long(p, v);
}
inline char* format_int(char* p, std::int64_t v) {
  if (v < 0) {
    *p++ = '-';
    return format_uint(p, 0 - static_cast<std::uint64_t>(v));
  }
  return format_uint(p, static_cast<std::uint64_t>(v));
}
// Copies n bytes, 1 <= n <= 16, without a call: two overlapping moves.
inline char* copy_small(char* d, const char* s, std::size_t n) {
  if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
  return d + n;
}

// "%.Nf" with N = `decimals` (0..20):
char* format_fixed(char* p, double v, int decimals);

class Writer {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  // Room for any fixed-notation double: 309 integer digits, sign, point, decimals.
  static constexpr std::size_t kNumberRoom = 340;

  // Writes to `fd` (not closed).
  explicit Writer(int fd, std::size_t block = kBlock);
  // Appends to `sink` instead of a descriptor (tests, fuzzers).
  explicit Writer(std::string& sink, std::size_t block = kBlock);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Flushes what is still buffered; check flush() before to see failures.
  ~Writer();

  void put(char c) {
    room(1);
    *p_++ = c;
  }
  // Runs of kDirect bytes or more (stretches of output made on other
  // threads) go out as they are, behind what is buffered, not copied.
  static constexpr std::size_t kDirect = std::size_t{1} << 16;
  void put(std::string_view s) {
    if (s.size() < kDirect && static_cast<std::size_t>(end_ - p_) >= s.size()) {
      std::memcpy(p_, s.data(), s.size());
      p_ += s.size();
    } else {
      put_long(s);
    }
  }
  // "%d" for any 64-bit integer.
  void put_int(std::int64_t v) {
    room(24);
    p_ = format_int(p_, v);
  }
  // "%.Nf" with N = `decimals` (0..20); "%lf" is put_fixed(v, 6).
  void put_fixed(double v, int decimals) {
    room(kNumberRoom);
    p_ = format_fixed(p_, v, decimals);
  }

  // Raw access for a record written in one go: reserve(n) gives room for n
  // bytes, commit(end) keeps what was written up to `end`.
  char* reserve(std::size_t n) {
    room(n);
    return p_;
  }
  void commit(char* end) { p_ = end; }

  // Writes out everything buffered. False once any write has failed.
  bool flush();
  // flush(), and a diagnostic "write error: ..." when it fails.
  bool finish();
  bool ok() const { return err_ == 0; }
  // errno of the first failed write, 0 while none failed.
  int error() const { return err_; }

 private:
  void put_long(std::string_view s);
  void send(const char* from, const char* to);
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) flush();
  }

  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::unique_ptr<char[]> buf_;
  char* p_;
  char* end_;
  int err_ = 0;
};

}  // namespace textio
