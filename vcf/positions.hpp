// Records by position. Split multi-allelic sites, and callers that write a
// site twice, leave two or more records at one CHROM and POS; each sample
// then has as many calls there, of which the chain would keep none or a
// half-called one. Such a position is left out whole, for every sample: a
// record is judged once the next one shows whether it shares its site.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "textio/numbers.hpp"
#include "vcf/input.hpp"

namespace callsplit {

// How a record stands among its neighbours.
enum Repeat { kOwn, kFirstOfMany, kAnotherOfMany };

class Positions {
 public:
  explicit Positions(Input& in) : in_(in) {}

  // Calls f(line, repeat) on every record that is not empty, from the line
  // already read (when `first`) on, in the file's order, while f returns
  // true; then tells whether f never refused one and the input ended
  // cleanly. Diagnostics made in f name the record given to it. A record
  // whose POS is no position is given at once, as its own, to be refused.
  template <class F>
  bool each(bool first, F&& f) {
    bool have = first;    // a line read and not yet looked at
    bool shared = false;  // the record before shares its site with the next one
    for (;;) {
      if (!have && !in_.next()) break;
      have = false;
      const Span line = in_.line();
      if (line.size() == 0) continue;
      const std::size_t key = site_key(line);
      if (key == 0) {
        shared = false;
        if (!f(line, kOwn)) return false;
        continue;
      }
      const bool before = shared;
      // Whether the next record holds this site too: most often told by the
      // bytes already read behind the line, else by reading it, with this
      // one held meanwhile.
      int next = ahead(line, key);
      bool ok;
      if (next >= 0) {
        ok = f(line, kind(before, next == 1));
      } else {
        hold(line);
        while ((have = in_.next()) && in_.line().size() == 0) {
        }
        next = have && in_.line().size() > key && std::memcmp(in_.line().p, held_at_.line.p, key) == 0;
        ok = recall(f, kind(before, next == 1));
      }
      if (!ok) return false;
      shared = next == 1;
    }
    return in_.clean_end();
  }

 private:
  // The length of "CHROM<TAB>POS<TAB>" at the line's start, 0 where POS is no position.
  static std::size_t site_key(Span line) {
    const char* t1 = static_cast<const char*>(std::memchr(line.p, '\t', line.size()));
    if (t1 == nullptr) return 0;
    const char* t2 = static_cast<const char*>(std::memchr(t1 + 1, '\t', static_cast<std::size_t>(line.e - t1 - 1)));
    std::int32_t pos;
    if (t2 == nullptr || !textio::scan_position(std::string_view(t1 + 1, static_cast<std::size_t>(t2 - t1 - 1)), pos))
      return 0;
    return static_cast<std::size_t>(t2 + 1 - line.p);
  }

  static Repeat kind(bool before, bool after) { return before ? kAnotherOfMany : after ? kFirstOfMany : kOwn; }

  // Whether the line behind this one, as far as the input holds it already,
  // starts with the same key: 1 or 0, or -1 where it cannot tell.
  int ahead(Span line, std::size_t key) const {
    const Span next = in_.ahead();
    if (next.size() <= key || next.p[0] == '\n' || next.p[0] == '\r') return -1;
    return std::memcmp(next.p, line.p, key) == 0;
  }

  // A copy of the line, padded as the input pads its lines.
  void hold(Span line) {
    const std::size_t n = line.size();
    if (n + Input::kPad > cap_) {
      cap_ = std::max(2 * cap_, n + Input::kPad);
      held_.reset(new char[cap_]);
    }
    std::memcpy(held_.get(), line.p, n);
    std::memset(held_.get() + n, 0, Input::kPad);
    held_at_ = {{held_.get(), held_.get() + n}, in_.where().lineno};
  }

  template <class F>
  bool recall(F& f, Repeat repeat) {
    const Input::Where now = in_.where();
    in_.point_at(held_at_);
    const bool ok = f(held_at_.line, repeat);
    in_.point_at(now);
    return ok;
  }

  Input& in_;
  std::unique_ptr<char[]> held_;
  std::size_t cap_ = 0;
  Input::Where held_at_;
};

}  // namespace callsplit
