/*
 * Starts from every header column mapped to itself, then lets a list of names replace that mapping
 * with its own order. The list is checked line by line against the header, and the first bad line
 * ends the reading.
 */
#include "vcf/samples.hpp"

#include <cerrno>
#include <cstdio>
#include <unordered_map>

#include "textio/diag.hpp"
#include "vcf/lists.hpp"

namespace callsplit {

Chosen::Chosen(const std::vector<std::string>& header) : names(header), slot(header.size()) {
  for (std::size_t j = 0; j < slot.size(); ++j) slot[j] = static_cast<int>(j);
}

// A failed open leaves the earlier choice untouched; any later failure can leave names and slot
// partly filled.
bool Chosen::choose(const std::string& path, const std::vector<std::string>& header) {
  const bool stdin_ = path == "-";
  const std::string name = stdin_ ? "standard input" : path;
  std::FILE* f = stdin_ ? stdin : std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    textio::diag(name + ": cannot open the list of samples: " + textio::error_text(errno));
    return false;
  }
  std::unordered_map<std::string, std::size_t> column, line_of;
  // emplace keeps the first of equal header names, so a later column of that name stays at -1.
  for (std::size_t j = 0; j < header.size(); ++j) column.emplace(header[j], j);
  names.clear();
  slot.assign(header.size(), -1);
  bool ok = true;
  each_list_line(f, [&](long long lineno, const std::string& line) {
    if (line.empty()) return true;
    const auto at = column.find(line);
    if (at == column.end()) {
      textio::diag_at(name, lineno, "no sample " + textio::quote(line) + " in the VCF's header");
      ok = false;
    } else if (const auto [seen, fresh] = line_of.emplace(line, lineno); !fresh) {
      textio::diag_at(name, lineno, "sample " + textio::quote(line) + " is named already on line " +
                                        std::to_string(seen->second));
      ok = false;
    } else {
      // With header A, B, C and the list C, A, slot ends as 1, -1, 0.
      slot[at->second] = static_cast<int>(names.size());
      names.push_back(line);
    }
    return ok;
  });
  if (std::ferror(f) && ok) {
    textio::diag(name + ": cannot read the list of samples: " + textio::error_text(errno));
    ok = false;
  }
  if (!stdin_) std::fclose(f);
  if (ok && names.empty()) {
    textio::diag(name + ": the list of samples names none");
    ok = false;
  }
  // Naming every sample is not enough: B, A for header A, B gives slot 1, 0, so all becomes false.
  all = names.size() == header.size();
  for (std::size_t j = 0; all && j < slot.size(); ++j) all = slot[j] == static_cast<int>(j);
  return ok;
}

}  // namespace callsplit
