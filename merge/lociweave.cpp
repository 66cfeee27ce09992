// lociweave: merges the per-sample genotype files of one chromosome into
// one table, a row per position, in sample order.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "merge/weave.hpp"
#include "textio/diag.hpp"

namespace {

constexpr int kUsage = 2;
constexpr int kBadData = 1;

// One named file as loaded: its records, or why it could not be.
struct Loaded {
  weave::Sample sample;
  std::optional<weave::Mismatch> mismatch;
  bool ok = false;
  weave::Failure fail;
};

// Loads one named file into `l`.
void load_file(const char* path, Loaded& l) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    l.fail = {0, "cannot open: " + textio::error_text(errno)};
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      l.fail = {0, "is a directory, not a genotype file"};
      ::close(fd);
      return;
    }
  }
  textio::Reader r(fd);
  l.ok = weave::load(r, l.sample, l.fail, l.mismatch);
  ::close(fd);
}

// Loads every file in argument order. Returns false, having reported the
// failure, at the first file that fails.
bool load_all(char** paths, std::vector<Loaded>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    load_file(paths[i], files[i]);
    if (!files[i].ok) {
      textio::diag_at(paths[i], files[i].fail.line, files[i].fail.message);
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: lociweave nsamp file[1] ... file[nsamp]\n", stdout);
    return kUsage;
  }
  const textio::ArgNumber n = textio::parse_arg(argv[1]);
  if (!n.fits) {
    textio::diag("nsamp " + textio::quote(argv[1]) + " is outside the 32-bit range");
    return kUsage;
  }
  if (n.value <= 0) return 0;
  if (n.value > argc - 2) {
    textio::diag("nsamp is " + std::to_string(n.value) + " but " + std::to_string(argc - 2) +
                 " file" + (argc - 2 == 1 ? " is" : "s are") + " named");
    return kUsage;
  }

  std::vector<Loaded> files(static_cast<std::size_t>(n.value));
  if (!load_all(argv + 2, files)) return kBadData;
  // The first sample with records sets the chromosome that all must share.
  const weave::Sample* ref = nullptr;
  const char* refpath = nullptr;
  bool agree = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const char* path = argv[i + 2];
    const weave::Sample& s = files[i].sample;
    const std::optional<weave::Mismatch>& mismatch = files[i].mismatch;
    if (s.nsnp == 0 || !agree) continue;
    if (mismatch) {
      textio::diag_at(path, mismatch->line, "chromosome " + std::to_string(mismatch->chrom) +
                                                " differs from chromosome " + std::to_string(s.chrom) +
                                                " at line " + std::to_string(s.chromline));
      agree = false;
    } else if (ref == nullptr) {
      ref = &s;
      refpath = path;
    } else if (s.chrom != ref->chrom) {
      textio::diag_at(path, s.chromline, "chromosome " + std::to_string(s.chrom) + " differs from chromosome " +
                                             std::to_string(ref->chrom) + " of " + refpath);
      agree = false;
    }
  }
  if (!agree) {
    std::fputs("Error: chromosome numbers are not the same.\n", stdout);
    return kBadData;
  }

  std::vector<weave::Sample> samples;
  samples.reserve(files.size());
  for (Loaded& l : files) samples.push_back(std::move(l.sample));
  files.clear();
  textio::Writer out(STDOUT_FILENO);
  weave::merge(samples, out);
  return out.finish() ? 0 : kBadData;
}

}  // namespace

int main(int argc, char** argv) { return textio::run_program("lociweave", argc, argv, run); }
