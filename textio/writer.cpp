#include "textio/writer.hpp"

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
  p = std::to_chars(p, p + 24, whole / kPow10).ptr;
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

bool Writer::put_fixed_exact(double v, int n) {
  char* p = nullptr;
  switch (n) {
    case 3: p = fixed_exact<3>(p_, v); break;
    case 4: p = fixed_exact<4>(p_, v); break;
    case 6: p = fixed_exact<6>(p_, v); break;
    default: return false;
  }
  if (p == nullptr) return false;
  p_ = p;
  return true;
}

bool Writer::flush() {
  const char* from = buf_.get();
  if (err_ != 0 || sink_ != nullptr) {
    if (err_ == 0) sink_->append(from, static_cast<std::size_t>(p_ - from));
    p_ = buf_.get();
    return err_ == 0;
  }
  while (from < p_) {
    const ssize_t n = ::write(fd_, from, static_cast<std::size_t>(p_ - from));
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      break;
    }
    from += n;
  }
  p_ = buf_.get();
  return err_ == 0;
}

}  // namespace textio
