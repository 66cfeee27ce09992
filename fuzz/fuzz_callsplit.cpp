// callsplit's whole run on a VCF's text (header and records), in a memory
// file: the split mode with --refsites, then the table. Properties: the
// quick readings judge every sample column as the general tests do; every
// call line written is one dupsieve takes, every reference-site line one
// refgate takes; a table written whole is, chromosome by chromosome,
// lociweave's merge of dupsieve's files of the call lines; bgzipped and
// indexed, the tables of ranges cut at random (the last one open), one
// after another, are the whole table; and the annotated table with its
// figures is panelstamp's and freqgauge's of the table.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/tbx.h>

#include "check.hpp"
#include "filters/dupsieve.hpp"
#include "filters/refgate.hpp"
#include "annotate/panel.hpp"
#include "merge/weave.hpp"
#include "textio/diag.hpp"
#include "textio/gauge.hpp"
#include "textio/numbers.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"
#include "vcf/header.hpp"
#include "vcf/input.hpp"
#include "vcf/judge.hpp"
#include "vcf/run.hpp"
#include "vcf/samples.hpp"

namespace {

namespace fs = std::filesystem;

// What a verdict says, as texts that outlive the judge's buffers.
std::string said(const callsplit::Verdict& v) {
  std::string s = std::to_string(v.why) + (v.refsite ? " ref " + std::string(v.dp.p, v.dp.e) : std::string());
  if (v.why != callsplit::kNone) return s;
  s += " " + std::string(v.head.p, v.head.e) + std::string(v.tail.p, v.tail.e) + " gt " + std::string(v.gt.p, v.gt.e) +
       " gq " + std::string(v.gq.p, v.gq.e);
  // A quality taken by the quick readings is the token the table copies.
  if (v.gq_whole != 0) {
    std::uint32_t whole;
    fuzzcheck::expect(textio::real_token(v.gq.p, whole) == v.gq.e && whole == v.gq_whole, "GQ token as taken", s);
  }
  return s;
}

// Every record judged twice, with the quick readings and without.
void quick_against_general(const std::string& path) {
  const std::unique_ptr<callsplit::Input> in = callsplit::Input::open(path, 0);
  if (!in) return;
  callsplit::Header h;
  if (callsplit::read_header(*in, h) >= 0) return;
  const callsplit::Chosen chosen(h.samples);
  callsplit::Judge quick(h.samples.size()), general(h.samples.size(), false);
  while (in->next()) {
    const callsplit::Span line = in->line();
    if (line.size() == 0) continue;
    callsplit::Record a, b;
    const bool ok = quick.record(line, *in, a);
    fuzzcheck::expect(ok == general.record(line, *in, b), "record taken alike", std::string(line.p, line.e));
    if (!ok) return;
    fuzzcheck::expect(a.site == b.site, "site judged alike", std::string(line.p, line.e));
    if (a.site == callsplit::kChrom) continue;
    std::vector<std::string> qa, qb;
    quick.each(a, chosen, [&](std::size_t, const callsplit::Verdict& v) { return qa.push_back(said(v)), true; });
    general.each(b, chosen, [&](std::size_t, const callsplit::Verdict& v) { return qb.push_back(said(v)), true; });
    for (std::size_t i = 0; i < qa.size(); ++i)
      fuzzcheck::expect(qa[i] == qb[i], "column judged alike", qa[i] + " | " + qb[i] + " in " + std::string(line.p, line.e));
  }
}

int callsplit_run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return callsplit::run(static_cast<int>(args.size()), argv.data());
}

