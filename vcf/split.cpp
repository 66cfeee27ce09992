#include "vcf/split.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "textio/diag.hpp"
#include "textio/files.hpp"

namespace callsplit {

namespace {

// The output buffers share a budget, each between 16 and 256 KiB: larger
// writes cost the kernel less, and thousands of files stay within it.
constexpr std::size_t kBufferBudget = std::size_t{32} << 20;
std::size_t file_block(std::size_t files) {
  return std::clamp(kBufferBudget / std::max<std::size_t>(files, 1), std::size_t{16} << 10, std::size_t{256} << 10);
}

// Raises the soft limit on open files to the hard one where it is too low;
// false after a diagnostic when `files` more still do not fit.
bool room_for_files(std::size_t files) {
  // Room for the index and what the library opens while reading.
  constexpr std::size_t kSpare = 8;
  const std::size_t want = textio::open_descriptors() + files + kSpare;
  const textio::OpenLimit lim = textio::raise_open_files(want);
  if (lim.fits(want)) return true;
  textio::diag(std::to_string(files) + " output files must be open at once, but the limit on open files is " +
               std::to_string(lim.soft) + " (hard limit " + std::to_string(lim.hard) +
               "): raise it to at least " + std::to_string(want) + " (ulimit -n)");
  return false;
}

}  // namespace

Split::Split(Input& in, const Chosen& chosen, bool refsites, Reading reading)
    : in_(in),
      chosen_(chosen),
      refsites_(refsites),
      judge_(chosen.slot.size(), true, reading),
      tally_(chosen.names.size()) {}

bool Split::open(const std::string& dir) {
  const std::vector<std::string>& samples = chosen_.names;
  // Before the directory is made: a refused run leaves nothing behind.
  if (!room_for_files(samples.size() * (refsites_ ? 2 : 1))) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    textio::diag("cannot make the directory " + textio::quote(dir, 200) + ": " + ec.message());
    return false;
  }
  const std::size_t block = file_block(samples.size() * (refsites_ ? 2 : 1));
  auto open_one = [&](const std::string& sample, const char* ext, std::vector<Out>& into) {
    Out o;
    o.path = dir + (dir.back() == '/' ? "" : "/") + sample + ext;
    o.fd = ::open(o.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (o.fd < 0) {
      textio::diag("cannot write " + o.path + ": " + textio::error_text(errno));
      return false;
    }
    o.w = std::make_unique<textio::Writer>(o.fd, block);
    into.push_back(std::move(o));
    return true;
  };
  calls_.reserve(samples.size());
  if (refsites_) refs_.reserve(samples.size());
  for (const std::string& s : samples) {
    if (!open_one(s, ".calls", calls_)) return false;
    if (refsites_ && !open_one(s, ".refsites", refs_)) return false;
  }
  return true;
}

// Writes the line a + b + c, then a line feed: a is a lead of at most 32
// bytes in a buffer of 64, b and c stand in a padded line. Each may be read
// up to 32 bytes past its end. Inlined into the record loop: it runs for
// every line written.
[[gnu::always_inline]] inline bool Split::put(Out& out, const char* a, std::size_t na, Span b, Span c) {
  textio::Writer& w = *out.w;
  const std::size_t nb = b.size(), nc = c.size();
  const std::size_t n = na + nb + nc + 1;
  // Lines of usual length go in 16-byte moves, which may write past the
  // line into the reserved room; any longer one in pieces.
  if (n <= 1024) [[likely]] {
    char* o = w.reserve(n + 32);
    std::memcpy(o, a, 32);
    char* t = o + na;
    for (std::size_t k = 0; k < nb; k += 16) std::memcpy(t + k, b.p + k, 16);
    t += nb;
    for (std::size_t k = 0; k < nc; k += 16) std::memcpy(t + k, c.p + k, 16);
    t[nc] = '\n';
    w.commit(o + n);
    // A hundred files and more are written a line at a time each, too many
    // streams for the hardware to foresee: fetch the next cache line now.
    __builtin_prefetch(o + n + 64, 1);
  } else {
    char* o = w.reserve(32);
    std::memcpy(o, a, 32);
    w.commit(o + na);
    w.put(std::string_view(b.p, nb));
    if (nc > 0) w.put(std::string_view(c.p, nc));
    w.put('\n');
  }
  return w.ok() || write_failed(out);
}

bool Split::write_failed(Out& out) {
  out.reported = write_error_ = true;
  return in_.fail("cannot write " + out.path + ": " + textio::error_text(out.w->error()));
}

// Judges and writes one record. False after a diagnostic.
bool Split::record(Span line, Repeat repeat) {
  Record r;
  if (!judge_.record(line, in_, r)) return false;
  ++tally_.records;
  if (r.site != kChrom && repeat != kOwn) {
    tally_.site[kRepeated] += repeat == kFirstOfMany;
    return true;
  }
  if (r.site != kNone) ++tally_.site[r.site];
  if (r.site == kChrom || (r.site != kNone && !refsites_)) return true;
  // "chrN<TAB>POS<TAB>", the same for every sample, and behind it "0/0:"
  // for the reference sites.
  char lead[64], reflead[64];
  const Span chr = judge_.chr();
  std::memcpy(lead, chr.p, chr.size());
  std::size_t nlead = chr.size();
  lead[nlead++] = '\t';
  std::memcpy(lead + nlead, r.pos.p, r.pos.size());
  nlead += r.pos.size();
  lead[nlead++] = '\t';
  std::memcpy(reflead, lead, nlead);
  std::memcpy(reflead + nlead, "0/0:", 4);
  // The loop's values in locals: the stores into the buffers, of chars,
  // could alias any member and would have them loaded again at every line.
  Out* const calls = calls_.data();
  Out* const refs = refs_.data();
  const bool refsites = refsites_, site_ok = r.site == kNone;
  std::uint64_t written = 0, refwritten = 0;
  const bool ok = judge_.each(r, chosen_, [&](std::size_t o, const Verdict& v) __attribute__((always_inline)) {
    if (v.why == kNone) {
      if (!put(calls[o], lead, nlead, v.head, v.tail)) return false;
      ++written;
    } else if (site_ok) {
      tally_.leave_out(o, v.why);
    }
    if (refsites && v.refsite) {
      if (!put(refs[o], reflead, nlead + 4, v.dp)) return false;
      ++refwritten;
    }
    return true;
  });
  tally_.written += written;
  tally_.refwritten += refwritten;
  return ok;
}

// Flushes and closes every file. False after a diagnostic that names the
// first file to fail here, and how many more did; a file already reported
// at its line is not reported again.
bool Split::close_all() {
  const Out* first = nullptr;
  int first_error = 0;
  std::size_t failed = 0;
  for (std::vector<Out>* outs : {&calls_, &refs_}) {
    for (Out& o : *outs) {
      int error = o.w->flush() ? 0 : o.w->error();
      o.w.reset();
      if (::close(o.fd) != 0 && error == 0) error = errno;
      o.fd = -1;
      if (error == 0 || o.reported) continue;
      if (failed++ == 0) {
        first = &o;
        first_error = error;
      }
    }
  }
  if (failed == 0) return true;
  write_error_ = true;
  std::string more;
  if (failed > 1) more = " (and " + std::to_string(failed - 1) + (failed == 2 ? " more file)" : " more files)");
  textio::diag("cannot write " + first->path + ": " + textio::error_text(first_error) + more);
  return false;
}

int Split::run(bool first, const char* stats) {
  bool ok = Positions(in_).each(first, [this](Span line, Repeat repeat) { return record(line, repeat); });
  ok = close_all() && ok;
  // After a write error the files hold less than was counted.
  if (!write_error_) {
    tally_.summary(in_.name(), chosen_.names, refsites_, judge_);
    tally_.none_written(in_.name(), judge_.keys_seen());
  }
  if (stats != nullptr) ok = tally_.write_stats(stats, chosen_.names) && ok;
  return ok ? textio::status::ok : textio::status::bad_data;
}

}  // namespace callsplit
