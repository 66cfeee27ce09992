// Call-text records, one after another, with the lines that do not match
// skipped and reported instead of stopping the program.
//
// A record begins at the first byte that is not white space. Comment lines
// (whose first byte other than blanks and tabs is '#') are passed over
// silently. When a record fails, its text is skipped from its start to the
// end of the line where it failed, unless the failure sits at the first
// non-blank byte of a later line: that line is left to be read as the next
// record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "textio/pattern.hpp"
#include "textio/reader.hpp"

namespace textio {

// The reasons for a call text's chromosome that does not fit "chr%d", and
// for its position that is no number.
inline constexpr const char* kChromReason = "chromosome is not 'chr' and a number";
inline constexpr const char* kPosReason = "position is not a number";

// The compression that the first bytes at the read position show ("gzip",
// which bgzip is too, "bzip2", "xz", "zstd"), or nullptr where they may
// start text. Nothing is consumed.
const char* compression(Reader& r);
// "WHAT is KIND-compressed: decompress it first"
std::string compressed(std::string_view what, const char* kind);

// Whether standard input is text: a compressed stream (which the call text
// of a VCF often is) is reported by name, which none of its records would
// tell, and false returned. Nothing is consumed.
bool plain_input(Reader& r);

// A whole VCF record given where a record cut to CHROM, POS and one sample
// column belongs: the reason, and whether the line of the record at the
// mark is one (more than three columns, a FORMAT column that starts with GT,
// a genotype in a later one). Reads at most the rest of that line.
inline constexpr const char* kWholeVcfReason =
    "a whole VCF record: cut it to CHROM, POS and one sample column first (see callsplit)";
bool whole_vcf_record(Reader& r);

// A filter's reason for skipping a record that failed at item `failed` of
// its pattern: the item's words, or that the record was cut short or a
// number did not fit.
const char* why(Reader& r, const Item& failed, Got got);

// Skips white space and comment lines, then marks the start of the next
// record. Returns false at the end of input.
bool next_record_slow(Reader& r);
inline bool next_record(Reader& r) {
  // Mostly the record starts right behind the line feed of the one before,
  // which at_record_end() took.
  const char c = *r.cursor();
  if (static_cast<unsigned char>(c) > ' ' && c != '#') {
    r.mark();
    return true;
  }
  return next_record_slow(r);
}

// Consumes the rest of the line from the read position, line feed included.
void skip_line(Reader& r);
// The rest of the line from the read position, its line feed left out, as
// far as the reader can hold it (Reader::kBlock bytes); nothing consumed.
// It stays valid until the reader next refills.
std::string_view rest_of_line(Reader& r);

// After a record's last field: consumes blanks (white space but line feeds)
// and tells whether the record ends there, at a line feed (which it may
// take too), the end of input or the "chr" that starts the next record.
bool at_record_end_slow(Reader& r);
inline bool at_record_end(Reader& r) {
  const char* p = r.cursor();
  if (*p == '\n') {
    r.advance_to(p + 1);
    return true;
  }
  return at_record_end_slow(r);
}

// Reports skipped records on standard error: the first `shown` with line
// number, reason and text, then at most one line with the total.
class SkipLog {
 public:
  explicit SkipLog(std::size_t shown = 10) : shown_(shown) {}
  // The record marked by next_record() failed at the read position for the
  // reason `why`: skips it as described above and reports it. `m`: how the
  // reading failed, if it did; where the failure sits at the first byte that
  // is not white space of a later line (Miss::line_start), that line is left
  // to be read.
  void skip(Reader& r, std::string_view why, const Miss& m = {});
  // Writes the total when more were skipped than shown. Returns the number
  // of lines skipped.
  long long finish();

 private:
  std::size_t shown_;
  std::size_t reported_ = 0;
  std::size_t skips_ = 0;
  long long lines_ = 0;
};

class Writer;

// The end of a filter's run: the skip total, then read and write errors,
// each reported. Returns the exit status: 1 if anything was skipped or
// failed, else 0.
int finish_filter(SkipLog& skipped, const Reader& in, Writer& out);

}  // namespace textio
