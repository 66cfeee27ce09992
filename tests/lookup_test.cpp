// The forward pass over an ordered panel against the rescan, row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "annotate/panel.hpp"
#include "cli.hpp"

namespace {

struct Site {
  int chrom, pos;
};

// A panel of `n` records on chromosomes 1..nchrom; `order` 0: sorted by
// chromosome and position, 1: chromosomes interleaved but each ascending,
// 2: any order. Duplicate sites are common.
std::string make_panel(std::mt19937& rng, int n, int nchrom, int order, std::vector<Site>& sites) {
  sites.clear();
  for (int k = 0; k < n; ++k) sites.push_back({static_cast<int>(rng() % nchrom) + 1, static_cast<int>(rng() % 60)});
  if (order == 0) std::sort(sites.begin(), sites.end(), [](Site a, Site b) {
    return a.chrom != b.chrom ? a.chrom < b.chrom : a.pos < b.pos;
  });
  if (order == 1) {
    // Sort positions within each chromosome, keeping the chromosome sequence.
    for (int c = 1; c <= nchrom; ++c) {
      std::vector<int> pos;
      for (auto& s : sites)
        if (s.chrom == c) pos.push_back(s.pos);
      std::sort(pos.begin(), pos.end());
      std::size_t i = 0;
      for (auto& s : sites)
        if (s.chrom == c) s.pos = pos[i++];
    }
  }
  std::string text;
  for (std::size_t k = 0; k < sites.size(); ++k)
    text += std::to_string(sites[k].chrom) + " " + std::to_string(sites[k].pos) + " 0." + std::to_string(k % 1000) +
            (rng() % 5 ? "\n" : "\t");
  return text;
}

TEST(Lookup, ForwardPassEqualsRescan) {
  std::mt19937 rng(404);
  int forward = 0, total = 0;
  for (int iter = 0; iter < 600; ++iter) {
    std::vector<Site> sites;
    const int order = static_cast<int>(rng() % 3);
    const int nchrom = static_cast<int>(rng() % 3) + 1;
    std::string text = make_panel(rng, static_cast<int>(rng() % 50), nchrom, order, sites);
    if (rng() % 15 == 0) text += "1 5 bad\n";      // a malformed tail
    if (rng() % 15 == 0) text += "2 7";            // a record cut short
    const std::string path = cli::write_file(cli::tempdir(), "panel", text);

    // Rows: mostly ascending runs per chromosome, with repeats, steps back
    // and chromosome changes.
    std::vector<Site> rows;
    const int nrows = static_cast<int>(rng() % 40);
    int c = 1, p = 0;
    for (int k = 0; k < nrows; ++k) {
      const unsigned r = rng() % 10;
      if (r == 0) c = static_cast<int>(rng() % (nchrom + 1)) + 1;
      else if (r == 1) p -= static_cast<int>(rng() % 20);
      else if (r < 4 && !sites.empty()) p = sites[rng() % sites.size()].pos;
      else if (r < 7) p += static_cast<int>(rng() % 4);
      rows.push_back({c, p});
    }
    if (order != 2 && rng() % 2) std::sort(rows.begin(), rows.end(), [](Site a, Site b) { return a.pos < b.pos; });

    panel::Lookup lookup(path);
    panel::Panel rescan(path);
    for (const Site& row : rows) {
      double a = -1, b = -1;
      panel::Failure fa, fb;
      const bool oka = lookup.find(row.chrom, row.pos, a, fa);
      const bool okb = panel::findfreq(rescan, row.chrom, row.pos, b, fb);
      ASSERT_EQ(oka, okb) << text;
      if (!oka) {
        EXPECT_EQ(fa.line, fb.line);
        EXPECT_EQ(fa.message, fb.message);
        break;
      }
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "row " << row.chrom << " " << row.pos << "\n" << text;
    }
    if (!rows.empty()) {
      ++total;
      forward += lookup.forward();
      if (order != 2 && text.find("bad") == std::string::npos && !text.ends_with("2 7")) {
        EXPECT_TRUE(lookup.forward()) << text;
      }
    }
  }
  // Both paths were exercised.
  EXPECT_GT(forward, total / 4);
  EXPECT_LT(forward, total);
}

TEST(Lookup, EmptyPanelAndManyChromosomes) {
  const std::string dir = cli::tempdir();
  panel::Lookup empty(cli::write_file(dir, "empty", ""));
  double f = -1;
  panel::Failure fail;
  ASSERT_TRUE(empty.find(1, 5, f, fail));
  EXPECT_EQ(f, 0.0);
  EXPECT_TRUE(empty.forward());

  std::string text;
  for (std::size_t c = 0; c <= panel::Lookup::kMaxChromosomes; ++c) text += std::to_string(c) + " 1 0.5\n";
  panel::Lookup many(cli::write_file(dir, "many", text));
  ASSERT_TRUE(many.find(7, 1, f, fail));
  EXPECT_EQ(f, 0.5);
  EXPECT_FALSE(many.forward());
}

}  // namespace
