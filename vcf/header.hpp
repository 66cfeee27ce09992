// The VCF's header: its sample names, and what ##contig lines tell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vcf/input.hpp"

namespace callsplit {

// What the header tells: the sample names, and the contigs' lengths where
// ##contig lines give them.
struct Header {
  std::vector<std::string> samples;
  std::vector<std::pair<std::string, long long>> lengths;
  long long length_of(const std::string& contig) const;
};

// Reads the header up to the #CHROM line into `h`: each sample name must
// be able to name a file, and no two alike. Returns -1 to go on, else the
// exit status after a diagnostic.
int read_header(Input& in, Header& h);

}  // namespace callsplit
