// Shared checks for the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property violated: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void expect(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Calls f(line) for each line of `text`, which must end in a line feed.
template <class F>
void lines(std::string_view text, F f) {
  expect(text.empty() || text.back() == '\n', "output ends in a line feed", text);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    f(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

// A field as "%d" writes it: optional '-', digits, no leading zero.
inline bool int_field(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() <= 10;
}

// A field as "%.Nf" writes it: an integer part, a point, N digits.
inline bool fixed_field(std::string_view s, std::size_t n) {
  const std::size_t point = s.find('.');
  if (point == std::string_view::npos || s.size() - point - 1 != n) return false;
  std::string_view whole = s.substr(0, point);
  if (whole == "-0") return true;
  if (!whole.empty() && whole[0] == '-') whole.remove_prefix(1);
  if (whole.empty() || (whole.size() > 1 && whole[0] == '0')) return false;
  for (char c : whole)
    if (c < '0' || c > '9') return false;
  for (char c : s.substr(point + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

// The blank-separated fields of a line.
inline std::size_t split(std::string_view line, std::string_view* out, std::size_t max) {
  std::size_t n = 0;
  while (!line.empty() && n < max) {
    const std::size_t sp = line.find(' ');
    out[n++] = line.substr(0, sp);
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return n;
}

}  // namespace fuzzcheck
