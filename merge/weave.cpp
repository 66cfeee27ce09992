#include "merge/weave.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/cells.hpp"
#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/pattern.hpp"
#include "textio/records.hpp"

namespace weave {

namespace {

using textio::Got;

// A record, "%d %d %d %d %lf\n", item by item. The line end takes the white
// space up to the next record, which then starts at the read position.
constexpr textio::Item kRecord[] = {
    textio::d(0, "a chromosome number"), textio::blank(), textio::d(1, "a position"), textio::blank(),
    textio::d(2, "an allele code"),      textio::blank(), textio::d(3, "an allele code"), textio::blank(),
    textio::lf(0, "a quality value"),    textio::blank('\n')};
// The merge writes the position as read; the check writes nothing.
using Fields = textio::Fields<4, 1, 1u << 1>;
using CheckFields = textio::Fields<4, 1, 0>;

// Why the record at the read position could not be read. A record cut short
// is named at its start, the mark, where `marked`.
textio::Failure failure(textio::Reader& r, textio::Miss m, const std::string& path, bool marked) {
  if (m.got != Got::end) return {path, r.line(), textio::misread<kRecord>(r, m)};
  if (r.error() != 0) return {path, r.line(), "read error: " + textio::error_text(r.error())};
  int fields = 0;
  for (int k = 0; k < m.item; ++k) fields += kRecord[k].kind != textio::Item::Kind::blank;
  return {path, marked ? r.mark_line() : r.line(),
          "record cut short by the end of the file (" + std::to_string(fields) + " of 5 fields)"};
}

// The end of input where a record's first field would be.
inline bool at_end(const textio::Reader& r, textio::Miss m) { return m.item == 0 && m.got == Got::end && r.error() == 0; }

// What the check and the merge compare to see that a file reads the same:
// its positions in order (with the count, which is compared apart).
template <class F>
inline std::uint64_t mix(std::uint64_t h, const F& f) {
  return (h + static_cast<std::uint32_t>(f.i[1])) * 0x9e3779b97f4a7c15ULL;
}

// A held record as a line that reads back as the same record: the quality
// as its token, or as the shortest text of its value.
void hold(std::string& held, const CheckFields& f) {
  char line[4 * (textio::kIntRoom + 1) + 48];
  char* o = line;
  for (std::int32_t v : f.i) {
    o = textio::format_int(o, v);
    *o++ = ' ';
  }
  const std::string_view q = f.r[0].text;
  if (!q.empty() && q.size() < 40) {
    o = std::copy(q.begin(), q.end(), o);
  } else {
    o = std::to_chars(o, line + sizeof line - 1, f.r[0].get()).ptr;
  }
  *o++ = '\n';
  held.append(line, static_cast<std::size_t>(o - line));
}

}  // namespace

bool check(textio::Reader& r, Source& s, textio::Failure& fail, bool keep) {
  CheckFields f;
  textio::skip_space(r);
  for (;;) {
    // Each record starts at the read position (the pattern's last blank
    // took the white space before it): marked for the line a message names.
    r.mark();
    if (const textio::Miss m = textio::read<kRecord>(r, f)) {
      if (at_end(r, m)) return true;
      fail = failure(r, m, s.path, true);
      return false;
    }
    if (s.records == 0) {
      s.chrom = f.i[0];
      s.chromline = r.mark_line();
    } else if (f.i[0] != s.chrom && !s.mismatch) {
      s.mismatch = Mismatch{r.mark_line(), f.i[0]};
    }
    ++s.records;
    s.print = mix(s.print, f);
    if (keep) hold(s.held, f);
  }
}

bool check_file(const char* path, textio::Reader& r, Source& s, textio::Failure& fail) {
  s.path = path;
  struct stat st;
  const int fd = textio::open_input(s.path, "genotype file", st, fail);
  if (fd < 0) return false;
  s.kind = S_ISREG(st.st_mode) ? Source::Kind::file : Source::Kind::held;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  r.reset(fd);
  if (const char* kind = textio::compression(r)) {
    fail = {s.path, 0, textio::compressed("the file", kind)};
    ::close(fd);
    return false;
  }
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
  textio::Reader* r = nullptr;
  std::uint64_t left = 0;
  std::uint64_t print = 0;
  std::int32_t chrom = 0;    // the source's, which every record must carry
  Fields f;                  // the current record, its tokens in the reader's buffer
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
  textio::diag_at(s.path, line, textio::changed_since_check(why));
  return false;
}

bool same_file(int fd, const Source& s) { return textio::same_stamp(fd, {s.size, s.mtime}); }

bool open_source(const Source& s, Streams& st, std::size_t i, std::size_t block) {
  switch (s.kind) {
    case Source::Kind::held:
      st.readers[i] = std::make_unique<textio::Reader>(std::string_view(s.held), block, block);
      return true;
    case Source::Kind::bytes:
      st.readers[i] = std::make_unique<textio::Reader>(s.bytes, block, block);
      return true;
    case Source::Kind::file:
      break;
  }
  // Not blocking: a FIFO put in the file's place would otherwise wait here
  // for a writer before it could be found changed (reads of a regular file
  // are unaffected).
  const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    textio::diag_at(s.path, 0, "cannot open again: " + textio::error_text(errno));
    return false;
  }
  st.fds[i] = fd;
  if (!same_file(fd, s)) return changed(s, 0, textio::kOtherStamp);
  st.readers[i] = std::make_unique<textio::Reader>(fd, block, block);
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
    return changed(s, 0, textio::kOtherStamp);
  }
  st.close(i);
  c.r = nullptr;
  c.pos = kDone;
  return true;
}

