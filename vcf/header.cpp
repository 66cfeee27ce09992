/*
 * Reads a VCF's header from an Input line by line, up to the '#CHROM' line, and checks that line.
 * Each '##' line is offered to two parsers, which note contig lengths and FORMAT keys in the
 * Header. The '#CHROM' line is then split at tabs, its fixed columns are compared by name, and its
 * sample names are checked and copied. The first problem found ends the reading with a diagnostic
 * and an exit status. The two lookups answer from what was gathered, so the header must be read
 * before them.
 */
#include "vcf/header.hpp"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "textio/diag.hpp"
#include "textio/numbers.hpp"
#include "vcf/judge.hpp"

namespace callsplit {

namespace {

const char* const kFixed[9] = {"#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"};

// One reason a sample name cannot be a file name, or nullptr.
const char* bad_name(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a directory";
  // The longest file name made of it ends in ".refsites".
  if (name.size() + 9 > NAME_MAX) return "it is too long for a file name";
  for (char c : name) {
    if (c == '/') return "it holds '/'";
    // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
    // signed and count as control bytes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "it holds a control byte";
  }
  return nullptr;
}

// The ID and length of a ##contig line, where it has both.
void contig_length(std::string_view line, Header& h) {
  if (!line.starts_with("##contig=<")) return;
  line.remove_prefix(10);
  std::string_view id;
  long long length = 0;
  while (!line.empty()) {
    std::size_t end = line.find(',');
    std::string_view item = line.substr(0, end);
    // The last item carries the closing bracket: "length=5000>" must become "length=5000", or the
    // digits would not scan.
    if (item.ends_with('>')) item.remove_suffix(1);
    if (item.starts_with("ID=")) id = item.substr(3);
    if (item.starts_with("length=")) {
      // Digits alone, of a length a contig can have.
      std::uint64_t v;
      length = textio::scan_count(item.substr(7), std::uint64_t{1} << 50, v) ? static_cast<long long>(v) : 0;
    }
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  // Only lengths above 0 are stored, so that 0 can mean "not known" to whoever looks one up.
  if (!id.empty() && length > 0) h.lengths.emplace_back(std::string(id), length);
}

// The key a ##FORMAT line defines, where it is one of a call line's.
void format_key(std::string_view line, Header& h) {
  if (!line.starts_with("##FORMAT=<")) return;
  // Set before the ID is looked at: a FORMAT line for some other key still shows that this header
  // declares its keys.
  h.formats = true;
  line.remove_prefix(10);
  while (!line.empty()) {
    const std::size_t end = line.find(',');
    std::string_view item = line.substr(0, end);
    if (item.ends_with('>')) item.remove_suffix(1);
    if (item.starts_with("ID=")) {
      // Bit j stands for kKeyNames[j]: a match at j = 2 sets 4.
      for (int j = 0; j < 5; ++j)
        if (item.substr(3) == kKeyNames[j]) h.defined |= 1u << j;
      return;
    }
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
}

}  // namespace

void tell_undefined_keys(const Header& h, const std::string& name) {
  const unsigned lacking = kAllKeys & ~h.defined;
  // A header with no FORMAT lines at all is passed over in silence; only one that defines some
  // keys and lacks others is told of.
  if (!h.formats || lacking == 0) return;
  textio::diag(name + ": the header defines no FORMAT " + key_list(lacking, "or") + ": a call line needs " +
               key_list(kAllKeys, "and"));
}

long long Header::length_of(const std::string& contig) const {
  // Where a contig is listed twice, the first entry wins.
  for (const auto& [name, length] : lengths)
    if (name == contig) return length;
  return 0;
}

int read_header(Input& in, Header& h) {
  const std::string& name = in.name();
  for (;;) {
    if (!in.next()) {
      if (in.failed()) return unreadable_line(in);
      if (in.lineno() == 0) {
        textio::diag(name + ": the file is empty, not a VCF");
      } else {
        textio::diag_at(name, in.lineno(), "not a VCF: the file ends without the '#CHROM' header line");
      }
      return textio::status::bad_data;
    }
    const Span line = in.line();
    if (line.size() >= 2 && line.p[0] == '#' && line.p[1] == '#') {
      contig_length(std::string_view(line.p, line.size()), h);
      format_key(std::string_view(line.p, line.size()), h);
      continue;
    }
    // Six bytes are enough to end the search; a longer first column such as "#CHROMX" is refused
    // by the column check below.
    if (line.size() >= 6 && std::memcmp(line.p, "#CHROM", 6) == 0) break;
    if (in.lineno() == 1) {
      textio::diag_at(name, 1, "not a VCF: the first line is neither a '##' header line nor the '#CHROM' line: " +
                                   textio::quote(std::string_view(line.p, line.size())));
    } else {
      textio::diag_at(name, in.lineno(), "not a VCF: no '#CHROM' header line before this line: " +
                                          textio::quote(std::string_view(line.p, line.size())));
    }
    return textio::status::bad_data;
  }
  const Span line = in.line();
  std::vector<Span> cols;
  // A tab at the line's end leaves p at line.e, which adds an empty last column: as a sample name
  // it is refused as empty.
  for (const char* p = line.p;;) {
    const char* q = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(line.e - p)));
    cols.push_back({p, q ? q : line.e});
    if (q == nullptr) break;
    p = q + 1;
  }
  for (std::size_t k = 0; k < 9 && k < cols.size(); ++k) {
    if (!cols[k].is(kFixed[k])) {
      textio::diag_at(name, in.lineno(), "column " + std::to_string(k + 1) + " of the '#CHROM' line is " +
                                          textio::quote(std::string_view(cols[k].p, cols[k].size())) + ", not " +
                                          kFixed[k]);
      return textio::status::bad_data;
    }
  }
  if (cols.size() <= 9) {
    textio::diag_at(name, in.lineno(), "the header names no samples");
    return textio::status::bad_data;
  }
  // The keys are views into the input's current line, so no further line may be read while this
  // map is in use.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t k = 9; k < cols.size(); ++k) {
    const std::string_view s(cols[k].p, cols[k].size());
    if (const char* why = bad_name(s)) {
      textio::diag_at(name, in.lineno(), "sample " + std::to_string(k - 8) + " is named " + textio::quote(s) +
                                          ", which cannot be a file name: " + why);
      return textio::status::bad_data;
    }
    // Samples count from 1, and emplace keeps the earlier entry: the same name at k = 9 and k = 11
    // is reported as samples 1 and 3.
    const auto [at, fresh] = seen.emplace(s, k - 8);
    if (!fresh) {
      textio::diag_at(name, in.lineno(), "samples " + std::to_string(at->second) + " and " + std::to_string(k - 8) +
                                          " are both named " + textio::quote(s));
      return textio::status::bad_data;
    }
    h.samples.emplace_back(s);
  }
  return -1;
}

}  // namespace callsplit
