#include "textio/crew.hpp"

#include <system_error>

#include <sched.h>

namespace textio {

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

Crew::Crew(unsigned helpers) {
  helpers_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    // Where no more threads may be made (a process or container limit), the
    // crew is smaller: the work is the same, done by fewer.
    try {
      helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

Crew::~Crew() {
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

// Takes pieces of the current job until none is left.
void Crew::work() {
  std::unique_lock<std::mutex> lock(m_);
  while (next_ < n_) {
    const std::size_t i = next_++;
    lock.unlock();
    (*piece_)(i);
    lock.lock();
    if (++finished_ == n_) done_.notify_all();
  }
}

void Crew::help() {
  unsigned long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_);
      start_.wait(lock, [&] { return quit_ || job_ != seen; });
      if (quit_) return;
      seen = job_;
    }
    work();
  }
}

void Crew::run(std::size_t n, const std::function<void(std::size_t)>& piece) {
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    piece_ = &piece;
    n_ = n;
    next_ = 0;
    finished_ = 0;
    ++job_;
  }
  if (!helpers_.empty()) start_.notify_all();
  work();
  std::unique_lock<std::mutex> lock(m_);
  done_.wait(lock, [&] { return finished_ == n_; });
}

}  // namespace textio
