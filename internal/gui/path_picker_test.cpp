#include "internal/gui/path_picker.h"

#include <gtest/gtest.h>

#include "internal/base/host.h"
#include "tests/support/scratch_home.h"

namespace tavoro::gui {
namespace {

using namespace std::chrono_literals;

constexpr bool kMacOS = base::kHostSystem == base::HostSystem::kDarwin;

// Fakes of `osascript` and `zenity` that keep each argument in its own file (argN) and then run `then`.
class PathPickerTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void fakeTool(const std::string& name, const std::string& then) {
    writeProgram(name,
                 "i=0\nfor a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > " + root_ + "/arg$i; done\n" + then + "\n");
  }
  void fakeOsascript(const std::string& then) { fakeTool("osascript", then); }
  void fakeZenity(const std::string& then) { fakeTool("zenity", then); }
  // This system's picker tool.
  void fakePicker(const std::string& then) { fakeTool(kMacOS ? "osascript" : "zenity", then); }
  std::string arg(int n) const { return base::ReadFile(root_ + "/arg" + std::to_string(n)).value_or("<none>"); }
  // The prompt the picker tool was given.
  std::string shownPrompt() const {
    if (kMacOS) return arg(4);
    std::string title = arg(2);
    return title.starts_with("--title=") ? title.substr(8) : "<no title>";
  }
  static base::Context patient() { return base::Context::WithTimeout(base::Context::Background(), 120s); }
  base::Result<PickedPath> pick(std::string_view kind, std::string_view title = "") {
    return pickLocalPath(patient(), kind, title);
  }
  base::Result<PickedPath> pickDarwin(std::string_view kind, std::string_view title) {
    return runDarwinPathPicker(patient(), kind, title);
  }
};

TEST_F(PathPickerTest, KindsAndDefaultPrompts) {
  fakePicker("printf '/Users/me/proj//sub/\\n'");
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
    if (kMacOS) {
      EXPECT_EQ(arg(3), c.passed);
    }
    if (!kMacOS) {
      EXPECT_EQ(arg(3), c.passed == "dir" ? "--directory" : "<none>");
    }
    EXPECT_EQ(shownPrompt(), c.prompt);
    (void)base::RemoveAll(root_ + "/arg3");
  }
  const auto chinese = i18n::WithLang("zh-CN");
  ASSERT_TRUE(pick("dir").has_value());
  EXPECT_EQ(shownPrompt(), "选择目录");
}

TEST_F(PathPickerTest, ZenityChooserAnswersCancelsAndFails) {
  const auto english = i18n::WithLang("en");
  EXPECT_EQ(zenityPickerArgv("dir", "Pick \"$(x)\""),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Pick \"$(x)\"", "--directory"}));
  EXPECT_EQ(zenityPickerArgv("file", "t"), (std::vector<std::string>{"zenity", "--file-selection", "--title=t"}));

  auto missing = runZenityPathPicker(patient(), "dir", "t");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "zenity not found: install the zenity package");

  fakeZenity("printf '/home/me/proj/\\n'");
  auto picked = runZenityPathPicker(patient(), "dir", "t");
  ASSERT_TRUE(picked.has_value()) << picked.error().message();
  EXPECT_EQ(picked->path, "/home/me/proj");
  fakeZenity("exit 1");
  picked = runZenityPathPicker(patient(), "dir", "t");
  ASSERT_TRUE(picked.has_value());
  EXPECT_TRUE(picked->cancelled);
  fakeZenity("echo 'cannot open display' >&2; exit 255");
  picked = runZenityPathPicker(patient(), "dir", "t");
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error().message(), "failed to open file picker: exit status 255 (cannot open display)");
}

// The script is the same text whatever the title; the title arrives as an argument, byte for byte.
TEST_F(PathPickerTest, TitleCannotChangeTheScript) {
  fakeOsascript("printf '/x\\n'");
  ASSERT_TRUE(pickDarwin("file", "plain").has_value());
  const std::string script = arg(2);
  const std::string hostile = "Pick \"it\" \\ \") & do shell script \"touch /tmp/pwned\" --";
  ASSERT_TRUE(pickDarwin("file", hostile).has_value());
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
    auto picked = pickDarwin("dir", "t");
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
  EXPECT_EQ(pickDarwin("dir", "t").error().message(), "打开 Finder 选择器失败: exit status 1 (nope)");
}

TEST_F(PathPickerTest, MissingPickerAndDeadline) {
  const auto english = i18n::WithLang("en");
  auto missing = pickDarwin("app", "t");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("failed to open Finder picker: exec: \"osascript\""))
      << missing.error().message();

  fakeOsascript("while :; do :; done");
  auto expired = runDarwinPathPicker(base::Context::WithTimeout(base::Context::Background(), 0ms), "dir", "t");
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
