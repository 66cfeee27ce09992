#include "merge/weave.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/diag.hpp"
#include "textio/scan.hpp"

namespace weave {

namespace {

using textio::Got;

struct Rec {
  std::int32_t chrom, pos, a1, a2;
  double q;
};

const char* const kField[] = {"a chromosome number", "a position", "an allele code", "an allele code",
                              "a quality value"};

enum class Read { record, end, failed };

Read fail_at(textio::Reader& r, Got got, int field, Failure& fail) {
  if (got == Got::end) {
    if (r.error() != 0) {
      fail = {r.line(), "read error: " + textio::error_text(r.error())};
    } else {
      fail = {r.mark_line(), "record cut short by the end of the file (" + std::to_string(field) + " of 5 fields)"};
    }
  } else {
    if (got == Got::mismatch && textio::glued(r)) field = (field + 4) % 5;
    fail = {r.line(), textio::misread(r, got, kField[field], field == 4)};
  }
  return Read::failed;
}

[[gnu::noinline]] Read read_slow(textio::Reader& r, Rec& x, Failure& fail) {
  textio::skip_space(r);
  r.mark();
  Got got = textio::scan_int(r, x.chrom);
  if (got == Got::end && r.error() == 0) return Read::end;
  if (got != Got::value) return fail_at(r, got, 0, fail);
  if ((got = textio::scan_int(r, x.pos)) != Got::value) return fail_at(r, got, 1, fail);
  if ((got = textio::scan_int(r, x.a1)) != Got::value) return fail_at(r, got, 2, fail);
  if ((got = textio::scan_int(r, x.a2)) != Got::value) return fail_at(r, got, 3, fail);
  if ((got = textio::scan_real(r, x.q)) != Got::value) return fail_at(r, got, 4, fail);
  return Read::record;
}

// The next record "%d %d %d %d %lf" of `r`, or the end of input.
inline Read read_record(textio::Reader& r, Rec& x, Failure& fail) {
  // The usual shape, "1 100 0 1 45.500000" on a line of its own, straight
  // from the held bytes; anything else the general way.
  using textio::quick::blanks;
  using textio::quick::digits;
  const char* q = r.cursor();
  while (*q == '\n') ++q;
  if (digits(q, x.chrom) && blanks(q) && digits(q, x.pos) && blanks(q) && digits(q, x.a1) && blanks(q) &&
      digits(q, x.a2) && blanks(q) && textio::quick::real(q, x.q) && *q == '\n') {
    r.advance_to(q);
    return Read::record;
  }
  return read_slow(r, x, fail);
}

// What the check and the merge compare to see that a file reads the same.
inline std::uint64_t mix(std::uint64_t h, const Rec& x) {
  const std::uint64_t alleles =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(x.a1)) << 32 | static_cast<std::uint32_t>(x.a2);
  return (h ^ static_cast<std::uint32_t>(x.pos)) * 0x9e3779b97f4a7c15ULL + alleles;
}

// A held record as a line that reads back as the same record: the quality
// as the shortest text of its value.
void hold(std::string& held, const Rec& x) {
  char line[4 * 12 + 40];
  char* o = line;
  for (std::int32_t v : {x.chrom, x.pos, x.a1, x.a2}) {
    o = textio::format_int(o, v);
    *o++ = ' ';
  }
  o = std::to_chars(o, line + sizeof line - 1, x.q).ptr;
  *o++ = '\n';
  held.append(line, static_cast<std::size_t>(o - line));
}

}  // namespace

bool check(textio::Reader& r, Source& s, Failure& fail, bool keep) {
  Rec x;
  for (;;) {
    // The record's start is marked for the line a message names.
    textio::skip_space(r);
    r.mark();
    switch (read_record(r, x, fail)) {
      case Read::end: return true;
      case Read::failed: return false;
      case Read::record: break;
    }
    if (s.records == 0) {
      s.chrom = x.chrom;
      s.chromline = r.mark_line();
    } else if (x.chrom != s.chrom && !s.mismatch) {
      s.mismatch = Mismatch{r.mark_line(), x.chrom};
    }
    ++s.records;
    s.print = mix(s.print, x);
    if (keep) hold(s.held, x);
  }
}

