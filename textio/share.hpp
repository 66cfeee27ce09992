// Reading a filter's lines on several threads, a stretch of lines each.
//
// A round cuts the input into stretches of whole lines, a few per thread.
// From a regular file each thread reads its own piece with pread(2) and
// scans it while the bytes are in its cache; otherwise the whole lines
// held by the reader are cut. Each thread reads its stretch the quick way
// as far as it can; the calling thread then takes the stretches in order.
// A stretch counts only where the records before it end exactly at its
// start, and the lines between stretches, and those from a line a thread
// could not read, are read one by one: the result is that of one thread
// reading every record in turn.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "textio/crew.hpp"
#include "textio/reader.hpp"

namespace textio {

// A filter's own stretch type derives from this and adds what its thread
// read.
struct Stretch {
  const char* from = nullptr;  // first byte
  const char* to = nullptr;    // one past its last line feed
  const char* stop = nullptr;  // where the quick reading ended: `to`, or a line it could not read

  // Output lines made by the stretch's thread, for the taker to write.
  // Kept from round to round, and never zeroed: only `len` bytes are read.
  std::unique_ptr<char[]> text;
  std::size_t room = 0, len = 0;
  char* text_room(std::size_t n) {
    if (room < n) {
      text.reset(new char[n]);
      room = n;
    }
    return text.get();
  }
  std::string_view output() const { return {text.get(), len}; }
};

struct Sharing {
  // Rounds happen only with two or more threads.
  Crew* crew = nullptr;
  // The fewest bytes of held lines worth a round; fewer than this held call
  // for a round of reading.
  std::size_t stretch_bytes = std::size_t{1} << 16;
  // Bytes read in one round (0: as many as the reader holds): from a
  // regular file in pieces side by side, from anything else by the reader,
  // gathered (a reader's block at most).
  std::size_t round_bytes = 0;
};

template <class S>
class Rounds {
 public:
  // A regular file behind `in` is read with pread(2); its offset is kept
  // where reading stopped, as if read(2) had read it.
  Rounds(Reader& in, const Sharing& how)
      : in_(in), crew_(how.crew != nullptr && how.crew->size() > 1 ? how.crew : nullptr), how_(how) {
    if (crew_ == nullptr) return;
    // A few stretches a thread even out threads that run slower than others.
    stretches_.resize(3 * crew_->size());
    struct stat st;
    file_ = in.fd() >= 0 && ::fstat(in.fd(), &st) == 0 && S_ISREG(st.st_mode) && ::lseek(in.fd(), 0, SEEK_CUR) >= 0;
    if (how_.round_bytes == 0) how_.round_bytes = std::numeric_limits<std::size_t>::max();
  }

  // Runs a round where one is due: scan(S&) for every stretch, on any
  // thread; then in order, on this thread, take(const S&) for the records
  // read before its stop and step() for the lines read one by one (step
  // reads one record and returns false at the end of input). Returns false
  // where no round was due, for the caller to read a record itself.
  template <class Scan, class Take, class Step>
  bool run(Scan scan, Take take, Step step) {
    if (crew_ == nullptr) return false;
    const bool low = static_cast<std::size_t>(in_.limit() - in_.cursor()) < how_.stretch_bytes;
    if (file_ && low && !in_.drained()) {
      if (read_round(scan, take, step)) return true;
      file_ = false;
    }
    // A pipe delivers a little at a time: gather a round's worth first. The
    // output waits in its buffer anyway, so nothing comes out later for it.
    if (!file_ && low && !in_.drained()) in_.ahead(how_.round_bytes);
    return held_round(scan, take, step);
  }

 private:
  // The quick reading loads a few bytes past a line, and the piece behind is
  // being read meanwhile: a piece's stretch ends this far before its end.
  static constexpr std::size_t kSlack = 16;

