// One BGZF block of a file: the gzip member at the file's position, whose
// BC field gives its size, inflated whole and checked against its CRC.
//
// Departures from the library's own block reading: a header may hold other
// extra fields beside BC, and the length the trailer states goes unchecked,
// as the library leaves it. A member whose header the library takes for
// plain gzip (plain_member) is left to the library before it gets here,
// wherever the reading can hand the rest of the file over.
#pragma once

#include <cstddef>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>

namespace callsplit {

// The most bytes of text a block holds, and of a block in the file.
inline constexpr std::size_t kBlock = BGZF_MAX_BLOCK_SIZE;

enum class Block { read, end, damaged };

// Reads the block at f's position and inflates its text into `text`
// (kBlock bytes). With `check` its check sum is checked (a block read
// again is not). `read`: `size`, its bytes in the file, and `length`, its
// text's, are set, and f stands at the next block; `end`: the file ends
// before the block's first byte; `damaged`: anything else, f standing
// anywhere.
[[nodiscard]] Block read_block(hFILE* f, char* text, bool check, std::size_t& size, std::size_t& length);

// Whether the bytes at f's position begin a gzip member that the library
// takes for no BGZF block (its extra field not BC alone): the library reads
// it, and the rest of the file, as gzip. f stays where it stands.
[[nodiscard]] bool plain_member(hFILE* f);

}  // namespace callsplit
