// Threads for work that splits into independent pieces.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace textio {

// The processors this process may run on (its affinity mask, so `taskset`
// and CPU sets are honoured), at least 1.
unsigned usable_cpus();

// The helpers for a crew of at most `most` threads (the caller included)
// on the processors this process may use.
inline unsigned helpers_for(unsigned most) {
  const unsigned cpus = usable_cpus();
  return (cpus < most ? cpus : most) - 1;
}

// A fixed set of helper threads that run the pieces of one job at a time
// beside the calling thread. With `helpers` 0 (or where the system makes no
// more threads) every piece runs on the caller.
class Crew {
 public:
  explicit Crew(unsigned helpers);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Threads taking part in a job, the caller included.
  unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }
  // Runs piece(i) for every i in [0, n), each exactly once, on any of the
  // threads; returns when all have finished. Pieces must not throw.
  void run(std::size_t n, const std::function<void(std::size_t)>& piece);

 private:
  void help();
  void work();

  std::vector<std::thread> helpers_;
  std::mutex m_;
  std::condition_variable start_, done_;
  const std::function<void(std::size_t)>* piece_ = nullptr;
  std::size_t n_ = 0, next_ = 0, finished_ = 0;
  unsigned long long job_ = 0;
  bool quit_ = false;
};

}  // namespace textio
