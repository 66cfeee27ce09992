// The table over a sheet of several VCFs (--sheet): every VCF read in the
// same region at once, its records merged by chromosome number and
// position into one table, as the chain writes it from every VCF's call
// lines. A position held by two or more records of one VCF is left out for
// that VCF's samples alone. Nothing is written but the table and the counts.
#pragma once

#include "vcf/annotated.hpp"
#include "vcf/judge.hpp"

namespace callsplit {

struct SheetRun {
  const char* sheet = nullptr;   // SAMPLE<TAB>VCF a line, in the table's order of samples
  const char* region = nullptr;  // or null: every record
  bool overlap = true;
  const char* stats = nullptr;
  Reading reading;
  const AnnotateOptions* annotate = nullptr;  // with a panel: the annotated table
};

// Returns the exit status.
int sheet_table(const SheetRun& run);

}  // namespace callsplit
