// Faults around the programs rather than in their data: a closed pipe
// downstream, unreadable inputs, directories and FIFOs where files belong, a
// panel removed while a table is being annotated, numbers at the 32-bit
// limits and counts at the allocation limit. Every run has a time bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli.hpp"

namespace {

const std::string kLociweave = LOCIWEAVE;
const std::string kDupsieve = DUPSIEVE;
const std::string kPanelstamp = PANELSTAMP;
const std::string kRefgate = REFGATE;

// Big inputs for every program, so that output outlasts a reader that quits.
struct Inputs {
  std::string dir, calls, sites, geno, table, panel;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs x;
    x.dir = cli::tempdir();
    std::string calls, sites, geno, table, panel;
    for (int k = 1; k <= 300000; ++k) {
      const std::string p = std::to_string(1000 + 3 * k);
      calls += "chr1\t" + p + "\t0/1:5,3:8:99:120,0,150\n";
      sites += "chr1\t" + p + "\t0/0:30\n";
      geno += "1 " + p + " 0 1 99.000000\n";
      table += "1 " + p + " 0 1 99.000000 \n";
      panel += "1 " + p + " 0.25\n";
    }
    x.calls = cli::write_file(x.dir, "calls", calls);
    x.sites = cli::write_file(x.dir, "sites", sites);
    x.geno = cli::write_file(x.dir, "geno", geno);
    x.table = cli::write_file(x.dir, "table", table);
    x.panel = cli::write_file(x.dir, "panel", panel);
    return x;
  }();
  return in;
}

// Each program writing a long output to standard output.
std::vector<std::string> writers() {
  const Inputs& in = inputs();
  return {
      kDupsieve + " < " + in.calls,
      kRefgate + " 0 < " + in.sites,
      kLociweave + " 2 " + in.geno + " " + in.geno,
      kPanelstamp + " 1 " + in.table + " " + in.panel,
  };
}

TEST(Faults, AClosedPipeDownstreamEndsEachProgramQuietly) {
  for (const std::string& c : writers()) {
    const auto start = std::chrono::steady_clock::now();
    const cli::Result r = cli::run("/bin/sh", {"-c", c + " | head -n 1"}, "", 20);
    EXPECT_FALSE(r.timed_out) << c;
    EXPECT_EQ(r.status, 0) << c;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c;
    // Killed by SIGPIPE, or one line about the broken pipe: never a storm.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c << ": " << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c;
  }
}

// Output that meets the limit on file sizes: a write error and status 1,
// as on a full disk, not a kill by SIGXFSZ.
TEST(Faults, TheLimitOnFileSizesIsAWriteError) {
  for (const std::string& c : writers()) {
    const std::string out = cli::tempdir() + "/out";
    const cli::Result r = cli::run("/bin/sh", {"-c", "ulimit -f 100 && exec " + c + " > " + out}, "", 20);
    EXPECT_EQ(r.status, 1) << c << ": " << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << c << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c << ": " << r.err;
  }
}

TEST(Faults, UnreadableInputsAndDirectories) {
  const Inputs& in = inputs();
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string stdin_path;
    std::string err;
  } cases[] = {
      // /proc/self/mem opens, and its first page reads as an I/O error.
      {kLociweave, {"1", "/proc/self/mem"}, "", "/proc/self/mem:1: read error: Input/output error"},
      {kPanelstamp, {"0", "/proc/self/mem", in.panel}, "", "read error: Input/output error"},
      {kPanelstamp, {"0", in.table, "/proc/self/mem"}, "", "read error: Input/output error"},
      {kDupsieve, {}, "/", "read error: Is a directory"},
      {kRefgate, {"0"}, "/", "read error: Is a directory"},
      {kLociweave, {"1", "/"}, "", "/: is a directory"},
      {kPanelstamp, {"0", "/", in.panel}, "", "/: is a directory"},
      {kPanelstamp, {"0", in.table, "/"}, "", "/: is a directory"},
  };
  for (const Case& c : cases) {
    const cli::Result r = cli::run(c.program, c.args, "", 20, c.stdin_path);
    EXPECT_FALSE(r.timed_out) << c.program;
    EXPECT_EQ(r.status, 1) << c.program << " " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.program << ": " << r.err;
  }
}

// Starts `argv` with standard output to `out`; returns the pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_bounded(pid_t pid, int seconds) {
  int st = 0;
  for (int k = 0; k < seconds * 100; ++k) {
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  return -1;
}

// The table comes through a FIFO: one row, a pause while it is looked up,
// the panel removed, a second row.
TEST(Faults, APanelRemovedBetweenTwoRows) {
  struct Case {
    const char* name;
    std::string panel;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      // Unordered: indexed before the first row.
      {"index", "1 9 0.5\n1 5 0.25\n", "1 5 0.250\n1 6 0.000\n", 0, "the panel is not in order"},
      // Ordered: one pass reads on through the file it holds open.
      {"forward pass", "1 5 0.25\n1 6 0.5\n", "1 5 0.250\n1 6 0.500\n", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string dir = cli::tempdir();
    const std::string panel = cli::write_file(dir, "panel", c.panel);
    const std::string fifo = dir + "/table";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = spawn({kPanelstamp, "0", fifo, panel}, dir + "/out");
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, "1 5\n", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::unlink(panel.c_str()), 0);
    ASSERT_EQ(::write(w, "1 6\n", 4), 4);
    ::close(w);
    EXPECT_EQ(wait_bounded(pid, 20), c.status) << c.name;
    EXPECT_EQ(cli::read_file(dir + "/out"), c.out) << c.name;
    const std::string err = cli::read_file(dir + "/out.err");
    if (c.err.empty()) {
      EXPECT_EQ(err, "") << c.name;
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << c.name << ": " << err;
    }
  }
}

