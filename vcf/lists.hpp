// Small text files of one item a line that the options name: the samples
// to take, the numbers of chromosomes.
#pragma once

#include <cstdio>
#include <string>

namespace callsplit {

// Calls f(lineno, line) on every line of `file`, its line end (and a CR
// before it) left out, while f returns true.
template <class F>
void each_list_line(std::FILE* file, F&& f) {
  long long lineno = 0;
  std::string line;
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = std::getc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) break;
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!f(lineno, line)) break;
  }
}

}  // namespace callsplit
