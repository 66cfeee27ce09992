// Checks that a filter's loop gives the same output, diagnostics and status
// whether its records are read the quick way over large blocks or the
// general way, which a reader fed one byte (or seven) at a time forces at
// every token.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"

namespace readings {

// `body(reader, writer)` runs the loop and returns its status.
template <class Body>
void expect_same(const std::string& in, Body body, const std::string& what) {
  auto with_block = [&](std::size_t block) {
    return cli::run_here([&](std::string& out) {
      textio::Reader r(in, block);
      textio::Writer w(out, 1 << 10);
      const int status = body(r, w);
      w.flush();
      return status;
    });
  };
  const cli::Here quick = with_block(textio::Reader::kBlock);
  for (std::size_t block : {std::size_t{1}, std::size_t{7}})
    ASSERT_TRUE(cli::same_run(with_block(block), quick)) << what << ", block " << block << "\n" << in;
}

}  // namespace readings
