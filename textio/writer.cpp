#include "textio/writer.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace textio {

Writer::Writer(int fd, std::size_t block)
    : fd_(fd), buf_(new char[block + kNumberRoom]), p_(buf_.get()), end_(buf_.get() + block + kNumberRoom) {}

Writer::Writer(std::string& sink, std::size_t block)
    : sink_(&sink), buf_(new char[block + kNumberRoom]), p_(buf_.get()), end_(buf_.get() + block + kNumberRoom) {}

Writer::~Writer() { flush(); }

void Writer::put(std::string_view s) {
  while (!s.empty()) {
    room(1);
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(end_ - p_));
    std::memcpy(p_, s.data(), n);
    p_ += n;
    s.remove_prefix(n);
  }
}

bool Writer::flush() {
  const char* from = buf_.get();
  if (err_ != 0 || sink_ != nullptr) {
    if (err_ == 0) sink_->append(from, static_cast<std::size_t>(p_ - from));
    p_ = buf_.get();
    return err_ == 0;
  }
  while (from < p_) {
    const ssize_t n = ::write(fd_, from, static_cast<std::size_t>(p_ - from));
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      break;
    }
    from += n;
  }
  p_ = buf_.get();
  return err_ == 0;
}

}  // namespace textio
