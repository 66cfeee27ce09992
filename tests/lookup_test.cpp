// The panel's answers, forward pass and index alike, against the first
// record of each site in file order, for panels in every kind of order and
// rows that step back and change chromosome; and the table's failures,
// alike however its bytes arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "annotate/panel.hpp"
#include "cli.hpp"

namespace {

struct Rec {
  int chrom, pos;
  double freq;
};

enum class Order { sorted, interleaved, concatenated, shuffled, reversed };

// `n` records on chromosomes 1..nchrom with many repeated sites, in `order`.
std::vector<Rec> make_panel(std::mt19937& rng, int n, int nchrom, Order order) {
  std::vector<Rec> recs;
  for (int k = 0; k < n; ++k)
    recs.push_back({static_cast<int>(rng() % nchrom) + 1, static_cast<int>(rng() % 60),
                    static_cast<double>(rng() % 1000) / 1000});
  auto by_site = [](const Rec& a, const Rec& b) { return a.chrom != b.chrom ? a.chrom < b.chrom : a.pos < b.pos; };
  switch (order) {
    case Order::sorted: std::stable_sort(recs.begin(), recs.end(), by_site); break;
    case Order::interleaved: {
      // Each chromosome ascends; the chromosomes alternate as they were drawn.
      for (int c = 1; c <= nchrom; ++c) {
        std::vector<int> pos;
        for (auto& r : recs)
          if (r.chrom == c) pos.push_back(r.pos);
        std::sort(pos.begin(), pos.end());
        std::size_t i = 0;
        for (auto& r : recs)
          if (r.chrom == c) r.pos = pos[i++];
      }
      break;
    }
    case Order::concatenated:  // two sorted panels one after the other
      std::stable_sort(recs.begin(), recs.begin() + n / 2, by_site);
      std::stable_sort(recs.begin() + n / 2, recs.end(), by_site);
      break;
    case Order::shuffled: break;
    case Order::reversed:
      std::stable_sort(recs.begin(), recs.end(), by_site);
      std::reverse(recs.begin(), recs.end());
      break;
  }
  return recs;
}

// The panel's text; `starts` gets each record's offset in it.
std::string text_of(std::mt19937& rng, const std::vector<Rec>& recs, std::vector<std::size_t>& starts) {
  std::string text;
  char buf[64];
  starts.clear();
  for (const Rec& r : recs) {
    starts.push_back(text.size());
    std::snprintf(buf, sizeof buf, "%d%s%d %.3f%s", r.chrom, rng() % 4 ? " " : "\t", r.pos, r.freq,
                  rng() % 5 ? "\n" : " ");
    text += buf;
  }
  return text;
}

// Whether every chromosome's records ascend by position.
bool ascending(const std::vector<Rec>& recs) {
  std::map<int, int> last;
  for (const Rec& r : recs) {
    auto [it, fresh] = last.emplace(r.chrom, r.pos);
    if (!fresh && r.pos < it->second) return false;
    it->second = r.pos;
  }
  return true;
}

// Whether the stretches from each chromosome's first record to its last
// add up to more than twice the text's `size`.
bool interleaved(const std::vector<Rec>& recs, const std::vector<std::size_t>& starts, std::size_t size) {
  std::map<int, std::pair<std::size_t, std::size_t>> stretch;
  for (std::size_t k = 0; k < recs.size(); ++k) {
    auto [it, fresh] = stretch.emplace(recs[k].chrom, std::pair{starts[k], starts[k]});
    it->second.second = starts[k];
  }
  std::size_t sum = 0;
  for (const auto& [chrom, s] : stretch) sum += s.second - s.first;
  return sum > 2 * size;
}

TEST(Lookup, FirstRecordInFileOrder) {
  std::mt19937 rng(404);
  int forward = 0, indexed = 0;
  for (int iter = 0; iter < 500; ++iter) {
    const Order order = static_cast<Order>(iter % 5);
    const int nchrom = static_cast<int>(rng() % 3) + 1;
    const std::vector<Rec> recs = make_panel(rng, static_cast<int>(rng() % 60), nchrom, order);
    std::map<std::pair<int, int>, double> first;
    for (const Rec& r : recs) first.emplace(std::pair{r.chrom, r.pos}, r.freq);
    std::vector<std::size_t> starts;
    const std::string text = text_of(rng, recs, starts);
    const std::string path = cli::write_file(cli::tempdir(), "panel", text);
    const bool forward_pass = ascending(recs) && !interleaved(recs, starts, text.size());

    // Rows: ascending runs with repeats, and now and then a step back or
    // another chromosome (one the panel lacks included).
    std::vector<std::pair<int, int>> rows;
    const int nrows = static_cast<int>(rng() % 50);
    const bool plain = rng() % 2;  // one chromosome, ascending
    int c = 1, p = 0;
    for (int k = 0; k < nrows; ++k) {
      const unsigned r = rng() % 10;
      if (!plain && r == 0) c = static_cast<int>(rng() % (nchrom + 1)) + 1;
      if (!plain && r == 1) p -= static_cast<int>(rng() % 30);
      if (r >= 2 && r < 7) p += static_cast<int>(rng() % 4);
      rows.push_back({c, p});
    }

    panel::Lookup lookup, index;
    panel::Failure fail;
    ASSERT_TRUE(lookup.open(path, fail)) << fail.message;
    ASSERT_TRUE(index.open(path, fail, true)) << fail.message;
    EXPECT_EQ(lookup.indexed(), !forward_pass) << static_cast<int>(order);
    for (auto [chrom, pos] : rows) {
      auto it = first.find({chrom, pos});
      const double want = it == first.end() ? 0 : it->second;
      double a = -1, b = -1;
      ASSERT_TRUE(lookup.find(chrom, pos, a, fail)) << fail.message;
      ASSERT_TRUE(index.find(chrom, pos, b, fail)) << fail.message;
      ASSERT_EQ(a, want) << "row " << chrom << " " << pos << " in order " << static_cast<int>(order);
      ASSERT_EQ(b, want) << "row " << chrom << " " << pos << " in order " << static_cast<int>(order);
    }
    if (plain && forward_pass) {
      EXPECT_FALSE(lookup.indexed());
    }
    (lookup.indexed() ? indexed : forward) += 1;
  }
  // Both ways of answering were taken, the index after too many returns too.
  EXPECT_GT(forward, 100);
  EXPECT_GT(indexed, 100);
}

// Rows that keep going back make the forward pass give way to the index,
// with the same answers.
TEST(Lookup, RowsGoingBackAreAnsweredFromAnIndex) {
  std::string text;
  for (int c = 1; c <= 3; ++c)
    for (int p = 1; p <= 100; ++p) text += std::to_string(c) + " " + std::to_string(p) + " 0." + std::to_string(p) + "\n";
  panel::Lookup lookup;
  panel::Failure fail;
  ASSERT_TRUE(lookup.open(cli::write_file(cli::tempdir(), "panel", text), fail));
  for (int round = 0; round <= panel::Lookup::kMaxReturns + 1; ++round) {
    for (int c = 3; c >= 1; --c) {
      double f = -1;
      ASSERT_TRUE(lookup.find(c, 10 + round, f, fail));
      EXPECT_EQ(f, std::stod("0." + std::to_string(10 + round)));
    }
  }
  EXPECT_TRUE(lookup.indexed());
}

// Chromosomes taken in turns, each ascending: the forward pass would read
// each chromosome's stretch, nearly the whole panel, so the panel is
// indexed. Two chromosomes that overlap only where one gives way to the
// other keep the forward pass.
TEST(Lookup, InterleavedChromosomes) {
  const std::string dir = cli::tempdir();
  for (const bool turns : {true, false}) {
    std::string text;
    for (int k = 0; k < 400; ++k) {
      const int c = turns ? k % 40 + 1 : k < 200 || (k < 210 && k % 2) ? 1 : 2;
      text += std::to_string(c) + " " + std::to_string(k) + " 0." + std::to_string(k + 1) + "\n";
    }
    panel::Lookup lookup;
    panel::Failure fail;
    ASSERT_TRUE(lookup.open(cli::write_file(dir, "panel", text), fail)) << fail.message;
    EXPECT_EQ(lookup.indexed(), turns);
    for (int k = 0; k < 400; k += 7) {
      const int c = turns ? k % 40 + 1 : k < 200 || (k < 210 && k % 2) ? 1 : 2;
      double f = -1;
      ASSERT_TRUE(lookup.find(c, k, f, fail)) << fail.message;
      EXPECT_EQ(f, std::stod("0." + std::to_string(k + 1))) << c << " " << k;
    }
  }
}

// A long chromosome is read from the mark nearest below a row that sends
// the pass back or to another chromosome: thousands of records, their marks
// thinned many times, runs of one site that a mark cuts in two (the first
// record of the run still answers), and rows that start late, step back and
// change chromosome, against the first record of each site.
TEST(Lookup, LongPanelsAreReadFromTheirMarks) {
  std::mt19937 rng(812);
  for (int iter = 0; iter < 40; ++iter) {
    const int nchrom = static_cast<int>(rng() % 3) + 1;
    const int span = iter % 2 ? 100 : 1000000;  // runs of one site, or sites apart
    std::vector<Rec> recs;
    const int n = 2000 + static_cast<int>(rng() % 20000);
    for (int k = 0; k < n; ++k)
      recs.push_back({static_cast<int>(rng() % nchrom) + 1, static_cast<int>(rng() % span),
                      static_cast<double>(rng() % 1000) / 1000});
    // Whole chromosomes one after the other, each ascending.
    std::stable_sort(recs.begin(), recs.end(),
                     [](const Rec& a, const Rec& b) { return a.chrom != b.chrom ? a.chrom < b.chrom : a.pos < b.pos; });
    std::map<std::pair<int, int>, double> first;
    for (const Rec& r : recs) first.emplace(std::pair{r.chrom, r.pos}, r.freq);
    std::vector<std::size_t> starts;
    const std::string path = cli::write_file(cli::tempdir(), "panel", text_of(rng, recs, starts));
    panel::Lookup lookup;
    panel::Failure fail;
    ASSERT_TRUE(lookup.open(path, fail)) << fail.message;
    // Rows from a late position on, ascending, with a few steps back and
    // changes of chromosome (no more than the pass takes before an index).
    int c = static_cast<int>(rng() % nchrom) + 1, p = static_cast<int>(rng() % span);
    for (int k = 0, back = 0; k < 3000; ++k) {
      const unsigned r = rng() % 200;
      if (r == 0 && back < panel::Lookup::kMaxReturns) {
        c = static_cast<int>(rng() % nchrom) + 1;
        p = static_cast<int>(rng() % span);
        ++back;
      } else {
        p += static_cast<int>(rng() % (span / 100 + 2));
      }
      auto it = first.find({c, p});
      double f = -1;
      ASSERT_TRUE(lookup.find(c, p, f, fail)) << fail.message;
      ASSERT_EQ(f, it == first.end() ? 0 : it->second) << "row " << c << " " << p << " of " << n << " records";
    }
    EXPECT_FALSE(lookup.indexed());
  }
}

TEST(Lookup, EmptyPanelAndManyChromosomes) {
  const std::string dir = cli::tempdir();
  panel::Lookup empty;
  panel::Failure fail;
  ASSERT_TRUE(empty.open(cli::write_file(dir, "empty", ""), fail));
  double f = -1;
  ASSERT_TRUE(empty.find(1, 5, f, fail));
  EXPECT_EQ(f, 0.0);
  EXPECT_FALSE(empty.indexed());

  std::string text;
  for (std::size_t c = 0; c <= panel::Lookup::kMaxChromosomes; ++c) text += std::to_string(c) + " 1 0.5\n";
  panel::Lookup many;
  ASSERT_TRUE(many.open(cli::write_file(dir, "many", text), fail));
  ASSERT_TRUE(many.find(7, 1, f, fail));
  EXPECT_EQ(f, 0.5);
  EXPECT_TRUE(many.indexed());
}

// A panel that the forward pass reads again must be the one checked: one
// rewritten in place since (other size or modification time) is reported
// where the pass next goes back to the file, or after the last row, and a
// record that no longer reads, behind the same size and time, as a change.
// A panel replaced by another file, or already indexed, is answered as it
// was read.
TEST(Lookup, APanelChangedSinceItsCheckIsReported) {
  const std::string ordered = "1 5 0.25\n1 6 0.5\n2 5 0.75\n";
  const std::string same_size = "1 5 0.95\n1 6 0.9\n2 5 0.99\n";
  const std::string grown = ordered + "3 1 0.1\n";
  enum class How { in_place, same_time, renamed };
  const std::string stamp = "changed since it was checked: its size or modification time differs";
  struct Case {
    const char* name;
    std::string panel, after;
    How how;
    std::size_t at;        // the row before which it changes; 3: after the last
    int failing_row;       // -1: no row fails
    std::string message;   // the failing row's
    bool finish_fails;
  } const cases[] = {
      {"rewritten, same size, before the first row", ordered, same_size, How::in_place, 0, 0, stamp, false},
      {"grown before the first row", ordered, grown, How::in_place, 0, 0, stamp, false},
      {"grown before a row on another chromosome", ordered, grown, How::in_place, 2, 2, stamp, false},
      {"rewritten, same size, after the last row", ordered, same_size, How::in_place, 3, -1, "", true},
      {"a bad record behind the same size and time", ordered, "1 5 0.25\n1 6 x.5\n2 5 0.75\n", How::same_time, 0,
       1, "changed since it was checked: expected a frequency, found 'x.5'", false},
      {"replaced by another file", ordered, same_size, How::renamed, 0, -1, "", false},
      {"rewritten once indexed", "1 6 0.5\n1 5 0.25\n2 5 0.75\n", same_size, How::in_place, 0, -1, "", false},
  };
  const std::pair<int, int> rows[] = {{1, 5}, {1, 6}, {2, 5}};
  const double answers[] = {0.25, 0.5, 0.75};
  for (const Case& c : cases) {
    const std::string dir = cli::tempdir();
    const std::string path = cli::write_file(dir, "panel", c.panel);
    // Written long ago, so that a rewrite now has another time whatever
    // the file system's granularity.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    auto change = [&] {
      if (c.how != How::renamed) {
        cli::write_file(dir, "panel", c.after);
        if (c.how == How::same_time) {
          ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        }
      } else {
        ASSERT_EQ(::rename(cli::write_file(dir, "new", c.after).c_str(), path.c_str()), 0);
      }
    };
    panel::Lookup lookup;
    panel::Failure fail;
    ASSERT_TRUE(lookup.open(path, fail)) << c.name << ": " << fail.message;
    int failed = -1;
    for (std::size_t k = 0; k < std::size(rows) && failed < 0; ++k) {
      if (k == c.at) change();
      double f = -1;
      if (!lookup.find(rows[k].first, rows[k].second, f, fail)) {
        failed = static_cast<int>(k);
      } else {
        EXPECT_EQ(f, answers[k]) << c.name << ", row " << k;
      }
    }
    EXPECT_EQ(failed, c.failing_row) << c.name;
    if (failed >= 0) {
      EXPECT_EQ(fail.file, path) << c.name;
      EXPECT_EQ(fail.message, c.message) << c.name;
      continue;
    }
    if (c.at == std::size(rows)) change();
    EXPECT_EQ(!lookup.finish(fail), c.finish_fails) << c.name;
  }
}

