/*
 * Puts fill one buffer; when room runs out, flush() passes the filled part to send(), which
 * appends it to the string or writes it to the descriptor.
 */
#include "textio/writer.hpp"

#include "textio/diag.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace textio {

// The extra kMaxReserve lets the largest reserve() fit after a flush, even with a block of 1.
Writer::Writer(int fd, std::size_t block)
    : fd_(fd), buf_(new char[block + kMaxReserve]), p_(buf_.get()), end_(buf_.get() + block + kMaxReserve) {}

Writer::Writer(std::string& sink, std::size_t block)
    : sink_(&sink), buf_(new char[block + kMaxReserve]), p_(buf_.get()), end_(buf_.get() + block + kMaxReserve) {}

Writer::~Writer() { flush(); }

void Writer::put_long(std::string_view s) {
  while (!s.empty()) {
    // Flushes only a full buffer, so n is at least 1 and the loop advances.
    room(1);
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(end_ - p_));
    std::memcpy(p_, s.data(), n);
    p_ += n;
    s.remove_prefix(n);
  }
}

bool Writer::finish() {
  if (flush()) return true;
  diag("write error: " + error_text(err_));
  return false;
}

void Writer::send(const char* from, const char* to) {
  if (err_ != 0) return;
  if (sink_ != nullptr) {
    sink_->append(from, static_cast<std::size_t>(to - from));
    return;
  }
  while (from < to) {
    const ssize_t n = ::write(fd_, from, static_cast<std::size_t>(to - from));
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      return;
    }
    // write(2) may take fewer bytes than asked; the rest goes next.
    from += n;
  }
}

bool Writer::flush() {
  send(buf_.get(), p_);
  // Rewound even after a failure, so later puts still have room.
  p_ = buf_.get();
  return err_ == 0;
}

}  // namespace textio
