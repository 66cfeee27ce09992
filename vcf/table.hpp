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

// A VCF whose records the table takes: its input, its judge, and the
// samples it gives (`chosen.slot`: by column of its header, the table's
// column, or -1).
struct Source {
  Source(Input& input, const Chosen& samples, Reading reading)
      : in(input), chosen(samples), judge(samples.slot.size(), true, reading) {
    for (const int o : samples.slot)
      if (o >= 0) columns.push_back(static_cast<std::size_t>(o));
  }
  Input& in;
  const Chosen& chosen;
  Judge judge;
  std::vector<std::size_t> columns;  // the table's columns it gives
};

class Table {
 public:
  // With `annotation`, opened, standard output gets the annotated rows, and
  // the merged rows go where it says, if anywhere.
  Table(Input& in, const Chosen& chosen, Reading reading = {}, Annotation* annotation = nullptr);
  // The table of the samples `names`, in this order, from the records that
  // add() is given.
  explicit Table(const std::vector<std::string>& names, Annotation* annotation = nullptr);

  // Reads every record of the one VCF and writes the rows; `first`, when
  // set, is the line already read; the counts go to `stats` too, unless it
  // is null. Returns the exit status.
  int run(bool first, const char* stats = nullptr);

  // Takes a record that `s`'s judge has read, in order of chromosome and
  // position over all the sources. False after a diagnostic.
  bool add(Source& s, const Record& r, Repeat repeat);
  // After the last record (`ok`: every one read and taken): writes the last
  // row, the counts (to `stats`, unless null) and the summary of `name`,
  // with the hints of `judge` and the keys some FORMAT held. Returns the
  // exit status.
  int close(bool ok, const char* stats, const std::string& name, const Judge& judge, unsigned keys_seen);

  // The diagnostic for a record at `pos` behind one at `last` of its
  // chromosome in one VCF. Returns false.
  // The sites a source leaves out are counted for its samples alone.
  void sites_counted() { tally_.sites_counted = true; }

  static bool out_of_order(const Input& in, std::int64_t pos, std::int64_t last);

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
  bool next_position(const Source& s, const Record& r);
  void site_left_out(const Source& s, Reason why, std::uint64_t n = 1);
  void take(Cell& cell, const Verdict& v, Open& open);
  void write_row();
  template <bool kClear>
  void put_plain(textio::Writer& out);
  void put_pairs(textio::Writer& out);
  bool put_annotated();

  std::unique_ptr<Source> own_;  // the one VCF's, for run()
  const std::vector<std::string>& names_;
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
  bool direct_;                    // annotated, with no merged rows: quals_ holds the annotated qualities
  bool failed_ = false;            // a row could not be annotated
  textio::Cell16 missing_;         // the missing quality as an annotated row holds it, and its blank
  std::size_t nmissing_ = 0;
  textio::Real missing_value_;     // and its value
};

}  // namespace callsplit
