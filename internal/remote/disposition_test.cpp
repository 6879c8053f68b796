/*
 * Table tests for the file name read from a Content-Disposition header and for the check made
 * before such a name is written to a folder. Each case goes through one call with no shared state,
 * and a failing case prints its input while the loop goes on.
 */
#include "internal/remote/disposition.h"

#include <gtest/gtest.h>

namespace tavoro::remote {
namespace {

TEST(DispositionTest, FileNameParameter) {
  struct Case {
    std::string header;
    std::string name;
  };
  // The expected ".." shows that the parser may return a name IsSafeFileName refuses, so a caller
  // needs both calls. In the continued cases the pieces join in order: "part" and "s.txt" give
  // "parts.txt".
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"attachment", ""},
      {R"(attachment; filename="report.pdf")", "report.pdf"},
      {"attachment; filename=report.pdf;", "report.pdf"},
      {R"(inline; FILENAME=" spaced.txt ")", "spaced.txt"},
      {R"(attachment; filename="a \"quoted\" name.txt")", R"(a "quoted" name.txt)"},
      {"attachment; filename*=UTF-8''%e2%82%ac%20rates.txt", "€ rates.txt"},
      {"attachment; filename=\"fallback.txt\"; filename*=utf-8''real.txt", "real.txt"},
      {"attachment; filename*=ISO-8859-1''x.txt", ""},
      {R"(attachment; filename*0="part"; filename*1="s.txt")", "parts.txt"},
      {"attachment; filename*0*=UTF-8''%c3%a9; filename*1=.txt", "é.txt"},
      // Only the last path element is kept, whatever the separator.
      {R"(attachment; filename="../../etc/passwd")", "passwd"},
      {R"(attachment; filename="C:\Users\me\f.txt")", "f.txt"},
      {R"(attachment; filename="dir/")", "dir"},
      {R"(attachment; filename="..")", ".."},
      // Malformed values name no file.
      {"attachment; filename", ""},
      {"attachment; filename=../x", ""},  // "/" cannot stand in a token
      {"; filename=x", ""},
      {R"(attachment; filename="unterminated)", ""},
      {"attachment; filename=a; filename=b", ""},
      {"attachment extra; filename=a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDispositionFilename(c.header), c.name) << c.header;
}

TEST(DispositionTest, SafeFileNames) {
  for (std::string_view ok : {"a.txt", "..a", "a..", " spaced ", "é.txt"}) EXPECT_TRUE(IsSafeFileName(ok)) << ok;
  // The NUL case passes its length of 3, since a view built from the bare literal would stop at
  // the NUL and hold just "a", which is a safe name.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\\b"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeFileName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavoro::remote
