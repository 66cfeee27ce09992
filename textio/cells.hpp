// The merged genotype table's cells: the quality's decimals, the missing
// markers and the room a cell takes. lociweave writes the rows from
// per-sample files and callsplit --table straight from a VCF, each by its
// own merge; both write the same cells from these, dupsieve the same
// quality into each record of a per-sample file, and freqgauge reads the
// markers back.
#pragma once

#include <cstddef>
#include <string_view>

#include "textio/numbers.hpp"
#include "textio/writer.hpp"

namespace textio {

// A quality value as records and rows write it ("%lf").
inline constexpr int kQualDecimals = 6;

// A sample without a record at the row's position: its allele pair and its
// quality. The pair is also a genotype 0/0's; only the two together mark a
// sample missing.
inline constexpr std::string_view kMissingPair = "0 0 ";
inline constexpr std::string_view kMissingQuality = "-1. ";
// The values they read as: each allele code, and the quality.
inline constexpr int kMissingCode = 0;
inline constexpr double kMissingValue = -1;

// A marker with zeros behind it to 16 bytes, for rows that move a cell's
// bytes 16 at a time.
struct Cell16 {
  char bytes[16];
};
constexpr Cell16 cell16(std::string_view text) {
  Cell16 c{};
  for (std::size_t k = 0; k < text.size() && k < sizeof c.bytes; ++k) c.bytes[k] = text[k];
  return c;
}
inline constexpr Cell16 kMissingPair16 = cell16(kMissingPair);
inline constexpr Cell16 kMissingQuality16 = cell16(kMissingQuality);

// The most one quality and its blank take, and an allele pair ("%d %d ").
inline constexpr std::size_t kQualRoom = fixed_room(kQualDecimals) + 1;
inline constexpr std::size_t kPairRoom = 2 * (kIntRoom + 1);
// Samples whose allele pairs get their room at once: one reserve holds them.
inline constexpr std::size_t kPairGroup = 16;
static_assert(kPairGroup * kPairRoom <= Writer::kMaxReserve);
static_assert(kMissingPair.size() <= kPairRoom && kMissingQuality.size() <= kQualRoom &&
              kMissingPair.size() <= sizeof(Cell16::bytes) && kMissingQuality.size() <= sizeof(Cell16::bytes));

}  // namespace textio
