#include "textio/check.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include "textio/reader.hpp"

namespace textio {

void broken_precondition(const char* what, const char* file, int line) {
  std::fprintf(stderr, "textio: broken precondition: %s (%s:%d)\n", what, file, line);
  std::abort();
}

namespace checks {

namespace {

struct Held {
  const Reader* reader;
  const char* end;
};

// Never destroyed: Readers that outlive static destruction still find it.
struct Registry {
  std::mutex lock;
  std::map<const char*, Held> by_begin;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void hold(const Reader* reader, const char* begin, std::size_t size) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  r.by_begin[begin] = {reader, begin + size};
}

void release(const char* begin) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  r.by_begin.erase(begin);
}

bool readable(const char* p, std::size_t n) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  auto at = r.by_begin.upper_bound(p);
  if (at == r.by_begin.begin()) return true;
  --at;
  // As addresses: p may lie in no buffer at all, and p + n past any.
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  if (addr >= reinterpret_cast<std::uintptr_t>(at->second.end)) return true;
  const Reader& reader = *at->second.reader;
  return at->first == reader.buffer() && addr + n <= reinterpret_cast<std::uintptr_t>(reader.limit()) + 1 + Reader::kPad;
}

}  // namespace checks
}  // namespace textio
