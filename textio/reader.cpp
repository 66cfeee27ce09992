#include "textio/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace textio {

namespace {

// Line feeds in [from, to). Sixteen bytes at a time where SSE2 is there,
// four such to a turn: each compare gives -1 per line feed, subtracted into
// byte counters that are summed before they can wrap; else eight bytes at a time, where after
// the XOR a line feed is a zero byte, and the adds set a byte's top bit
// exactly when the byte is nonzero, without carries between bytes.
long long count_lines(const char* from, const char* to) {
  long long n = 0;
#ifdef __SSE2__
  const __m128i nl = _mm_set1_epi8('\n');
  auto ones = [&](const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), nl);
  };
  while (to - from >= 16) {
    __m128i acc = _mm_setzero_si128();
    // 64 bytes a turn add at most 4 to a counter: 63 turns keep it below 256.
    for (int k = 0; k < 63 && to - from >= 64; ++k, from += 64) {
      const __m128i a = _mm_add_epi8(ones(from), ones(from + 16));
      const __m128i b = _mm_add_epi8(ones(from + 32), ones(from + 48));
      acc = _mm_sub_epi8(acc, _mm_add_epi8(a, b));
    }
    for (; to - from >= 16 && to - from < 64; from += 16) acc = _mm_sub_epi8(acc, ones(from));
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    n += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
#else
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  for (; to - from >= 8; from += 8) {
    std::uint64_t x;
    std::memcpy(&x, from, 8);
    x ^= 0x0a0a0a0a0a0a0a0aULL;
    const std::uint64_t nonzero = ((x & kLow7) + kLow7) | x;
    // One bit per line feed at the bottom of its byte; the product sums the bytes.
    n += static_cast<long long>((((~nonzero & ~kLow7) >> 7) * 0x0101010101010101ULL) >> 56);
  }
#endif
  for (; from < to; ++from) n += *from == '\n';
  return n;
}

}  // namespace

Reader::Reader(int fd, std::size_t block, std::size_t hold)
    : fd_(fd),
      block_(std::clamp<std::size_t>(block, 1, kBlock)),
      cap_(kKeep + std::clamp(hold, kMinHold, kBlock)),
      buf_(new char[cap_ + 1 + kPad]),
      p_(buf_.get()),
      end_(buf_.get()),
      mark_at_(buf_.get()) {
  seal();
  if constexpr (kChecks) checks::hold(this, buf_.get(), cap_ + 1 + kPad);
}

Reader::Reader(std::string_view bytes, std::size_t block, std::size_t hold) : Reader(-1, block, hold) {
  mem_ = bytes;
}

Reader::~Reader() {
#if TEXTIO_CHECKS
  checks::release(buf_.get());
  if (spare_) checks::release(spare_.get());
#endif
}

void Reader::reset(int fd) {
  fd_ = fd;
  mem_ = {};
  // What was held is gone: in a checked build its tokens must show it.
  if constexpr (kChecks) relocate(p_);
  p_ = end_ = buf_.get();
  seal();
  base_ = 0;
  lines_ = 0;
  seen_at_ = nullptr;
  mark_at_ = buf_.get();
  mark_line_ = -1;
  eof_ = false;
  err_ = 0;
}

void Reader::reset(std::string_view bytes) {
  reset(-1);
  mem_ = bytes;
}

// The NUL behind the held bytes, and defined bytes behind it for the fast
// paths' eight-byte loads.
void Reader::seal() {
  std::memset(end_, 0, 1 + kPad);
}

int Reader::slow_peek() {
  return fill(1) ? static_cast<unsigned char>(*p_) : -1;
}

std::string_view Reader::ahead(std::size_t n) {
  n = std::min(n, cap_ - kKeep);
  fill(n);
  return {p_, std::min(n, static_cast<std::size_t>(end_ - p_))};
}

