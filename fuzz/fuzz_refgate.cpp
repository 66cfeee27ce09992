// refgate's loop on a byte buffer; the first four bytes give the threshold.
// Properties: every output line is "%d %d\n"; output and status do not
// depend on how the input is cut into blocks; nothing is written for an input with no "0/0:" in it.
#include <cstdint>
#include <cstring>
#include <string>

#include "check.hpp"
#include "filters/refgate.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"

namespace {

int run(std::int32_t x, std::string_view input, std::size_t block, std::string& out) {
  // One reader per block size, kept: a fresh 1 MiB buffer per run costs more than the run.
  static textio::Reader big({}, textio::Reader::kBlock), one({}, 1), five({}, 5);
  textio::Reader& in = block == 1 ? one : block == 5 ? five : big;
  in.reset(input);
  textio::Writer w(out, 1 << 12);
  const int status = refgate(x, in, w);
  w.flush();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::int32_t x;
  std::memcpy(&x, data, 4);
  x %= 100;  // thresholds near the values that inputs hold
  const std::string_view input(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string quick, general, mixed;
  const int s1 = run(x, input, textio::Reader::kBlock, quick);
  const int s2 = run(x, input, 1, general);
  const int s3 = run(x, input, 5, mixed);
  fuzzcheck::expect(quick == general && quick == mixed, "output independent of block size", input);
  fuzzcheck::expect(s1 == s2 && s1 == s3, "status independent of block size", input);
  fuzzcheck::expect(s1 == 0 || s1 == 1, "status 0 or 1");
  if (input.find("0/0:") == std::string_view::npos) fuzzcheck::expect(quick.empty(), "no site without 0/0:");
  fuzzcheck::lines(quick, [](std::string_view line) {
    std::string_view f[3];
    fuzzcheck::expect(fuzzcheck::split(line, f, 3) == 2, "two fields", line);
    fuzzcheck::expect(fuzzcheck::int_field(f[0]) && fuzzcheck::int_field(f[1]), "integer fields", line);
  });
  return 0;
}
