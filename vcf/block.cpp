#include "vcf/block.hpp"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <new>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace callsplit {

namespace {

unsigned le16(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
std::uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }

// The packed bytes are needed only while their block is inflated: one
// buffer serves every file, with the inflater's state (87 kB) beside it.
struct Packed {
  inflate_state state;
  // The inflater loads its input a word at a time: a block that fills the
  // buffer is followed by bytes it may touch.
  unsigned char bytes[kBlock + 64];
};

Packed& packed() {
  static const std::unique_ptr<Packed> p = std::make_unique<Packed>();
  return *p;
}

}  // namespace

Block read_block(hFILE* f, char* text, bool check, std::size_t& size, std::size_t& length) {
  Packed& p = packed();
  unsigned char* const h = p.bytes;
  auto read = [&](unsigned char* to, std::size_t n) { return hread(f, to, n) == static_cast<ssize_t>(n); };
  // The gzip header with its extra fields, among them BC: the block's size less one.
  const ssize_t got = hread(f, h, 12);
  if (got == 0) return Block::end;
  if (got != 12 || h[0] != 31 || h[1] != 139 || h[2] != 8 || (h[3] & 4) == 0) return Block::damaged;
  const std::size_t xlen = le16(h + 10);
  if (xlen + 20 > kBlock || !read(h + 12, xlen)) return Block::damaged;
  std::size_t n = 0;
  for (std::size_t at = 12; at + 4 <= 12 + xlen; at += 4 + le16(h + at + 2))
    if (h[at] == 'B' && h[at + 1] == 'C' && le16(h + at + 2) == 2 && at + 6 <= 12 + xlen) n = le16(h + at + 4) + 1u;
  if (n < 12 + xlen + 8 || !read(h + 12 + xlen, n - 12 - xlen)) return Block::damaged;
  inflate_state& s = p.state;
  isal_inflate_init(&s);
  s.next_in = h + 12 + xlen;
  s.avail_in = static_cast<std::uint32_t>(n - 12 - xlen - 8);
  s.next_out = reinterpret_cast<std::uint8_t*>(text);
  s.avail_out = static_cast<std::uint32_t>(kBlock);
  s.crc_flag = check ? ISAL_GZIP_NO_HDR : ISAL_DEFLATE;
  if (isal_inflate_stateless(&s) != ISAL_DECOMP_OK || s.block_state != ISAL_BLOCK_FINISH) return Block::damaged;
  if (check && s.crc != le32(h + n - 8)) return Block::damaged;
  size = n;
  length = s.total_out;
  return Block::read;
}

bool plain_member(hFILE* f) {
  unsigned char h[18];
  if (hpeek(f, h, sizeof h) != static_cast<ssize_t>(sizeof h) || h[0] != 31 || h[1] != 139 || h[2] != 8) return false;
  return (h[3] & 4) == 0 || le16(h + 10) != 6 || h[12] != 'B' || h[13] != 'C' || le16(h + 14) != 2;
}

}  // namespace callsplit
