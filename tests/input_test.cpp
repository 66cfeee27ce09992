// A VCF read by callsplit's own blocks, a whole block at a time and half a
// block at a time (as a sheet of many VCFs reads each one), against the same
// file read by the library's blocks: the same lines and line numbers over
// block and window edges, long lines, a region that starts inside a block;
// and a damaged file fails alike on every path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <htslib/bgzf.h>

#include "cli.hpp"
#include "vcf/header.hpp"
#include "vcf/input.hpp"

namespace {

using namespace callsplit;

struct Read {
  std::vector<std::string> lines;
  std::vector<long long> numbers;
  bool failed = false, clean = true;
};

// The library reading and inflating the blocks, callsplit a whole block at
// a time (lean, as a sheet reads, or each block kept whole, as one VCF is
// read), and half a block at a time.
enum class Way { library, whole, kept, windowed };
const char* way_name(Way w) {
  return w == Way::library ? "the library's" : w == Way::whole ? "whole blocks" : w == Way::kept ? "whole blocks kept" : "half blocks";
}

// Every line of `path` behind its header, or of `region` in it.
Read read_all(const std::string& path, Way way, const char* region = nullptr) {
  Read got;
  const std::unique_ptr<Input> in = Input::open(path, 0);
  EXPECT_TRUE(in) << path;
  if (!in) return got;
  if (way == Way::library)
    in->library_blocks();
  else if (way == Way::windowed)
    in->windowed();
  else if (way == Way::whole)
    in->lean();
  Header h;
  EXPECT_LT(read_header(*in, h), 0);
  if (region != nullptr) {
    int status;
    EXPECT_TRUE(in->query(region, false, status));
    in->drop_index();
  }
  while (in->next()) {
    got.lines.emplace_back(in->line().p, in->line().e);
    got.numbers.push_back(in->lineno());
  }
  got.failed = in->failed();
  got.clean = in->clean_end();
  return got;
}

// Reads `path` (or its `region`) by the library's blocks and by each of
// callsplit's `ways`, and calls check(library, got) on each of the latter.
template <typename Check>
void against_library(const std::string& path, const char* region, Check check,
                     std::initializer_list<Way> ways = {Way::whole, Way::kept, Way::windowed}) {
  const Read library = read_all(path, Way::library, region);
  for (const Way way : ways) {
    SCOPED_TRACE(way_name(way));
    check(library, read_all(path, way, region));
  }
}

// The same lines, with the same line numbers.
void expect_same_lines(const Read& got, const Read& want) {
  EXPECT_EQ(got.numbers, want.numbers);
  EXPECT_TRUE(got.lines == want.lines) << got.lines.size() << " lines, not " << want.lines.size();
}

std::string record(int pos, std::size_t info) {
  std::string l = "1\t" + std::to_string(pos) + "\t.\tA\tC\t50\tPASS\t";
  l += info == 0 ? "." : "X=" + std::string(info, static_cast<char>('a' + pos % 26));
  return l + "\tGT\t0/1";
}

// A VCF of `n` records whose INFO lengths `length` picks, bgzipped (its
// blocks 64 kB of text each) and indexed.
template <typename Length>
std::string vcf(const std::string& dir, const std::string& name, int n, Length length, bool crlf = false) {
  std::string text = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\n";
  for (int i = 0; i < n; ++i) text += record(10 * (i + 1), length(i)) + (crlf ? "\r\n" : "\n");
  const std::string plain = cli::write_file(dir, name, text);
  EXPECT_EQ(std::system(("bgzip -f " + plain + " && bcftools index -f -t " + plain + ".gz").c_str()), 0);
  return plain + ".gz";
}

// The offsets of the file's BGZF members.
std::vector<std::size_t> members(const std::string& bytes) {
  std::vector<std::size_t> at;
  for (std::size_t p = 0; p + 18 <= bytes.size();
       p += (static_cast<unsigned char>(bytes[p + 16]) | static_cast<unsigned char>(bytes[p + 17]) << 8) + 1u)
    at.push_back(p);
  return at;
}

TEST(HalfBlocks, LinesAreThoseOfWholeBlocks) {
  const std::string dir = cli::tempdir();
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    std::string path;
    const char* region;
  };
  const Case cases[] = {
      {"short lines over many blocks", vcf(dir, "short.vcf", 20000, [](int) { return std::size_t{0}; }), nullptr},
      {"lengths about a window's", vcf(dir, "mixed.vcf", 3000, [&](int) { return std::size_t{rng() % 5000}; }), nullptr},
      {"lines longer than a block", vcf(dir, "long.vcf", 40, [](int i) { return i % 3 == 0 ? std::size_t{150000} : std::size_t{30}; }), nullptr},
      {"line ends of CR LF", vcf(dir, "crlf.vcf", 8000, [](int i) { return std::size_t(i % 97); }, true), nullptr},
      {"a region that starts inside a block", dir + "/short.vcf.gz", "1:123455-150000"},
      {"a region over long lines", dir + "/long.vcf.gz", "1:95-330"},
      {"a region with no record", dir + "/short.vcf.gz", "1:5-9"},
      {"a region in the header's block", dir + "/short.vcf.gz", "1:20-30"},
      {"a region from the header's block on", dir + "/mixed.vcf.gz", "1:10-900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    against_library(c.path, c.region, [&](const Read& library, const Read& got) {
      EXPECT_FALSE(got.failed);
      EXPECT_TRUE(got.clean);
      EXPECT_EQ(got.numbers, library.numbers);
      ASSERT_EQ(got.lines.size(), library.lines.size());
      for (std::size_t i = 0; i < library.lines.size(); ++i) ASSERT_EQ(got.lines[i], library.lines[i]) << "line " << i;
      if (c.region == nullptr) {
        EXPECT_GT(library.lines.size(), 30u);
      }
    });
  }
}