// A genotype file or a table may come through a FIFO, as from a process
// substitution.
TEST(Faults, FifosWithAWriterAreRead) {
  const std::string dir = cli::tempdir();
  const std::string fifo = dir + "/geno";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = spawn({kLociweave, "1", fifo}, dir + "/out");
  const int w = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "1 5 0 1 9\n1 6 1 1 8\n", 20), 20);
  ::close(w);
  EXPECT_EQ(wait_bounded(pid, 20), 0);
  EXPECT_EQ(cli::read_file(dir + "/out"), "1 5 0 1 9.000000 \n1 6 1 1 8.000000 \n");
}

TEST(Faults, NumbersAtAndBeyondTheLimits) {
  const std::string dir = cli::tempdir();
  const std::string lo = "-2147483648", hi = "2147483647";
  // At the limits every value passes through each program unchanged.
  cli::expect(cli::run(kLociweave, {"1", cli::write_file(dir, "g", lo + " " + hi + " " + lo + " " + hi + " 1\n")}),
              lo + " " + hi + " " + lo + " " + hi + " 1.000000 \n", 0, {}, "lociweave", "limits");
  cli::expect(cli::run(kDupsieve, {}, "chr" + hi + " " + hi + " " + lo + "/" + hi + ":" + hi + "," + hi + ":" + hi +
                                          ":1:" + hi + "," + hi + "," + hi + "\n"),
              hi + " " + hi + " " + lo + " " + hi + " 1.000000\n", 0, {}, "dupsieve", "limits");
  cli::expect(cli::run(kRefgate, {lo}, "chr" + lo + " " + hi + " 0/0:" + lo + "\n"), lo + " " + hi + "\n", 0, {},
              "refgate", "limits");
  cli::expect(cli::run(kPanelstamp, {"1", cli::write_file(dir, "t", lo + " " + hi + " " + lo + " " + hi + " 1\n"),
                                     cli::write_file(dir, "p", lo + " " + hi + " 1\n")}),
              lo + " " + hi + " " + lo + " " + hi + " 1.0000 1.000\n", 0, {}, "panelstamp", "limits");
  // One beyond is an error or a skipped line, never a wrapped value.
  cli::expect(cli::run(kLociweave, {"1", cli::write_file(dir, "g2", "1 2147483648 0 0 1\n")}), "", 1,
              {"number does not fit 32 bits"}, "lociweave", "beyond");
  cli::expect(cli::run(kDupsieve, {}, "chr1 -2147483649 0/1:1,1:1:1:1,1,1\n"), "", 1,
              {"number does not fit 32 bits"}, "dupsieve", "beyond");
  cli::expect(cli::run(kRefgate, {"0"}, "chr1 5 0/0:2147483648\n"), "", 1, {"number does not fit 32 bits"}, "refgate",
              "beyond");
  cli::expect(cli::run(kRefgate, {"-2147483649"}, ""), "", 2, {"outside the 32-bit range"}, "refgate", "threshold");
}

TEST(Faults, CountsAtTheAllocationLimit) {
  const std::string dir = cli::tempdir();
  const std::string table = cli::write_file(dir, "t", "1 5 0 1 9\n");
  const std::string panel = cli::write_file(dir, "p", "1 5 0.5\n");
  // Twice n still fits 32 bits, so n is accepted; the row then ends early,
  // and no buffer was sized by n.
  cli::expect(cli::run(kPanelstamp, {"1073741823", table, panel}, "", 20), "", 1, {"row cut short by the end of the table"},
              "panelstamp", "largest n");
  cli::expect(cli::run(kLociweave, {"2147483647", cli::write_file(dir, "g", "1 5 0 1 9\n")}, "", 20), "", 2,
              {"nsamp is 2147483647 but 1 file is named"}, "lociweave", "largest nsamp");
}

TEST(Faults, HostileBytesInFiles) {
  const std::string dir = cli::tempdir();
  const std::string nul(std::string("1 5 0 1 9\n1 6 0\0 1 9\n", 21));
  cli::expect(cli::run(kLociweave, {"1", cli::write_file(dir, "g", nul)}), "", 1,
              {"g:2: expected an allele code, found '0\\x00'"}, "lociweave", "NUL in a genotype file");
  cli::expect(cli::run(kPanelstamp, {"0", cli::write_file(dir, "t", "1 5\n\xff\xfe\n"), cli::write_file(dir, "p", "")}),
              "1 5 0.000\n", 1, {"t:2: expected a chromosome number, found '\\xff\\xfe'"}, "panelstamp", "0xFF in a table");
  cli::expect(cli::run(kPanelstamp, {"0", cli::write_file(dir, "t2", "1 7\n"),
                                     cli::write_file(dir, "p2", "1 5 0.5\n" + std::string(3 << 20, 'x'))}),
              "", 1, {"p2:2: expected a chromosome number, found 'xxxxxxxx"}, "panelstamp", "a line of megabytes");
}

}  // namespace
