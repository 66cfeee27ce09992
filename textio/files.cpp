#include "textio/files.hpp"

#include <cerrno>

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

}  // namespace textio
