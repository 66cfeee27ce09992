// callsplit: a multi-sample VCF to every sample's call lines, in one pass.
//
// For each sample of the header, DIR/SAMPLE.calls gets the line
//   chrN<TAB>POS<TAB>GT:AD:DP:GQ:PL
// of every record at a biallelic site where the sample's genotype is called
// (a/b, unphased, both alleles numbers) and AD, DP, GQ and PL are present and
// numeric: the call lines dupsieve reads. With --refsites, DIR/SAMPLE.refsites
// gets chrN<TAB>POS<TAB>0/0:DP for every site where the sample's genotype is
// 0/0 with a numeric DP: the lines refgate reads. Everything else is left out,
// counted per sample and reason, and summed up on standard error.
#include <getopt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>

#include "textio/diag.hpp"
#include "textio/files.hpp"
#include "textio/writer.hpp"
#include "vcf/fields.hpp"

namespace {

using vcftext::Genotype;
using vcftext::Span;

const char* const kUsage = "callsplit [-r REGION] [-o DIR] [-@ THREADS] [--refsites] VCF";

const char* const kHelp =
    "Writes DIR/SAMPLE.calls for every sample of VCF (a path, or - for standard\n"
    "input; plain or bgzipped): the sample's calls at biallelic sites, as\n"
    "chrN<TAB>POS<TAB>GT:AD:DP:GQ:PL, the lines dupsieve reads.\n"
    "\n"
    "  -r, --region REGION    only CHROM or CHROM:FROM-TO, read through the index\n"
    "                         (VCF.tbi or VCF.csi)\n"
    "  -o, --output-dir DIR   where the files go (made if missing; default .)\n"
    "  -@, --threads THREADS  extra threads for decompression (default 0)\n"
    "      --refsites         also DIR/SAMPLE.refsites: chrN<TAB>POS<TAB>0/0:DP at\n"
    "                         every site where the sample is 0/0, the lines refgate reads\n"
    "  -h, --help             this text\n";

// Why a sample's record is left out of its call lines, in the order of the summary.
enum Reason { kUncalled, kPhased, kPloidy, kMulti, kMissing, kChrom, kReasons, kNone = kReasons };
const char* const kReasonNames[kReasons] = {"uncalled",      "phased",        "not diploid",
                                            "multi-allelic", "missing field", "chromosome not a number"};

const char* const kFixed[9] = {"#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"};

// The output buffers share a budget, each between 16 and 256 KiB: larger
// writes cost the kernel less, and thousands of files stay within it.
constexpr std::size_t kBufferBudget = std::size_t{32} << 20;
std::size_t file_block(std::size_t files) {
  return std::clamp(kBufferBudget / std::max<std::size_t>(files, 1), std::size_t{16} << 10, std::size_t{256} << 10);
}

struct Options {
  const char* region = nullptr;
  std::string dir = ".";
  int threads = 0;
  bool refsites = false;
  std::string path;
};

int usage_error(const std::string& why) {
  if (!why.empty()) textio::diag(why);
  textio::diag(std::string("usage: ") + kUsage);
  return textio::status::usage;
}

// Parses the command line into `o`: -1 to go on, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
  static const option kLong[] = {{"region", required_argument, nullptr, 'r'},
                                 {"output-dir", required_argument, nullptr, 'o'},
                                 {"threads", required_argument, nullptr, '@'},
                                 {"refsites", no_argument, nullptr, 'R'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":r:o:@:h", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'r': o.region = optarg; break;
      case 'o': o.dir = optarg; break;
      case '@': {
        const char* s = optarg;
        if (*s == '\0' || std::strspn(s, "0123456789") != std::strlen(s) || std::strlen(s) > 4)
          return usage_error("-@ takes a number of threads from 0 to 9999, not " + textio::quote(optarg));
        o.threads = std::atoi(s);
        break;
      }
      case 'R': o.refsites = true; break;
      case 'h':
        std::printf("Usage: %s\n\n%s", kUsage, kHelp);
        return std::fflush(stdout) == 0 ? textio::status::ok : textio::status::bad_data;
      case ':': return usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return usage_error(std::string("unknown option ") + textio::quote(argv[optind - 1]));
    }
  }
  if (argc - optind != 1) return usage_error(argc == optind ? "no VCF given" : "more than one VCF given");
  o.path = argv[optind];
  if (o.dir.empty()) return usage_error("-o takes a directory, not an empty name");
  if (o.region != nullptr && *o.region == '\0') return usage_error("-r takes a region, not an empty text");
  if (o.region != nullptr && o.path == "-")
    return usage_error("-r reads through the index of a file; standard input has none");
  return -1;
}

// One reason a sample name cannot be a file name, or nullptr.
const char* bad_name(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a directory";
  // The longest file name made of it ends in ".refsites".
  if (name.size() + 9 > NAME_MAX) return "it is too long for a file name";
  for (char c : name) {
    if (c == '/') return "it holds '/'";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "it holds a control byte";
  }
  return nullptr;
}

