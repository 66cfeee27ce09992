// Block reader: the one way every program takes its input.
//
// Input arrives in blocks of up to `kBlock` bytes through read(2) (or from a
// block of memory, for tests and fuzzers). Scanning code asks for one byte at
// a time through the inlined peek()/skip() pair; the bounds check is a single
// compare, and a refill happens only at the end of a block.
//
// The reader also keeps what a diagnostic needs: the line number of any
// byte still held, and a short run of consumed bytes before the read
// position, so that a message can quote the token a failure sits in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "textio/check.hpp"

namespace textio {

class Reader {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  // Consumed bytes kept across a refill, for quoting and for marks.
  static constexpr std::size_t kKeep = 256;
  // Bytes past the NUL behind the held bytes that fast paths may load
  // (always allocated, never input): a token of up to 16 bytes can be
  // moved in one go.
  static constexpr std::size_t kPad = 16;

  // The fewest bytes a reader holds at once.
  static constexpr std::size_t kMinHold = 4096;

  // Reads from `fd` until end of file; the descriptor is not closed.
  // `block` (at most kBlock) limits each read, so tests can cut input
  // anywhere. `hold` (kMinHold to kBlock) is the most bytes held at once
  // besides kKeep: a program with many readers open gives each a little.
  explicit Reader(int fd, std::size_t block = kBlock, std::size_t hold = kBlock);
  // Reads `bytes` (not copied as a whole; the caller keeps them alive),
  // delivered in pieces of at most `block` bytes, holding at most `hold`.
  explicit Reader(std::string_view bytes, std::size_t block = kBlock, std::size_t hold = kBlock);
  // Starts over on another source, keeping the buffer (a program that opens
  // same file many times).
  void reset(int fd);
  void reset(std::string_view bytes);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // The byte at the read position as 0..255, or -1 at the end of input.
  // A read error also ends the input; error() tells the two apart.
  int peek() { return p_ < end_ ? static_cast<unsigned char>(*p_) : slow_peek(); }
  // Consumes the byte that peek() returned. Requires peek() != -1.
  void skip() {
    TEXTIO_EXPECT(p_ < end_, "Reader::skip() only behind a peek() that gave a byte");
    ++p_;
  }

  // Raw access for the scanners' fast paths: the unread bytes held are
  // [cursor(), limit()), and *limit() is always a NUL byte, so a loop over
  // digits or white space stops at the limit without a bounds check of its
  // own; kPad bytes behind the NUL may be loaded. A refill may move the
  // bytes: pointers into them last until the next peek() past limit().
  const char* cursor() const { return p_; }
  const char* limit() const { return end_; }
  // (From the buffer's own pointer, since `p` points to const.)
  void advance_to(const char* p) {
    TEXTIO_EXPECT(holds(p), "Reader::advance_to() within the bytes held, at most to limit()");
    p_ = buf_.get() + (p - buf_.get());
  }
  // Where the held bytes lie now (the checks tell a moved token by it).
  const char* buffer() const { return buf_.get(); }
  // True once the input has no more bytes to deliver beyond limit().
  bool drained() const { return eof_; }

  // Makes up to `n` bytes (at most the reader's hold) from the read position available
  // without consuming them; returns the view, shorter only at end of input.
  std::string_view ahead(std::size_t n);
  // Consumed bytes still held, ending at the read position.
  std::string_view behind() const { return {buf_.get(), static_cast<std::size_t>(p_ - buf_.get())}; }

  // Offset of the read position from the start of the input.
  std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(p_ - buf_.get()); }
  // 1-based line number of the read position (counts line feeds before it).
  long long line() const;

  // Remembers the read position (say, where a record starts). Its line
  // number, its offset and its first kHead bytes stay known however far
  // reading goes on.
  static constexpr std::size_t kHead = 64;
  void mark() {
    mark_at_ = p_;
    mark_line_ = -1;
  }
  long long mark_line() const;
  std::uint64_t mark_offset() const;
  // Up to kHead bytes from the mark on, as far as they have been read.
  std::string_view mark_head() const;
  // Bytes from the mark to the read position while the mark's byte is still
  // held, else only the tail of them that is (see mark_offset()).
  std::string_view since_mark() const;

  // errno of a failed read(2); 0 while none has failed.
  int error() const { return err_; }

 private:
  int slow_peek();
  void seal();
  void compact();
  void relocate(char* keep);
  // Whether p lies in the buffer, at most at limit() (as addresses: p may lie in another).
  bool holds(const char* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= reinterpret_cast<std::uintptr_t>(buf_.get()) && a <= reinterpret_cast<std::uintptr_t>(end_);
  }
  bool fill(std::size_t need);
  long long line_of(const char* at) const;

  int fd_ = -1;
  std::string_view mem_;      // memory source: bytes not yet delivered
  std::size_t block_;
  std::size_t cap_;           // kKeep + the most bytes held
  std::unique_ptr<char[]> buf_;
#if TEXTIO_CHECKS
  // The buffer the held bytes move to at each compaction; the one they
  // leave is overwritten, so that a token kept across the move shows.
  std::unique_ptr<char[]> spare_;
#endif
  char* p_;
  char* end_;
  std::uint64_t base_ = 0;    // offset of buf_[0] in the input
  long long lines_ = 0;       // line feeds before buf_[0]
  // The line feeds before seen_at_: line numbers are counted from the last
  // one asked for, so reporting many lines costs their distance, not the block's.
  mutable const char* seen_at_ = nullptr;
  mutable long long seen_lines_ = 0;
  // The mark, while its byte is held; once it is dropped, null, and its
  // line, offset and first bytes kept here.
  const char* mark_at_ = nullptr;
  long long mark_line_ = -1;
  std::uint64_t mark_off_ = 0;
  std::size_t mark_head_len_ = 0;
  char mark_head_[kHead];
  bool eof_ = false;
  int err_ = 0;
};

}  // namespace textio
