/*
 * Programs run as child processes whose standard streams are plain files in a fresh temporary
 * directory. Both run overloads go through launch, which forks, redirects, applies limits and then
 * polls until the child ends or its time is up. The captured files become a Result, which expect
 * checks. run_here fills a Here from a function called in this process, with descriptor 2
 * redirected meanwhile, and same_run compares two of these. The list of directories inside tempdir
 * is the one piece of state kept between calls.
 */
#include "cli.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli {

namespace fs = std::filesystem;

std::string tempdir() {
  static std::vector<std::string> made;
  // Declared after the list, so it is destroyed before it and its destructor can still walk the
  // directories.
  static struct Cleanup {
    ~Cleanup() {
      for (auto& d : made) fs::remove_all(d);
    }
  } cleanup;
  // mkdtemp replaces the six X's in place, so the buffer must be writable and holds the real path
  // afterwards.
  std::string tmpl = (fs::temp_directory_path() / "geno-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  made.push_back(tmpl);
  return tmpl;
}

std::string write_file(const std::string& dir, const std::string& name, const std::string& content) {
  const std::string path = dir + "/" + name;
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void expect(const Result& r, const std::string& out, int status, const std::vector<std::string>& err,
            const std::string& program, const std::string& what) {
  EXPECT_FALSE(r.timed_out) << what;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.status, status) << what << "\n" << r.err;
  if (err.empty()) {
    EXPECT_EQ(r.err, "") << what;
    return;
  }
  for (const std::string& frag : err) EXPECT_NE(r.err.find(frag), std::string::npos) << what << ": " << r.err;
  std::size_t at = 0;
  while (at < r.err.size()) {
    EXPECT_EQ(r.err.compare(at, program.size() + 2, program + ": "), 0) << what << ": " << r.err;
    // Each line must end in a newline. Leaving here also keeps the loop finite, since npos + 1
    // wraps to 0 and would start the walk again.
    const std::size_t nl = r.err.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << what << ": unterminated diagnostic";
    at = nl + 1;
  }
}

namespace {
Result launch(const std::string& program, const std::vector<std::string>& args, const std::string& input,
              double seconds, const std::string& stdin_path, const std::string& stdout_path, const Limits& limits);
}

Result run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
           double seconds, const std::string& stdin_path, const std::string& stdout_path) {
  return launch(program, args, input, seconds, stdin_path, stdout_path, Limits{});
}

Result run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
           const Limits& limits, double seconds) {
  return launch(program, args, input, seconds, "", "", limits);
}

namespace {
Result launch(const std::string& program, const std::vector<std::string>& args, const std::string& input,
              double seconds, const std::string& stdin_path, const std::string& stdout_path, const Limits& limits) {
  // Each launch has its own directory, so runs do not overwrite each other's captures. Since these
  // are files and not pipes, a child with much output cannot block on a parent that only polls.
  const std::string dir = tempdir();
  const std::string in = stdin_path.empty() ? write_file(dir, "stdin", input) : stdin_path;
  const std::string out = stdout_path.empty() ? dir + "/stdout" : stdout_path;
  const std::string err = dir + "/stderr";
  // The pointers refer to the caller's strings, which outlive the fork and exec. execv needs the
  // null pointer at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int i = ::open(in.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips static destructors. A normal exit in the child would run the cleanup in tempdir
    // and delete the parent's directories.
    if (i < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // Limits come after the three opens, so they do not affect those, and they carry over into the
    // program through execv. A limit that cannot be set ends the child with 126.
    if (limits.address_space != 0) {
      const struct rlimit as = {limits.address_space, limits.address_space};
      if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(126);
    }
    if (limits.open_files != 0) {
      struct rlimit nofile;
      ::getrlimit(RLIMIT_NOFILE, &nofile);
      nofile.rlim_cur = limits.open_files;
      if (::setrlimit(RLIMIT_NOFILE, &nofile) != 0) ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Result r;
  int st = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // WNOHANG returns 0 while the child is running, so st has a meaning only once the pid itself
    // comes back.
    const pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An exit with 2 gives 2; a child killed at the deadline by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // With a stdout_path from the caller, out stays empty: the target may be a device such as
  // /dev/full.
  if (stdout_path.empty()) r.out = read_file(out);
  r.err = read_file(err);
  return r;
}
}  // namespace

Here run_here(const std::function<int(std::string& out)>& body) {
  const std::string errfile = tempdir() + "/stderr";
  // The duplicate keeps the real standard error open while descriptor 2 points at the file, and is
  // put back before the captured text is read.
  const int saved = ::dup(2);
  const int fd = ::open(errfile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  Here r;
  r.status = body(r.out);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  r.err = read_file(errfile);
  return r;
}

::testing::AssertionResult same_run(const Here& got, const Here& want) {
  if (got.out == want.out && got.err == want.err && got.status == want.status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status " << got.status << " (want " << want.status << ")\nout:\n"
                                       << got.out << "want:\n" << want.out << "err:\n" << got.err << "want:\n"
                                       << want.err;
}

}  // namespace cli
