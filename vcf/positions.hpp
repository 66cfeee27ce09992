// Records by position. Split multi-allelic sites, and callers that write a
// site twice, leave two or more records at one CHROM and POS; each sample
// then has as many calls there, of which the chain would keep none or a
// half-called one. Such a position is left out whole, for every sample: a
// record is held until the next one shows whether it shares its site.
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
    auto one = [&](Span line) {
      const std::size_t key = site_key(line);
      if (key != 0 && (holding_ || repeating_) && key == site_.size() && std::memcmp(line.p, site_.data(), key) == 0) {
        if (holding_ && !recall(f, kFirstOfMany)) return false;
        holding_ = false;
        repeating_ = true;
        return f(line, kAnotherOfMany);
      }
      repeating_ = false;
      if (holding_ && !recall(f, kOwn)) return false;
      holding_ = false;
      if (key == 0) {
        site_.clear();
        return f(line, kOwn);
      }
      site_.assign(line.p, key);
      hold(line);
      return true;
    };
    bool ok = !first || in_.line().size() == 0 || one(in_.line());
    while (ok && in_.next())
      if (in_.line().size() > 0) ok = one(in_.line());
    if (ok && holding_) {
      holding_ = false;
      ok = recall(f, kOwn);
    }
    return ok && in_.clean_end();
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
    holding_ = true;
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
  bool holding_ = false;    // held_ holds the last record read before this one
  bool repeating_ = false;  // the last record read shares site_ with the one before
  std::string site_;        // "CHROM<TAB>POS<TAB>" of the last record read
};

}  // namespace callsplit
