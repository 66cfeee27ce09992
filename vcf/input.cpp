#include "vcf/input.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>

#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "vcf/block.hpp"

// Exported by the library, though its header declares it only inside a function.
extern "C" int hfile_set_blksize(hFILE* fp, size_t bufsiz);

namespace callsplit {

namespace {

// Bytes of a block read that a lean input gives back at once.
constexpr std::size_t kGiveBack = std::size_t{16} << 10;

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// A block of the BGZF stream read half a block at a time: its text is
// inflated whole into a scratch that every file shares, and the half being
// read is copied out. A block is inflated twice, and a file holds 32 kB of
// text instead of a block's 64 kB.
struct Input::Window {
  static constexpr std::size_t kText = std::size_t{32} << 10;

  // Reading goes on at the virtual offset `at`: the block that starts at
  // at >> 16 in the file, its first at & 0xffff bytes skipped.
  void restart(std::int64_t at) {
    block = at >> 16;
    taken = static_cast<std::size_t>(at & 0xffff);
    known = false;
    empty = false;
  }

  std::uint64_t id = 0;     // which window the scratch holds a block of
  std::int64_t block = 0;   // where the block starts in the file
  std::size_t size = 0;     // its bytes in the file, once known
  std::size_t length = 0;   // the bytes of its text, once known
  std::size_t taken = 0;    // of its text, given out or skipped
  bool known = false;       // inflated once: its size, length and check sum are known
  bool empty = false;       // the last block inflated held no text: at the end, a clean end
  char text[kText + kPad];
};

namespace {

struct Scratch {
  std::uint64_t windows = 0;  // windows made so far, for their ids
  std::uint64_t id = 0;       // the window whose block `text` holds, 0 for none
  std::int64_t block = -1;
  char text[kBlock];
};

Scratch& scratch() {
  static const std::unique_ptr<Scratch> s = std::make_unique<Scratch>();
  return *s;
}

}  // namespace

Input::Input(std::string path, htsFile* fp)
    : name_(path == "-" ? "standard input" : path), path_(std::move(path)), fp_(fp) {}
Input::~Input() { std::free(ks_.s); }

void Input::windowed() {
  lean();
  if (!fp_->is_bgzf || fp_->fp.bgzf->is_gzip || !fp_->fp.bgzf->is_compressed) return;
  // The blocks are read straight into the scratch: the file's buffer is for
  // their headers.
  hfile_set_blksize(fp_->fp.bgzf->fp, 512);
  win_ = std::make_unique<Window>();
  win_->id = ++scratch().windows;
  win_->restart(bgzf_tell(fp_->fp.bgzf));
}

// Copies the next bytes of text into the window: bp_ and be_ bound them.
// Returns 1, or 0 at the clean end, -1 on damaged data, -2 where the file
// ends without the empty block that closes a BGZF stream, -3 where a member
// of plain gzip begins, the file standing at it.
int Input::fill_window() {
  Window& w = *win_;
  Scratch& s = scratch();
  hFILE* f = fp_->fp.bgzf->fp;
  for (;;) {
    if (w.known && w.taken >= w.length) {
      w.block += static_cast<std::int64_t>(w.size);
      w.taken = 0;
      w.known = false;
    }
    // A block is inflated (again) where the scratch holds another, and
    // where reading restarts: what the window knew is of the block before.
    if (!w.known || s.id != w.id || s.block != w.block) {
      if (htell(f) != w.block && hseek(f, w.block, SEEK_SET) < 0) return -1;
      if (!w.known && w.taken == 0 && plain_member(f)) return -3;
      s.id = 0;
      std::size_t size = 0, length = 0;
      // The check sum is checked as the block is first read, before any of
      // its text is given out.
      const Block got = read_block(f, s.text, !w.known, size, length);
      if (got == Block::end && !w.known) return w.empty ? 0 : -2;
      if (got != Block::read) return -1;
      if (w.known && (size != w.size || length != w.length)) return -1;
      s.id = w.id;
      s.block = w.block;
      w.size = size;
      w.length = length;
      w.known = true;
      w.empty = length == 0;
      // An offset past the block's end comes of a damaged index.
      if (w.taken > length) return -1;
      continue;
    }
    const std::size_t n = std::min(Window::kText, w.length - w.taken);
    std::memcpy(w.text, s.text + w.taken, n);
    std::memset(w.text + n, 0, kPad);
    w.taken += n;
    bp_ = w.text;
    be_ = w.text + n;
    return 1;
  }
}

bool Input::next_in_buffer() {
  // Bytes of the unfinished line already searched for its end, which a
  // long line's every refill would otherwise search again.
  std::size_t searched = 0;
  for (;;) {
    if (from_ != to_) {
      char* nl = static_cast<char*>(std::memchr(from_ + searched, '\n', static_cast<std::size_t>(to_ - from_) - searched));
      if (nl != nullptr || eof_) {
        take(from_, nl ? nl : to_);
        from_ = nl ? nl + 1 : to_;
        return true;
      }
      searched = static_cast<std::size_t>(to_ - from_);
    }
    if (eof_ || failed_) return false;
    // Keep the unfinished line, at the front of a buffer that holds it with room to spare.
    const std::size_t kept = static_cast<std::size_t>(to_ - from_);
    if (kept * 2 > cap_ || !buf_) {
      regrow(from_, kept, std::max<std::size_t>(cap_ * 2, std::size_t{4} << 20));
    } else if (kept > 0 && from_ != buf_.get()) {
      std::memmove(buf_.get(), from_, kept);
    }
    from_ = buf_.get();
    to_ = from_ + kept;
    const ssize_t n = hread(fp_->fp.hfile, to_, std::min<std::size_t>(cap_ - kept, std::size_t{64} << 10));
    if (n < 0) {
      failed_ = true;
      return false;
    }
    eof_ = n == 0;
    to_ += n;
    std::memset(to_, 0, kPad);
  }
}

// Makes buf_ `cap` bytes (and kPad) that begin with the `kept` bytes at `keep`.
void Input::regrow(const char* keep, std::size_t kept, std::size_t cap) {
  std::unique_ptr<char[]> grown(new char[cap + kPad]);
  if (kept > 0) std::memcpy(grown.get(), keep, kept);
  buf_ = std::move(grown);
  cap_ = cap;
}

// Takes [p, e) as the next line, a CR before its end left out.
void Input::take(const char* p, const char* e) {
  line_ = {p, e > p && e[-1] == '\r' ? e - 1 : e};
  ++lineno_;
}

// Puts [p, e) behind the `kept` bytes of buf_, with kPad zeros after them.
void Input::gather(std::size_t kept, const char* p, const char* e) {
  const std::size_t n = static_cast<std::size_t>(e - p);
  if (kept + n > cap_ || !buf_) regrow(buf_.get(), kept, std::max({cap_ * 2, kept + n, std::size_t{1} << 12}));
  std::memcpy(buf_.get() + kept, p, n);
  std::memset(buf_.get() + kept + n, 0, kPad);
}

void Input::lean() {
  lean_ = true;
  if (fp_->is_bgzf) hfile_set_blksize(fp_->fp.bgzf->fp, 4096);
}

// The whole pages within [from, to): their bytes are read already, and the
// library writes the next block over them, so they need not be kept.
void Input::give_back(const char* from, const char* to) const {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (a < b) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// A line that ends inside its block with kPad bytes behind it is taken where
// it stands, without a copy; one that reaches past the block, or nearly to
// its end, is gathered in buf_.
bool Input::next_in_blocks() {
  std::size_t kept = 0;
  for (;;) {
    if (bp_ != be_) {
      const char* nl = static_cast<const char*>(std::memchr(bp_, '\n', static_cast<std::size_t>(be_ - bp_)));
      if (nl != nullptr && kept == 0 && static_cast<std::size_t>(be_ - nl) >= kPad) {
        take(bp_, nl);
        bp_ = nl + 1;
        // Over a sheet a file's next line is read after a line of every other
        // file, by when its block has left the cache: fetched now, it is back.
        const auto left = static_cast<std::size_t>(be_ - bp_);
        for (std::size_t k = 0; k < 256 && k < left; k += 64) __builtin_prefetch(bp_ + k);
        if (lean_ && !win_ && static_cast<std::size_t>(bp_ - kept_from_) >= kGiveBack) {
          give_back(kept_from_, line_.p);
          kept_from_ = line_.p;
        }
        return true;
      }
      const char* stop = nl ? nl : be_;
      if (region_ && kept == 0 && buf_) keep_site(buf_.get(), buf_.get() + cap_);
      gather(kept, bp_, stop);
      kept += static_cast<std::size_t>(stop - bp_);
      bp_ = nl ? nl + 1 : be_;
      if (nl != nullptr) {
        take(buf_.get(), buf_.get() + kept);
        return true;
      }
    }
    if (eof_ || failed_) return false;
    if (win_) {
      if (region_) keep_site(win_->text, win_->text + Window::kText);
      const int got = fill_window();
      if (got == -3) {
        // The library reads the rest of the file as gzip, as it reads whole
        // blocks; the last line given out is kept from the window's end.
        keep_site(win_->text, win_->text + sizeof win_->text);
        win_.reset();
        own_ = false;
        BGZF* bg = fp_->fp.bgzf;
        bg->block_offset = bg->block_length = 0;
        continue;
      }
      if (got < 0) {
        failed_ = true;
        truncated_ = got == -2;
        return false;
      }
      if (got == 0) {
        eof_ = true;
        if (kept == 0) return false;
        take(buf_.get(), buf_.get() + kept);
        return true;
      }
      continue;
    }
    // The next block only once this one is used up, so that a damaged block
    // is reported at the line before it, with every line of the blocks
    // before written.
    BGZF* bg = fp_->fp.bgzf;
    if (bg->block_offset >= bg->block_length) {
      char* const block = static_cast<char*>(bg->uncompressed_block);
      if (region_) keep_site(block, block + kBlock);
      // A member of plain gzip among the blocks (files joined by cat): the
      // library reads it and what follows, as it would the whole file. Met
      // as a region's first record was found, it holds the rest already.
      if (own_ && (bg->is_gzip || plain_member(bg->fp))) own_ = false;
      if (own_) {
        // The library's buffer takes the text, which holds nothing else by
        // now: a block the library read last (a region's first record) is
        // used up. Its offset stays: after a seek, the bytes to skip.
        std::size_t size = 0, length = 0;
        const Block got = read_block(bg->fp, block, true, size, length);
        if (got == Block::damaged) {
          failed_ = true;
          return false;
        }
        // An offset into an empty block, or past the file's end, comes of a damaged index.
        if ((got == Block::end || length == 0) && bg->block_offset != 0) {
          failed_ = true;
          return false;
        }
        bg->block_length = static_cast<int>(length);
        if (got == Block::read) {
          bg->last_block_eof = length == 0;
          // An empty block inside the stream holds nothing to take.
          if (length == 0) continue;
        }
      } else if (bgzf_read_block(bg) != 0) {
        failed_ = true;
        return false;
      }
      if (bg->block_length == 0) {
        eof_ = true;
        // A bgzipped stream ends with an empty block: without it, the end is a cut.
        if (bg->is_compressed && !bg->is_gzip && !bg->last_block_eof) {
          failed_ = truncated_ = true;
          return false;
        }
        if (kept == 0) return false;
        take(buf_.get(), buf_.get() + kept);
        return true;
      }
    }
    // An offset past the block's end comes of a damaged index.
    if (bg->block_offset > bg->block_length) {
      failed_ = true;
      return false;
    }
    const char* block = static_cast<const char*>(bg->uncompressed_block);
    bp_ = block + bg->block_offset;
    be_ = block + bg->block_length;
    if (lean_) {
      // A BGZF block's packed bytes are read until the next one; a gzip
      // stream's hold the input not yet inflated, and are kept.
      const char* packed = static_cast<const char*>(bg->compressed_block);
      if (!bg->is_gzip && !own_) give_back(packed, packed + BGZF_MAX_BLOCK_SIZE);
      kept_from_ = block;
    }
    // Taken: the library goes on with the next block.
    bg->block_offset = bg->block_length = 0;
  }
}

// Inside a region diagnostics name the last line read by its text: where
// that lies in [from, to), which the next bytes read are written over, it
// is copied first.
void Input::keep_site(const char* from, const char* to) {
  const auto at = reinterpret_cast<std::uintptr_t>(line_.p);
  if (at < reinterpret_cast<std::uintptr_t>(from) || at >= reinterpret_cast<std::uintptr_t>(to)) return;
  site_.assign(line_.p, line_.e);
  line_ = {site_.data(), site_.data() + site_.size()};
}

// Where a VCF record's reach on its contig ends, 0-based and exclusive, as
// the index reckons it: POS + length of REF, or INFO's END where it has one.
static hts_pos_t record_end(Span line, hts_pos_t pos0) {
  Span col[8];
  const char* p = line.p;
  for (int k = 0; k < 8; ++k) {
    const char* q = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(line.e - p)));
    col[k] = {p, q ? q : line.e};
    if (q == nullptr) break;
    p = q + 1;
  }
  hts_pos_t end = pos0 + static_cast<hts_pos_t>(col[3].size());
  const std::string_view info(col[7].p, col[7].size());
  std::size_t at = info.starts_with("END=") ? 4 : info.find(";END=");
  if (at != std::string_view::npos && !info.starts_with("END=")) at += 5;
  if (at != std::string_view::npos) {
    const std::string_view value = info.substr(at, info.find(';', at) - at);
    if (std::uint64_t v; textio::scan_count(value, HTS_POS_MAX, v) && v > 0) end = static_cast<hts_pos_t>(v);
  }
  return end;
}

// Where a record stands against the region: POS in [beg_, end_), or
// (with overlap_) reaching into it from before.
Input::Fit Input::fit(Span line) const {
  // A header line among the records is the record check's to refuse, as a
  // reading of the whole file refuses it: it ends no region.
  if (line.size() > 0 && line.p[0] == '#') return Fit::take;
  const std::size_t n = contig_.size();
  const char* tab = line.p + n;
  if (line.size() <= n || *tab != '\t' || std::memcmp(line.p, contig_.data(), n) != 0) {
    // Another contig, or no CHROM at all: the record's own check reports that.
    return std::memchr(line.p, '\t', line.size()) == nullptr ? Fit::take : Fit::stop;
  }
  // POS: its digits are most often followed by a tab; where not, or where
  // it is no position, the record is taken for its own check to refuse.
  const char* p = tab + 1;
  while (p < line.e && textio::is_digit(*p)) ++p;
  if (p == line.e || *p != '\t') p = static_cast<const char*>(std::memchr(tab + 1, '\t', static_cast<std::size_t>(line.e - tab - 1)));
  std::int32_t at;
  if (p == nullptr || !textio::scan_position(std::string_view(tab + 1, static_cast<std::size_t>(p - tab - 1)), at))
    return Fit::take;
  const auto pos = static_cast<hts_pos_t>(at);
  if (pos - 1 >= end_) return Fit::stop;
  if (pos - 1 >= beg_ || (overlap_ && record_end(line, pos - 1) > beg_)) return Fit::take;
  return Fit::skip;
}

bool Input::next_in_region() {
  // Records of a contig stand together and in order of position in an
  // indexed file: the region ends at another contig or past its end.
  while (!done_) {
    if (first_) {
      first_ = false;
      line_ = {ks_.s, ks_.s + ks_.l};
    } else if (!next_line()) {
      break;
    }
    if (in_header_) {
      if (line_.size() > 0 && line_.p[0] == '#') {
        line_ = {};
        continue;
      }
      in_header_ = false;
    }
    const Fit f = fit(line_);
    if (f == Fit::take) return true;
    if (f == Fit::stop) break;
  }
  done_ = true;
  return false;
}

bool Input::load_index(const char* why) {
  if (hts_get_format(fp_.get())->compression != bgzf) {
    textio::diag(name_ + ": " + why + " needs a bgzipped file with an index (bcftools view -Oz, then bcftools index -t)");
    return false;
  }
  idx_.reset(tbx_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
  if (idx_) return true;
  std::string found;
  for (const char* ext : {".tbi", ".csi"})
    if (file_exists(path_ + ext)) found = path_ + ext;
  if (found.empty()) {
    textio::diag(name_ + ": " + why + " needs an index, and there is neither " + path_ + ".tbi nor " + path_ +
                 ".csi (make one with bcftools index -t)");
  } else {
    textio::diag(found + ": cannot read this index of " + name_ + ": it is damaged or no index");
  }
  return false;
}

std::vector<std::string> Input::contigs() const {
  int n = 0;
  const char** names = tbx_seqnames(idx_.get(), &n);
  std::vector<std::string> contigs(names, names + n);
  std::free(names);
  return contigs;
}

bool Input::parse_region(const char* region, std::string& contig_out, int& status) const {
  status = textio::status::bad_data;
  const std::vector<std::string> contigs = this->contigs();
  auto known = [&](std::string_view c) { return std::find(contigs.begin(), contigs.end(), c) != contigs.end(); };
  const std::string_view r = region;
  std::string_view contig = r;
  if (!known(r)) {
    const std::size_t colon = r.rfind(':');
    if (colon != std::string_view::npos && known(r.substr(0, colon))) {
      contig = r.substr(0, colon);
      const std::string_view range = r.substr(colon + 1);
      const std::size_t dash = range.find('-');
      // Digits, perhaps grouped by commas, and what they count (a
      // position far past any contig where it does not fit).
      auto value = [](std::string_view s) {
        std::string digits;
        for (char c : s)
          if (c != ',') digits += c;
        std::uint64_t v;
        return textio::scan_count(digits, std::uint64_t{1} << 62, v) ? v : std::uint64_t{1} << 62;
      };
      auto number = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789,") == std::string_view::npos && textio::is_digit(s[0]);
      };
      const bool ok = dash == std::string_view::npos
                          ? number(range)
                          : (number(range.substr(0, dash)) &&
                             (dash + 1 == range.size() || number(range.substr(dash + 1))));
      if (!ok) {
        textio::diag("region " + textio::quote(region) + " is not CHROM, CHROM:FROM or CHROM:FROM-TO");
        status = textio::status::usage;
        return false;
      }
      if (dash != std::string_view::npos && dash + 1 < range.size() &&
          value(range.substr(0, dash)) > value(range.substr(dash + 1))) {
        textio::diag("region " + textio::quote(region) + " starts past its end");
        status = textio::status::usage;
        return false;
      }
    } else {
      if (colon != std::string_view::npos) contig = r.substr(0, colon);
      std::string some;
      for (std::size_t i = 0; i < contigs.size() && i < 8; ++i) some += (i ? ", " : "") + contigs[i];
      if (contigs.size() > 8) some += ", ... (" + std::to_string(contigs.size()) + " in all)";
      std::string hint;
      const std::string bare(contig);
      if (bare.starts_with("chr") && known(bare.substr(3))) hint = "; did you mean " + textio::quote(bare.substr(3)) + "?";
      if (known("chr" + bare)) hint = "; did you mean " + textio::quote("chr" + bare) + "?";
      textio::diag(name_ + ": no contig " + textio::quote(bare) + " in its index, which names " +
                   (contigs.empty() ? std::string("none") : some) + hint);
      return false;
    }
  }
  contig_out.assign(contig);
  return true;
}

bool Input::query(const char* region, bool overlap, int& status) {
  status = textio::status::bad_data;
  // An index loaded already, to look at its contigs first, is not read again.
  if (!idx_ && !load_index("-r")) return false;
  std::string contig;
  if (!parse_region(region, contig, status)) return false;
  status = textio::status::bad_data;
  // Let go once it found the first record: over a whole contig its list of bins is large.
  std::unique_ptr<hts_itr_t, ItrCloser> itr;
  // The query gathers every bin of the index that the region overlaps, to
  // its end: up to the index's largest position where the region has none
  // ("22:39567361"), a cost that a sheet pays for every VCF. Only the first
  // record is asked of it, and the reading goes on by itself: it is looked
  // for in the next megabase first, and only where there is none to the end.
  int tid = -1;
  hts_pos_t beg = 0, end = 0;
  constexpr hts_pos_t kNear = hts_pos_t{1} << 20;
  const bool parsed = hts_parse_region(region, &tid, &beg, &end, reinterpret_cast<hts_name2id_f>(tbx_name2id), idx_.get(),
                                       HTS_PARSE_THOUSANDS_SEP) != nullptr && tid >= 0;
  const bool near = parsed && end - beg > kNear;
  itr.reset(near ? tbx_itr_queryi(idx_.get(), tid, beg, beg + kNear) : tbx_itr_querys(idx_.get(), region));
  if (!itr) {
    textio::diag(name_ + ": cannot query region " + textio::quote(region));
    return false;
  }
  if (!near) {
    beg = itr->beg;
    end = itr->end;
  }
  // The index's chunks start in the file's blocks of text, before its
  // end-of-file block: one past them is of a longer file, this one cut at a
  // block's edge or rewritten since, and the region would read short.
  struct stat st;
  const std::uint64_t text_end = ::stat(path_.c_str(), &st) == 0 && st.st_size >= 28 ? static_cast<std::uint64_t>(st.st_size) - 28 : 0;
  auto within = [&] {
    for (int i = 0; i < itr->n_off; ++i) {
      if ((itr->off[i].u >> 16) >= text_end || (itr->off[i].v >> 16) > text_end) {
        textio::diag(name_ + ": its index points past the end of the file: the file is truncated, or the index is another file's");
        return false;
      }
    }
    return true;
  };
  if (!within()) return false;
  region_name_ = region;
  contig_ = contig;
  beg_ = beg;
  end_ = end;
  overlap_ = overlap;
  int got = tbx_itr_next(fp_.get(), idx_.get(), itr.get(), &ks_);
  if (got == -1 && near) {
    itr.reset(tbx_itr_queryi(idx_.get(), tid, beg, end));
    if (!itr) {
      textio::diag(name_ + ": cannot query region " + textio::quote(region));
      return false;
    }
    if (!within()) return false;
    got = tbx_itr_next(fp_.get(), idx_.get(), itr.get(), &ks_);
  }
  region_ = true;
  if (got < -1 && itr->n_off > 0 &&
      bgzf_seek(fp_->fp.bgzf, static_cast<std::int64_t>(itr->off[0].u), SEEK_SET) == 0) {
    // The index's reader stops at a line it cannot parse (an empty one, a
    // header line with a tab) that this reading passes or refuses as the
    // whole file's does: the records are read from the region's first block
    // on, and damage is reported where the reading meets it.
    in_header_ = true;
    got = 0;
  } else if (got < -1) {
    return no_first_record();
  }
  // The last line read is the header's, in a block read over since.
  line_ = {};
  done_ = got == -1;
  first_ = got >= 0 && !in_header_;
  if (first_) {
    if (ks_resize(&ks_, ks_.l + kPad) < 0) throw std::bad_alloc();
    std::memset(ks_.s + ks_.l, 0, kPad);
  }
  // The blocks read so far held the header: reading goes on behind the first record.
  bp_ = be_ = nullptr;
  eof_ = false;
  if (lean_) {
    // The block behind the first record is read again when the reading gets
    // there: a run of many files holds none of them meanwhile, nor the
    // window of a file with nothing in the region.
    BGZF* bg = fp_->fp.bgzf;
    const std::int64_t at = bgzf_tell(bg);
    const char* block = static_cast<const char*>(bg->uncompressed_block);
    give_back(block, block + 2 * BGZF_MAX_BLOCK_SIZE);
    if (done_) {
      win_.reset();
    } else if (win_ ? hseek(bg->fp, at >> 16, SEEK_SET) < 0 : bgzf_seek(bg, at, SEEK_SET) < 0) {
      textio::diag(name_ + ": cannot read on behind the first record of region " + textio::quote(region));
      return false;
    }
    if (win_) win_->restart(at);
  }
  return true;
}

std::unique_ptr<Input> Input::open(const std::string& path, int threads) {
  if (path != "-") {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      textio::diag(path + ": is a directory, not a VCF");
      return nullptr;
    }
  }
  errno = 0;
  htsFile* fp = hts_open(path.c_str(), "r");
  if (fp == nullptr) {
    const std::string name = path == "-" ? std::string("standard input") : path;
    // The library refuses binary data of no kind it knows in this way.
    if (errno == ENOEXEC)
      textio::diag(name + ": not a VCF: the file is neither text, bgzip nor gzip");
    else
      textio::diag(name + ": cannot open: " + (errno ? textio::error_text(errno) : std::string("not a readable file")));
    return nullptr;
  }
  auto in = std::make_unique<Input>(path, fp);
  const htsFormat* fmt = hts_get_format(fp);
  if (fmt->format == bcf) {
    textio::diag(in->name() + ": is BCF; callsplit reads VCF text (plain or bgzipped)");
    return nullptr;
  }
  if (fmt->category == sequence_data || fmt->format == bam || fmt->format == cram) {
    textio::diag(in->name() + ": not a VCF, but " + std::string(hts_format_file_extension(fmt)) + " data");
    return nullptr;
  }
  // A bgzipped file ends in an empty block; one cut at a block boundary
  // lacks it but reads without an error.
  const int has_eof = fmt->compression == bgzf ? bgzf_check_EOF(fp->fp.bgzf) : 1;
  if (has_eof == 0) {
    textio::diag(in->name() + ": the file lacks the end-of-file block of bgzipped files: it is truncated");
    return nullptr;
  }
  // A stream is checked for that block as it ends, which only reading on
  // one thread tells: there, decompression threads are not used.
  if (has_eof == 2) threads = 0;
  if (threads > 0 && hts_set_threads(fp, threads) != 0) {
    textio::diag("cannot start " + std::to_string(threads) + " decompression threads");
    return nullptr;
  }
  // On one thread a BGZF file's blocks are read and inflated here: faster
  // than the library's own inflation.
  in->own_ = threads == 0 && fp->is_bgzf && !fp->fp.bgzf->is_gzip && fp->fp.bgzf->is_compressed;
  return in;
}

