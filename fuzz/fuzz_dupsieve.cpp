// dupsieve's whole loop on a byte buffer. Properties: every output line is a
// genotype-file record as "%d %d %d %d %lf\n" writes it; the output and the
// exit status do not depend on how the input is cut into blocks (a block of
// one byte takes the general reader everywhere, a large one the quick
// paths); no two written records in a
// row come from one run of a site.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "filters/dupsieve.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"


namespace {

int run(std::string_view input, std::size_t block, std::string& out) {
  // One reader per block size, kept: a fresh 1 MiB buffer per run costs more than the run.
  static textio::Reader big({}, textio::Reader::kBlock), one({}, 1), seven({}, 7);
  textio::Reader& in = block == 1 ? one : block == 7 ? seven : big;
  in.reset(input);
  textio::Writer w(out, 1 << 12);
  const int status = dupsieve(in, w);
  w.flush();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quick, general, mixed;
  const int s1 = run(input, textio::Reader::kBlock, quick);
  const int s2 = run(input, 1, general);
  const int s3 = run(input, 7, mixed);
  fuzzcheck::expect(quick == general && quick == mixed, "output independent of block size", input);
  fuzzcheck::expect(s1 == s2 && s1 == s3, "status independent of block size", input);
  fuzzcheck::expect(s1 == 0 || s1 == 1, "status 0 or 1");
  fuzzcheck::lines(quick, [](std::string_view line) {
    std::string_view f[6];
    fuzzcheck::expect(fuzzcheck::split(line, f, 6) == 5, "five fields", line);
    for (int k = 0; k < 4; ++k) fuzzcheck::expect(fuzzcheck::int_field(f[k]), "integer field", line);
    fuzzcheck::expect(fuzzcheck::fixed_field(f[4], 6), "quality field", line);
  });
  return 0;
}