bool check_file(const char* path, textio::Reader& r, Source& s, Failure& fail) {
  s.path = path;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail = {0, "cannot open: " + textio::error_text(errno)};
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    fail = {0, "cannot read: " + textio::error_text(errno)};
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    fail = {0, "is a directory, not a genotype file"};
    ::close(fd);
    return false;
  }
  s.kind = S_ISREG(st.st_mode) ? Source::Kind::file : Source::Kind::held;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  r.reset(fd);
  const bool ok = check(r, s, fail, s.kind == Source::Kind::held);
  ::close(fd);
  return ok;
}

namespace {

constexpr std::int64_t kDone = INT64_MAX;

// A source's place in the merge: its current record, and how much of what
// the check counted is still to come.
struct Cursor {
  std::int64_t pos = kDone;  // kDone once the records are used up
  std::int32_t a1 = 0, a2 = 0;
  double q = 0;
  std::uint64_t left = 0;
  std::uint64_t print = 0;
  textio::Reader* r = nullptr;
};

// The readers and descriptors behind the cursors, closed as each ends.
struct Streams {
  std::vector<std::unique_ptr<textio::Reader>> readers;
  std::vector<int> fds;
  explicit Streams(std::size_t n) : readers(n), fds(n, -1) {}
  ~Streams() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close(std::size_t i) {
    readers[i].reset();
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

std::string records(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

bool changed(const Source& s, long long line, const std::string& why) {
  textio::diag_at(s.path, line, "changed since it was checked: " + why);
  return false;
}

bool same_file(int fd, const Source& s) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == s.size &&
         st.st_mtim.tv_sec == s.mtime.tv_sec && st.st_mtim.tv_nsec == s.mtime.tv_nsec;
}

bool open_source(const Source& s, Streams& st, std::size_t i, std::size_t block) {
  switch (s.kind) {
    case Source::Kind::held:
      st.readers[i] = std::make_unique<textio::Reader>(std::string_view(s.held), block);
      return true;
    case Source::Kind::bytes:
      st.readers[i] = std::make_unique<textio::Reader>(s.bytes, block);
      return true;
    case Source::Kind::file:
      break;
  }
  const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) {
      textio::diag("too many files open at once at " + s.path + ": " + textio::error_text(errno));
    } else {
      textio::diag_at(s.path, 0, "cannot open again: " + textio::error_text(errno));
    }
    return false;
  }
  st.fds[i] = fd;
  if (!same_file(fd, s)) return changed(s, 0, "its size or modification time differs");
  st.readers[i] = std::make_unique<textio::Reader>(fd, block);
  return true;
}

// At the end of the records the check counted: the input must end there too.
[[gnu::noinline]] bool finish(Cursor& c, const Source& s, Streams& st, std::size_t i) {
  textio::Reader& r = *c.r;
  textio::skip_space(r);
  const bool more = r.peek() >= 0;
  if (r.error() != 0) {
    textio::diag_at(s.path, r.line(), "read error: " + textio::error_text(r.error()));
    return false;
  }
  if (more) return changed(s, r.line(), "more than the " + records(s.records));
  if (c.print != s.print) return changed(s, 0, "other records");
  if (s.kind == Source::Kind::file && !same_file(st.fds[i], s)) {
    return changed(s, 0, "its size or modification time differs");
  }
  st.close(i);
  c.r = nullptr;
  c.pos = kDone;
  return true;
}

// Moves the cursor to the source's next record.
inline bool advance(Cursor& c, const Source& s, Streams& st, std::size_t i) {
  if (c.left == 0) return finish(c, s, st, i);
  Rec x;
  Failure f;
  switch (read_record(*c.r, x, f)) {
    case Read::end:
      return changed(s, 0, "fewer than the " + records(s.records));
    case Read::failed:
      return changed(s, f.line, f.message);
    case Read::record:
      break;
  }
  if (x.chrom != s.chrom) return changed(s, c.r->line(), "a record of chromosome " + std::to_string(x.chrom));
  // The next record is read a row later, when the line would have left
  // the cache: with many samples the processor cannot follow every stream.
  __builtin_prefetch(c.r->cursor() + 64);
  --c.left;
  c.print = mix(c.print, x);
  c.pos = x.pos;
  c.a1 = x.a1;
  c.a2 = x.a2;
  c.q = x.q;
  return true;
}

// Readers share about this many bytes of buffer, at least kMinBlock each.
constexpr std::size_t kBuffers = std::size_t{16} << 20;
constexpr std::size_t kMinBlock = std::size_t{16} << 10;
// The most one quality and its blank take.
constexpr std::size_t kQualRoom = textio::Writer::kNumberRoom + 1;

}  // namespace

