/*
 * Opens and closes files by descriptor, turning each failure into a Failure for the caller or a
 * diagnostic at once. A stamp taken from the stat that open_input() fills can later be held
 * against a descriptor by same_stamp(). The descriptor count and the raised limit let a caller
 * judge beforehand whether its files fit.
 */
#include "textio/files.hpp"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace textio {

int open_input(const std::string& path, const char* kind, struct stat& st, Failure& fail) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail = {path, 0, "cannot open: " + error_text(errno)};
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    // The message is built before close(), which may overwrite errno.
    fail = {path, 0, "cannot read: " + error_text(errno)};
    ::close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    fail = {path, 0, std::string("is a directory, not a ") + kind};
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_output(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) diag_at(path, 0, "cannot write: " + error_text(errno));
  return fd;
}

bool close_output(Writer& w, int fd, const char* path) {
  bool ok = w.flush();
  if (!ok) diag_at(path, 0, "write error: " + error_text(w.error()));
  // Closes even after a failed flush, but reports only the first error.
  if (::close(fd) != 0 && ok) {
    diag_at(path, 0, "write error: " + error_text(errno));
    ok = false;
  }
  return ok;
}

bool same_stamp(int fd, const Stamp& s) {
  struct stat st;
  // A failed fstat counts as a changed file.
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == s.size &&
         st.st_mtim.tv_sec == s.mtime.tv_sec && st.st_mtim.tv_nsec == s.mtime.tv_nsec;
}

std::string changed_since_check(std::string_view why) { return "changed since it was checked: " + std::string(why); }

std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n > 0 ? n - 1 : n;  // the directory's own
  }
  return 8;
}

OpenLimit raise_open_files(rlim_t need) {
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};  // opening tells
  if (lim.rlim_cur < need && lim.rlim_cur < lim.rlim_max) {
    rlimit up = lim;
    // With soft 1024, hard 4096 and need 5000, soft becomes 4096 and fits(5000) is still false; an
    // unlimited hard limit raises soft only to `need`.
    up.rlim_cur = lim.rlim_max == RLIM_INFINITY ? need : lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &up) == 0) lim = up;
  }
  return {lim.rlim_cur, lim.rlim_max};
}

}  // namespace textio
