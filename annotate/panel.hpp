// The merged table's rows and the panel frequency file's records, read
// under the same pattern rules as every other input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "textio/reader.hpp"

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
};

class Table {
 public:
  // Reads `fd` (not closed), named `name` in messages; rows of `n` samples.
  Table(int fd, std::string name, std::int32_t n);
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
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  textio::Reader in_;
};

// The frequency of the first record of site (chrom, pos), 0 when the panel
// has none: the panel is read from its first record up to the match.
// Returns false with `fail` set when the panel cannot be read or a record
// before the match does not fit the pattern.
bool findfreq(Panel& panel, std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail);

}  // namespace panel
