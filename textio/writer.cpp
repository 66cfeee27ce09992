#include "textio/writer.hpp"

#include "textio/diag.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace textio {

Writer::Writer(int fd, std::size_t block)
    : fd_(fd), buf_(new char[block + kNumberRoom]), p_(buf_.get()), end_(buf_.get() + block + kNumberRoom) {}

Writer::Writer(std::string& sink, std::size_t block)
    : sink_(&sink), buf_(new char[block + kNumberRoom]), p_(buf_.get()), end_(buf_.get() + block + kNumberRoom) {}

Writer::~Writer() { flush(); }

void Writer::put_long(std::string_view s) {
  if (s.size() >= kDirect) {
    if (flush()) send(s.data(), s.data() + s.size());
    return;
  }
  while (!s.empty()) {
    room(1);
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(end_ - p_));
    std::memcpy(p_, s.data(), n);
    p_ += n;
    s.remove_prefix(n);
  }
}

namespace {

__extension__ typedef unsigned __int128 u128;

// "%.Nf" by exact integer arithmetic, for |v| * 10^N below 2^64: v is
// m * 2^e exactly, so v * 10^N = m * 5^N * 2^(e+N), which a 128-bit integer
// holds; it is rounded half to even, as printf rounds. N is a template
// argument so that the divisions by 10^N compile to multiplications.
// Returns nullptr, writing nothing, where the general formatter must do it.
template <int N>
char* fixed_exact(char* p, double v) {
  constexpr std::uint64_t kPow5 = [] {
    std::uint64_t x = 1;
    for (int i = 0; i < N; ++i) x *= 5;
    return x;
  }();
  constexpr std::uint64_t kPow10 = [] {
    std::uint64_t x = 1;
    for (int i = 0; i < N; ++i) x *= 10;
    return x;
  }();
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0x7ff) return nullptr;
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? frac : frac | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;
  if (e <= 0 && e > -53 && (m & ((std::uint64_t{1} << -e) - 1)) == 0) {
    // A whole number, as most quality values are: its digits and N zeros.
    if (bits >> 63) *p++ = '-';
    p = format_uint(p, m >> -e);
    if constexpr (N > 0) {
      *p = '.';
      std::memset(p + 1, '0', N);
      p += N + 1;
    }
    return p;
  }
  const u128 scaled = static_cast<u128>(m) * kPow5;  // below 2^75
  const int k = -e - N;                              // v * 10^N = scaled / 2^k
  u128 q;
  if (k <= 0) {
    if (-k > 52) return nullptr;
    q = scaled << -k;
  } else if (k >= 100) {
    q = 0;  // scaled < 2^75 is below half of 2^k
  } else {
    q = scaled >> k;
    const u128 rem = scaled - (q << k);
    const u128 half = static_cast<u128>(1) << (k - 1);
    if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  }
  if ((q >> 64) != 0) return nullptr;
  const std::uint64_t whole = static_cast<std::uint64_t>(q);
  if (bits >> 63) *p++ = '-';
  p = format_uint(p, whole / kPow10);
  if constexpr (N > 0) {
    *p = '.';
    std::uint64_t f = whole % kPow10;
    for (int i = N; i > 0; --i) {
      p[i] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    p += N + 1;
  }
  return p;
}

}  // namespace

char* format_uint_long(char* p, std::uint64_t v) {
  // Two digits per division, from a table of "00".."99".
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char tmp[20];
  char* const end = tmp + sizeof tmp;
  char* q = end;
  while (v >= 100) {
    q -= 2;
    std::memcpy(q, kPairs + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10) {
    q -= 2;
    std::memcpy(q, kPairs + v * 2, 2);
  } else {
    *--q = static_cast<char>('0' + v);
  }
  std::memcpy(p, q, static_cast<std::size_t>(end - q));
  return p + (end - q);
}

char* format_fixed(char* p, double v, int decimals) {
  // Quality values repeat (GQ 99 above all): the last texts made are kept in
  // a small table keyed by the value's bits, and copied when met again.
  // Each thread keeps its own table.
  struct Slot {
    std::uint64_t bits;
    std::int8_t decimals;
    std::uint8_t len;  // 0: empty
    char text[24];
  };
  thread_local Slot cache[256];
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Slot& slot = cache[((bits ^ (bits >> 31)) * 0x9e3779b97f4a7c15ULL + static_cast<unsigned>(decimals)) >> 56];
  if (slot.len != 0 && slot.bits == bits && slot.decimals == decimals) {
    std::memcpy(p, slot.text, sizeof slot.text);
    return p + slot.len;
  }
  char* const start = p;
  char* end = nullptr;
  switch (decimals) {
    case 3: end = fixed_exact<3>(p, v); break;
    case 4: end = fixed_exact<4>(p, v); break;
    case 6: end = fixed_exact<6>(p, v); break;
    default: break;
  }
  if (end == nullptr) end = std::to_chars(p, p + Writer::kNumberRoom, v, std::chars_format::fixed, decimals).ptr;
  const std::size_t len = static_cast<std::size_t>(end - start);
  if (len <= sizeof slot.text && decimals <= 20) {
    slot.bits = bits;
    slot.decimals = static_cast<std::int8_t>(decimals);
    slot.len = static_cast<std::uint8_t>(len);
    std::memcpy(slot.text, start, len);
  }
  return end;
}

bool Writer::finish() {
  if (flush()) return true;
  diag("write error: " + error_text(err_));
  return false;
}

void Writer::send(const char* from, const char* to) {
  if (err_ != 0) return;
  if (sink_ != nullptr) {
    sink_->append(from, static_cast<std::size_t>(to - from));
    return;
  }
  while (from < to) {
    const ssize_t n = ::write(fd_, from, static_cast<std::size_t>(to - from));
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      return;
    }
    from += n;
  }
}

bool Writer::flush() {
  send(buf_.get(), p_);
  p_ = buf_.get();
  return err_ == 0;
}

}  // namespace textio