  // The next round_bytes of the file in one piece per stretch. A piece's
  // stretch is its lines that begin after its first line feed. False, with
  // nothing read, at the end of the file or where it cannot read or seek,
  // for good: the reader's own reads then meet the end or the error.
  template <class Scan, class Take, class Step>
  bool read_round(Scan& scan, Take& take, Step& step) {
    const int fd = in_.fd();
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    const std::span<char> room = in_.free_room();
    const std::size_t bytes = std::min(how_.round_bytes, room.size());
    if (pos < 0 || bytes == 0) return false;
    const std::size_t n = std::clamp<std::size_t>(bytes / (4 * kSlack), 1, stretches_.size());
    const std::size_t piece = bytes / n;
    auto part = [&](std::size_t k) { return k + 1 < n ? piece : bytes - piece * (n - 1); };
    got_.assign(n, 0);
    crew_->run(n, [&](std::size_t k) {
      char* const at = room.data() + piece * k;
      const std::size_t want = part(k);
      std::size_t g = 0;
      while (g < want) {
        const ssize_t r = ::pread(fd, at + g, want - g, pos + static_cast<off_t>(piece * k + g));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        g += static_cast<std::size_t>(r);
      }
      got_[k] = g;
      S& st = stretches_[k];
      st.from = st.to = st.stop = at;
      if (g <= kSlack) return;
      const char* first = static_cast<const char*>(std::memchr(at, '\n', g - kSlack));
      if (first == nullptr) return;
      const char* last = static_cast<const char*>(::memrchr(first, '\n', static_cast<std::size_t>(at + g - kSlack - first)));
      st.from = first + 1;
      st.to = last + 1;
      if (st.from < st.to) scan(st);
    });
    // Only bytes that follow on without a gap count: a piece cut short (by
    // the end of the file, or an error) ends what was read.
    std::size_t total = 0, used = n;
    for (std::size_t k = 0; k < n; ++k) {
      total += got_[k];
      if (got_[k] < part(k)) {
        used = k + 1;
        break;
      }
    }
    if (::lseek(fd, pos + static_cast<off_t>(total), SEEK_SET) < 0 || total == 0) return false;
    const char* const origin = in_.cursor();
    const std::uint64_t base = in_.offset();
    in_.grow(total);
    take_all(used, origin, base, take, step);
    return true;
  }

  // The whole lines held from the read position, if at least stretch_bytes,
  // cut just after line feeds about evenly apart.
  template <class Scan, class Take, class Step>
  bool held_round(Scan& scan, Take& take, Step& step) {
    const char* const from = in_.cursor();
    const std::size_t held = static_cast<std::size_t>(in_.limit() - from);
    if (held < how_.stretch_bytes) return false;
    const char* const last = static_cast<const char*>(::memrchr(from, '\n', held));
    if (last == nullptr || static_cast<std::size_t>(last + 1 - from) < how_.stretch_bytes) return false;
    const std::size_t span = static_cast<std::size_t>(last + 1 - from);
    std::size_t used = 0;
    for (const char* at = from; used < stretches_.size() && at <= last; ++used) {
      const char* cut = last + 1;
      if (used + 1 < stretches_.size()) {
        const char* aim = std::max(at, from + span * (used + 1) / stretches_.size());
        cut = static_cast<const char*>(std::memchr(aim, '\n', static_cast<std::size_t>(last + 1 - aim))) + 1;
      }
      stretches_[used].from = at;
      stretches_[used].to = cut;
      at = cut;
    }
    crew_->run(used, [&](std::size_t k) { scan(stretches_[k]); });
    take_all(used, from, in_.offset(), take, step);
    return true;
  }

  // Takes the first `used` stretches in order; reading goes on at least to
  // the end of the last one taken. `base` is the reader's offset at `origin`.
  template <class Take, class Step>
  void take_all(std::size_t used, const char* origin, std::uint64_t base, Take& take, Step& step) {
    auto off = [&](const char* q) { return base + static_cast<std::uint64_t>(q - origin); };
    for (std::size_t k = 0; k < used; ++k) {
      const S& st = stretches_[k];
      if (st.from == st.to) continue;
      while (in_.offset() < off(st.from)) {
        // Blank lines before a record are passed over either way.
        if (in_.peek() == '\n') {
          in_.skip();
        } else if (!step()) {
          return;
        }
      }
      if (in_.offset() != off(st.from)) continue;
      take(st);
      in_.advance_to(in_.cursor() + (st.stop - st.from));
      while (in_.offset() < off(st.to))
        if (!step()) return;
    }
  }

  Reader& in_;
  Crew* crew_;
  Sharing how_;
  bool file_ = false;
  std::vector<S> stretches_;
  std::vector<std::size_t> got_;
};

}  // namespace textio