// Damage that passes the check of the file's end: every reading stops with a
// failure after the same lines, every line of the blocks before the damaged
// one and none of it.
TEST(HalfBlocks, DamagedFilesFailOnEveryPath) {
  const std::string dir = cli::tempdir();
  const std::string good = cli::read_file(vcf(dir, "good.vcf", 20000, [](int) { return std::size_t{0}; }));
  const std::vector<std::size_t> at = members(good);
  ASSERT_GT(at.size(), 4u);
  const std::string eof = good.substr(at.back());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good, crc = good;
  flipped[at[2] + 400] = static_cast<char>(flipped[at[2] + 400] ^ 0x55);
  crc[at[3] - 8] = static_cast<char>(crc[at[3] - 8] ^ 1);
  const Case cases[] = {
      {"a byte of deflate data changed", flipped},
      {"a block's check sum changed", crc},
      {"a block cut short, then the end-of-file block", good.substr(0, at[2] + 3000) + eof},
      {"a block's header cut, then the end-of-file block", good.substr(0, at[2] + 10) + eof},
      {"garbage between blocks", good.substr(0, at[2]) + "not a block at all" + good.substr(at[2])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = cli::write_file(dir, "bad.vcf.gz", c.bytes);
    against_library(path, nullptr, [](const Read& library, const Read& got) {
      EXPECT_TRUE(library.failed);
      EXPECT_TRUE(got.failed);
      EXPECT_FALSE(got.clean);
      EXPECT_GT(library.lines.size(), 100u);
      expect_same_lines(got, library);
    });
  }
}


// `pieces` written one BGZF member each, as writers that flush often make
// them, and the end-of-file block; indexed.
std::string members_file(const std::string& dir, const std::string& name, const std::vector<std::string>& pieces) {
  const std::string path = dir + "/" + name;
  BGZF* f = bgzf_open(path.c_str(), "w");
  EXPECT_TRUE(f != nullptr);
  for (const std::string& piece : pieces) {
    EXPECT_EQ(bgzf_write(f, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    EXPECT_EQ(bgzf_flush(f), 0);
  }
  EXPECT_EQ(bgzf_close(f), 0);
  return path;
}

const char kHead[] = "##fileformat=VCFv4.2\n##contig=<ID=1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\n";

// Bytes of other writers' shapes, read alike on either path: members of a
// few bytes that cut lines anywhere, a member of a line each (a region
// then starts at a block's edge), an empty member among them, one tiny
// file.
TEST(HalfBlocks, MembersOfOtherWritersReadAlike) {
  const std::string dir = cli::tempdir();
  std::string text = kHead;
  for (int i = 0; i < 400; ++i) text += record(10 * (i + 1), std::size_t(i % 13)) + "\n";
  std::vector<std::string> bytes7, lines, with_empty;
  // The header whole: a file's kind is told from its first member.
  bytes7.push_back(kHead);
  for (std::size_t p = sizeof kHead - 1; p < text.size(); p += 7) bytes7.push_back(text.substr(p, 7));
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t e = text.find('\n', p) + 1;
    lines.push_back(text.substr(p, e - p));
    p = e;
  }
  const std::string tiny = members_file(dir, "tiny.vcf.gz", {std::string(kHead) + record(5, 0) + "\n"});
  const std::string seven = members_file(dir, "seven.vcf.gz", bytes7);
  const std::string each = members_file(dir, "each.vcf.gz", lines);
  // An empty member (the end-of-file block's bytes) in the middle.
  std::string raw = cli::read_file(each);
  const std::vector<std::size_t> at = members(raw);
  ASSERT_GT(at.size(), 100u);
  const std::string eof = raw.substr(at.back());
  const std::string empty = cli::write_file(dir, "empty.vcf.gz", raw.substr(0, at[50]) + eof + eof + raw.substr(at[50]));
  for (const std::string& f : {tiny, seven, each, empty})
    ASSERT_EQ(std::system(("bcftools index -f -t " + f).c_str()), 0) << f;
  struct Case {
    const char* name;
    std::string path;
    const char* region;
  };
  const Case cases[] = {
      {"one tiny member", tiny, nullptr},
      {"a tiny file's region", tiny, "1:5"},
      {"members of seven bytes", seven, nullptr},
      {"a region in members of seven bytes", seven, "1:1235-2000"},
      {"a member a line", each, nullptr},
      {"a region at a block's edge", each, "1:1230-2000"},
      {"a region to the last record", each, "1:3990-"},
      {"a region past the last record", each, "1:4001-"},
      {"an empty member among them", empty, nullptr},
      {"a region over the empty member", empty, "1:300-600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    against_library(c.path, c.region, [](const Read& library, const Read& got) {
      EXPECT_FALSE(library.failed);
      EXPECT_FALSE(got.failed);
      EXPECT_TRUE(got.clean);
      expect_same_lines(got, library);
    });
  }
}

// A member whose header lies: its stated size, its text's length, an extra
// field beside BC; the readings fail or read alike.
TEST(HalfBlocks, MembersThatLie) {
  const std::string dir = cli::tempdir();
  std::string text = kHead;
  for (int i = 0; i < 3000; ++i) text += record(10 * (i + 1), std::size_t(i % 13)) + "\n";
  const std::string good = cli::read_file(members_file(dir, "good.vcf.gz", {text.substr(0, 40000), text.substr(40000, 40000), text.substr(80000)}));
  const std::vector<std::size_t> at = members(good);
  ASSERT_GE(at.size(), 4u);
  auto set16 = [](std::string& b, std::size_t p, unsigned v) {
    b[p] = static_cast<char>(v & 0xff);
    b[p + 1] = static_cast<char>(v >> 8);
  };
  std::string longer = good, shorter = good, isize = good;
  set16(longer, at[1] + 16, static_cast<unsigned>(at[2] - at[1]) + 9);
  set16(shorter, at[1] + 16, static_cast<unsigned>(at[2] - at[1]) - 9);
  isize[at[2] - 4] = static_cast<char>(isize[at[2] - 4] ^ 0x10);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a stated size too large", longer},
      {"a stated size too small", shorter},
      {"the length of its text wrong", isize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = cli::write_file(dir, "bad.vcf.gz", c.bytes);
    against_library(path, nullptr, [](const Read& library, const Read& got) {
      EXPECT_EQ(got.failed, library.failed);
      EXPECT_EQ(got.clean, library.clean);
      expect_same_lines(got, library);
    });
  }
}


// A gzip file is read member by member: one that is no BGZF member (gzip's
// own, or one of other extra fields), among BGZF members, as files joined
// with cat make it. The library reads it and the rest of the file as gzip,
// and so does callsplit from there on, in a region too, where the library
// may meet it as it finds the first record.
TEST(HalfBlocks, MembersOfPlainGzipAmongBgzf) {
  const std::string dir = cli::tempdir();
  std::string text = kHead;
  for (int i = 0; i < 6000; ++i) text += record(10 * (i + 1), std::size_t(i % 13)) + "\n";
  const std::string first = text.substr(0, 40000), second = text.substr(40000, 40000), rest = text.substr(80000);
  auto bgzf = [&](const std::string& piece) {
    const std::string raw = cli::read_file(members_file(dir, "piece.vcf.gz", {piece}));
    return raw.substr(0, members(raw).back());
  };
  const std::string eof = [&] {
    const std::string raw = cli::read_file(members_file(dir, "empty.vcf.gz", {}));
    return raw.substr(members(raw).back());
  }();
  auto gzip = [&](const std::string& piece) {
    cli::write_file(dir, "piece.txt", piece);
    EXPECT_EQ(std::system(("gzip -c -n " + dir + "/piece.txt > " + dir + "/piece.gz").c_str()), 0);
    return cli::read_file(dir + "/piece.gz");
  };
  // gzip's member with an extra field of its own before BC: the same deflate data.
  std::string other = bgzf(second);
  other[3] = 4;
  other.replace(10, 2, std::string("\x0a\x00", 2));
  other.insert(12, std::string("XY\x00\x00", 4));
  const unsigned size = static_cast<unsigned>(other.size()) - 1;
  other[20] = static_cast<char>(size & 0xff);
  other[21] = static_cast<char>(size >> 8);
  // An indexed file whose third member's field is no longer BC, its sizes
  // and the index as they were: the library reads that member as gzip, and
  // inflates behind it more than a block's text at once.
  const std::string indexed = members_file(dir, "indexed.vcf.gz", {first, second, text.substr(80000, 20000), text.substr(100000)});
  ASSERT_EQ(std::system(("bcftools index -f -t " + indexed).c_str()), 0);
  std::string renamed = cli::read_file(indexed);
  renamed[members(renamed)[2] + 13] = 'D';
  // Read lean, a region's reading goes on by a seek behind its first
  // record, which a gzip stream refuses: there, only reading kept blocks
  // reads on.
  struct Case {
    const char* name;
    std::string bytes;
    const char* region;
    bool lean;
  };
  const Case cases[] = {
      {"a gzip member between BGZF members", bgzf(first) + gzip(second) + bgzf(rest) + eof, nullptr, true},
      {"gzip members to the end-of-file block", bgzf(first) + gzip(second) + gzip(rest) + eof, nullptr, true},
      {"a member of another extra field before BC", bgzf(first) + other + bgzf(rest) + eof, nullptr, true},
      {"a member whose field is not BC", renamed, nullptr, true},
      {"a region that reaches into it", renamed, "1:15000-", true},
      {"a region whose first record reaches into it", renamed, "1:21380-", false},
      {"a region that starts in it", renamed, "1:23000-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = cli::write_file(dir, "joined.vcf.gz", c.bytes);
    if (c.region != nullptr) cli::write_file(dir, "joined.vcf.gz.tbi", cli::read_file(indexed + ".tbi"));
    auto check = [](const Read& library, const Read& got) {
      EXPECT_FALSE(library.failed);
      EXPECT_GT(library.lines.size(), 3000u);
      EXPECT_FALSE(got.failed);
      EXPECT_TRUE(got.clean);
      expect_same_lines(got, library);
    };
    if (c.lean)
      against_library(path, c.region, check);
    else
      against_library(path, c.region, check, {Way::kept});
  }
}

// A gzipped file that is no BGZF: the library keeps the input it has read
// but not yet inflated in its buffer of packed bytes, which a lean reading
// must leave alone. Read lean or windowed (a sheet of many VCFs reads it
// lean on either), its lines are those of the same text unpacked.
TEST(HalfBlocks, GzipThatIsNoBgzf) {
  const std::string dir = cli::tempdir();
  std::mt19937 rng(11);
  std::string text = kHead;
  for (int i = 0; i < 6000; ++i) {
    std::string info(std::size_t{40} + rng() % 60, 'a');
    for (char& ch : info) ch = static_cast<char>('a' + rng() % 26);
    text += "1\t" + std::to_string(10 * (i + 1)) + "\t.\tA\tC\t50\tPASS\tX=" + info + "\tGT\t0/1\n";
  }
  const std::string plain = cli::write_file(dir, "text.vcf", text);
  ASSERT_EQ(std::system(("gzip -c " + plain + " > " + plain + ".gz").c_str()), 0);
  const Read want = read_all(plain, Way::whole);
  ASSERT_EQ(want.lines.size(), 6000u);
  for (const Way way : {Way::library, Way::whole, Way::kept, Way::windowed}) {
    SCOPED_TRACE(way_name(way));
    const Read got = read_all(plain + ".gz", way);
    EXPECT_FALSE(got.failed);
    expect_same_lines(got, want);
  }
}

// Regions whose end lies far past their start (an open one, "1:1000", runs
// to the contig's end): the first record is looked for near the start, then
// to the end; either way the records are those whose POS (or, with the
// overlap, whose REF) lies in the region, records far beyond a gap among them.
TEST(Regions, FarEndsFindTheirFirstRecord) {
  const std::string dir = cli::tempdir();
  std::string text = kHead;
  auto line = [](int pos, const std::string& ref) { return "1\t" + std::to_string(pos) + "\t.\t" + ref + "\tC\t50\tPASS\t.\tGT\t0/1\n"; };
  const std::vector<int> at = {100, 200, 900, 3000000, 3000100, 9000000};
  for (int pos : at) text += line(pos, pos == 900 ? std::string(200, 'A') : "A");
  const std::string path = cli::write_file(dir, "far.vcf", text);
  ASSERT_EQ(std::system(("bgzip -f " + path + " && bcftools index -f -t " + path + ".gz").c_str()), 0);
  struct Case {
    const char* region;
    bool overlap;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"1:150", false, {200, 900, 3000000, 3000100, 9000000}},
      {"1:1000", false, {3000000, 3000100, 9000000}},
      {"1:1000", true, {900, 3000000, 3000100, 9000000}},
      {"1:1200", false, {3000000, 3000100, 9000000}},
      {"1:1200", true, {3000000, 3000100, 9000000}},
      {"1:3000101", false, {9000000}},
      {"1:1000-2999999", false, {}},
      {"1:1000-3000050", false, {3000000}},
      {"1:3000001", false, {3000100, 9000000}},
      {"1:9000001", false, {}},
      {"1", false, {100, 200, 900, 3000000, 3000100, 9000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + (c.overlap ? ", with the overlap" : ""));
    const std::unique_ptr<Input> in = Input::open(path + ".gz", 0);
    ASSERT_TRUE(in);
    Header h;
    ASSERT_LT(read_header(*in, h), 0);
    int status;
    ASSERT_TRUE(in->query(c.region, c.overlap, status));
    std::vector<int> got;
    while (in->next()) got.push_back(std::stoi(std::string(in->line().p + 2, in->line().e)));
    EXPECT_TRUE(in->clean_end());
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
