// Runs one of the programs as a child process: arguments, standard input
// from a string, standard output and error captured, and a time bound so a
// program that hangs fails its test instead of stalling the suite.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cli {

struct Result {
  int status = -1;     // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

// `stdin_path` names a file for standard input instead of `input` when set.
Result run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
           double seconds = 20, const std::string& stdin_path = "", const std::string& stdout_path = "");

// Limits set in the child before it starts the program; 0 leaves one as it is.
struct Limits {
  unsigned long long address_space = 0;  // bytes (RLIMIT_AS)
  unsigned long long open_files = 0;     // soft limit (RLIMIT_NOFILE); the hard limit stays
};
Result run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
           const Limits& limits, double seconds = 20);

// A fresh directory for this test's files, removed at exit.
std::string tempdir();
// Writes `content` to dir/name and returns the path.
std::string write_file(const std::string& dir, const std::string& name, const std::string& content);
std::string read_file(const std::string& path);

// Checks a run against an expectation: exact standard output and status;
// standard error empty when `err` is empty, else holding each fragment, on
// lines that each start with "PROGRAM: ".
void expect(const Result& r, const std::string& out, int status, const std::vector<std::string>& err,
            const std::string& program, const std::string& what);

// A filter's loop run in this process: what it appended to `out`, what it
// wrote to standard error (caught for the run), and the status it returned.
struct Here {
  std::string out, err;
  int status = -1;
};
Here run_here(const std::function<int(std::string& out)>& body);
// Success when both runs wrote the same and returned the same.
::testing::AssertionResult same_run(const Here& got, const Here& want);

}  // namespace cli
