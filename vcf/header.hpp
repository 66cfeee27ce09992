// The VCF's header: its sample names, and what ##contig lines tell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vcf/input.hpp"

namespace callsplit {

// What the header tells: the sample names, the contigs' lengths where
// ##contig lines give them, and which keys of a call line ##FORMAT lines
// define.
struct Header {
  std::vector<std::string> samples;
  std::vector<std::pair<std::string, long long>> lengths;
  bool formats = false;  // some ##FORMAT line
  unsigned defined = 0;  // the keys of a call line they define (vcf/judge.hpp)
  long long length_of(const std::string& contig) const;
};

// Reads the header up to the #CHROM line into `h`: each sample name must
// be able to name a file, and no two alike. Returns -1 to go on, else the
// exit status after a diagnostic.
int read_header(Input& in, Header& h);

// One line on standard error when the header's ##FORMAT lines leave out
// keys that every call line holds; nothing for a header without them.
void tell_undefined_keys(const Header& h, const std::string& name);

}  // namespace callsplit
