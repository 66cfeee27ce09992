// The least that a merge which checks its files before it writes a row must
// do: read every file through once, then read them all again side by side
// through a small buffer each and move a few bytes of every record to the
// output. No number is read, nothing is checked and no row is merged, so no
// real merge of the same files can be faster; `make bench` prints its time
// beside lociweave's.
//
//   floor read FILE...   by read(2), through buffers of lociweave's sizes
//   floor map FILE...    by mappings, whose pages are let go behind the reading
// Each writes 14 bytes of every record, the files' records taken in turns,
// then the counts of line feeds and records.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The sizes lociweave reads with: one large buffer for the check, then a
// small one for each of the files that are merged side by side.
constexpr std::size_t kCheck = std::size_t{1} << 20;
constexpr std::size_t kSide = std::size_t{16} << 10;
constexpr std::size_t kCopy = 14;

// A mapped file's pages are let go in steps of this many bytes: with up to
// two steps of every file resident, a thousand files stay under 100 MB.
constexpr std::size_t kRelease = std::size_t{16} << 10;

struct Stream {
  int fd = -1;
  std::unique_ptr<char[]> buf;  // read: kSide bytes
  std::size_t at = 0, end = 0;
  bool eof = false;
  // map: the file's bytes, and how far its pages have been let go
  const char* map = nullptr;
  std::size_t size = 0, released = 0;
};

// The line feed in the 32 bytes at p, or nullptr.
const char* line_end32(const char* p) {
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  const unsigned lo = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), nl)));
  const unsigned hi = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), nl)));
  const unsigned m = lo | hi << 16;
  return m != 0 ? p + __builtin_ctz(m) : nullptr;
#else
  return static_cast<const char*>(std::memchr(p, '\n', 32));
#endif
}

// The next record's line end in `s`, refilling its buffer as needed; nullptr at the end.
const char* next_line(Stream& s) {
  if (s.end - s.at >= 32) {
    if (const char* nl = line_end32(s.buf.get() + s.at)) return nl;
  }
  if (const void* nl = std::memchr(s.buf.get() + s.at, '\n', s.end - s.at)) return static_cast<const char*>(nl);
  if (s.eof) return nullptr;
  std::memmove(s.buf.get(), s.buf.get() + s.at, s.end - s.at);
  s.end -= s.at;
  s.at = 0;
  const ssize_t k = ::read(s.fd, s.buf.get() + s.end, kSide - s.end);
  if (k <= 0) {
    s.eof = true;
    return nullptr;
  }
  s.end += static_cast<std::size_t>(k);
  return static_cast<const char*>(std::memchr(s.buf.get(), '\n', s.end));
}

// The line end of the next record of a mapped file; nullptr at the end.
const char* next_mapped(Stream& s) {
  if (s.size - s.at >= 32) {
    if (const char* nl = line_end32(s.map + s.at)) return nl;
  }
  return static_cast<const char*>(std::memchr(s.map + s.at, '\n', s.size - s.at));
}

std::size_t count_lines(const char* p, std::size_t n) {
  std::size_t c = 0;
  for (std::size_t j = 0; j < n; ++j) c += p[j] == '\n';
  return c;
}

int usage() {
  std::fputs("usage: floor read|map FILE...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const bool map = std::strcmp(argv[1], "map") == 0;
  if (!map && std::strcmp(argv[1], "read") != 0) return usage();
  const std::size_t n = static_cast<std::size_t>(argc - 2);
  char** files = argv + 2;
  // The first reading: every byte passes through the processor once.
  std::unique_ptr<char[]> big(new char[kCheck]);
  unsigned long long lines = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int fd = ::open(files[i], O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    if (map) {
      const std::size_t size = static_cast<std::size_t>(st.st_size);
      void* m = size != 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
      if (m == MAP_FAILED) return 1;
      ::madvise(m, size, MADV_SEQUENTIAL);
      lines += count_lines(static_cast<const char*>(m), size);
      if (m != nullptr) ::munmap(m, size);
    } else {
      ssize_t k;
      while ((k = ::read(fd, big.get(), kCheck)) > 0) lines += count_lines(big.get(), static_cast<std::size_t>(k));
    }
    ::close(fd);
  }
  // The second: all side by side, a record of each in turn.
  std::vector<Stream> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i].fd = ::open(files[i], O_RDONLY);
    struct stat st;
    if (s[i].fd < 0 || ::fstat(s[i].fd, &st) != 0) return 1;
    if (!map) {
      s[i].buf.reset(new char[kSide]);
    } else if (st.st_size != 0) {
      s[i].size = static_cast<std::size_t>(st.st_size);
      void* m = ::mmap(nullptr, s[i].size, PROT_READ, MAP_PRIVATE, s[i].fd, 0);
      if (m == MAP_FAILED) return 1;
      ::madvise(m, s[i].size, MADV_SEQUENTIAL);
      s[i].map = static_cast<const char*>(m);
    }
  }
  std::vector<char> out(std::size_t{1} << 20);
  std::size_t o = 0;
  unsigned long long moved = 0;
  for (bool any = true; any;) {
    any = false;
    for (Stream& x : s) {
      const char* nl = map ? (x.map != nullptr ? next_mapped(x) : nullptr) : next_line(x);
      if (nl == nullptr) continue;
      // (After next_line(), which may have moved the bytes.)
      const char* const base = map ? x.map : x.buf.get();
      any = true;
      const std::size_t e = static_cast<std::size_t>(nl - base);
      std::memcpy(out.data() + o, base + (e >= kCopy ? e - kCopy : 0), kCopy);
      o += kCopy;
      ++moved;
      x.at = e + 1;
      // A mapping's bytes come straight from memory: ask for the next records early.
      if (map) __builtin_prefetch(x.map + x.at + 128);
      if (map && x.at - x.released >= 2 * kRelease) {
        ::madvise(const_cast<char*>(x.map) + x.released, kRelease, MADV_DONTNEED);
        x.released += kRelease;
      }
      if (out.size() - o < kCopy) {
        if (::write(1, out.data(), o) != static_cast<ssize_t>(o)) return 1;
        o = 0;
      }
    }
  }
  if (::write(1, out.data(), o) != static_cast<ssize_t>(o)) return 1;
  for (Stream& x : s) {
    if (x.map != nullptr) ::munmap(const_cast<char*>(x.map), x.size);
    ::close(x.fd);
  }
  // The counts keep the first reading from being optimised away.
  std::printf("\n%llu line feeds, %llu records moved\n", lines, moved);
  return 0;
}
