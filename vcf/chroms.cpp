/*
 * Reads pairs of a name and a number into two maps, one for each direction, and answers lookups
 * from them. load() refuses a malformed, repeated or clashing line with a diagnostic and enters
 * the others in both maps. The lookups find nothing before load() has run, and after a failed
 * load() they may see part of the file.
 */
#include "vcf/chroms.hpp"

#include <cerrno>
#include <cstdio>

#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "vcf/lists.hpp"

namespace callsplit {

bool ChromNumbers::load(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    textio::diag(path + ": cannot open the chromosome numbers: " + textio::error_text(errno));
    return false;
  }
  std::unordered_map<std::string, long long> line_of;
  bool ok = true;
  each_list_line(f, [&](long long lineno, const std::string& line) {
    std::string_view rest = line;
    auto field = [&rest] {
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
      std::size_t n = 0;
      while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t') ++n;
      const std::string_view f = rest.substr(0, n);
      rest.remove_prefix(n);
      return f;
    };
    // Initialised from left to right, so each call goes on where the last one stopped: "X 23 y"
    // leaves y in `more` and is refused.
    const std::string_view name = field(), number = field(), more = field();
    if (name.empty()) return true;
    std::uint64_t v;
    if (number.empty() || !more.empty()) {
      textio::diag_at(path, lineno, "expected a chromosome's name and its number, found " + textio::quote(line));
      ok = false;
    } else if (!textio::scan_count(number, INT32_MAX, v)) {
      textio::diag_at(path, lineno, "the number of " + std::string(name) + " is " + textio::quote(number) +
                                        ", not digits within 32 bits");
      ok = false;
    } else if (const auto [seen, fresh] = line_of.emplace(name, lineno); !fresh) {
      textio::diag_at(path, lineno, std::string(name) + " has a number already on line " + std::to_string(seen->second));
      ok = false;
    } else if (const auto [other, first] = name_.emplace(std::to_string(v), name); !first) {
      textio::diag_at(path, lineno, std::string(name) + " and " + other->second + " (line " +
                                        std::to_string(line_of[other->second]) + ") both get number " + other->first +
                                        ": each chromosome needs its own");
      ok = false;
    } else {
      // Written anew from its value, so 023 is kept as 23 and clashes with a plain 23; name_of()
      // finds it only as 23.
      number_.emplace(name, std::to_string(v));
    }
    return ok;
  });
  if (ok && std::ferror(f)) {
    textio::diag(path + ": cannot read the chromosome numbers: " + textio::error_text(errno));
    ok = false;
  }
  std::fclose(f);
  return ok;
}

const std::string* ChromNumbers::number_of(std::string_view chrom) const {
  auto at = number_.find(std::string(chrom));
  // Tried second, so that entries chr1 and 1 stay apart. It works one way: chrX finds an entry X,
  // but X finds none named chrX.
  if (at == number_.end() && chrom.starts_with("chr")) at = number_.find(std::string(chrom.substr(3)));
  // The pointer leads into the map and lasts while the entry does; adding others leaves it valid.
  return at == number_.end() ? nullptr : &at->second;
}

const std::string* ChromNumbers::name_of(std::string_view number) const {
  const auto at = name_.find(std::string(number));
  return at == name_.end() ? nullptr : &at->second;
}

}  // namespace callsplit
