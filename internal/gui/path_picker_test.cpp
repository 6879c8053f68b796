#include "internal/gui/path_picker.h"

#include <gtest/gtest.h>

#include "internal/gui/gui_testing.h"

namespace tavoro::gui {
namespace {

using namespace std::chrono_literals;

// A fake `osascript` that keeps each argument in its own file (argN) and then runs `then`.
class PathPickerTest : public testing::GuiTest {
 protected:
  void fakeOsascript(const std::string& then) {
    writeProgram("osascript",
                 "i=0\nfor a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > " + root_ + "/arg$i; done\n" + then + "\n");
  }
  std::string arg(int n) const { return base::ReadFile(root_ + "/arg" + std::to_string(n)).value_or("<none>"); }
  base::Result<PickedPath> pick(std::string_view kind, std::string_view title = "") {
    return pickLocalPath(base::Context::WithTimeout(base::Context::Background(), 120s), kind, title);
  }
};

TEST_F(PathPickerTest, KindsAndDefaultPrompts) {
  fakeOsascript("printf '/Users/me/proj//sub/\\n'");
  const auto english = i18n::WithLang("en");
  struct Case {
    std::string kind, passed, prompt;
  };
  for (const Case& c : std::vector<Case>{{" DIR ", "dir", "Select Directory"},
                                         {"app", "app", "Select AI Application"},
                                         {"File", "file", "Select Config File"}}) {
    auto picked = pick(c.kind, "  ");
    ASSERT_TRUE(picked.has_value()) << picked.error().message();
    EXPECT_FALSE(picked->cancelled);
    EXPECT_EQ(picked->path, "/Users/me/proj/sub");
    EXPECT_EQ(arg(1), "-e");
    EXPECT_EQ(arg(3), c.passed);
    EXPECT_EQ(arg(4), c.prompt);
  }
  const auto chinese = i18n::WithLang("zh-CN");
  ASSERT_TRUE(pick("dir").has_value());
  EXPECT_EQ(arg(4), "选择目录");
}

// The script is the same text whatever the title; the title arrives as an argument, byte for byte.
TEST_F(PathPickerTest, TitleCannotChangeTheScript) {
  fakeOsascript("printf '/x\\n'");
  ASSERT_TRUE(pick("file", "plain").has_value());
  const std::string script = arg(2);
  const std::string hostile = "Pick \"it\" \\ \") & do shell script \"touch /tmp/pwned\" --";
  ASSERT_TRUE(pick("file", hostile).has_value());
  EXPECT_EQ(arg(2), script);
  EXPECT_EQ(arg(4), hostile);
  EXPECT_EQ(script.find("Pick"), std::string::npos);
  EXPECT_EQ(pathPickerArgv("dir", hostile), (std::vector<std::string>{"osascript", "-e", script, "dir", hostile}));
}

TEST_F(PathPickerTest, CancelAndFailures) {
  const auto english = i18n::WithLang("en");
  struct Case {
    std::string script;
    bool cancelled;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"echo 'execution error: User canceled. (-128)' >&2; exit 1", true, ""},
      {"echo 'Cancelled by user' >&2; exit 1", true, ""},
      {"printf '  \\n'", true, ""},
      {"echo '  boom  ' >&2; exit 3", false, "failed to open Finder picker: exit status 3 (boom)"},
  };
  for (const Case& c : cases) {
    fakeOsascript(c.script);
    auto picked = pick("dir", "t");
    if (!c.error.empty()) {
      ASSERT_FALSE(picked.has_value()) << c.script;
      EXPECT_EQ(picked.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(picked.has_value()) << c.script << ": " << picked.error().message();
    EXPECT_EQ(picked->cancelled, c.cancelled) << c.script;
    EXPECT_EQ(picked->path, "");
  }

  const auto chinese = i18n::WithLang("zh-CN");
  fakeOsascript("echo nope >&2; exit 1");
  EXPECT_EQ(pick("dir", "t").error().message(), "打开 Finder 选择器失败: exit status 1 (nope)");
}

TEST_F(PathPickerTest, MissingPickerAndDeadline) {
  const auto english = i18n::WithLang("en");
  auto missing = pick("app", "t");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("failed to open Finder picker: exec: \"osascript\""))
      << missing.error().message();

  fakeOsascript("while :; do :; done");
  auto expired = pickLocalPath(base::Context::WithTimeout(base::Context::Background(), 0ms), "dir", "t");
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().message(), "failed to open Finder picker: signal: killed ()");
}

TEST_F(PathPickerTest, UnsupportedKind) {
  for (const auto& [kind, text] : std::vector<std::pair<std::string, std::string>>{
           {"Folder", "unsupported picker kind \"Folder\" (expected app|file|dir)"},
           {" x\"y ", "unsupported picker kind \" x\\\"y \" (expected app|file|dir)"},
           {"", "unsupported picker kind \"\" (expected app|file|dir)"}}) {
    auto picked = pick(kind, "t");
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error().message(), text);
  }
  EXPECT_FALSE(base::Exists(root_ + "/arg1"));
}

}  // namespace
}  // namespace tavoro::gui