// A row's faults read alike whether the table arrives whole or a byte at a
// time, rows longer than the bytes a reader keeps behind it included.
TEST(Table, FailuresDoNotDependOnBlocks) {
  auto row = [](int n, const std::string& tail) {
    std::string r = "1 5";
    for (int k = 0; k < 2 * n; ++k) r += " 0";
    for (int k = 0; k < n; ++k) r += " 7.5";
    return r + tail + "\n";
  };
  const struct {
    std::string table;
    std::string message;
  } cases[] = {
      {row(100, " 3"), "a row of 100 samples has 302 fields, but this line holds 303"},
      {row(100, "") + row(100, " 3"), "a row of 100 samples has 302 fields, but this line holds 303"},
      {row(100, "") + row(100, "x"), "expected the end of the row's line, found '7.5x'"},
      {row(100, "") + row(99, ""), "a row of 100 samples has 302 fields, but this line holds 299 (99 samples?)"},
  };
  for (const auto& c : cases) {
    panel::Failure whole, bytes;
    panel::Table a(c.table, "t", 100), b(c.table, "t", 100, 1);
    panel::Row ra, rb;
    panel::Next ga, gb;
    while ((ga = a.next(ra, whole)) == panel::Next::item) {}
    while ((gb = b.next(rb, bytes)) == panel::Next::item) {}
    EXPECT_EQ(ga, panel::Next::error);
    EXPECT_EQ(gb, panel::Next::error);
    EXPECT_EQ(whole.message, c.message);
    EXPECT_EQ(bytes.message, c.message);
    EXPECT_EQ(whole.line, bytes.line);
  }
}

}  // namespace
