// The samples a run writes, chosen by name (-s) or all of the header's, in
// the order given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace callsplit {

struct Chosen {
  std::vector<std::string> names;  // in output order
  std::vector<int> slot;           // by column of the header: the output index, or -1
  bool all = true;                 // every column, in the header's order

  // Every sample of the header.
  explicit Chosen(const std::vector<std::string>& header);
  // The samples named in `path` (one a line; - for standard input). False
  // after a diagnostic: a name that the header lacks, or given twice.
  bool choose(const std::string& path, const std::vector<std::string>& header);
};

}  // namespace callsplit
