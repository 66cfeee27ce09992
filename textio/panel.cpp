#include "textio/panel.hpp"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "textio/diag.hpp"
#include "textio/numbers.hpp"

namespace textio {

PanelIndex::~PanelIndex() {
  if (sites_ != nullptr) ::munmap(sites_, bytes_);
}

// The sites grow by remapping their pages, never by copying them, so that
// memory holds only the entries written: a growing vector holds its old and
// its new storage at once.
bool PanelIndex::grow() {
  // A quarter more each time: a tight memory limit is met late, and moving
  // pages costs little.
  const std::size_t bytes = bytes_ == 0 ? std::size_t{1} << 20 : bytes_ + (bytes_ / 4 & ~std::size_t{4095});
  void* p = bytes_ == 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                        : ::mremap(sites_, bytes_, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  sites_ = static_cast<Entry*>(p);
  bytes_ = bytes;
  return true;
}

void PanelIndex::sort() {
  // A stable sort keeps each site's records in file order, so the first of
  // each run is the first in the file.
  std::stable_sort(sites_, sites_ + size_, [](const Entry& a, const Entry& b) { return a.key < b.key; });
  size_ = static_cast<std::size_t>(
      std::unique(sites_, sites_ + size_, [](const Entry& a, const Entry& b) { return a.key == b.key; }) - sites_);
}

bool PanelIndex::find(std::int32_t chrom, std::int32_t pos, double& freq) {
  const std::uint64_t k = key(chrom, pos);
  std::size_t lo = 0, hi = size_;
  if (hint_ < size_ && sites_[hint_].key < k) {
    // Gallop forward from the last answer: everything before lo is below k.
    lo = hint_ + 1;
    for (std::size_t step = 1; lo + step <= size_; step *= 2) {
      if (sites_[lo + step - 1].key >= k) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else if (hint_ < size_ && (hint_ == 0 || sites_[hint_ - 1].key < k)) {
    lo = hi = hint_;
  } else if (hint_ < size_) {
    hi = hint_;
  }
  const Entry* at = std::lower_bound(sites_ + lo, sites_ + hi, k, [](const Entry& e, std::uint64_t v) {
    return e.key < v;
  });
  hint_ = static_cast<std::size_t>(at - sites_);
  const bool held = hint_ < size_ && at->key == k;
  freq = held ? at->freq : 0;
  return held;
}

bool PanelLookup::open(std::string path, Failure& fail, bool force_index) {
  if (!file_.open(std::move(path), fail)) return false;
  // A stream can be read only once: it is indexed as it is read.
  if (!file_.regular() || force_index) return index(fail);
  return check(fail);
}

// Takes the next record in file order into the chromosomes' spans, unless
// it shows that the panel is not in order (then a line on standard error
// says so) or it brings a chromosome past kMaxChromosomes.
[[gnu::always_inline]] inline PanelLookup::Follow PanelLookup::follow(const Record& rec) {
  if (followed_ == nullptr || rec.chrom != followed_chrom_) {
    auto it = spans_.find(rec.chrom);
    if (it == spans_.end()) {
      if (spans_.size() >= kMaxChromosomes) return Follow::crowded;
      const std::uint64_t at = file_.record_offset();
      it = spans_.emplace(rec.chrom, Span{at, file_.record_line(), at, rec.pos, false}).first;
    }
    followed_ = &it->second;
    followed_chrom_ = rec.chrom;
  }
  if (rec.pos < followed_->pos) {
    diag_at(file_.path(), file_.record_line(),
                    "the panel is not in order (position " + std::to_string(rec.pos) + " after " +
                        std::to_string(followed_->pos) + " on chromosome " + std::to_string(rec.chrom) +
                        "), so it is indexed in memory");
    return Follow::unordered;
  }
  followed_->pos = rec.pos;
  followed_->last = file_.record_offset();
  Span& s = *followed_;
  const std::uint64_t n = s.records++;  // this record's number in its chromosome
  if ((n & (s.stride - 1)) == 0) {
    if (s.marks.size() == kMarks) {
      for (std::size_t k = 0; k < kMarks / 2; ++k) s.marks[k] = s.marks[2 * k];
      s.marks.resize(kMarks / 2);
      s.stride *= 2;
    }
    if ((n & (s.stride - 1)) == 0) s.marks.push_back({s.last, file_.record_line(), rec.pos});
  }
  return Follow::on;
}

// Reads the whole panel, checking every record's form and whether it suits
// the forward pass; any panel that does not is indexed.
bool PanelLookup::check(Failure& fail) {
  Record rec{};
  for (;;) {
    const Next got = file_.next([](std::int32_t, std::int32_t) { return false; }, rec, fail);
    if (got == Next::error) return false;
    if (got == Next::end) break;
    const Follow f = follow(rec);
    if (f == Follow::crowded) {
      diag_at(file_.path(), file_.record_line(),
                      "the panel has more than " + grouped(kMaxChromosomes) +
                          " chromosomes, so it is indexed in memory");
    }
    if (f != Follow::on) return index(fail);
  }
  // A panel written to while it was checked may not have the form checked.
  if (!file_.unchanged(fail)) return false;
  file_.checked();
  // The forward pass reads each chromosome from its first record to its
  // last: where chromosomes interleave, that is the panel many times over.
  const std::uint64_t size = file_.offset();
  std::uint64_t stretches = 0;
  for (const auto& [chrom, span] : spans_) stretches += span.last - span.first;
  if (stretches > kMaxStretches * size) {
    diag_at(file_.path(), 0,
                    "the panel's chromosomes are interleaved (the stretches from each one's first record to its "
                    "last add up to " + std::to_string(stretches / size) +
                        " times the panel), so it is indexed in memory");
    return index(fail);
  }
  return true;
}

// Indexes the panel from its start. A stream is read only here, so its
// order is followed as it is indexed, for the line that says it is not in
// order (not past kMaxChromosomes, where following would cost memory).
bool PanelLookup::index(Failure& fail) {
  spans_.clear();
  followed_ = nullptr;
  bool following = !file_.regular();
  if (file_.regular() && !file_.seek(0, 1, fail)) return false;
  index_ = std::make_unique<PanelIndex>();
  const bool built = index_->build(file_, fail, [&](const Record& rec) {
    if (following) following = follow(rec) == Follow::on;
  });
  spans_.clear();
  followed_ = nullptr;
  // The index is the panel as it was while it was read; after that it is not read again.
  return built && file_.unchanged(fail);
}

bool PanelLookup::finish(Failure& fail) { return index_ != nullptr || file_.unchanged(fail); }

// Goes to the chromosome's last mark below `pos`, or its first record: the
// records before that mark lie below it (they ascend), so no row from `pos`
// on is settled by one of them, and a range of a long chromosome need not
// read the panel from the chromosome's start.
bool PanelLookup::restart(std::int32_t chrom, std::int32_t pos, Failure& fail) {
  held_ = false;
  const auto it = spans_.find(chrom);
  span_ = it == spans_.end() ? nullptr : &it->second;
  done_ = span_ == nullptr;
  if (done_) return true;
  span_->visited = true;
  const auto& marks = span_->marks;
  const auto above = std::lower_bound(marks.begin(), marks.end(), pos, [](const Mark& m, std::int32_t p) {
    return m.pos < p;
  });
  if (above == marks.begin()) return file_.seek(span_->first, span_->line, fail);
  return file_.seek(std::prev(above)->offset, std::prev(above)->line, fail);
}

bool PanelLookup::find(std::int32_t chrom, std::int32_t pos, double& freq, Failure& fail) {
  if (index_ != nullptr) {
    held_site_ = index_->find(chrom, pos, freq);
    return true;
  }
  if (!started_ || chrom != row_chrom_ || pos < row_pos_) {
    const auto it = started_ ? spans_.find(chrom) : spans_.end();
    const bool back = it != spans_.end() && (chrom == row_chrom_ || it->second.visited);
    if (back && ++returns_ > kMaxReturns) {
      diag_at(file_.path(), 0,
                      "the table's rows go back in the panel more than " + std::to_string(kMaxReturns) +
                          " times, so the panel is indexed in memory");
      if (!index(fail)) return false;
      held_site_ = index_->find(chrom, pos, freq);
      return true;
    }
    if (!restart(chrom, pos, fail)) return false;
  }
  started_ = true;
  row_chrom_ = chrom;
  row_pos_ = pos;
  // Pass records of other chromosomes and of lower positions; the first
  // record of this chromosome at or past the position settles the row and
  // stays held for the next one.
  while (!done_ && (!held_ || rec_.pos < pos)) {
    held_ = false;
    const Next got = file_.next([&](std::int32_t c, std::int32_t p) { return c == chrom && p >= pos; }, rec_, fail);
    if (got == Next::error) return false;
    if (got == Next::end || file_.record_offset() > span_->last) {
      done_ = true;
    } else {
      held_ = rec_.chrom == chrom && rec_.pos >= pos;
    }
  }
  held_site_ = held_ && rec_.pos == pos;
  freq = held_site_ ? rec_.freq : 0;
  return true;
}

}  // namespace textio
