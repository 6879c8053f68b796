/*
 * Checks the path functions against tables of inputs and expected results, with no file system
 * involved. Besides the expected text, the loops test general properties: cleaning a clean path
 * changes nothing, and joining a base with its relative path leads back to the target. A new edge
 * case usually needs just one more row. Failure messages name the input, so a broken row can be
 * found from the output.
 */
#include "internal/base/path.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

using Case = std::pair<std::string, std::string>;

TEST(Clean, LexicalRules) {
  // The long row ending in "mno" shows how kept and removed elements mix. The first two ".."
  // remove def and abc, the third is kept, two more remove jkl and ghi, and the last is added to
  // the kept one, giving "../../mno". Names such as "..." and "..a" are ordinary elements.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"/", "/"},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {"../../abc", "../../abc"},
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"a//b/./../c/", "a/c"},
      {"...", "..."},
      {".../..", "."},
      {"..a/.b/", "..a/.b"},
      {"/Users/me/My Project/./src/../", "/Users/me/My Project"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Clean(in), want) << in;
    EXPECT_EQ(Clean(want), want) << "clean is idempotent: " << want;
  }
}

TEST(PathJoin, SkipsEmptyElementsAndCleans) {
  EXPECT_EQ(Join({"a", "b", "c"}), "a/b/c");
  EXPECT_EQ(Join({"a", ""}), "a");
  EXPECT_EQ(Join({"", "b"}), "b");
  EXPECT_EQ(Join({"/", "a"}), "/a");
  EXPECT_EQ(Join({"a/", "/b/"}), "a/b");
  // The elements are joined before cleaning, so ".." in a later element can climb out of an
  // earlier one: "a/../../b" becomes "../b".
  EXPECT_EQ(Join({"a", "../../b"}), "../b");
  EXPECT_EQ(Join({"/a", "../../.."}), "/");
  // With nothing to join the result is empty, not the "." that Clean gives for an empty path.
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({}), "");
}

TEST(Rel, RelativePaths) {
  struct RelCase {
    std::string base, target, want;
  };
  // Some rows hold uncleaned input on purpose: "a/b/../c" has to be reduced to "a/c" before the
  // comparison. The pair "ab/cd" and "ab/cde" guards against matching by characters instead of
  // whole elements.
  const RelCase cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/", "/a/b", "a/b"},
      {"/a/b", "/", "../.."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"a", ".", ".."},
      {"a/b", "", "../.."},
  };
  for (const RelCase& c : cases) {
    Result<std::string> got = Rel(c.base, c.target);
    // An ASSERT leaves the test here, so *got is not read below when there is no value.
    ASSERT_TRUE(got.has_value()) << c.base << " -> " << c.target << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
    // The round trip holds for each row, including the empty target: "a/b" joined with "../.." is
    // ".", which is also what Clean makes of "".
    EXPECT_EQ(Join({Clean(c.base), *got}), Clean(c.target)) << c.base << " -> " << c.target;
  }
}

TEST(Rel, FailsWhenNoRelativePathExists) {
  // Two kinds of failure: one path is rooted and the other is not, or base begins with a ".." that
  // target lacks. In the row with "..", the target "." counts as empty and so has no element to
  // match it.
  const std::pair<std::string, std::string> cases[] = {
      {"/a", "b"}, {"a", "/b"}, {".", "/a"}, {"..", "."}, {"../a", "a"}, {"../a/", "a"},
  };
  for (const auto& [base, target] : cases) {
    Result<std::string> got = Rel(base, target);
    // *got is streamed only when the assertion fails, which is exactly when a value is present.
    ASSERT_FALSE(got.has_value()) << base << " -> " << target << " gave " << *got;
    // The message quotes the arguments as they were passed, so "../a/" keeps its trailing slash
    // although the comparison used the cleaned form.
    EXPECT_EQ(got.error().message(), "Rel: can't make " + target + " relative to " + base);
  }
}

TEST(DirBaseExt, LastElement) {
  struct Parts {
    std::string path, dir, base, ext;
  };
  // Dir and Base treat a trailing slash differently: for "x/" Dir keeps all of "x" while Base
  // drops the slash first, so both give "x". In the last row Dir resolves the ".." in "/x/../y/"
  // to "/y".
  const Parts cases[] = {
      {"", ".", ".", ""},
      {".", ".", ".", "."},
      {"/", "/", "/", ""},
      {"////", "/", "/", ""},
      {"/.", "/", ".", "."},
      {"/foo", "/", "foo", ""},
      {"x/", "x", "x", ""},
      {"abc", ".", "abc", ""},
      {"abc/def", "abc", "def", ""},
      {"a//b", "a", "b", ""},
      {"a/b/.x", "a/b", ".x", ".x"},
      {"a/b/c.", "a/b", "c.", "."},
      {"a/b/c.tar.gz", "a/b", "c.tar.gz", ".gz"},
      {"a.dir/b", "a.dir", "b", ""},
      {"a.dir/", "a.dir", "a.dir", ""},
      {"/x/../y/z", "/y", "z", ""},
  };
  for (const Parts& c : cases) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
    EXPECT_EQ(Base(c.path), c.base) << c.path;
    EXPECT_EQ(Ext(c.path), c.ext) << c.path;
  }
}

TEST(IsAbs, LeadingSlash) {
  EXPECT_TRUE(IsAbs("/"));
  EXPECT_TRUE(IsAbs("/a/b"));
  EXPECT_FALSE(IsAbs(""));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs("./a"));
  // A tilde is plain text here and is not expanded, so the path counts as relative.
  EXPECT_FALSE(IsAbs("~/a"));
}

}  // namespace
}  // namespace tavoro::base
