// The merged table's rows and the panel frequency file's records, read
// under the same pattern rules as every other input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "textio/reader.hpp"
#include "textio/scan.hpp"
#include "textio/writer.hpp"

namespace panel {

// Where and why reading stopped: the file, its line (0 for none), what.
struct Failure {
  std::string file;
  long long line = 0;
  std::string message;
};

enum class Next { item, end, error };

// One row of the merged table: a chromosome, a position, 2n allele codes
// and n quality values, taken from the stream whatever the line breaks.
struct Row {
  std::int32_t chrom = 0;
  std::int32_t pos = 0;
  std::vector<std::int32_t> geno;
  std::vector<double> qual;
  // When `echo` holds, text[0, textlen) is the row as it is to be written,
  // every field up to the frequency, taken from the input's own digits, and
  // `geno` and `qual` are not set.
  bool echo = false;
  std::vector<char> text;
  std::size_t textlen = 0;
};

class Table {
 public:
  // Reads `fd` (not closed), named `name` in messages; rows of `n` samples.
  Table(int fd, std::string name, std::int32_t n);
  // Reads `bytes`, delivered in pieces of at most `block` bytes.
  Table(std::string_view bytes, std::string name, std::int32_t n, std::size_t block = textio::Reader::kBlock);
  // The next whole row, Next::end after the last, or Next::error with
  // `fail` set (a token that does not fit, a row cut short, a read error).
  Next next(Row& row, Failure& fail);

 private:
  textio::Reader in_;
  std::string name_;
  std::int32_t n_;
};

struct Record {
  std::int32_t chrom;
  std::int32_t pos;
  double freq;
};

// The panel frequency file, read from its first record on every rewind().
// It must be a regular file: a stream would read differently each time.
class Panel {
 public:
  explicit Panel(std::string path);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Opens the file again and goes back to its first record.
  bool rewind(Failure& fail);
  // The next record "%d %d %lf", Next::end at the end of the file, or
  // Next::error with `fail` naming the panel's line.
  Next next(Record& rec, Failure& fail);
  // Reads on to the first record for which stop(chrom, pos) holds and
  // returns it as next() would. Passed records are checked for form as by
  // next(), but their frequencies are not converted.
  template <class Stop>
  Next skim(Stop stop, Record& rec, Failure& fail);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  textio::Reader in_;
};

template <class Stop>
Next Panel::skim(Stop stop, Record& rec, Failure& fail) {
  for (;;) {
    // The usual shape, "1 752 0.1437" on a line of its own, straight from
    // the held bytes; anything else goes through next().
    const char* q = in_.cursor();
    while (*q == '\n') ++q;
    if (textio::quick::digits(q, rec.chrom) && textio::quick::blanks(q) && textio::quick::digits(q, rec.pos) &&
        textio::quick::blanks(q)) {
      if (stop(rec.chrom, rec.pos)) {
        if (textio::quick::real(q, rec.freq) && *q == '\n') {
          in_.advance_to(q);
          return Next::item;
        }
      } else if (textio::quick::decimal(q) && *q == '\n') {
        in_.advance_to(q);
        continue;
      }
    }
    const Next got = next(rec, fail);
    if (got != Next::item || stop(rec.chrom, rec.pos)) return got;
  }
}

// Writes `row` in the annotated form: "%d %d ", "%d " per allele code,
// "%.4f " per quality value, then the frequency with "%.3f\n".
void write_row(textio::Writer& out, const Row& row, double freq);

// The frequency of the first record of site (chrom, pos), 0 when the panel
// has none: the panel is read from its first record up to the match.
// Returns false with `fail` set when the panel cannot be read or a record
// before the match does not fit the pattern.
bool findfreq(Panel& panel, std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail);

// Answers the lookups of a table's rows, in table order, with exactly the
// results of findfreq(). When every chromosome's records in the panel ascend
// by position (records of different chromosomes may interleave) and the
// panel is well formed, rows are answered by one forward pass that starts
// again only where a row's chromosome changes or its position steps back;
// otherwise every row is a rescan. Memory does not grow with the panel.
class Lookup {
 public:
  // Panels with more distinct chromosomes than this take the rescan.
  static constexpr std::size_t kMaxChromosomes = 4096;

  explicit Lookup(std::string path) : panel_(std::move(path)) {}
  // As findfreq(panel, chrom, pos, freq, fail).
  bool find(std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail);
  // After the first find(): whether the forward pass is in use.
  bool forward() const { return mode_ == Mode::forward; }

 private:
  enum class Mode { unknown, forward, rescan };
  bool check(Failure& fail);
  bool restart(Failure& fail);

  Panel panel_;
  Mode mode_ = Mode::unknown;
  bool started_ = false;  // a pass is under way
  std::int32_t row_chrom_ = 0;
  std::int32_t row_pos_ = 0;
  bool held_ = false;     // rec_ is the first record not yet passed
  Record rec_{};
};

}  // namespace panel