struct HtsCloser {
  void operator()(htsFile* f) const { hts_close(f); }
};
struct TbxCloser {
  void operator()(tbx_t* t) const { tbx_destroy(t); }
};
struct ItrCloser {
  void operator()(hts_itr_t* i) const { hts_itr_destroy(i); }
};

// The VCF being read, one line at a time: from the start in large blocks,
// or through a region query. Every line is followed by at least kPad
// readable bytes, so that scanning may load a few bytes past its end.
class Input {
 public:
  static constexpr std::size_t kPad = 64;

  Input(std::string path, htsFile* fp)
      : name_(path == "-" ? "standard input" : path), path_(std::move(path)), fp_(fp) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { std::free(ks_.s); }

  const std::string& name() const { return name_; }
  // The line number of the last line read, 0 inside a region query.
  long long lineno() const { return itr_ ? 0 : lineno_; }
  // The last line read, without its line end.
  Span line() const { return line_; }

  // Reads the next line: true, or false at the end or on a failure (then
  // failed() tells).
  bool next() { return itr_ ? next_in_region() : next_line(); }
  bool failed() const { return failed_; }
  // The failure is a bgzipped stream that ends without its end-of-file block.
  bool truncated() const { return truncated_; }

  // Reads only `region` from here on, through the file's index. Returns
  // false after a diagnostic: `status` is the exit status.
  bool query(const char* region, int& status);

 private:
  bool next_line() { return fp_->is_bgzf ? next_in_blocks() : next_in_buffer(); }
  bool next_in_buffer();
  bool next_in_blocks();
  void regrow(const char* keep, std::size_t kept, std::size_t cap);
  void take(const char* p, const char* e);
  void gather(std::size_t kept, const char* p, const char* e);
  bool next_in_region();

  std::string name_, path_;
  std::unique_ptr<htsFile, HtsCloser> fp_;
  std::unique_ptr<tbx_t, TbxCloser> idx_;
  std::unique_ptr<hts_itr_t, ItrCloser> itr_;
  Span line_;
  long long lineno_ = 0;
  bool failed_ = false;
  bool truncated_ = false;
  // Bytes not yet taken: of a plain file [from_, to_) within buf_; of a
  // bgzipped one [bp_, be_) within the library's block, and buf_ holds a
  // line that reaches past its block.
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  char* from_ = nullptr;
  char* to_ = nullptr;
  const char* bp_ = nullptr;
  const char* be_ = nullptr;
  bool eof_ = false;
  kstring_t ks_ = {0, 0, nullptr};
  // The region: its contig and [beg, end), 0-based. The index finds its
  // first record; the rest follow it in the file and are read in blocks.
  std::string contig_;
  hts_pos_t beg_ = 0, end_ = 0;
  bool first_ = false;  // the first record is in ks_, not yet taken
  bool done_ = false;
};

bool Input::next_in_buffer() {
  for (;;) {
    if (from_ != to_) {
      char* nl = static_cast<char*>(std::memchr(from_, '\n', static_cast<std::size_t>(to_ - from_)));
      if (nl != nullptr || eof_) {
        take(from_, nl ? nl : to_);
        from_ = nl ? nl + 1 : to_;
        return true;
      }
    }
    if (eof_ || failed_) return false;
    // Keep the unfinished line, at the front of a buffer that holds it with room to spare.
    const std::size_t kept = static_cast<std::size_t>(to_ - from_);
    if (kept * 2 > cap_ || !buf_) {
      regrow(from_, kept, std::max<std::size_t>(cap_ * 2, std::size_t{4} << 20));
    } else if (kept > 0) {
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
  if (kept + n > cap_ || !buf_) regrow(buf_.get(), kept, std::max({cap_ * 2, kept + n, std::size_t{1} << 16}));
  std::memcpy(buf_.get() + kept, p, n);
  std::memset(buf_.get() + kept + n, 0, kPad);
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
        return true;
      }
      const char* stop = nl ? nl : be_;
      gather(kept, bp_, stop);
      kept += static_cast<std::size_t>(stop - bp_);
      bp_ = nl ? nl + 1 : be_;
      if (nl != nullptr) {
        take(buf_.get(), buf_.get() + kept);
        return true;
      }
    }
    if (eof_ || failed_) return false;
    // The next block only once this one is used up, so that a damaged block
    // is reported at the line before it, with every line of the blocks
    // before written.
    BGZF* bg = fp_->fp.bgzf;
    if (bg->block_offset >= bg->block_length) {
      if (bgzf_read_block(bg) != 0) {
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
    // Taken: the library goes on with the next block.
    bg->block_offset = bg->block_length = 0;
  }
}

// Where a VCF record's reach on its contig ends, 0-based and exclusive, as
// the index reckons it: POS + length of REF, or INFO's END where it has one.
hts_pos_t record_end(Span line, hts_pos_t pos0) {
  Span col[8];
  const char* p = line.p;
  for (int k = 0; k < 8; ++k) {
    const char* q = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(line.e - p)));
    col[k] = {p, q ? q : line.e};
    if (q == nullptr) break;
    p = q + 1;
  }
  hts_pos_t end = pos0 + static_cast<hts_pos_t>(col[3].size());
  const std::string info(col[7].p, col[7].e);
  std::size_t at = info.starts_with("END=") ? 4 : info.find(";END=");
  if (at != std::string::npos && !info.starts_with("END=")) at += 5;
  if (at != std::string::npos && at < info.size() && info[at] != '.') {
    const long long v = std::strtoll(info.c_str() + at, nullptr, 10);
    if (v > 0) end = v;
  }
  return end;
}

