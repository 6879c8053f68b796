/*
 * Checks the output and input classes against strings, real pipes and a temporary file. The pipe
 * tests drain the read end between steps to see when bytes leave FdOutput, not just which ones.
 */
#include "internal/base/text_io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

// A pipe whose read end is non-blocking, so a test sees exactly what has been written so far.
struct Pipe {
  // -1 marks an end as closed; a test that closes one itself must set it, or the destructor would
  // close that number again.
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
    fcntl(read_end, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  std::string drain() const {
    std::string text;
    char chunk[4096];
    // On an empty pipe the non-blocking read fails instead of waiting, which ends the loop while
    // the writer is still open.
    for (ssize_t n; (n = read(read_end, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    return text;
  }
};

TEST(OutputTest, WritesTextCharactersAndIntegersOfEveryWidth) {
  StringOutput out;
  const std::string owned = "owned";
  // The two 64-bit extremes give the longest texts an integer can need here, 20 characters each.
  out << "text " << std::string_view("view ") << owned << ' ' << 0 << ' ' << -42 << ' ' << INT64_MIN << ' '
      << UINT64_MAX << ' ' << static_cast<size_t>(7) << ' ' << static_cast<short>(-3);
  EXPECT_EQ(out.str(), "text view owned 0 -42 -9223372036854775808 18446744073709551615 7 -3");
  out.clear();
  out << "again";
  EXPECT_EQ(out.str(), "again");
}

TEST(FdOutputTest, BufferedOutputWaitsForFlushOrTheEnd) {
  Pipe pipe;
  {
    FdOutput out(pipe.write_end, false);
    out << "first " << 1 << '\n';
    EXPECT_EQ(pipe.drain(), "");
    out.Flush();
    EXPECT_EQ(pipe.drain(), "first 1\n");
    // Not flushed by hand: the end of the block runs the destructor, which must write it.
    out << "second\n";
  }
  EXPECT_EQ(pipe.drain(), "second\n");
}

TEST(FdOutputTest, EachWriteGoesOutAtOnce) {
  Pipe pipe;
  FdOutput out(pipe.write_end, true);
  out << "error: ";
  EXPECT_EQ(pipe.drain(), "error: ");
  out << 5 << '\n';
  EXPECT_EQ(pipe.drain(), "5\n");
}

TEST(FdOutputTest, LongOutputKeepsItsOrderAcrossTheBuffer) {
  char pattern[] = "/tmp/tavoro_text_io_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  std::string want;
  {
    FdOutput out(fd, false);
    // At 100 KiB this is larger than the 64 KiB buffer, so it is written directly and the lines
    // held before it must go out first.
    const std::string big(100 << 10, 'b');
    for (int i = 0; i < 3000; ++i) {
      out << "line " << i << '\n';
      want += "line " + std::to_string(i) + '\n';
      if (i == 1500) {
        out << big;
        want += big;
      }
    }
  }
  // One byte more than expected, so surplus output would show up as a difference.
  std::string got(want.size() + 1, '\0');
  // Reads from offset 0 regardless of the file position, which the writes have left at the end.
  const ssize_t n = pread(fd, got.data(), got.size(), 0);
  close(fd);
  unlink(pattern);
  ASSERT_GE(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, want);
}

TEST(FdOutputTest, AClosedReaderLosesTheTextButNotTheProgram) {
  Pipe pipe;
  close(pipe.read_end);
  pipe.read_end = -1;
  // The program ignores SIGPIPE, so the write fails with EPIPE; it must give up, not retry for ever.
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  {
    FdOutput unbuffered(pipe.write_end, true);
    unbuffered << "nobody reads this\n";
    FdOutput buffered(pipe.write_end, false);
    // Only buffered here; the failing write happens in the destructor, while SIGPIPE is still
    // ignored.
    buffered << "nor this\n";
  }
  signal(SIGPIPE, previous);
}

TEST(InputTest, StringInputReadsInPiecesThenEnds) {
  StringInput in("abcdefg");
  // Three bytes for a seven-byte text gives reads of 3, 3 and 1, then 0.
  char buffer[3];
  std::string got;
  for (;;) {
    Result<size_t> n = in.Read(buffer);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, "abcdefg");
  EXPECT_EQ(in.consumed(), 7u);
}

TEST(InputTest, FdInputReadsUntilTheWriterCloses) {
  Pipe pipe;
  // Clears the O_NONBLOCK that Pipe set, so the descriptor reads as an ordinary blocking one.
  fcntl(pipe.read_end, F_SETFL, 0);
  ASSERT_EQ(write(pipe.write_end, "payload", 7), 7);
  // With the last writer gone, the second Read returns 0 instead of waiting for more.
  close(pipe.write_end);
  pipe.write_end = -1;
  FdInput in(pipe.read_end);
  char buffer[64];
  Result<size_t> n = in.Read(buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buffer, *n), "payload");
  n = in.Read(buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
}

TEST(InputTest, FdInputReportsAReadError) {
  // Reading descriptor -1 fails with EBADF, which is not retried.
  FdInput in(-1);
  char buffer[8];
  Result<size_t> n = in.Read(buffer);
  ASSERT_FALSE(n.has_value());
  EXPECT_NE(n.error().message().find("read standard input"), std::string::npos) << n.error().message();
}

}  // namespace
}  // namespace tavoro::base