bool merge(const std::vector<Source>& sources, textio::Writer& out, std::size_t block) {
  const std::size_t n = sources.size();
  if (block == 0) block = std::clamp(kBuffers / std::max<std::size_t>(n, 1), kMinBlock, textio::Reader::kBlock);
  Streams st(n);
  std::vector<Cursor> cur(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!open_source(sources[i], st, i, block)) return false;
  }
  std::string chrom;
  std::int64_t p = kDone;
  for (std::size_t i = 0; i < n; ++i) {
    Cursor& c = cur[i];
    c.r = st.readers[i].get();
    c.left = sources[i].records;
    if (!advance(c, sources[i], st, i)) return false;
    if (chrom.empty() && sources[i].records > 0) chrom = std::to_string(sources[i].chrom) + " ";
    p = std::min(p, c.pos);
  }
  // A row's qualities wait here while its allele pairs are written.
  std::size_t room = std::max(n * 16, 4 * kQualRoom);
  std::unique_ptr<char[]> side(new char[room]);
  bool ok = true;
  while (p != kDone && ok && out.ok()) {
    char* o = out.reserve(chrom.size() + 12);
    o = textio::copy_small(o, chrom.data(), chrom.size());
    o = textio::format_int(o, p);
    *o++ = ' ';
    out.commit(o);
    char* q = side.get();
    std::int64_t next = kDone;
    // One walk: each sample's cells, its next record, the next row's position.
    for (std::size_t i = 0; i < n; ++i) {
      if (static_cast<std::size_t>(side.get() + room - q) < kQualRoom) {
        const std::size_t used = static_cast<std::size_t>(q - side.get());
        std::unique_ptr<char[]> more(new char[2 * room]);
        std::memcpy(more.get(), side.get(), used);
        side = std::move(more);
        room *= 2;
        q = side.get() + used;
      }
      Cursor& c = cur[i];
      o = out.reserve(2 * 12);
      if (c.pos == p) {
        o = textio::format_int(o, c.a1);
        *o++ = ' ';
        o = textio::format_int(o, c.a2);
        *o++ = ' ';
        q = textio::format_fixed(q, c.q, 6);
        *q++ = ' ';
        // A source that reads otherwise ends the table after this row.
        if (!advance(c, sources[i], st, i)) {
          ok = false;
          c.pos = kDone;
        }
      } else {
        std::memcpy(o, "0 0 ", 4);
        o += 4;
        std::memcpy(q, "-1. ", 4);
        q += 4;
      }
      out.commit(o);
      next = std::min(next, c.pos);
    }
    out.put(std::string_view(side.get(), static_cast<std::size_t>(q - side.get())));
    out.put('\n');
    p = next;
  }
  return ok;
}

}  // namespace weave