// The table mode's standard output, through a memory file; `args` before the path.
int table_run(const std::string& path, std::string& out, const std::vector<std::string>& args = {}) {
  const int fd = memfd_create("table", 0), saved = dup(STDOUT_FILENO);
  fuzzcheck::expect(fd >= 0 && saved >= 0, "memory file for the table");
  dup2(fd, STDOUT_FILENO);
  std::vector<std::string> argv = {"callsplit", "--table"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  const int status = callsplit_run(argv);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  const off_t n = lseek(fd, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(n));
  fuzzcheck::expect(pread(fd, out.data(), out.size(), 0) == n, "table read back");
  close(fd);
  return status;
}

// dupsieve (or refgate) over a file's text: its output, and status 0 for a file it takes whole.
std::string filtered(const std::string& text, bool calls) {
  static textio::Reader in({}, textio::Reader::kBlock);
  in.reset(text);
  std::string out;
  textio::Writer w(out, 1 << 12);
  const int status = calls ? dupsieve(in, w) : refgate(INT32_MIN, in, w);
  w.flush();
  fuzzcheck::expect(status == 0, calls ? "dupsieve takes every call line" : "refgate takes every site line", text);
  return out;
}

std::string slurp(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 14];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The samples of the VCF's header: the table's columns.
std::int32_t header_samples(const std::string& path) {
  const std::unique_ptr<callsplit::Input> in = callsplit::Input::open(path, 0);
  callsplit::Header h;
  if (!in || callsplit::read_header(*in, h) >= 0) return 0;
  return static_cast<std::int32_t>(h.samples.size());
}

// A panel for the table's sites: a frequency for some of them, and sites
// beside them, in file order or reversed, chosen by the rows' own bytes.
std::string panel_for(const std::string& table) {
  std::vector<std::string> lines;
  fuzzcheck::lines(table, [&](std::string_view row) {
    const std::size_t a = row.find(' '), b = row.find(' ', a + 1);
    const std::string site(row.substr(0, b));
    const std::size_t h = std::hash<std::string_view>()(row);
    if (h % 4 != 0) lines.push_back(site + " " + std::to_string(h % 1001) + "e-3");
    if (h % 7 == 0) lines.push_back(site + "1 0.5");
  });
  if (table.size() % 2 != 0) std::reverse(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// What panelstamp, then freqgauge -p PANEL -s -d 0.25 -f -g, write of a
// table of n samples: the annotated rows, the summary, the samples'
// counts, the flagged rows and the tally, or "" for each after a failure.
std::vector<std::string> pipe_of(const std::string& table, std::int32_t n, const std::string& panel) {
  std::string annotated;
  textio::Failure fail;
  panel::Table rows(table, "t", n);
  if (!rows.empty()) {
    panel::Lookup lookup;
    if (!lookup.open(panel, fail)) return {};
    textio::Writer w(annotated);
    panel::Row row;
    for (panel::Next got; (got = rows.next(row, fail)) != panel::Next::end;) {
      double freq = 0;
      fuzzcheck::expect(got == panel::Next::item && lookup.find(row.chrom, row.pos, freq, fail),
                        "panelstamp takes the table", fail.message);
      panel::write_row(w, row, freq);
    }
    w.flush();
  }
  std::vector<std::string> out(5);
  out[0] = annotated;
  textio::Table t(annotated, "a", n, textio::Reader::kBlock, textio::Table::Tail::frequency);
  textio::gauge::Sites sites;
  if (!t.empty()) {
    textio::PanelFile file;
    fuzzcheck::expect(file.open(panel, fail) && sites.read(file, fail), "freqgauge reads the panel", fail.message);
  }
  textio::gauge::Threshold threshold;
  fuzzcheck::expect(threshold.parse("0.25"), "a threshold");
  textio::gauge::Counts counts;
  textio::gauge::Tally tally;
  textio::Writer summary(out[1]), flagged(out[3]);
  fuzzcheck::expect(textio::gauge::summarize(t, &sites, summary, counts, fail, {&threshold, &flagged, &tally}),
                    "freqgauge takes the annotated table", fail.message);
  summary.flush();
  flagged.flush();
  textio::Writer samples(out[2]), tallied(out[4]);
  textio::gauge::write_counts(samples, counts);
  textio::gauge::write_tally(tallied, tally, counts.rows);
  samples.flush();
  tallied.flush();
  return out;
}

std::string merged(const std::vector<std::string>& files) {
  std::vector<weave::Source> sources(files.size());
  static textio::Reader r({}, textio::Reader::kBlock);
  for (std::size_t i = 0; i < files.size(); ++i) {
    sources[i].kind = weave::Source::Kind::bytes;
    sources[i].bytes = files[i];
    r.reset(files[i]);
    textio::Failure f;
    fuzzcheck::expect(weave::check(r, sources[i], f, false), "genotype file checks", f.message);
  }
  std::string out;
  textio::Writer w(out, 1 << 12);
  fuzzcheck::expect(weave::merge(sources, w), "genotype files merge");
  w.flush();
  return out;
}

// The VCF bgzipped and indexed in `dir`: with a whole table, the tables of
// each contig's ranges from cuts drawn from the input are that table.
void cuts_against_whole(std::string_view input, const std::string& dir, const std::string& whole) {
  // The index's reader of a record stops at a NUL byte, which no VCF text
  // holds, and takes a header line that holds a tab for a record where a
  // query starts reading at the header.
  if (input.find('\0') != std::string_view::npos) return;
  for (std::size_t at = 0; at < input.size() && input.substr(at).starts_with("##");) {
    const std::size_t nl = std::min(input.find('\n', at), input.size());
    if (input.substr(at, nl - at).find('\t') != std::string_view::npos) return;
    at = nl + 1;
  }
  const std::string gz = dir + "/cut.vcf.gz";
  BGZF* bg = bgzf_open(gz.c_str(), "w");
  fuzzcheck::expect(bg != nullptr, "a bgzipped copy");
  const bool written = bgzf_write(bg, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  fuzzcheck::expect(bgzf_close(bg) == 0 && written, "the bgzipped copy written");
  hts_set_log_level(HTS_LOG_OFF);
  // What the index refuses (records out of order, to its reading) no range can read.
  if (tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf) != 0) return;
  std::vector<std::string> contigs;
  if (tbx_t* idx = tbx_index_load3(gz.c_str(), nullptr, HTS_IDX_SILENT_FAIL)) {
    int n = 0;
    const char** names = tbx_seqnames(idx, &n);
    contigs.assign(names, names + n);
    std::free(names);
    tbx_destroy(idx);
  }
  // Contigs that the tables number alike (1, chr1, 01) merge in the whole
  // table, as the chain merges them; their ranges apart would not.
  std::set<std::string> numbers;
  for (const std::string& c : contigs) {
    // Names that a region's syntax would read otherwise are left to the tests.
    if (c.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.") != std::string::npos)
      return;
    std::string_view n = c;
    if (n.starts_with("chr")) n.remove_prefix(3);
    while (n.size() > 1 && n[0] == '0') n.remove_prefix(1);
    if (!numbers.emplace(n).second) return;
  }
  std::minstd_rand rng(static_cast<std::uint32_t>(std::hash<std::string_view>()(input)));
  std::string joined;
  for (const std::string& c : contigs) {
    std::vector<long long> starts = {1};
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) starts.push_back(2 + static_cast<long long>(rng() % 3000));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::string range =
          c + ":" + std::to_string(starts[k]) + "-" + (k + 1 < starts.size() ? std::to_string(starts[k + 1] - 1) : "");
      std::string part;
      const int status = table_run(gz, part, {"-r", range, "--regions-overlap", "pos"});
      fuzzcheck::expect(status == 0, "every range of a sound file is read", range);
      joined += part;
    }
  }
  fuzzcheck::expect(joined == whole, "the ranges' tables are the whole table", joined + " | " + whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A few samples keep a run to a few files.
  const std::size_t chrom = input.find("#CHROM");
  if (chrom != std::string_view::npos) {
    const std::string_view line = input.substr(chrom, input.find('\n', chrom) - chrom);
    if (std::count(line.begin(), line.end(), '\t') > 24) return 0;
  }
  static const std::string dir = [] {
    textio::set_program("callsplit");
    char tmpl[] = "/tmp/fuzz-callsplit-XXXXXX";
    fuzzcheck::expect(mkdtemp(tmpl) != nullptr, "a directory for the files");
    return std::string(tmpl);
  }();
  const int fd = memfd_create("vcf", 0);
  fuzzcheck::expect(fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size), "the VCF in a memory file");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  quick_against_general(path);

  const std::string out = dir + "/out";
  fs::remove_all(out);
  const int split = callsplit_run({"callsplit", "--refsites", "-o", out, path});
  fuzzcheck::expect(split == 0 || split == 1, "split status 0 or 1");
  std::string table;
  const int whole = table_run(path, table);
  fuzzcheck::expect(whole == 0 || whole == 1, "table status 0 or 1");
  // The table refuses all that the split mode refuses, and records out of order besides.
  fuzzcheck::expect(split == 0 || whole == 1, "a refused VCF gives no whole table", input);

  // The annotated table and its figures in the same pass are the pipe's.
  if (whole == 0) {
    const std::string panel = dir + "/panel";
    std::FILE* f = std::fopen(panel.c_str(), "wb");
    const std::string text = panel_for(table);
    fuzzcheck::expect(f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fclose(f) == 0,
                      "the panel written");
    std::string annotated;
    std::vector<std::string> args = {"--panel", panel, "--qc-summary", dir + "/summary", "--qc-samples", dir + "/samples",
                                     "--af-difference", "0.25", "--qc-flagged", dir + "/flagged", "--qc-tally",
                                     dir + "/tally"};
    const int status = table_run(path, annotated, [&] {
      std::vector<std::string> a = args;
      a.insert(a.end(), {"--merged-table", dir + "/merged"});
      return a;
    }());
    fuzzcheck::expect(status == 0, "the annotated table of a whole table", input);
    fuzzcheck::expect(slurp(dir + "/merged") == table, "the merged rows beside it are the table", input);
    const std::vector<std::string> want = pipe_of(table, header_samples(path), panel);
    const std::vector<std::string> got = {annotated, slurp(dir + "/summary"), slurp(dir + "/samples"),
                                          slurp(dir + "/flagged"), slurp(dir + "/tally")};
    const char* const what[] = {"annotated rows", "summary", "samples' counts", "flagged rows", "tally"};
    for (std::size_t k = 0; k < got.size(); ++k)
      fuzzcheck::expect(got[k] == want[k], (std::string("the pipe's ") + what[k]).c_str(), got[k] + " | " + want[k]);
    // Without the merged rows, the annotated rows are made another way: the same bytes.
    std::string alone;
    fuzzcheck::expect(table_run(path, alone, args) == 0, "the annotated table without the merged rows", input);
    const std::vector<std::string> again = {alone, slurp(dir + "/summary"), slurp(dir + "/samples"),
                                            slurp(dir + "/flagged"), slurp(dir + "/tally")};
    fuzzcheck::expect(again == got, "the annotated rows and figures without the merged rows", alone + " | " + annotated);
  }

  // The samples' genotype files by chromosome, in the header's order of samples.
  std::vector<std::string> samples;
  if (const std::unique_ptr<callsplit::Input> in = callsplit::Input::open(path, 0)) {
    callsplit::Header h;
    if (callsplit::read_header(*in, h) < 0) samples = h.samples;
  }
  std::map<std::string, std::vector<std::string>> parts;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::string base = out + "/" + samples[i];
    if (!fs::exists(base + ".calls")) continue;
    std::string text;
    {
      std::FILE* f = std::fopen((base + ".calls").c_str(), "rb");
      char buf[1 << 14];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    const std::string geno = filtered(text, true);
    for (std::size_t at = 0; at < geno.size();) {
      const std::size_t nl = geno.find('\n', at);
      const std::string l = geno.substr(at, nl + 1 - at);
      auto& part = parts[l.substr(0, l.find(' '))];
      part.resize(samples.size());
      part[i] += l;
      at = nl + 1;
    }
    if (fs::exists(base + ".refsites")) {
      std::FILE* f = std::fopen((base + ".refsites").c_str(), "rb");
      std::string sites;
      char buf[1 << 14];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) sites.append(buf, n);
      std::fclose(f);
      filtered(sites, false);
    }
  }
  close(fd);
  if (split != 0 || whole != 0) return 0;
  // The table's rows by chromosome, each chromosome's rows side by side.
  std::map<std::string, std::string> rows;
  std::string last;
  fuzzcheck::lines(table, [&](std::string_view row) {
    const std::string c(row.substr(0, row.find(' ')));
    fuzzcheck::expect(c == last || rows.count(c) == 0, "a chromosome's rows side by side", row);
    rows[c] += std::string(row) + "\n";
    last = c;
  });
  std::size_t merged_parts = 0;
  for (const auto& [c, files] : parts) {
    const std::string want = merged(files);
    if (want.empty()) continue;
    ++merged_parts;
    fuzzcheck::expect(rows[c] == want, "the table is the chain's", rows[c] + " | " + want);
  }
  fuzzcheck::expect(merged_parts == rows.size(), "no chromosome in the table beyond the chain's", table);
  cuts_against_whole(input, dir, table);
  return 0;
}