// Moves the cursor to the source's next record.
[[gnu::always_inline]] inline bool advance(Cursor& c, const Source& s, Streams& st, std::size_t i) {
  if (c.left == 0) return finish(c, s, st, i);
  if (const textio::Miss m = textio::read<kRecord>(*c.r, c.f)) {
    if (at_end(*c.r, m)) return changed(s, 0, "fewer than the " + records(s.records));
    const textio::Failure f = failure(*c.r, m, s.path, false);
    if (m.got != Got::end || c.r->error() == 0) return changed(s, f.line, f.message);
    textio::report(f);
    return false;
  }
  if (c.f.i[0] != c.chrom) return changed(s, 0, "a record of chromosome " + std::to_string(c.f.i[0]));
  // The next record is read a row later, when the line would have left
  // the cache: with many samples the processor cannot follow every stream.
  __builtin_prefetch(c.r->cursor() + 64);
  --c.left;
  c.print = mix(c.print, c.f);
  c.pos = c.f.i[1];
  return true;
}

// Readers share about this many bytes of buffer, at least kMinBlock each.
constexpr std::size_t kBuffers = std::size_t{16} << 20;
constexpr std::size_t kMinBlock = std::size_t{16} << 10;
// From how many samples on, and how far ahead, the row's walk asks for memory.
constexpr std::size_t kWide = 64;
constexpr std::size_t kAhead = 8;
// Samples whose cells get their room at once, as the table's cells take it.
using textio::kPairGroup;
using textio::kPairRoom;
using textio::kQualRoom;

}  // namespace

