// Loading per-sample genotype files and merging them by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textio/reader.hpp"
#include "textio/writer.hpp"

namespace weave {

// One sample's records, in file order, and its place in the merge.
struct Sample {
  std::vector<std::int32_t> pos;
  std::vector<std::int32_t> allele1;
  std::vector<std::int32_t> allele2;
  std::vector<double> qual;
  std::int32_t chrom = 0;    // the chromosome every record carries
  long long chromline = 0;   // line of the first record, for messages
  std::size_t cursor = 0;    // index of the current record
  std::size_t nsnp() const { return pos.size(); }
  bool live() const { return cursor < pos.size(); }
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

// The smallest position among the samples' live current records, or nothing
// when no record is live.
std::optional<std::int32_t> nextsnp(const std::vector<Sample>& samples);

// Writes the merged table, one row per call of nextsnp, and advances the
// cursors. Stops early once `out` has failed.
void merge(std::vector<Sample>& samples, textio::Writer& out);

}  // namespace weave
