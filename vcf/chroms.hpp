// Numbers for chromosomes that the VCF names otherwise (chrX, Y, MT): the
// tables number every chromosome, and a map of NAME NUMBER lines gives
// them theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace callsplit {

class ChromNumbers {
 public:
  // Reads `path`: a line per chromosome, its name and its number (digits,
  // within 32 bits) apart by blanks or a tab; empty lines are skipped. No
  // name may come twice, and no two names share a number. False after a
  // diagnostic naming the file and line.
  bool load(const std::string& path);

  // The number the map gives CHROM, by its whole name or else by its name
  // without a leading "chr"; nullptr where it gives none.
  const std::string* number_of(std::string_view chrom) const;
  // The name the map gives `number`, or nullptr.
  const std::string* name_of(std::string_view number) const;

 private:
  std::unordered_map<std::string, std::string> number_, name_;
};

}  // namespace callsplit