bool merge(const std::vector<Source>& sources, textio::Writer& out, std::size_t block) {
  const std::size_t n = sources.size();
  if (block == 0) block = std::clamp(kBuffers / std::max<std::size_t>(n, 1), kMinBlock, textio::Reader::kBlock);
  Streams st(n);
  std::vector<Cursor> cur(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!open_source(sources[i], st, i, block)) return false;
  }
  // The chromosome of the first sample with records (all agree).
  std::int32_t chrom = 0;
  bool seen = false;
  // The row's position, and a token of it to copy.
  std::int64_t p = kDone;
  std::string_view ptext;
  for (std::size_t i = 0; i < n; ++i) {
    Cursor& c = cur[i];
    c.r = st.readers[i].get();
    c.left = sources[i].records;
    c.chrom = sources[i].chrom;
    if (!advance(c, sources[i], st, i)) return false;
    if (!seen && sources[i].records > 0) {
      chrom = sources[i].chrom;
      seen = true;
    }
    if (c.pos < p) {
      p = c.pos;
      ptext = c.f.itext[1];
    }
  }
  // A row's qualities wait here while its allele pairs are written.
  std::size_t room = kPairGroup * kQualRoom;
  std::unique_ptr<char[]> side(new char[room]);
  bool ok = true;
  while (p != kDone && ok && out.ok()) {
    char* o = out.reserve(textio::kIntRoom + 1 + textio::kPutIntRoom + 1);
    o = textio::format_int(o, chrom);
    *o++ = ' ';
    o = textio::put_int(o, static_cast<std::int32_t>(p), ptext);
    *o++ = ' ';
    out.commit(o);
    char* q = side.get();
    std::int64_t next = kDone;
    std::string_view ntext;
    // One walk: each sample's cells, its next record, the next row's
    // position. Room is made for a group of samples at a time.
    for (std::size_t g = 0; g < n; g += kPairGroup) {
      const std::size_t end = std::min(n, g + kPairGroup);
      if (static_cast<std::size_t>(side.get() + room - q) < kPairGroup * kQualRoom) {
        const std::size_t used = static_cast<std::size_t>(q - side.get());
        std::unique_ptr<char[]> more(new char[2 * room]);
        std::memcpy(more.get(), side.get(), used);
        side = std::move(more);
        room *= 2;
        q = side.get() + used;
      }
      o = out.reserve(kPairGroup * kPairRoom);
      // A sample's cells, its next record, and the least position so far.
      auto cell = [&](std::size_t i) __attribute__((always_inline)) {
        Cursor& c = cur[i];
        if (c.pos == p) {
          o = textio::format_int(o, c.f.i[2]);
          *o++ = ' ';
          o = textio::format_int(o, c.f.i[3]);
          *o++ = ' ';
          q = textio::put_fixed(q, c.f.r[0], textio::kQualDecimals);
          *q++ = ' ';
          // A source that reads otherwise ends the table after this row.
          if (!advance(c, sources[i], st, i)) {
            ok = false;
            c.pos = kDone;
          }
        } else {
          std::memcpy(o, textio::kMissingPair.data(), textio::kMissingPair.size());
          o += textio::kMissingPair.size();
          std::memcpy(q, textio::kMissingQuality.data(), textio::kMissingQuality.size());
          q += textio::kMissingQuality.size();
        }
        if (c.pos < next) {
          next = c.pos;
          ntext = c.f.itext[1];
        }
      };
      if (n < kWide) {
        for (std::size_t i = g; i < end; ++i) cell(i);
      } else {
        for (std::size_t i = g; i < end; ++i) {
          // A wide row's cursors, readers and records outgrow the cache:
          // ask for those of samples a little ahead, the cursors first,
          // then what the cursors point to.
          if (i + 2 * kAhead < n) {
            const char* far = reinterpret_cast<const char*>(&cur[i + 2 * kAhead]);
            for (std::size_t at = 0; at < sizeof(Cursor); at += 64) __builtin_prefetch(far + at);
          }
          if (i + kAhead < n) {
            const Cursor& a = cur[i + kAhead];
            __builtin_prefetch(a.r);
            __builtin_prefetch(a.f.r[0].text.data());
          }
          cell(i);
        }
      }
      out.commit(o);
    }
    out.put(std::string_view(side.get(), static_cast<std::size_t>(q - side.get())));
    out.put('\n');
    p = next;
    ptext = ntext;
  }
  return ok;
}

}  // namespace weave
