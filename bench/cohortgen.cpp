// Writes a synthetic cohort VCF, or its panel, on standard output.
//   cohortgen vcf NSITES NSAMP NCHROM SEED    NSITES records over chr1..chrNCHROM
//                                             and a few on chrX
//   cohortgen panel NSITES NCHROM SEED        CHROM POS FREQ (chromosome as
//                                             the VCF names it) for about 70%
//                                             of the VCF's positions
// Shapes as a caller writes them: most genotypes 0/0 at rare sites, some
// uncalled (./. alone or with empty fields), a few half-called, phased or
// with a missing field, about 3% multi-allelic sites and 0.5% positions
// written twice. The same NSITES, NCHROM and SEED give the same positions.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

int usage() {
  std::fputs("usage: cohortgen vcf NSITES NSAMP NCHROM SEED | cohortgen panel NSITES NCHROM SEED\n", stderr);
  return 2;
}

// One site of the VCF: its position, whether it repeats the last one, its ALT count and frequency.
struct Site {
  long pos;
  bool multi;
  double af;
};

struct Sites {
  explicit Sites(unsigned seed) : rng(seed) {}
  Site next() {
    if (rng() % 200 != 0) pos += 1 + static_cast<long>(rng() % 400);
    const double u = static_cast<double>(rng() % 10000) / 10000.0;
    return {pos, rng() % 30 == 0, u * u * u};
  }
  std::mt19937 rng;
  long pos = 10000;
};

std::string chrom_name(long k, long nchrom) { return k < nchrom ? "chr" + std::to_string(k + 1) : "chrX"; }

void genotype(std::mt19937& rng, const Site& site, std::string& line) {
  char buf[128];
  const unsigned r = rng() % 1000;
  if (r < 25) {
    line += "\t./.";
    return;
  }
  if (r < 40) {
    line += "\t./.:0,0:0:.:0,0,0";
    return;
  }
  auto allele = [&] {
    const bool alt = static_cast<double>(rng() % 10000) / 10000.0 < site.af;
    return alt ? (site.multi && rng() % 3 == 0 ? 2 : 1) : 0;
  };
  int a = allele(), b = allele();
  if (a > b) std::swap(a, b);
  const char sep = rng() % 30 == 0 ? '|' : '/';
  const int d0 = static_cast<int>(rng() % 30), d1 = a || b ? static_cast<int>(rng() % 30) : 0;
  const int gq = rng() % 4 ? 99 : static_cast<int>(rng() % 99);
  const bool half = r < 45;
  const std::string gqs = rng() % 200 == 0 ? "." : std::to_string(gq);
  if (site.multi)
    std::snprintf(buf, sizeof buf, "\t%s%c%d:%d,%d,0:%d:%s:%d,%d,%d,%d,%d,%d", half ? "." : std::to_string(a).c_str(),
                  sep, b, d0, d1, d0 + d1, gqs.c_str(), static_cast<int>(rng() % 500), static_cast<int>(rng() % 60),
                  static_cast<int>(rng() % 500), 500, 500, 500);
  else
    std::snprintf(buf, sizeof buf, "\t%s%c%d:%d,%d:%d:%s:%d,%d,%d", half ? "." : std::to_string(a).c_str(), sep, b,
                  d0, d1, d0 + d1, gqs.c_str(), a + b ? static_cast<int>(rng() % 500) : 0,
                  static_cast<int>(rng() % 60), a + b == 2 ? 0 : static_cast<int>(rng() % 500));
  line += buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string mode = argv[1];
  const bool vcf = mode == "vcf";
  if ((vcf && argc != 6) || (!vcf && (mode != "panel" || argc != 5))) return usage();
  const long nsites = std::atol(argv[2]);
  const long nsamp = vcf ? std::atol(argv[3]) : 0;
  const long nchrom = std::atol(argv[vcf ? 4 : 3]);
  const unsigned seed = static_cast<unsigned>(std::atol(argv[argc - 1]));
  if (nsites < 1 || nchrom < 1 || (vcf && nsamp < 1)) return usage();
  static char obuf[1 << 20];
  std::setvbuf(stdout, obuf, _IOFBF, sizeof obuf);
  std::mt19937 rng(seed + 1);
  if (vcf) {
    std::fputs("##fileformat=VCFv4.2\n", stdout);
    for (long k = 0; k <= nchrom; ++k)
      std::printf("##contig=<ID=%s,length=250000000>\n", chrom_name(k, nchrom).c_str());
    std::fputs("##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total depth\">\n"
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
               "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
               "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
               "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
               "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Genotype likelihoods\">\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT",
               stdout);
    for (long s = 0; s < nsamp; ++s) std::printf("\tS%04ld", s + 1);
    std::fputc('\n', stdout);
  }
  std::string line;
  for (long k = 0; k <= nchrom; ++k) {
    const std::string name = chrom_name(k, nchrom);
    // chrX gets a fiftieth of a chromosome's sites.
    const long n = k < nchrom ? nsites / nchrom : nsites / nchrom / 50 + 1;
    Sites sites(seed * 131 + static_cast<unsigned>(k));
    long last = -1;
    for (long i = 0; i < n; ++i) {
      const Site site = sites.next();
      if (!vcf) {
        if (k < nchrom && site.pos != last && rng() % 10 < 7)
          std::printf("%s\t%ld\t%.4f\n", name.c_str(), site.pos, site.af);
        last = site.pos;
        continue;
      }
      line = name + "\t" + std::to_string(site.pos) + "\t.\tA\t" + (site.multi ? "G,T" : "G") + "\t50\tPASS\tDP=" +
             std::to_string(200 + rng() % 2000) + "\tGT:AD:DP:GQ:PL";
      for (long s = 0; s < nsamp; ++s) genotype(rng, site, line);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
