// Checking per-sample genotype files, then merging them by position.
//
// Every file is checked whole first (well formed, one chromosome), so a bad
// input writes no row. The merge then reads every file again from its start,
// all side by side through a small buffer each, so memory does not grow with
// the records. A source that can be read only once (a pipe, a FIFO) has its
// records held from the check instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

#include "textio/diag.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"

namespace weave {

// A record whose chromosome differs from the file's first record.
struct Mismatch {
  long long line = 0;
  std::int32_t chrom = 0;
};

// One per-sample genotype file as its check found it.
struct Source {
  enum class Kind {
    file,   // read again by path; its size and modification time must not change
    held,   // read once (pipe, FIFO, device): its records kept in `held`
    bytes,  // the caller's bytes, read again as a file would be (tests, fuzzers)
  };
  std::string path;
  Kind kind = Kind::file;
  std::string held;          // Kind::held: one "%d %d %d %d REAL\n" line a record
  std::string_view bytes;    // Kind::bytes
  std::uint64_t records = 0;
  std::int32_t chrom = 0;    // the chromosome of the first record
  long long chromline = 0;   // its line
  std::optional<Mismatch> mismatch;
  std::uint64_t print = 0;   // fingerprint of the records' positions
  std::int64_t size = 0;     // Kind::file: size and modification time at the check
  timespec mtime{};
};

// Checks the records "%d %d %d %d %lf" of `r` to the end of input (any white
// space separates fields and records alike), counting and fingerprinting
// them into `s`, and with `hold` keeping them in s.held. Returns false with
// `fail` set at the first field that is not a number of its type, a record
// cut short by the end of input, or a read error. s.mismatch gets the first
// record whose chromosome differs from that of the first.
bool check(textio::Reader& r, Source& s, textio::Failure& fail, bool hold);

// Opens `path` and checks it into `s` through `r` (reset to it, so that
// one buffer serves every file): a regular file is read through and kept by
// path, size and modification time; anything else is held.
bool check_file(const char* path, textio::Reader& r, Source& s, textio::Failure& fail);

// Writes the merged table of the checked sources, in order: a row per
// smallest current position (rows go by the smallest position among the
// samples' current records, every record of every file merged once), each
// sample's allele pair and quality there or the missing markers "0 0 " and
// "-1. ". Every file is opened before the first row and closed once its
// records are used up; each reader reads at most `block` bytes at a time
// (0: picked by the number of sources). Stops early once `out` has failed.
// Returns false, having reported it on standard error, when a source cannot
// be opened again or does not read as it did at its check; rows already
// written then stay written.
bool merge(const std::vector<Source>& sources, textio::Writer& out, std::size_t block = 0);

}  // namespace weave
