// Reading a VCF: the file (plain, gzipped or bgzipped, or standard input)
// line by line, and a range of it through its index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>

#include "vcf/fields.hpp"

namespace callsplit {

using vcftext::Span;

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

  Input(std::string path, htsFile* fp);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // Opens `path` (- for standard input) as VCF text, decompressed with
  // `threads` extra threads. Returns null after a diagnostic.
  static std::unique_ptr<Input> open(const std::string& path, int threads);

  const std::string& name() const { return name_; }
  // The line number of the last line read, 0 inside a region query.
  long long lineno() const { return region_ ? 0 : lineno_; }
  // The last line read, without its line end.
  Span line() const { return line_; }

  // Where diagnostics point: the last line read and its number; a reader
  // that holds a line while it reads the next points them back at it.
  struct Where {
    Span line;
    long long lineno = 0;
  };
  Where where() const { return {line_, lineno_}; }
  void point_at(const Where& w) {
    line_ = w.line;
    lineno_ = w.lineno;
  }

  // The bytes behind the last line that are read already, where the next
  // line starts (some or none of it).
  Span ahead() const {
    if (first_) return {};  // a query's first record stands alone
    if (fp_->is_bgzf) return {bp_, be_};
    return {from_, to_};
  }

  // Reads the next line: true, or false at the end or on a failure (then
  // failed() tells).
  bool next() { return region_ ? next_in_region() : next_line(); }
  bool failed() const { return failed_; }
  // The failure is a bgzipped stream that ends without its end-of-file block.
  bool truncated() const { return truncated_; }

  // The diagnostic `message` about the last line read, named by its line
  // number, or inside a region query by its site. Returns false.
  bool fail(const std::string& message) const;

  // After the last line: true when the input ended cleanly, else false
  // after a diagnostic naming the last line read.
  bool clean_end() const;

  // Loads the file's index. False after a diagnostic; `why` names what
  // needs it ("-r").
  bool load_index(const char* why);
  // The contigs the index names.
  std::vector<std::string> contigs() const;
  // Checks `region` against the index and sets `contig` to its contig, as
  // the index names it. Returns false after a diagnostic: `status` is the
  // exit status.
  bool parse_region(const char* region, std::string& contig, int& status) const;

  // Reads only `region` from here on, through the file's index: the
  // records whose POS lies in it, and with `overlap` also those before it
  // whose REF or END reaches into it. Returns false after a diagnostic:
  // `status` is the exit status.
  bool query(const char* region, bool overlap, int& status);

  // For a run that holds many files open at once: the file read through a
  // small buffer, and the pages of the library's blocks that hold no byte
  // still to be read given back as reading goes on.
  void lean();
  // Lean, and a bgzipped file's blocks given out half a block at a time
  // from a copy of its own, each block inflated into a scratch that every
  // input shares (twice, once for each half), where a run holds so many
  // files open that a whole block each weighs: htslib still opens the
  // file and finds a region's first record.
  void windowed();
  // The blocks read and inflated by the library, as on several threads,
  // before any is read: the reading that callsplit's own is held to.
  void library_blocks() { own_ = false; }
  // The index, once the region's first record is found, is needed no more.
  void drop_index() { idx_.reset(); }

  // The library's handles, for what reads the index alone.
  htsFile* file() const { return fp_.get(); }
  tbx_t* index() const { return idx_.get(); }

 private:
  bool next_line() { return fp_->is_bgzf ? next_in_blocks() : next_in_buffer(); }
  void give_back(const char* from, const char* to) const;
  bool next_in_buffer();
  bool next_in_blocks();
  struct Window;
  int fill_window();
  void regrow(const char* keep, std::size_t kept, std::size_t cap);
  void take(const char* p, const char* e);
  void gather(std::size_t kept, const char* p, const char* e);
  bool next_in_region();
  enum class Fit { take, skip, stop };
  Fit fit(Span line) const;
  bool no_first_record() const;
  void keep_site(const char* from, const char* to);

  std::string name_, path_;
  std::unique_ptr<htsFile, HtsCloser> fp_;
  std::unique_ptr<tbx_t, TbxCloser> idx_;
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
  bool lean_ = false;
  bool own_ = false;  // a BGZF file's blocks read by read_block(), not by the library
  const char* kept_from_ = nullptr;  // lean: the block's pages before it are given back
  kstring_t ks_ = {0, 0, nullptr};
  std::unique_ptr<Window> win_;  // windowed: the block being read
  // The region: its contig and [beg, end), 0-based. The index finds its
  // first record; the rest follow it in the file and are read in blocks.
  std::string region_name_, contig_;
  std::string site_;  // a copy of the last line read, where its block is read over
  hts_pos_t beg_ = 0, end_ = 0;
  bool overlap_ = true;
  bool region_ = false;  // reading a region: the index's iterator found its first record
  bool first_ = false;  // the first record is in ks_, not yet taken
  bool in_header_ = false;  // reading a region from the index's first block on: its header lines are passed
  bool done_ = false;
};

// The diagnostic for a line that cannot be read, after the last one read;
// returns the exit status.
int unreadable_line(const Input& in);

}  // namespace callsplit