bool Input::next_in_region() {
  if (first_) {
    first_ = false;
    line_ = {ks_.s, ks_.s + ks_.l};
    return true;
  }
  while (!done_ && next_line()) {
    // Records of a contig stand together and in order of position in an
    // indexed file: the region ends at another contig or past its end.
    const Span line = line_;
    const char* tab = static_cast<const char*>(std::memchr(line.p, '\t', line.size()));
    if (tab == nullptr) return true;  // the record's own check reports it
    if (static_cast<std::size_t>(tab - line.p) != contig_.size() || std::memcmp(line.p, contig_.data(), contig_.size()) != 0)
      break;
    hts_pos_t pos = 0;
    const char* p = tab + 1;
    for (; p < line.e && textio::is_digit(*p) && pos < (hts_pos_t{1} << 40); ++p) pos = pos * 10 + (*p - '0');
    if (p == tab + 1 || p == line.e || *p != '\t') return true;
    if (pos - 1 >= end_) break;
    if (pos - 1 >= beg_ || record_end(line, pos - 1) > beg_) return true;
  }
  done_ = true;
  return false;
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool Input::query(const char* region, int& status) {
  status = textio::status::bad_data;
  if (hts_get_format(fp_.get())->compression != bgzf) {
    textio::diag(name_ + ": -r needs a bgzipped file with an index (bcftools view -Oz, then bcftools index -t)");
    return false;
  }
  idx_.reset(tbx_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
  if (!idx_) {
    std::string found;
    for (const char* ext : {".tbi", ".csi"})
      if (file_exists(path_ + ext)) found = path_ + ext;
    if (found.empty()) {
      textio::diag(name_ + ": -r needs an index, and there is neither " + path_ + ".tbi nor " + path_ +
                   ".csi (make one with bcftools index -t)");
    } else {
      textio::diag(found + ": cannot read this index of " + name_ + ": it is damaged or no index");
    }
    return false;
  }
  int n = 0;
  const char** names = tbx_seqnames(idx_.get(), &n);
  std::vector<std::string> contigs(names, names + n);
  std::free(names);
  auto known = [&](std::string_view c) { return std::find(contigs.begin(), contigs.end(), c) != contigs.end(); };
  const std::string_view r = region;
  std::string_view contig = r;
  if (!known(r)) {
    const std::size_t colon = r.rfind(':');
    if (colon != std::string_view::npos && known(r.substr(0, colon))) {
      contig = r.substr(0, colon);
      const std::string_view range = r.substr(colon + 1);
      const std::size_t dash = range.find('-');
      auto number = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789,") == std::string_view::npos && textio::is_digit(s[0]);
      };
      const bool ok = dash == std::string_view::npos
                          ? number(range)
                          : (number(range.substr(0, dash)) &&
                             (dash + 1 == range.size() || number(range.substr(dash + 1))));
      if (!ok) {
        status = usage_error("region " + textio::quote(region) + " is not CHROM, CHROM:FROM or CHROM:FROM-TO");
        return false;
      }
      auto value = [](std::string_view s) {
        unsigned long long v = 0;
        for (char c : s)
          if (c != ',') v = std::min(v * 10 + static_cast<unsigned>(c - '0'), 1ULL << 50);
        return v;
      };
      if (dash != std::string_view::npos && dash + 1 < range.size() &&
          value(range.substr(0, dash)) > value(range.substr(dash + 1))) {
        status = usage_error("region " + textio::quote(region) + " starts past its end");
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
  itr_.reset(tbx_itr_querys(idx_.get(), region));
  if (!itr_) {
    textio::diag(name_ + ": cannot query region " + textio::quote(region));
    return false;
  }
  contig_ = contigs[static_cast<std::size_t>(itr_->tid)];
  beg_ = itr_->beg;
  end_ = itr_->end;
  const int got = tbx_itr_next(fp_.get(), idx_.get(), itr_.get(), &ks_);
  if (got < -1) {
    textio::diag(name_ + ": cannot read the first record of region " + textio::quote(region) +
                 ": the file is damaged or truncated");
    return false;
  }
  done_ = got < 0;
  first_ = !done_;
  if (first_) {
    if (ks_resize(&ks_, ks_.l + kPad) < 0) throw std::bad_alloc();
    std::memset(ks_.s + ks_.l, 0, kPad);
  }
  // The blocks read so far held the header: reading goes on behind the first record.
  bp_ = be_ = nullptr;
  eof_ = false;
  return true;
}

// Where each FORMAT key the lines need stands in a sample column.
struct Keys {
  int gt = -1, ad = -1, dp = -1, gq = -1, pl = -1;
  int need = 1;       // subfields to cut: one past the last of those keys
  bool run = false;   // GT, AD, DP, GQ and PL stand in this order side by side
  // GT, AD, DP and GQ lead, in this order, and PL stands later: the keys
  // between GQ and PL (callers' phasing keys, say).
  int between = -1;
};

Keys find_keys(Span format) {
  Keys k;
  int i = 0;
  const char* s = format.p;
  for (const char* q = format.p;; ++q) {
    if (q == format.e || *q == ':') {
      const Span key{s, q};
      int* slot = key.is("GT") ? &k.gt : key.is("AD") ? &k.ad : key.is("DP") ? &k.dp
                                        : key.is("GQ") ? &k.gq : key.is("PL") ? &k.pl : nullptr;
      if (slot != nullptr && *slot < 0) {
        *slot = i;
        k.need = std::max(k.need, i + 1);
      }
      ++i;
      s = q + 1;
      if (q == format.e) break;
    }
  }
  k.run = k.gt >= 0 && k.ad == k.gt + 1 && k.dp == k.gt + 2 && k.gq == k.gt + 3 && k.pl == k.gt + 4;
  if (k.gt == 0 && k.ad == 1 && k.dp == 2 && k.gq == 3 && k.pl >= 4) k.between = k.pl - 4;
  return k;
}

// One output file.
struct Out {
  std::string path;
  int fd = -1;
  std::unique_ptr<textio::Writer> w;
  bool reported = false;  // its write error has been told
};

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

// The run over the records: judges every sample column and writes the lines.
class Split {
 public:
  Split(Input& in, std::vector<std::string> samples, bool refsites)
      : in_(in), samples_(std::move(samples)), refsites_(refsites), counts_(samples_.size()) {}

  // Opens every output file in `dir`. False after a diagnostic.
  bool open(const std::string& dir);
  // Reads every record; `first`, when set, is the line already read. Returns the exit status.
  int run(bool first);

 private:
  bool record(Span line);
  const char* column(std::size_t i, const char* c, const char* e, Reason site, char* lead, std::size_t nlead);
  bool fail_at(const std::string& message);
  bool chromosome(Span chrom);
  bool put(Out& out, const char* a, std::size_t na, const char* b, std::size_t nb, const char* c = nullptr,
           std::size_t nc = 0);
  bool ref_site(std::size_t i, char* lead, std::size_t nlead, Span dp);
  bool write_failed(Out& out);
  bool wrong_columns(std::size_t cols);
  bool close_all();
  void summary();

  Input& in_;
  std::vector<std::string> samples_;
  bool refsites_;
  std::vector<Out> calls_, refs_;
  std::vector<std::array<std::uint64_t, kReasons>> counts_;
  std::array<std::uint64_t, kReasons> site_{};  // site-level reasons, once for every sample
  std::uint64_t records_ = 0, written_ = 0, refwritten_ = 0;
  bool write_error_ = false;  // then the counts of lines written do not hold
  std::string format_;                          // the FORMAT text that keys_ belongs to
  Keys keys_;
  std::vector<Span> sub_;
  vcftext::ByteMasks masks_;  // of the sample columns of the record at hand
  std::string chrom_ = std::string(1, '\0');  // the CHROM text that chr_ belongs to
  bool chrom_ok_ = false;
  char chr_[16];  // "chrN", N without leading zeros
  std::size_t nchr_ = 0;
};

bool Split::open(const std::string& dir) {
  // Before the directory is made: a refused run leaves nothing behind.
  if (!room_for_files(samples_.size() * (refsites_ ? 2 : 1))) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    textio::diag("cannot make the directory " + textio::quote(dir, 200) + ": " + ec.message());
    return false;
  }
  const std::size_t block = file_block(samples_.size() * (refsites_ ? 2 : 1));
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
  calls_.reserve(samples_.size());
  if (refsites_) refs_.reserve(samples_.size());
  for (const std::string& s : samples_) {
    if (!open_one(s, ".calls", calls_)) return false;
    if (refsites_ && !open_one(s, ".refsites", refs_)) return false;
  }
  return true;
}

bool Split::fail_at(const std::string& message) {
  if (in_.lineno() > 0) {
    textio::diag_at(in_.name(), in_.lineno(), message);
  } else {
    // Inside a region query the line number is unknown: the record's site stands for it.
    const Span line = in_.line();
    const char* t1 = static_cast<const char*>(std::memchr(line.p, '\t', line.size()));
    const char* t2 = t1 ? static_cast<const char*>(std::memchr(t1 + 1, '\t', static_cast<std::size_t>(line.e - t1 - 1))) : nullptr;
    std::string site = t1 ? std::string(line.p, t1) + ":" + std::string(t1 + 1, t2 ? t2 : line.e) : std::string(line.p, line.e);
    textio::diag(in_.name() + ": record at " + textio::quote(site) + ": " + message);
  }
  return false;
}

// Sets chr_ for the record's CHROM: false when it is no number.
bool Split::chromosome(Span c) {
  if (c.size() == chrom_.size() && std::memcmp(c.p, chrom_.data(), c.size()) == 0) return chrom_ok_;
  chrom_.assign(c.p, c.e);
  const char* p = c.p;
  if (c.size() > 3 && std::memcmp(p, "chr", 3) == 0) p += 3;
  chrom_ok_ = vcftext::digits_upto(p, c.e, 2147483647u);
  if (chrom_ok_) {
    while (c.e - p > 1 && *p == '0') ++p;
    std::memcpy(chr_, "chr", 3);
    std::memcpy(chr_ + 3, p, static_cast<std::size_t>(c.e - p));
    nchr_ = 3 + static_cast<std::size_t>(c.e - p);
  }
  return chrom_ok_;
}

// Writes the line a + b + c, then a line feed: a is a lead of at most 32
// bytes in a buffer of 64, b and c stand in a padded line. Each may be read
// up to 32 bytes past its end. Inlined into the record loop: it runs for
// every line written.
[[gnu::always_inline]] inline bool Split::put(Out& out, const char* a, std::size_t na, const char* b, std::size_t nb,
                                              const char* c, std::size_t nc) {
  textio::Writer& w = *out.w;
  const std::size_t n = na + nb + nc + 1;
  // Lines of usual length go in 16-byte moves, which may write past the
  // line into the reserved room; any longer one in pieces.
  if (n <= 1024) [[likely]] {
    char* o = w.reserve(n + 32);
    std::memcpy(o, a, 32);
    char* t = o + na;
    for (std::size_t k = 0; k < nb; k += 16) std::memcpy(t + k, b + k, 16);
    t += nb;
    for (std::size_t k = 0; k < nc; k += 16) std::memcpy(t + k, c + k, 16);
    t[nc] = '\n';
    w.commit(o + n);
    // A hundred files and more are written a line at a time each, too many
    // streams for the hardware to foresee: fetch the next cache line now.
    __builtin_prefetch(o + n + 64, 1);
  } else {
    char* o = w.reserve(32);
    std::memcpy(o, a, 32);
    w.commit(o + na);
    w.put(std::string_view(b, nb));
    if (nc > 0) w.put(std::string_view(c, nc));
    w.put('\n');
  }
  return w.ok() || write_failed(out);
}

// Writes sample i's reference-site line: the lead of `nlead` bytes in a
// buffer of 64, then "0/0:" and the depth.
[[gnu::always_inline]] inline bool Split::ref_site(std::size_t i, char* lead, std::size_t nlead, Span dp) {
  std::memcpy(lead + nlead, "0/0:", 4);
  if (!put(refs_[i], lead, nlead + 4, dp.p, dp.size())) return false;
  ++refwritten_;
  return true;
}

bool Split::write_failed(Out& out) {
  out.reported = write_error_ = true;
  return fail_at("cannot write " + out.path + ": " + textio::error_text(out.w->error()));
}

bool Split::wrong_columns(std::size_t cols) {
  return fail_at("record has " + std::to_string(cols) + (cols == 1 ? " sample column" : " sample columns") +
                 ", the header names " + std::to_string(samples_.size()));
}

// Judges and writes one record. False after a diagnostic.
bool Split::record(Span line) {
  Span col[9];
  const char* p = line.p;
  for (int k = 0; k < 9; ++k) {
    const char* q = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(line.e - p)));
    if (q == nullptr) {
      if (k == 8) return wrong_columns(0);
      return fail_at("record has " + std::to_string(k + 1) + " columns, a VCF record has 9 and one per sample: " +
                     textio::quote(std::string_view(line.p, line.size())));
    }
    col[k] = {p, q};
    p = q + 1;
  }
  const bool chrom_ok = chromosome(col[0]);
  const Span pos = col[1];
  if (!vcftext::digits_upto(pos.p, pos.e, 2147483647u))
    return fail_at("POS " + textio::quote(std::string_view(pos.p, pos.size())) + " is not a position");
  const Span alt = col[4];
  const bool biallelic = !alt.is(".") && std::memchr(alt.p, ',', alt.size()) == nullptr;
  const Reason site = !chrom_ok ? kChrom : !biallelic ? kMulti : kNone;
  const std::size_t n = samples_.size();
  // The columns are counted before any line is written: a record that is
  // refused gives no sample a line.
  masks_.classify(p, static_cast<std::size_t>(line.e - p));
  const std::size_t cols = 1 + masks_.tabs();
  if (cols != n) [[unlikely]]
    return wrong_columns(cols);
  ++records_;
  if (site != kNone) ++site_[site];
  if (site == kChrom || (site != kNone && !refsites_)) return true;
  const Span format = col[8];
  if (format.size() != format_.size() || std::memcmp(format.p, format_.data(), format.size()) != 0) {
    format_.assign(format.p, format.e);
    keys_ = find_keys(format);
    sub_.resize(static_cast<std::size_t>(keys_.need));
  }
  const Keys& k = keys_;
  // "chrN<TAB>POS<TAB>", the same for every sample.
  char lead[64];
  const char* pp = pos.p;
  while (pos.e - pp > 1 && *pp == '0') ++pp;
  std::memcpy(lead, chr_, nchr_);
  std::size_t nlead = nchr_;
  lead[nlead++] = '\t';
  std::memcpy(lead + nlead, pp, static_cast<std::size_t>(pos.e - pp));
  nlead += static_cast<std::size_t>(pos.e - pp);
  lead[nlead++] = '\t';

  const char* c = p;
  const bool plain = site == kNone && k.between == 0;
  // The loop's values in locals: the stores into the buffers, of chars,
  // could alias any member and would have them loaded again at every line.
  char reflead[64];
  std::memcpy(reflead, lead, nlead);
  std::memcpy(reflead + nlead, "0/0:", 4);
  const std::uint64_t* const bits = masks_.words();
  Out* const calls = calls_.data();
  Out* const refs = refs_.data();
  const bool refsites = refsites_;
  std::uint64_t written = 0, refwritten = 0;
  bool ok = true;
  for (std::size_t i = 0; i < n && ok; ++i) {
    Span dp;
    bool ref;
    const std::size_t len =
        plain ? vcftext::plain_call(c, vcftext::window(bits, static_cast<std::size_t>(c - p)),
                                    static_cast<std::size_t>(line.e - c), dp, ref)
              : 0;
    if (len != 0) {
      ok = put(calls[i], lead, nlead, c, len);
      written += ok;
      if (ok && refsites && ref) {
        ok = put(refs[i], reflead, nlead + 4, dp.p, dp.size());
        refwritten += ok;
      }
      c += len + 1;
    } else {
      c = column(i, c, line.e, site, lead, nlead);
      ok = c != nullptr;
    }
  }
  written_ += written;
  refwritten_ += refwritten;
  return ok;
}

// Judges and writes sample i's column, which starts at c in a record
// whose line ends at e, with the lead of `nlead` bytes in a buffer of 64.
// Returns where the next column starts, or nullptr after a diagnostic.
// Kept out of the record loop, which it would crowd.
[[gnu::noinline]] const char* Split::column(std::size_t i, const char* c, const char* e, Reason site, char* lead,
                                           std::size_t nlead) {
  const Keys& k = keys_;
  char text[1024];
  Span* f = sub_.data();
  // Most columns of a caller's records are judged in one pass over their bytes.
  const bool quick = site == kNone && k.between >= 0;
  if (quick) {
    Span dp, pl;
    const char* gq_end;
    bool ref;
    const char* q = vcftext::quick_call(c, e, k.between, dp, gq_end, pl, ref);
    if (q != nullptr && (q == e || *q == '\t' || *q == ':')) {
      const char* ce = q;
      if (*q == ':') {
        ce = static_cast<const char*>(std::memchr(q, '\t', static_cast<std::size_t>(e - q)));
        if (ce == nullptr) ce = e;
      }
      // GT to GQ with the colon behind, then PL.
      if (!put(calls_[i], lead, nlead, c, static_cast<std::size_t>(gq_end - c), pl.p, pl.size())) [[unlikely]]
        return nullptr;
      ++written_;
      if (refsites_ && ref && !ref_site(i, lead, nlead, dp)) return nullptr;
      return ce + 1;
    }
  }
  const char* ce = static_cast<const char*>(std::memchr(c, '\t', static_cast<std::size_t>(e - c)));
  if (ce == nullptr) ce = e;
  const int nf = vcftext::split_column(c, ce, k.need, f);
  auto has = [&](int key) { return key >= 0 && key < nf; };
  const vcftext::GenotypeText gt = has(k.gt) ? vcftext::judge_genotype(f[k.gt].p, f[k.gt].e)
                                         : vcftext::GenotypeText{Genotype::bad, false};
  if (refsites_ && gt.ref && has(k.dp) && vcftext::is_int(f[k.dp].p, f[k.dp].e) && !ref_site(i, lead, nlead, f[k.dp]))
    return nullptr;
  if (site != kNone) return ce + 1;
  Reason why = kNone;
  switch (gt.kind) {
    case Genotype::called:
      if (!has(k.ad) || !has(k.dp) || !has(k.gq) || !has(k.pl) || !vcftext::is_int_list(f[k.ad].p, f[k.ad].e, 2) ||
          !vcftext::is_int(f[k.dp].p, f[k.dp].e) || !vcftext::is_real(f[k.gq].p, f[k.gq].e) ||
          !vcftext::is_int_list(f[k.pl].p, f[k.pl].e, 3))
        why = kMissing;
      break;
    case Genotype::uncalled: why = kUncalled; break;
    case Genotype::bad: why = kMissing; break;
    case Genotype::ploidy: why = kPloidy; break;
    case Genotype::phased: why = kPhased; break;
  }
  if (why != kNone) {
    ++counts_[i][why];
    return ce + 1;
  }
  bool ok;
  if (k.run) {
    ok = put(calls_[i], lead, nlead, f[k.gt].p, static_cast<std::size_t>(f[k.pl].e - f[k.gt].p));
  } else {
    // Keys in another order: the five texts gathered behind the lead.
    std::string_view parts[5] = {{f[k.gt].p, f[k.gt].size()},
                                 {f[k.ad].p, f[k.ad].size()},
                                 {f[k.dp].p, f[k.dp].size()},
                                 {f[k.gq].p, f[k.gq].size()},
                                 {f[k.pl].p, f[k.pl].size()}};
    std::size_t total = 4;
    for (const auto& s : parts) total += s.size();
    std::string long_text;
    char* o = text;
    // Room for put() to read past the end.
    if (total + 32 > sizeof text) {
      long_text.resize(total + 32);
      o = long_text.data();
    }
    char* const start = o;
    for (int j = 0; j < 5; ++j) {
      if (j > 0) *o++ = ':';
      std::memcpy(o, parts[j].data(), parts[j].size());
      o += parts[j].size();
    }
    ok = put(calls_[i], lead, nlead, start, static_cast<std::size_t>(o - start));
  }
  if (!ok) return nullptr;
  ++written_;
  return ce + 1;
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

void Split::summary() {
  std::uint64_t total = 0, most = 0;
  std::size_t worst = 0;
  std::array<std::uint64_t, kReasons> by{};
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    std::uint64_t t = 0;
    for (int r = 0; r < kReasons; ++r) {
      const std::uint64_t c = counts_[i][r] + site_[r];
      by[r] += c;
      t += c;
    }
    total += t;
    if (t > most) {
      most = t;
      worst = i;
    }
  }
  std::string head = in_.name() + ": " + std::to_string(records_) + (records_ == 1 ? " record, " : " records, ") +
                     std::to_string(samples_.size()) + (samples_.size() == 1 ? " sample: " : " samples: ") +
                     std::to_string(written_) + " calls written";
  if (refsites_) head += ", " + std::to_string(refwritten_) + " reference sites";
  head += ", " + std::to_string(total) + " left out";
  textio::diag(head);
  if (total == 0) return;
  std::string reasons = "left out: ";
  bool first = true;
  for (int r = 0; r < kReasons; ++r) {
    if (by[r] == 0) continue;
    reasons += (first ? "" : ", ") + std::to_string(by[r]) + " " + kReasonNames[r];
    first = false;
  }
  textio::diag(reasons);
  textio::diag("most left out: " + samples_[worst] + ", " + std::to_string(most) + " of " + std::to_string(records_) +
               " records");
}

int Split::run(bool first) {
  bool ok = true;
  if (first) ok = in_.line().size() == 0 || record(in_.line());
  while (ok && in_.next())
    if (in_.line().size() > 0) ok = record(in_.line());
  if (ok && in_.failed()) {
    if (in_.truncated()) {
      ok = fail_at("the file ends here without the end-of-file block of bgzipped files: it is truncated");
    } else {
      ok = fail_at(in_.lineno() > 0 ? "cannot read the line after this one: the file is damaged or truncated"
                                    : "cannot read the record after this one: the file is damaged or truncated");
    }
  }
  ok = close_all() && ok;
  // After a write error the files hold less than was counted.
  if (!write_error_) summary();
  return ok ? textio::status::ok : textio::status::bad_data;
}

// The diagnostic for a line that cannot be read, after the last one read.
int unreadable_line(const Input& in) {
  textio::diag_at(in.name(), in.lineno() + 1, "cannot read this line: the file is damaged or truncated");
  return textio::status::bad_data;
}

// Reads the header up to the #CHROM line into `samples`. Returns -1 to go on,
// else the exit status.
int read_header(Input& in, std::vector<std::string>& samples) {
  const std::string& name = in.name();
  for (;;) {
    if (!in.next()) {
      if (in.failed()) return unreadable_line(in);
      if (in.lineno() == 0) {
        textio::diag(name + ": the file is empty, not a VCF");
      } else {
        textio::diag_at(name, in.lineno(), "not a VCF: the file ends without the '#CHROM' header line");
      }
      return textio::status::bad_data;
    }
    const Span line = in.line();
    if (line.size() >= 2 && line.p[0] == '#' && line.p[1] == '#') continue;
    if (line.size() >= 6 && std::memcmp(line.p, "#CHROM", 6) == 0) break;
    if (in.lineno() == 1) {
      textio::diag_at(name, 1, "not a VCF: the first line is neither a '##' header line nor the '#CHROM' line: " +
                                   textio::quote(std::string_view(line.p, line.size())));
    } else {
      textio::diag_at(name, in.lineno(), "not a VCF: no '#CHROM' header line before this line: " +
                                             textio::quote(std::string_view(line.p, line.size())));
    }
    return textio::status::bad_data;
  }
  const Span line = in.line();
  std::vector<Span> cols;
  for (const char* p = line.p;;) {
    const char* q = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(line.e - p)));
    cols.push_back({p, q ? q : line.e});
    if (q == nullptr) break;
    p = q + 1;
  }
  for (std::size_t k = 0; k < 9 && k < cols.size(); ++k) {
    if (!cols[k].is(kFixed[k])) {
      textio::diag_at(name, in.lineno(), "column " + std::to_string(k + 1) + " of the '#CHROM' line is " +
                                             textio::quote(std::string_view(cols[k].p, cols[k].size())) +
                                             ", not " + kFixed[k]);
      return textio::status::bad_data;
    }
  }
  if (cols.size() <= 9) {
    textio::diag_at(name, in.lineno(), "the header names no samples");
    return textio::status::bad_data;
  }
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t k = 9; k < cols.size(); ++k) {
    const std::string_view s(cols[k].p, cols[k].size());
    if (const char* why = bad_name(s)) {
      textio::diag_at(name, in.lineno(), "sample " + std::to_string(k - 8) + " is named " + textio::quote(s) +
                                             ", which cannot be a file name: " + why);
      return textio::status::bad_data;
    }
    const auto [at, fresh] = seen.emplace(s, k - 8);
    if (!fresh) {
      textio::diag_at(name, in.lineno(), "samples " + std::to_string(at->second) + " and " +
                                             std::to_string(k - 8) + " are both named " + textio::quote(s));
      return textio::status::bad_data;
    }
    samples.emplace_back(s);
  }
  return -1;
}

