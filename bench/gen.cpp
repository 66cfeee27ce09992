// Generates realistic benchmark inputs on standard output.
//   gen geno N SEED        a per-sample genotype file of N records; files of
//                          different seeds share most of their sites
//   gen geno6 N SEED       the same with qualities of six random decimals
//   gen calls N SEED       N reduced call lines, about 1% repeated positions
//   gen refsites N SEED    N reference-site lines
//   gen table N NSAMP SEED a merged table of N rows
//   gen panel N SEED       an ordered panel frequency file of N records, on
//                          the sites the genotype files share
//   gen annotated N NSAMP PANEL SEED
//                          an annotated table of N rows whose genotypes are
//                          drawn from the panel's frequencies, and that panel
//                          (PANEL, without 5% of the sites): some sites'
//                          alleles swapped or drawn at random, some samples
//                          failing to be called at four rows in ten
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::FILE* out = stdout;

int usage() {
  std::fputs("usage: gen geno|geno6|calls|refsites|panel N SEED | gen table N NSAMP SEED |"
             " gen annotated N NSAMP PANEL SEED\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  const long n = std::atol(argv[2]);
  const unsigned seed = static_cast<unsigned>(std::atol(argv[argc - 1]));
  std::mt19937 rng(seed);
  static char buf[1 << 20];
  std::setvbuf(out, buf, _IOFBF, sizeof buf);
  long pos = 10000;
  auto step = [&] { pos += 1 + static_cast<long>(rng() % 400); return pos; };
  if (mode == "geno" || mode == "geno6") {
    // Samples share their sites: each calls about 80% of one common site list.
    std::mt19937 sites(1);
    for (long k = 0; k < n;) {
      pos += 1 + static_cast<long>(sites() % 400);
      if (rng() % 5 == 0) continue;
      ++k;
      const int a = static_cast<int>(rng() % 2), b = a + static_cast<int>(rng() % 2);
      const int gq = rng() % 3 ? 99 : static_cast<int>(rng() % 99);
      if (mode == "geno6") {
        std::fprintf(out, "1 %ld %d %d %d.%06d\n", pos, a, b, gq, static_cast<int>(rng() % 1000000));
        continue;
      }
      std::fprintf(out, "1 %ld %d %d %d.%s\n", pos, a, b, gq, rng() % 5 ? "000000" : "500000");
    }
  } else if (mode == "calls") {
    for (long k = 0; k < n; ++k) {
      if (rng() % 100 != 0) step();
      const int a = static_cast<int>(rng() % 2), b = a + static_cast<int>(rng() % 2);
      const int d1 = static_cast<int>(rng() % 30), d2 = static_cast<int>(rng() % 30);
      std::fprintf(out, "chr1\t%ld\t%d/%d:%d,%d:%d:%d:%d,%d,%d\n", pos, a, b, d1, d2, d1 + d2,
                   static_cast<int>(rng() % 100), static_cast<int>(rng() % 500), static_cast<int>(rng() % 60),
                   static_cast<int>(rng() % 500));
    }
  } else if (mode == "refsites") {
    for (long k = 0; k < n; ++k)
      std::fprintf(out, "chr1\t%ld\t0/0:%d\n", step(), static_cast<int>(rng() % 60));
  } else if (mode == "table") {
    if (argc < 5) return usage();
    const int nsamp = std::atoi(argv[3]);
    for (long k = 0; k < n; ++k) {
      std::fprintf(out, "1 %ld ", step());
      std::string q;
      for (int s = 0; s < nsamp; ++s) {
        if (rng() % 4 == 0) {
          std::fputs("0 0 ", out);
          q += "-1. ";
        } else {
          const int a = static_cast<int>(rng() % 2);
          std::fprintf(out, "%d %d ", a, a + static_cast<int>(rng() % 2));
          q += std::to_string(rng() % 100) + ".000000 ";
        }
      }
      std::fprintf(out, "%s\n", q.c_str());
    }
  } else if (mode == "annotated") {
    if (argc < 6) return usage();
    const int nsamp = std::atoi(argv[3]);
    std::FILE* panel = std::fopen(argv[4], "w");
    if (panel == nullptr) return 1;
    std::uniform_real_distribution<double> unit(0, 1);
    std::string row, q;
    for (long k = 0; k < n; ++k) {
      // Most sites are rare, as in a real panel.
      const double u = unit(rng), p = u * u * u;
      const bool held = unit(rng) >= 0.05;
      if (held) std::fprintf(panel, "1 %ld %.4f\n", step(), p); else step();
      const double v = unit(rng);
      const double drawn = v < 0.005 ? 1 - p : v < 0.015 ? unit(rng) : p;
      row = "1 " + std::to_string(pos) + " ";
      q.clear();
      for (int s = 0; s < nsamp; ++s) {
        if (unit(rng) < (s % 200 < 3 ? 0.4 : 0.02)) {
          row += "0 0 ";
          q += "-1.0000 ";
        } else {
          row += unit(rng) < drawn ? "1 " : "0 ";
          row += unit(rng) < drawn ? "1 " : "0 ";
          q += std::to_string(rng() % 100) + ".0000 ";
        }
      }
      char f[16];
      std::snprintf(f, sizeof f, "%.3f\n", held ? p : 0.0);
      std::fputs((row + q + f).c_str(), out);
    }
    if (std::fclose(panel) != 0) return 1;
  } else if (mode == "panel") {
    // Every site of the list that the genotype files draw from, in order.
    std::mt19937 sites(1);
    for (long k = 0; k < n; ++k) {
      pos += 1 + static_cast<long>(sites() % 400);
      std::fprintf(out, "1 %ld %.4f\n", pos, static_cast<double>(rng() % 10000) / 10000.0);
    }
  } else {
    return usage();
  }
  return std::fflush(out) == 0 ? 0 : 1;
}
