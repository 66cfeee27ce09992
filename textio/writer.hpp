// Buffered output.
//
// Output goes out in large blocks through write(2); the first failing write
// is remembered, everything after it is dropped, and ok() turns false so a
// program can stop and report. Each put reserves the room that its
// formatter guarantees (textio/numbers.hpp), so no field can overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "textio/check.hpp"
#include "textio/numbers.hpp"

namespace textio {

class Writer {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  // The most that one reserve() may ask for.
  static constexpr std::size_t kMaxReserve = 4096;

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
  void put(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) >= s.size()) {
      std::memcpy(p_, s.data(), s.size());
      p_ += s.size();
    } else {
      put_long(s);
    }
  }
  // "%d" for any 64-bit integer.
  void put_int(std::int64_t v) {
    room(kLongRoom);
    p_ = format_int(p_, v);
  }
  // "%.Nf" with N = `decimals` (0..kMaxDecimals); "%lf" is put_fixed(v, 6).
  void put_fixed(double v, int decimals) {
    room(fixed_room(decimals));
    p_ = format_fixed(p_, v, decimals);
  }
  // "%.Nf" of a real as read, by the copy rule where it holds.
  void put_fixed(const Real& r, int decimals) {
    room(fixed_room(decimals));
    p_ = textio::put_fixed(p_, r, decimals);
  }

  // Raw access for fields written in one go: reserve(n) gives room for n
  // bytes (n <= kMaxReserve, the sum of the bounds of the fields to be
  // written), commit(end) keeps what was written up to `end`.
  char* reserve(std::size_t n) {
    room(n);
#if TEXTIO_CHECKS
    reserved_ = p_ + n;
#endif
    return p_;
  }
  void commit(char* end) {
#if TEXTIO_CHECKS
    TEXTIO_EXPECT(reserved_ != nullptr && !(end < p_) && !(reserved_ < end),
                  "Writer::commit() within the room that reserve() gave");
    reserved_ = nullptr;
#endif
    p_ = end;
  }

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
    TEXTIO_EXPECT(n <= kMaxReserve, "a Writer's room of at most kMaxReserve bytes at once");
    if (static_cast<std::size_t>(end_ - p_) < n) flush();
  }

  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::unique_ptr<char[]> buf_;
  char* p_;
  char* end_;
#if TEXTIO_CHECKS
  char* reserved_ = nullptr;  // the end of the room reserve() gave, until commit()
#endif
  int err_ = 0;
};

}  // namespace textio
