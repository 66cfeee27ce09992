#include "vcf/many.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "textio/diag.hpp"
#include "vcf/header.hpp"
#include "vcf/input.hpp"
#include "vcf/lists.hpp"
#include "vcf/positions.hpp"
#include "vcf/samples.hpp"
#include "vcf/table.hpp"

namespace callsplit {

namespace {

// Files a run keeps open besides its VCFs: the standard streams, the
// counts, the panel, the annotated table's files, an index while it loads.
constexpr rlim_t kOtherFiles = 16;

// From this many VCFs on, each is read lean: the pages of its blocks that
// hold no byte still to be read are given back as reading goes on. Below,
// that costs more than it saves: over 100 VCFs a fifth more time, in page
// faults, for 2 MB of 17.
constexpr std::size_t kLeanVcfs = 256;
// From this many on, each is read half a block at a time rather than a
// whole block of 64 kB: the blocks of a thousand VCFs that hold the same
// positions are inflated at about the same time, and would weigh 64 MB.
constexpr std::size_t kWindowedVcfs = 512;

struct Sheet {
  std::vector<std::string> names;              // the table's samples, in order
  std::vector<std::string> vcfs;               // in order of first naming
  std::vector<std::vector<std::size_t>> rows;  // by VCF: its samples' places in `names`
};

bool read_sheet(const char* path, Sheet& sheet) {
  const std::string name = path;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    textio::diag(name + ": cannot open the sheet: " + textio::error_text(errno));
    return false;
  }
  std::unordered_map<std::string, long long> line_of;
  std::unordered_map<std::string, std::size_t> vcf_of;
  bool ok = true;
  each_list_line(f, [&](long long lineno, const std::string& line) {
    if (line.empty()) return true;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size() || line.find('\t', tab + 1) != std::string::npos) {
      textio::diag_at(name, lineno, "expected SAMPLE<TAB>VCF, found " + textio::quote(line));
      return ok = false;
    }
    std::string sample = line.substr(0, tab), vcf = line.substr(tab + 1);
    if (vcf == "-") {
      textio::diag_at(name, lineno, "a VCF of the sheet is a file, not standard input");
      return ok = false;
    }
    if (const auto [seen, fresh] = line_of.emplace(sample, lineno); !fresh) {
      textio::diag_at(name, lineno, "sample " + textio::quote(sample) + " is named already on line " +
                                        std::to_string(seen->second));
      return ok = false;
    }
    // One file named two ways (a.vcf.gz, ./a.vcf.gz) is one VCF, read once:
    // read twice, its sites left out would be counted twice.
    struct stat st;
    const std::string file = ::stat(vcf.c_str(), &st) == 0
                                 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                                 : "\n" + vcf;
    const auto [at, fresh] = vcf_of.emplace(file, sheet.vcfs.size());
    if (fresh) {
      sheet.vcfs.push_back(vcf);
      sheet.rows.emplace_back();
    }
    sheet.rows[at->second].push_back(sheet.names.size());
    sheet.names.push_back(std::move(sample));
    return true;
  });
  if (std::ferror(f) && ok) {
    textio::diag(name + ": cannot read the sheet: " + textio::error_text(errno));
    ok = false;
  }
  std::fclose(f);
  if (ok && sheet.names.empty()) {
    textio::diag(name + ": the sheet names no sample");
    ok = false;
  }
  return ok;
}

// Every VCF stays open for the whole run: the soft limit of open files is
// raised as far as the hard one allows.
bool enough_files(std::size_t vcfs) {
  const rlim_t need = static_cast<rlim_t>(vcfs) + kOtherFiles;
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return true;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? need : std::min(std::max(need, lim.rlim_cur), lim.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need) {
    textio::diag("the sheet's " + std::to_string(vcfs) + " VCFs need " + std::to_string(need) +
                 " open files, and the limit of open files (RLIMIT_NOFILE, ulimit -n) is " +
                 std::to_string(lim.rlim_cur) + ", its hard limit " +
                 (lim.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(lim.rlim_max)));
    return false;
  }
  return true;
}

