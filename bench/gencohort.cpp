// gencohort: a synthetic cohort VCF on standard output, shaped like a
// variant caller's: FORMAT GT:AD:DP:GQ:PL, mostly 0/0 with some 0/1 and
// 1/1, uncalled genotypes in both of the forms callers write, a few phased
// calls and multi-allelic sites, and the INFO keys of a caller's sites.
//
//   gencohort SAMPLES RECORDS [--chr] [--chroms 1,2,...] [--phasing] [--seed N]
//
// RECORDS are spread evenly over the chromosomes (default 22), named N, or
// chrN with --chr. With --phasing, one record in five carries the phasing
// keys some callers add, GT:AD:DP:GQ:PGT:PID:PL:PS. The same arguments
// always give the same bytes.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The longest 64-bit value has 20 digits, so to_chars always has room in b and its error result
// needs no test. It writes no terminator; ptr marks where the digits end.
void num(std::string& s, std::uint64_t v) {
  char b[24];
  s.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

int usage() {
  std::fputs("usage: gencohort SAMPLES RECORDS [--chr] [--chroms 1,2,...] [--phasing] [--seed N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const long samples = std::atol(argv[1]);
  const long records = std::atol(argv[2]);
  if (samples < 1 || records < 0) return usage();
  bool chr = false, phasing = false;
  std::vector<std::string> chroms = {"22"};
  std::uint64_t seed = 1;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--chr") == 0) {
      chr = true;
    } else if (std::strcmp(argv[i], "--phasing") == 0) {
      phasing = true;
    } else if (std::strcmp(argv[i], "--chroms") == 0 && i + 1 < argc) {
      chroms.clear();
      std::string list = argv[++i];
      // Testing at <= size() makes an empty list or a trailing comma add an empty name, so chroms
      // is never left empty for the divisions by its size below. For "1,2" the names start at 0
      // and 2, then at becomes 4 and the loop ends.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        chroms.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return usage();
    }
  }
  std::mt19937_64 rng(seed);
  // All random choices share this one generator, so adding, dropping or reordering a draw changes
  // the values drawn after it. n must not be 0.
  auto pick = [&](std::uint64_t n) { return rng() % n; };
  std::string out;
  out.reserve(1 << 22);
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  out += "##fileformat=VCFv4.2\n";
  out += "##FILTER=<ID=PASS,Description=\"All filters passed\">\n";
  for (const std::string& c : chroms) out += "##contig=<ID=" + (chr ? "chr" + c : c) + ",length=250000000>\n";
  out += "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n";
  out += "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">\n";
  out += "##INFO=<ID=AN,Number=1,Type=Integer,Description=\"Allele number\">\n";
  out += "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
  out += "##INFO=<ID=FS,Number=1,Type=Float,Description=\"Strand bias\">\n";
  out += "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Mapping quality\">\n";
  out += "##INFO=<ID=QD,Number=1,Type=Float,Description=\"Quality by depth\">\n";
  out += "##INFO=<ID=SOR,Number=1,Type=Float,Description=\"Strand odds ratio\">\n";
  out += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  out += "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n";
  out += "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n";
  out += "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n";
  out += "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled likelihoods\">\n";
  out += "##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"Physical phasing haplotype\">\n";
  out += "##FORMAT=<ID=PID,Number=1,Type=String,Description=\"Physical phasing ID\">\n";
  out += "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n";
  out += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (long s = 0; s < samples; ++s) {
    out += "\tS";
    num(out, static_cast<std::uint64_t>(s + 1));
  }
  out += '\n';
  const char* const bases = "ACGT";
  std::string cols;
  for (std::size_t ci = 0; ci < chroms.size(); ++ci) {
    // Multiplying before dividing makes each range begin where the last one ended, so no record is
    // lost to rounding: 10 records over 3 chromosomes split as 0-3, 3-6 and 6-10. The product must
    // fit in a long.
    const long from = records * static_cast<long>(ci) / static_cast<long>(chroms.size());
    const long to = records * static_cast<long>(ci + 1) / static_cast<long>(chroms.size());
    std::uint64_t pos = 10000;
    for (long r = from; r < to; ++r) {
      // The step is at least 1, so positions rise strictly within a chromosome and none repeats.
      pos += 1 + pick(300);
      const bool multi = pick(20) == 0;
      // Without --phasing the draw is skipped, so the option also changes the random values that
      // follow.
      const bool phase = phasing && pick(5) == 0;
      const int ref = static_cast<int>(pick(4));
      // The offset from ref is 1 to 3, so alt always differs from it: ref 3 (T) with a pick of 1
      // gives 5 % 4 = 1 (C).
      const int alt = (ref + 1 + static_cast<int>(pick(3))) % 4;
      if (chr) out += "chr";
      out += chroms[ci];
      out += '\t';
      num(out, pos);
      out += "\t.\t";
      out += bases[ref];
      out += '\t';
      out += bases[alt];
      if (multi) {
        out += ',';
        // The second ALT is the base after alt, or the one after that if the first is ref: ref A
        // with alt T wraps to A, so C is taken.
        out += bases[(alt + 1) % 4 == ref ? (alt + 2) % 4 : (alt + 1) % 4];
      }
      out += '\t';
      num(out, 30 + pick(2000));
      out += ".";
      num(out, pick(100));
      // The sample columns first: INFO counts their alleles.
      cols.clear();
      // Indexed by allele number; ac[0] is counted only so that a1 and a2 need no test. Uncalled
      // samples add to none of these totals.
      std::uint64_t ac[3] = {0, 0, 0}, an = 0, depth = 0;
      for (long s = 0; s < samples; ++s) {
        cols += '\t';
        // One draw settles the whole genotype: 0-3 uncalled, 4-74 is 0/0, 75-91 heterozygous,
        // 92-99 without a reference allele, and 99 alone phased. At a multi-allelic site multiples
        // of 3 from 75 up take allele 2, so 75 gives 0/2 and 93 gives 1/2.
        const std::uint64_t g = pick(100);
        if (g < 4) {
          // Uncalled, written short or with its other fields.
          cols += g < 2 ? "./." : phase ? "./.:0,0:0:.:.:.:0,0,0" : "./.:0,0:0:.:0,0,0";
          // PL is still the last field here, so its three extra values must go in before the PS
          // field is added.
          if (multi && g >= 2) cols += ",0,0,0";
          if (phase && g >= 2) cols += ":.";
          continue;
        }
        const int a1 = g < 75 ? 0 : g < 92 ? 0 : 1;
        const int a2 = g < 75 ? 0 : (multi && g % 3 == 0) ? 2 : 1;
        ++ac[a1];
        ++ac[a2];
        an += 2;
        cols += static_cast<char>('0' + a1);
        cols += g == 99 ? '|' : '/';
        cols += static_cast<char>('0' + a2);
        const std::uint64_t dp = 3 + pick(60);
        depth += dp;
        // Reads on the alternate allele: 0 or 1 for 0/0, half for a heterozygote, all or all but
        // one otherwise. dp is at least 3, so the unsigned subtractions cannot wrap, and the
        // depths written add up to dp: 31 reads at 0/1 give 16,15.
        const std::uint64_t altd = a2 == 0 ? pick(2) : a1 == 0 ? dp / 2 : dp - pick(2);
        cols += ':';
        num(cols, dp - altd);
        cols += ',';
        num(cols, altd);
        if (multi) cols += ",0";
        cols += ':';
        num(cols, dp);
        cols += ':';
        num(cols, pick(100));
        cols += ':';
        // PGT and PID stand between GQ and PL, in the order of the FORMAT string written below; PS
        // follows PL.
        if (phase) {
          if (a1 != a2) {
            cols += "0|1:";
            num(cols, pos);
            cols += "_A_C:";
          } else {
            cols += ".:.:";
          }
        }
        // Three alleles make six unordered genotypes, two make three. At a two-allele site a1 + a2
        // is the index of the called genotype, which gets likelihood 0.
        const int n = multi ? 6 : 3;
        for (int k = 0; k < n; ++k) {
          if (k > 0) cols += ',';
          num(cols, k == a1 + a2 ? 0 : pick(1500));
        }
        if (phase) {
          cols += ':';
          if (a1 != a2) {
            num(cols, pos);
          } else {
            cols += '.';
          }
        }
      }
      // Samples 0/1, 1/1, 0/2 and ./. at a multi-allelic site give AC=3,1 and AN=6.
      out += "\tPASS\tAC=";
      num(out, ac[1]);
      if (multi) {
        out += ',';
        num(out, ac[2]);
      }
      out += ";AF=0.";
      // A random value, not AC over AN. Adding 100 keeps the fraction at three digits, so no
      // leading zero is lost; the fractions below do likewise.
      num(out, 100 + pick(900));
      if (multi) out += ",0.001";
      out += ";AN=";
      num(out, an);
      out += ";DP=";
      num(out, depth);
      out += ";FS=";
      num(out, pick(20));
      out += ".";
      num(out, 100 + pick(900));
      out += ";MQ=60.00;QD=";
      num(out, pick(40));
      out += ".";
      num(out, 10 + pick(90));
      out += ";SOR=0.";
      num(out, 100 + pick(900));
      out += phase ? "\tGT:AD:DP:GQ:PGT:PID:PL:PS" : "\tGT:AD:DP:GQ:PL";
      out += cols;
      out += '\n';
      // Flushing 64 KiB short of the reserved size leaves room for the next record; a longer one
      // only makes the string grow.
      if (out.size() > (1 << 22) - 65536) flush();
    }
  }
  flush();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