// Moves the held bytes, and up to kKeep consumed ones before them, to the
// start of the buffer.
void Reader::compact() {
  char* const start = buf_.get();
  char* keep = p_ - std::min<std::size_t>(kKeep, static_cast<std::size_t>(p_ - start));
  if (keep == start) return;
  const std::uint64_t drop_end = base_ + static_cast<std::uint64_t>(keep - start);
  if (mark_at_ != nullptr && mark_at_ < keep) {
    mark_line_ = line_of(mark_at_);
    mark_off_ = base_ + static_cast<std::uint64_t>(mark_at_ - start);
    mark_head_len_ = std::min(kHead, static_cast<std::size_t>(end_ - mark_at_));
    std::memcpy(mark_head_, mark_at_, mark_head_len_);
    mark_at_ = nullptr;
  }
  lines_ += count_lines(start, keep);
  seen_at_ = nullptr;
  base_ = drop_end;
  if constexpr (kChecks) {
    relocate(keep);
    return;
  }
  const std::size_t held = static_cast<std::size_t>(end_ - keep);
  std::memmove(start, keep, held);
  p_ -= keep - start;
  if (mark_at_ != nullptr) mark_at_ -= keep - start;
  end_ = start + held;
  seal();
}

// A checked build's compaction: the bytes from `keep` on go to the start of
// the spare buffer, which becomes the buffer, and the one they leave is
// overwritten with bytes no token holds (0xff). The checks then tell a
// token kept across it by its address, and any other reading by its bytes.
void Reader::relocate([[maybe_unused]] char* keep) {
#if TEXTIO_CHECKS
  if (!spare_) {
    spare_.reset(new char[cap_ + 1 + kPad]);
    checks::hold(this, spare_.get(), cap_ + 1 + kPad);
  }
  char* const start = spare_.get();
  const std::size_t held = static_cast<std::size_t>(end_ - keep);
  std::memcpy(start, keep, held);
  p_ = start + (p_ - keep);
  mark_at_ = mark_at_ != nullptr && mark_at_ >= keep ? start + (mark_at_ - keep) : nullptr;
  std::memset(buf_.get(), 0xff, static_cast<std::size_t>(end_ - buf_.get()) + 1 + kPad);
  buf_.swap(spare_);
  end_ = start + held;
  seal();
#endif
}

// Ensures `need` unread bytes (need <= kBlock) unless the input ends first.
bool Reader::fill(std::size_t need) {
  while (static_cast<std::size_t>(end_ - p_) < need) {
    if (eof_) return false;
    compact();
    char* const start = buf_.get();
    const std::size_t room = std::min(block_, cap_ - static_cast<std::size_t>(end_ - start));
    std::size_t got = 0;
    if (fd_ >= 0) {
      const ssize_t r = ::read(fd_, end_, room);
      if (r < 0) {
        if (errno == EINTR) continue;
        err_ = errno;
        eof_ = true;
        return false;
      }
      got = static_cast<std::size_t>(r);
    } else {
      got = std::min(room, mem_.size());
      std::memcpy(end_, mem_.data(), got);
      mem_.remove_prefix(got);
    }
    if (got == 0) eof_ = true;
    end_ += got;
    seal();
  }
  return true;
}

long long Reader::line_of(const char* at) const {
  if (seen_at_ == nullptr) {
    seen_at_ = buf_.get();
    seen_lines_ = lines_;
  }
  if (at >= seen_at_) {
    seen_lines_ += count_lines(seen_at_, at);
  } else {
    seen_lines_ -= count_lines(at, seen_at_);
  }
  seen_at_ = at;
  return seen_lines_ + 1;
}

long long Reader::line() const { return line_of(p_); }

long long Reader::mark_line() const {
  return mark_at_ != nullptr ? line_of(mark_at_) : mark_line_;
}

std::uint64_t Reader::mark_offset() const {
  return mark_at_ != nullptr ? base_ + static_cast<std::uint64_t>(mark_at_ - buf_.get()) : mark_off_;
}

std::string_view Reader::mark_head() const {
  if (mark_at_ == nullptr) return {mark_head_, mark_head_len_};
  return {mark_at_, std::min(kHead, static_cast<std::size_t>(end_ - mark_at_))};
}

std::string_view Reader::since_mark() const {
  const char* from = mark_at_ != nullptr ? mark_at_ : buf_.get();
  return {from, static_cast<std::size_t>(p_ - from)};
}

}  // namespace textio
