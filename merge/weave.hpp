// Loading per-sample genotype files and merging them by position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textio/reader.hpp"
#include "textio/writer.hpp"

namespace weave {

// One sample's records, in file order, and its place in the merge: 20
// bytes a record, in arrays that double as they fill.
struct Sample {
  struct Site {
    std::int32_t pos, allele1, allele2;
  };
  std::unique_ptr<Site[]> sites;
  std::unique_ptr<double[]> qual;
  std::size_t nsnp = 0;      // records held
  std::size_t room = 0;      // records the arrays can hold
  std::int32_t chrom = 0;    // the chromosome every record carries
  long long chromline = 0;   // line of the first record, for messages
  bool ascending = true;     // no position is below the one before it

  void add(std::int32_t pos, std::int32_t a1, std::int32_t a2, double q) {
    if (nsnp == room) grow(room * 2);
    if (nsnp > 0 && pos < sites[nsnp - 1].pos) ascending = false;
    sites[nsnp] = {pos, a1, a2};
    qual[nsnp] = q;
    ++nsnp;
  }
  // Makes room for at least `n` records (and at least 1024).
  void grow(std::size_t n);
};

// Why a file could not be loaded: the line (0 when none applies) and what.
struct Failure {
  long long line = 0;
  std::string message;
};

// A record whose chromosome differs from the file's first record.
struct Mismatch {
  long long line = 0;
  std::int32_t chrom = 0;
};

// Reads records "%d %d %d %d %lf" until the end of input, appending them to
// `s` (any white space separates fields and records alike). Returns false
// with `fail` set at the first field that is not a number of its type, a
// record cut short by the end of input, or a read error. `mismatch` gets the
// first record whose chromosome differs from that of the file's first record.
bool load(textio::Reader& r, Sample& s, Failure& fail, std::optional<Mismatch>& mismatch);

// The smallest position among the samples' current records (record
// `at[s]` of sample s, live while below its nsnp), or nothing when no record
// is live.
std::optional<std::int32_t> nextsnp(const std::vector<Sample>& samples, const std::vector<std::size_t>& at);

// Writes the merged table, one row per call of nextsnp from cursors at 0.
// Stops early once `out` has failed.
void merge(const std::vector<Sample>& samples, textio::Writer& out);

}  // namespace weave
