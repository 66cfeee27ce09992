// Opening a named input, and room for many open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <sys/stat.h>

#include "textio/diag.hpp"
#include "textio/writer.hpp"

namespace textio {

// Opens `path` for reading and fills `st` from it. Returns the descriptor,
// or -1 with `fail` set (and nothing left open) when it cannot be opened or
// read, or is a directory: "is a directory, not a KIND".
int open_input(const std::string& path, const char* kind, struct stat& st, Failure& fail);

// A file written beside standard output, made (or emptied) at once, before
// any input is read: -1 after a diagnostic "PATH: cannot write: WHY".
int open_output(const char* path);
// Flushes `w`, the writer on `fd`, and closes fd; false after a diagnostic
// naming the file.
bool close_output(Writer& w, int fd, const char* path);

// A regular file's size and modification time when a program checked it.
// A later reading finds others where the file was written to in between.
struct Stamp {
  std::int64_t size = 0;
  timespec mtime{};
};
inline Stamp stamp_of(const struct stat& st) { return {st.st_size, st.st_mtim}; }
// Whether `fd` is still a regular file of stamp `s`.
bool same_stamp(int fd, const Stamp& s);
// The diagnostic of a file found changed: "changed since it was checked: WHY".
std::string changed_since_check(std::string_view why);
inline constexpr const char* kOtherStamp = "its size or modification time differs";

// The descriptors this process has open (8 where it cannot tell), which
// count against the limit on open files beside those it opens.
std::size_t open_descriptors();

// The limits on open files after raise_open_files().
struct OpenLimit {
  rlim_t soft = RLIM_INFINITY;  // in force now (RLIM_INFINITY: none, or unknown)
  rlim_t hard = RLIM_INFINITY;
  bool fits(rlim_t need) const { return soft >= need; }
};

// Raises the soft limit on open files to the hard one where it is below
// `need` descriptors, so that a program with a file open for every sample
// runs wherever the hard limit allows it. Says nothing: the caller words
// the refusal when the result does not fit.
OpenLimit raise_open_files(rlim_t need);

}  // namespace textio
