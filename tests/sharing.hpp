// Checks that a filter's loop gives the same output, diagnostics and status
// with its lines shared out among threads as with one thread: cut from the
// bytes held in stretches of several sizes (all bytes held, or gathered
// from small deliveries), and read from a file in rounds of several sizes,
// which must also leave the file's offset at its end.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "cli.hpp"
#include "textio/crew.hpp"
#include "textio/reader.hpp"
#include "textio/share.hpp"
#include "textio/writer.hpp"

namespace sharing {

// `filter(reader, writer, sharing)` returns the exit status.
template <class Filter>
void expect_same(const std::string& in, Filter filter, const std::string& what) {
  static textio::Crew crew(2);
  auto run = [&](textio::Reader& r, const textio::Sharing& s) {
    return cli::run_here([&](std::string& out) {
      textio::Writer w(out, 1 << 12);
      const int status = filter(r, w, s);
      w.flush();
      return status;
    });
  };
  textio::Reader one(in);
  const cli::Here want = run(one, {});
  for (std::size_t stretch : {1, 40, 300}) {
    textio::Reader held(in);
    ASSERT_TRUE(cli::same_run(run(held, {&crew, stretch}), want)) << what << ", held stretches of " << stretch;
    // Delivered a little at a time, as a pipe does, and gathered 200 bytes a round.
    textio::Reader piped(in, 37);
    ASSERT_TRUE(cli::same_run(run(piped, {&crew, stretch, 200}), want)) << what << ", piped, stretches of " << stretch;
  }
  const std::string path = cli::write_file(cli::tempdir(), "in", in);
  for (std::size_t round : {70, 250, 600, 3000}) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    textio::Reader file(fd);
    ASSERT_TRUE(cli::same_run(run(file, {&crew, 64, round}), want)) << what << ", rounds of " << round;
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(in.size())) << what << ": every byte read";
    ::close(fd);
  }
}

}  // namespace sharing