bool Input::fail(const std::string& message) const {
  if (lineno() > 0) {
    textio::diag_at(name_, lineno(), message);
  } else {
    // Inside a region query the line number is unknown: the record's site stands for it.
    const Span line = line_;
    const char* t1 = static_cast<const char*>(std::memchr(line.p, '\t', line.size()));
    const char* t2 = t1 ? static_cast<const char*>(std::memchr(t1 + 1, '\t', static_cast<std::size_t>(line.e - t1 - 1))) : nullptr;
    std::string site = t1 ? std::string(line.p, t1) + ":" + std::string(t1 + 1, t2 ? t2 : line.e) : std::string(line.p, line.e);
    textio::diag(name_ + ": record at " + textio::quote(site) + ": " + message);
  }
  return false;
}

bool Input::no_first_record() const {
  textio::diag(name_ + ": cannot read the first record of region " + textio::quote(region_name_) +
               ": the file is damaged or truncated");
  return false;
}

bool Input::clean_end() const {
  if (!failed_) return true;
  if (region_ && line_.p == nullptr) return no_first_record();
  if (truncated_) return fail("the file ends here without the end-of-file block of bgzipped files: it is truncated");
  return fail(lineno() > 0 ? "cannot read the line after this one: the file is damaged or truncated"
                           : "cannot read the record after this one: the file is damaged or truncated");
}

int unreadable_line(const Input& in) {
  textio::diag_at(in.name(), in.lineno() + 1, "cannot read this line: the file is damaged or truncated");
  return textio::status::bad_data;
}

}  // namespace callsplit
