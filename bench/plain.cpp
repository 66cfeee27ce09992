// Baselines for the benchmarks: each program written the plain way, one
// formatted-input call per field through stdio, as a reader of the format
// descriptions would first write it. Not installed; never used by tests.
//   plain dupsieve < calls
//   plain refgate X < sites
//   plain lociweave N FILE...
//   plain panelstamp N TABLE PANEL      (a hash join: the panel's first records in a map)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Holds each record back in cur until the next one shows whether its position repeats, and drops
// every record of a repeated run, the first included: 100, 200, 200, 300 prints 100 and 300.
// Repeats must be adjacent to be found.
int dupsieve() {
  struct R {
    int c, p, a, b;
    double q;
  } cur{}, nxt{};
  // The starred fields are read but not stored, which leaves five conversions to count. A line
  // that does not fit, such as one with an uncalled genotype, ends the reading.
  const char* pat = "chr%d %d %d/%d:%*d,%*d:%*d:%lf:%*d,%*d,%*d\n";
  bool have = false, rep = false;
  while (std::scanf(pat, &nxt.c, &nxt.p, &nxt.a, &nxt.b, &nxt.q) == 5) {
    if (have && nxt.c == cur.c && nxt.p == cur.p) {
      rep = true;
    } else {
      if (have && !rep) std::printf("%d %d %d %d %lf\n", cur.c, cur.p, cur.a, cur.b, cur.q);
      rep = false;
    }
    cur = nxt;
    have = true;
  }
  // The last record has no successor to release it.
  if (have && !rep) std::printf("%d %d %d %d %lf\n", cur.c, cur.p, cur.a, cur.b, cur.q);
  return 0;
}

// The literal 0/0 is part of the pattern, so the first line with another genotype ends the loop. A
// value equal to x passes.
int refgate(int x) {
  int c, p, v;
  while (std::scanf("chr%d %d 0/0:%d\n", &c, &p, &v) == 3)
    if (v >= x) std::printf("%d %d\n", c, p);
  return 0;
}

// Loads all the files into memory, then merges them by position. Each must be in ascending order,
// and rows take their chromosome from the first file alone.
int lociweave(int n, char** files) {
  struct S {
    std::vector<int> pos, a, b;
    std::vector<double> q;
    int chrom = 0;
    std::size_t cur = 0;
  };
  std::vector<S> s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::FILE* f = std::fopen(files[i], "r");
    if (!f) return 1;
    int c, p, a, b;
    double q;
    while (std::fscanf(f, "%d %d %d %d %lf\n", &c, &p, &a, &b, &q) == 5) {
      s[i].chrom = c;
      s[i].pos.push_back(p);
      s[i].a.push_back(a);
      s[i].b.push_back(b);
      s[i].q.push_back(q);
    }
    std::fclose(f);
  }
  for (;;) {
    bool any = false;
    int p = 0;
    // The first file with records left sets p whatever its value, so no sentinel is needed; any
    // stays false once all are used up.
    for (auto& x : s)
      if (x.cur < x.pos.size() && (!any || x.pos[x.cur] < p)) p = x.pos[x.cur], any = true;
    if (!any) break;
    std::printf("%d %d ", s[0].chrom, p);
    for (auto& x : s) {
      if (x.cur < x.pos.size() && x.pos[x.cur] == p) std::printf("%d %d ", x.a[x.cur], x.b[x.cur]);
      else std::printf("0 0 ");
    }
    // Only this second pass advances cur, since both passes must see the same record. With files
    // at 100,200 and at 200, the row for 100 gives the second file 0 0 and -1.
    for (auto& x : s) {
      if (x.cur < x.pos.size() && x.pos[x.cur] == p) std::printf("%lf ", x.q[x.cur++]);
      else std::printf("-1. ");
    }
    std::printf("\n");
  }
  return 0;
}

int panelstamp(int n, const char* table, const char* panel) {
  std::FILE* f = std::fopen(panel, "r");
  std::FILE* t = std::fopen(table, "r");
  if (!f || !t) return 1;
  std::unordered_map<long long, double> first;
  int c, p;
  double freq;
  // emplace ignores a key already present, so the first of repeated panel records wins. The
  // unsigned cast keeps a negative position from spreading its sign bits over the chromosome.
  while (std::fscanf(f, "%d %d %lf\n", &c, &p, &freq) == 3)
    first.emplace(static_cast<long long>(c) << 32 | static_cast<unsigned>(p), freq);
  std::fclose(f);
  std::vector<int> g(static_cast<std::size_t>(2 * n));
  std::vector<double> q(static_cast<std::size_t>(n));
  while (std::fscanf(t, "%d ", &c) == 1) {
    if (std::fscanf(t, "%d ", &p) != 1) return 1;
    // Fields are counted, not lines, because the formats skip line feeds like spaces: n must match
    // the table's sample count or later rows are read out of step.
    for (auto& x : g) std::fscanf(t, "%d ", &x);
    for (auto& x : q) std::fscanf(t, "%lf ", &x);
    const auto it = first.find(static_cast<long long>(c) << 32 | static_cast<unsigned>(p));
    std::printf("%d %d ", c, p);
    for (int x : g) std::printf("%d ", x);
    for (double x : q) std::printf("%.4f ", x);
    // A position absent from the panel gets 0.000.
    std::printf("%.3f\n", it == first.end() ? 0 : it->second);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "dupsieve")) return dupsieve();
  if (argc >= 3 && !std::strcmp(argv[1], "refgate")) return refgate(std::atoi(argv[2]));
  // N is used as given, so it must not exceed the number of files listed.
  if (argc >= 3 && !std::strcmp(argv[1], "lociweave")) return lociweave(std::atoi(argv[2]), argv + 3);
  if (argc >= 5 && !std::strcmp(argv[1], "panelstamp")) return panelstamp(std::atoi(argv[2]), argv[3], argv[4]);
  std::fputs("usage: plain dupsieve|refgate X|lociweave N FILE...|panelstamp N TABLE PANEL\n", stderr);
  return 2;
}
