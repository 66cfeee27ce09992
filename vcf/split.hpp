// The split output: every chosen sample's call lines, DIR/SAMPLE.calls, and
// with --refsites its reference-site lines, DIR/SAMPLE.refsites.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "textio/writer.hpp"
#include "vcf/input.hpp"
#include "vcf/judge.hpp"
#include "vcf/positions.hpp"
#include "vcf/samples.hpp"

namespace callsplit {

class Split {
 public:
  Split(Input& in, const Chosen& chosen, bool refsites, Reading reading = {});

  // Opens every output file in `dir`. False after a diagnostic.
  bool open(const std::string& dir);
  // Reads every record; `first`, when set, is the line already read; the
  // counts go to `stats` too, unless it is null. Returns the exit status.
  int run(bool first, const char* stats = nullptr);

 private:
  // One output file.
  struct Out {
    std::string path;
    int fd = -1;
    std::unique_ptr<textio::Writer> w;
    bool reported = false;  // its write error has been told
  };

  bool record(Span line, Repeat repeat);
  bool put(Out& out, const char* a, std::size_t na, Span b, Span c = {});
  bool write_failed(Out& out);
  bool close_all();

  Input& in_;
  const Chosen& chosen_;
  bool refsites_;
  Judge judge_;
  Tally tally_;
  std::vector<Out> calls_, refs_;
  bool write_error_ = false;  // then the counts of lines written do not hold
};

}  // namespace callsplit
