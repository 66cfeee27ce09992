// The table output: the merged genotype table of the chosen samples on
// standard output, straight from the VCF, as the chain writes it from the
// call lines: each sample's call lines with every site that two or more of
// them share dropped, then a row for every position where some sample keeps
// one, "0 0 " and "-1. " for the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "textio/cells.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"
#include "vcf/annotated.hpp"
#include "vcf/input.hpp"
#include "vcf/judge.hpp"
#include "vcf/positions.hpp"
#include "vcf/samples.hpp"

namespace callsplit {

class Table {
 public:
  // With `annotation`, opened, standard output gets the annotated rows, and
  // the merged rows go where it says, if anywhere.
  Table(Input& in, const Chosen& chosen, Reading reading = {}, Annotation* annotation = nullptr);

  // Reads every record and writes the rows; `first`, when set, is the line
  // already read; the counts go to `stats` too, unless it is null. Returns
  // the exit status.
  int run(bool first, const char* stats = nullptr);

 private:
  // A sample's calls at the open position: how many (0, 1, or 2 for more),
  // and the first one's cells as the row holds them: the allele pair, and
  // the quality with its blank behind it in quals_.
  struct Cell {
    char pair[4];     // "a b " of one-digit codes
    std::uint32_t a1, a2;
    std::uint32_t q;  // the quality's offset in quals_
    std::uint16_t qlen;
    std::uint8_t calls;
    bool wide;        // a code of more than one digit: `pair` does not hold them
  };
  // Where take() writes, kept in locals over a record's columns.
  struct Open {
    char* qend;
    std::size_t kept;
    bool wide;
  };

  bool record(Span line, Repeat repeat);
  bool next_position(const Record& r);
  void take(Cell& cell, const Verdict& v, Open& open);
  void write_row();
  template <bool kClear>
  void put_plain(textio::Writer& out);
  void put_pairs(textio::Writer& out);
  bool put_annotated();

  Input& in_;
  const Chosen& chosen_;
  Judge judge_;
  Tally tally_;
  textio::Writer out_;
  std::vector<Cell> cells_;        // by output sample
  std::unique_ptr<char[]> quals_;  // the qualities of the open position, as they are written
  char* qend_;
  std::size_t kept_ = 0;           // samples with exactly one call at the open position
  bool wide_ = false;              // some sample's codes there are not one digit each
  std::string chrom_;              // the open chromosome's number, "" before the first
  std::vector<std::string> done_;  // the chromosomes closed before it
  std::int64_t pos_ = -1;          // the open position
  char lead_[32];                  // "CHROM POS " of the open position
  std::size_t nlead_ = 0;
  std::uint64_t rows_ = 0, dropped_ = 0;
  textio::Reader real_;            // reads the qualities written with an exponent
  Annotation* annotation_;
  textio::Writer* plain_;          // where the merged rows go, or null
  bool failed_ = false;            // a row could not be annotated
  textio::Cell16 missing_;         // the missing quality as an annotated row holds it, and its blank
  std::size_t nmissing_ = 0;
  textio::Real missing_value_;     // and its value
};

}  // namespace callsplit