// The contig of `region` as some index names it: the region itself, or
// what stands before its last colon.
bool names_contig(const std::vector<std::string>& contigs, const std::string& region) {
  auto known = [&](const std::string& c) { return std::find(contigs.begin(), contigs.end(), c) != contigs.end(); };
  const std::size_t colon = region.rfind(':');
  return known(region) || (colon != std::string::npos && known(region.substr(0, colon)));
}

// One VCF of the sheet, read a record ahead: `r` is the judged record that
// the merge takes next, at `key`.
struct Vcf {
  std::unique_ptr<Input> in;
  Chosen chosen{std::vector<std::string>()};
  std::unique_ptr<Source> source;
  std::unique_ptr<Positions> positions;
  Record r;
  Repeat repeat = kOwn;
  std::uint64_t key = 0;  // chromosome number, then position
  std::uint64_t last = 0;
  bool started = false;   // some record read
};

// The chromosome number of "chrN", N a number without leading zeros.
std::uint64_t chrom_number(Span chr) {
  std::uint64_t n = 0;
  for (const char* p = chr.p + 3; p < chr.e; ++p) n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(*p - '0'), UINT32_MAX);
  return n;
}

}  // namespace

int sheet_table(const SheetRun& run) {
  auto stopped = [&](int status) {
    if (run.stats != nullptr) Tally(0).write_stats(run.stats, {});
    return status;
  };
  Sheet sheet;
  if (!read_sheet(run.sheet, sheet)) return stopped(textio::status::bad_data);
  if (!enough_files(sheet.vcfs.size())) return stopped(textio::status::bad_data);

  std::vector<Vcf> vcfs(sheet.vcfs.size());
  std::vector<bool> empty(vcfs.size(), false);  // its index lacks the region's contig
  for (std::size_t i = 0; i < vcfs.size(); ++i) {
    Vcf& v = vcfs[i];
    v.in = Input::open(sheet.vcfs[i], 0);
    if (!v.in) return stopped(textio::status::bad_data);
    if (vcfs.size() >= kWindowedVcfs)
      v.in->windowed();
    else if (vcfs.size() >= kLeanVcfs)
      v.in->lean();
    Header header;
    if (const int status = read_header(*v.in, header); status >= 0) return stopped(status);
    std::unordered_map<std::string, std::size_t> column;
    for (std::size_t j = 0; j < header.samples.size(); ++j) column.emplace(header.samples[j], j);
    // The judge reads the slots alone: the names are the table's.
    v.chosen.names.clear();
    v.chosen.slot.assign(header.samples.size(), -1);
    v.chosen.all = false;
    for (const std::size_t k : sheet.rows[i]) {
      const auto at = column.find(sheet.names[k]);
      if (at == column.end()) {
        textio::diag(std::string(run.sheet) + ": no sample " + textio::quote(sheet.names[k]) + " in the header of " +
                     v.in->name());
        return stopped(textio::status::bad_data);
      }
      v.chosen.slot[at->second] = static_cast<int>(k);
    }
    tell_undefined_keys(header, v.in->name());
    v.source = std::make_unique<Source>(*v.in, v.chosen, run.reading);
    v.positions = std::make_unique<Positions>(*v.in);
    // The region's first record found, one VCF at a time: the index is let
    // go before the next one's is read.
    if (run.region != nullptr) {
      if (!v.in->load_index("-r")) return stopped(textio::status::bad_data);
      empty[i] = !names_contig(v.in->contigs(), run.region);
      if (!empty[i]) {
        int status;
        if (!v.in->query(run.region, run.overlap, status)) return stopped(status);
      }
      v.in->drop_index();
    } else {
      const bool first = v.in->next();
      if (!first && v.in->failed()) return stopped(unreadable_line(*v.in));
      v.positions->start(first);
    }
  }
  // What opening and the indexes left behind on the heap, given back.
  ::malloc_trim(0);
  // A VCF without a record on the region's contig has none in the region;
  // a contig that no VCF holds is the first one's error.
  if (run.region != nullptr && std::all_of(empty.begin(), empty.end(), [](bool e) { return e; })) {
    int status;
    vcfs[0].in->query(run.region, run.overlap, status);
    return stopped(status);
  }

  std::optional<Annotation> annotation;
  if (run.annotate != nullptr && run.annotate->panel != nullptr) {
    annotation.emplace(*run.annotate, sheet.names.size());
    if (!annotation->open()) return stopped(textio::status::bad_data);
  }
  Table table(sheet.names, annotation ? &*annotation : nullptr);
  table.sites_counted();

  // Reads v's next record that has a chromosome number: false at its end
  // (`ok` false after a diagnostic).
  auto advance = [&](Vcf& v, bool& ok) {
    Span line;
    while (v.positions->next(line, v.repeat)) {
      if (!v.source->judge.record(line, *v.in, v.r)) return ok = false;
      if (v.r.site == kChrom) {
        if (!table.add(*v.source, v.r, v.repeat)) return ok = false;
        continue;
      }
      v.key = chrom_number(v.source->judge.chr()) << 32 | static_cast<std::uint32_t>(v.r.at);
      if (v.started && v.key < v.last) {
        if (v.key >> 32 == v.last >> 32)
          return ok = Table::out_of_order(*v.in, v.r.at, static_cast<std::int64_t>(v.last & UINT32_MAX));
        const Span chr = v.source->judge.chr();
        return ok = v.in->fail("chromosome " + std::string(chr.p + 3, chr.e) + " comes after chromosome " +
                               std::to_string(v.last >> 32) +
                               ": the VCFs of a sheet must each hold their chromosomes in order of number");
      }
      v.started = true;
      v.last = v.key;
      return true;
    }
    ok = v.in->clean_end();
    return false;
  };

  // The VCFs at the position being taken, in the sheet's order; the others
  // by their next record's key, the sheet's order among equals. VCFs that
  // hold the same positions move on together, past the queue.
  using Next = std::pair<std::uint64_t, std::size_t>;
  std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
  std::vector<std::size_t> at, moved;
  bool ok = true;
  for (std::size_t i = 0; ok && i < vcfs.size(); ++i)
    if (!empty[i] && advance(vcfs[i], ok)) next.emplace(vcfs[i].key, i);
  while (ok) {
    if (at.empty()) {
      if (next.empty()) break;
      const std::uint64_t key = next.top().first;
      for (; !next.empty() && next.top().first == key; next.pop()) at.push_back(next.top().second);
    }
    const std::uint64_t key = vcfs[at.front()].key;
    moved.clear();
    bool together = true;  // every VCF that goes on goes on to one position
    for (const std::size_t i : at) {
      Vcf& v = vcfs[i];
      bool more;
      do {
        if (!table.add(*v.source, v.r, v.repeat)) {
          ok = false;
          break;
        }
        more = advance(v, ok);
      } while (more && v.key == key);
      if (!ok) break;
      if (!more) continue;
      together = together && (moved.empty() || v.key == vcfs[moved.front()].key);
      moved.push_back(i);
    }
    if (!ok) break;
    if (!moved.empty() && together && (next.empty() || next.top().first > vcfs[moved.front()].key)) {
      at.swap(moved);
      continue;
    }
    for (const std::size_t i : moved) next.emplace(vcfs[i].key, i);
    at.clear();
  }
  unsigned keys = 0;
  for (const Vcf& v : vcfs) keys |= v.source->judge.keys_seen();
  return table.close(ok, run.stats, run.sheet, vcfs[0].source->judge, keys);
}

}  // namespace callsplit
