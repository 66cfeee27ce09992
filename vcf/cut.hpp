// Cutting a contig into ranges of about equal work, from the index alone.
#pragma once

#include <cstdint>

#include "vcf/input.hpp"

namespace callsplit {

// How the contig is cut: into `count` ranges, or (count 0) into ranges of
// about `size` compressed bytes each.
struct Cut {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
};

// Parses N or N with a suffix K, M or G (a size) into `cut`. False when
// the text is neither, or 0.
bool parse_cut(const char* text, Cut& cut);

// Writes the ranges CONTIG:FROM-TO of `contig` (a contig of the index that
// `in` has loaded) on standard output, one a line: contiguous from 1, cut
// within the contig's end (`length` where the header tells it, 0 where
// not), the last one open, CONTIG:FROM-, so that together they hold every
// record.
// Returns the exit status.
int write_cuts(const Input& in, const std::string& contig, long long length, Cut cut);

}  // namespace callsplit
