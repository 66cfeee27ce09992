// lociweave: merges the per-sample genotype files of one chromosome into
// one table, a row per position, in sample order.
#include <cerrno>
#include <cstdio>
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

// Loads one named file into `s`; reports and returns false on any failure.
bool load_file(const char* path, weave::Sample& s, std::optional<weave::Mismatch>& mismatch) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    textio::diag_at(path, 0, "cannot open: " + textio::error_text(errno));
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      textio::diag_at(path, 0, "is a directory, not a genotype file");
      ::close(fd);
      return false;
    }
    // Records take at least 10 bytes; most take about 25.
    if (S_ISREG(st.st_mode)) {
      s.grow(static_cast<std::size_t>(st.st_size) / 24 + 16);
    }
  }
  textio::Reader r(fd);
  weave::Failure fail;
  const bool ok = weave::load(r, s, fail, mismatch);
  ::close(fd);
  if (!ok) textio::diag_at(path, fail.line, fail.message);
  return ok;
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

  std::vector<weave::Sample> samples(static_cast<std::size_t>(n.value));
  // The first sample with records sets the chromosome that all must share.
  const weave::Sample* ref = nullptr;
  const char* refpath = nullptr;
  bool agree = true;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const char* path = argv[i + 2];
    weave::Sample& s = samples[i];
    std::optional<weave::Mismatch> mismatch;
    if (!load_file(path, s, mismatch)) return kBadData;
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

  textio::Writer out(STDOUT_FILENO);
  weave::merge(samples, out);
  return out.finish() ? 0 : kBadData;
}

}  // namespace

int main(int argc, char** argv) { return textio::run_program("lociweave", argc, argv, run); }