int run(int argc, char** argv) {
  Options opt;
  if (const int status = parse_options(argc, argv, opt); status >= 0) return status;
  // Every message is ours, one line each.
  hts_set_log_level(HTS_LOG_OFF);
  if (opt.path != "-") {
    struct stat st;
    if (::stat(opt.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      textio::diag(opt.path + ": is a directory, not a VCF");
      return textio::status::bad_data;
    }
  }
  errno = 0;
  htsFile* fp = hts_open(opt.path.c_str(), "r");
  if (fp == nullptr) {
    const std::string name = opt.path == "-" ? std::string("standard input") : opt.path;
    // The library refuses binary data of no kind it knows in this way.
    if (errno == ENOEXEC)
      textio::diag(name + ": not a VCF: the file is neither text, bgzip nor gzip");
    else
      textio::diag(name + ": cannot open: " + (errno ? textio::error_text(errno) : std::string("not a readable file")));
    return textio::status::bad_data;
  }
  Input in(opt.path, fp);
  const htsFormat* fmt = hts_get_format(fp);
  if (fmt->format == bcf) {
    textio::diag(in.name() + ": is BCF; callsplit reads VCF text (plain or bgzipped)");
    return textio::status::bad_data;
  }
  if (fmt->category == sequence_data || fmt->format == bam || fmt->format == cram) {
    textio::diag(in.name() + ": not a VCF, but " + std::string(hts_format_file_extension(fmt)) + " data");
    return textio::status::bad_data;
  }
  // A bgzipped file ends in an empty block; one cut at a block boundary
  // lacks it but reads without an error.
  const int has_eof = fmt->compression == bgzf ? bgzf_check_EOF(fp->fp.bgzf) : 1;
  if (has_eof == 0) {
    textio::diag(in.name() + ": the file lacks the end-of-file block of bgzipped files: it is truncated");
    return textio::status::bad_data;
  }
  // A stream is checked for that block as it ends, which only reading on
  // one thread tells: there, decompression threads are not used.
  if (has_eof == 2) opt.threads = 0;
  if (opt.threads > 0 && hts_set_threads(fp, opt.threads) != 0) {
    textio::diag("cannot start " + std::to_string(opt.threads) + " decompression threads");
    return textio::status::bad_data;
  }
  std::vector<std::string> samples;
  if (const int status = read_header(in, samples); status >= 0) return status;
  bool first = true;
  if (opt.region != nullptr) {
    int status;
    if (!in.query(opt.region, status)) return status;
    first = false;
  } else {
    first = in.next();
    if (!first && in.failed()) return unreadable_line(in);
  }
  Split split(in, std::move(samples), opt.refsites);
  if (!split.open(opt.dir)) return textio::status::bad_data;
  return split.run(first);
}

}  // namespace

int main(int argc, char** argv) { return textio::run_program("callsplit", argc, argv, run); }
