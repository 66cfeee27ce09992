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

  // From the line already read (when `first`) on: the reading goes on from there.
  void start(bool first) { have_ = first; }

  // Gives the next record that is not empty, in the file's order, and how it
  // stands among its neighbours; false at the end, where the input's
  // clean_end() tells whether it ended cleanly. The line stays readable, and
  // diagnostics name it, until the next call. A record whose POS is no
  // position is given at once, as its own, to be refused.
  bool next(Span& line, Repeat& repeat) {
    if (recalled_) {
      in_.point_at(now_);
      recalled_ = false;
    }
    for (;;) {
      if (!have_ && !in_.next()) return false;
      have_ = false;
      line = in_.line();
      if (line.size() == 0) continue;
      const std::size_t key = site_key(line);
      if (key == 0) {
        shared_ = false;
        repeat = kOwn;
        return true;
      }
      const bool before = shared_;
      // Whether the next record holds this site too: most often told by the
      // bytes already read behind the line, else by reading it, with this
      // one held meanwhile.
      int next = ahead(line, key);
      if (next < 0) {
        hold(line);
        while ((have_ = in_.next()) && in_.line().size() == 0) {
        }
        next = have_ && in_.line().size() > key && std::memcmp(in_.line().p, held_at_.line.p, key) == 0;
        now_ = in_.where();
        in_.point_at(held_at_);
        recalled_ = true;
        line = held_at_.line;
      }
      shared_ = next == 1;
      repeat = kind(before, shared_);
      return true;
    }
  }

  // Calls f(line, repeat) on every record that next() gives, while f
  // returns true; then tells whether f never refused one and the input
  // ended cleanly.
  template <class F>
  bool each(bool first, F&& f) {
    start(first);
    Span line;
    Repeat repeat;
    while (next(line, repeat))
      if (!f(line, repeat)) return false;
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

  Input& in_;
  std::unique_ptr<char[]> held_;
  std::size_t cap_ = 0;
  Input::Where held_at_;
  bool have_ = false;      // a line read and not yet looked at
  bool shared_ = false;    // the record before shares its site with the next one
  bool recalled_ = false;  // the input points at the held line: now_ is where it stands
  Input::Where now_;
};

}  // namespace callsplit
