// lociweave: merges the per-sample genotype files of one chromosome into
// one table, a row per position, in sample order.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "merge/weave.hpp"
#include "textio/diag.hpp"
#include "textio/files.hpp"

namespace {

using textio::grouped;

// What the checks have read so far, for the out-of-memory message.
const std::vector<weave::Source>* checked = nullptr;
std::size_t checking = 0;

std::string progress() {
  std::uint64_t records = 0;
  for (std::size_t i = 0; checked != nullptr && i < checking && i < checked->size(); ++i) {
    records += (*checked)[i].records;
  }
  return " after " + grouped(records) + " records of " + grouped(checking) + (checking == 1 ? " file" : " files");
}

// Makes room for `files` descriptors open at once beside those open now
// (the standard streams, and inherited ones such as the pipes of other
// samples): raises the soft limit on open files to the hard one where it is
// too low. False, having said so, when even the hard limit is too low.
bool room_for(std::size_t files) {
  const rlim_t need = static_cast<rlim_t>(textio::open_descriptors() + files);
  const textio::OpenLimit lim = textio::raise_open_files(need);
  if (lim.fits(need)) return true;
  const std::string what = grouped(files) + (files == 1 ? " file must" : " files must");
  if (lim.hard < need) {
    textio::diag(what + " be open at once, which takes " + grouped(need) +
                 " descriptors with those open already, but the limit on open files is " +
                 grouped(lim.hard) + " (ulimit -Hn)");
  } else {
    textio::diag(what + " be open at once, but the limit on open files cannot be raised from " +
                 grouped(lim.soft));
  }
  return false;
}

// The samples must agree on one chromosome; the first sample with records
// sets it. False, having named the first disagreement, when they do not.
bool agree(const std::vector<weave::Source>& sources) {
  const weave::Source* ref = nullptr;
  for (const weave::Source& s : sources) {
    if (s.records == 0) continue;
    if (s.mismatch) {
      textio::diag_at(s.path, s.mismatch->line, "chromosome " + std::to_string(s.mismatch->chrom) +
                                                    " differs from chromosome " + std::to_string(s.chrom) +
                                                    " at line " + std::to_string(s.chromline));
      return false;
    }
    if (ref == nullptr) {
      ref = &s;
    } else if (s.chrom != ref->chrom) {
      textio::diag_at(s.path, s.chromline, "chromosome " + std::to_string(s.chrom) + " differs from chromosome " +
                                               std::to_string(ref->chrom) + " of " + ref->path);
      return false;
    }
  }
  return true;
}

int weave_files(std::size_t n, char** paths) {
  // Static, so that the out-of-memory note can still count them once the
  // stack has been unwound.
  static std::vector<weave::Source> sources;
  sources.resize(n);
  checked = &sources;
  // One buffer for every check, one file after another.
  textio::Reader r(-1);
  for (std::size_t i = 0; i < n; ++i) {
    checking = i + 1;
    textio::Failure fail;
    if (!weave::check_file(paths[i], r, sources[i], fail)) {
      textio::report(fail);
      return textio::status::bad_data;
    }
  }
  if (!agree(sources)) {
    std::fputs("Error: chromosome numbers are not the same.\n", stdout);
    return textio::status::bad_data;
  }
  std::size_t files = 0;
  for (const weave::Source& s : sources) files += s.kind == weave::Source::Kind::file;
  if (!room_for(files)) return textio::status::bad_data;
  textio::Writer out(STDOUT_FILENO);
  const bool merged = weave::merge(sources, out);
  const bool written = out.finish();
  return merged && written ? textio::status::ok : textio::status::bad_data;
}

int run(int argc, char** argv) {
  if (argc < 2) return textio::usage("Usage: lociweave nsamp file[1] ... file[nsamp]\n");
  std::int32_t n;
  if (!textio::numeric_arg("nsamp", argv[1], n)) return textio::status::usage;
  const int named = argc - 2;
  const std::string given = "nsamp is " + std::to_string(n) + " but " + std::to_string(named) +
                            (named == 1 ? " file is" : " files are") + " named";
  if (n > named) {
    textio::diag(given);
    return textio::status::usage;
  }
  // Files behind the first nsamp take no part; a count mistyped by one
  // would otherwise leave a sample out without a word.
  if (const int left = named - std::max(n, 0); left > 0) {
    textio::diag(given + ": " +
                 (left == named ? (named == 1 ? std::string("it is") : "all " + std::to_string(named) + " are")
                                : "the last " + (left == 1 ? std::string("one is") : std::to_string(left) + " are")) +
                 " ignored");
  }
  if (n <= 0) return textio::status::ok;
  textio::set_oom_note(progress);
  return weave_files(static_cast<std::size_t>(n), argv + 2);
}

}  // namespace

int main(int argc, char** argv) { return textio::run_program("lociweave", argc, argv, run); }
