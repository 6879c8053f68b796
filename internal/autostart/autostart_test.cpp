#include "internal/autostart/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <pugixml.hpp>

#include "internal/base/files.h"
#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::autostart {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/autostart_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    plist_ = LoginItemPath(home_);
  }
  void TearDown() override { (void)base::RemoveAll(home_); }

  std::string home_;
  std::string plist_;  // this system's login item
};

const bool kMacOS = base::kHostSystem == base::HostSystem::kDarwin;

base::Result<std::string> renderLoginItem(std::string_view command, const std::vector<std::string>& args) {
  return kMacOS ? RenderLaunchAgentPlist(command, args) : RenderDesktopEntry(command, args);
}

std::string golden(std::string_view name) {
  return base::ReadFile(base::Join({base::Getenv("TAVORO_SOURCE_DIR"), "internal/autostart/testdata", name})).value_or("<missing golden>");
}

// The command and every argument as a property-list reader sees them.
std::vector<std::string> programArguments(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) return {"<unparsable>"};
  std::vector<std::string> out;
  for (pugi::xml_node node : doc.child("plist").child("dict").child("array").children("string")) {
    out.emplace_back(node.child_value());
  }
  return out;
}

TEST_F(AutostartTest, RenderMatchesGoldenAndReadsBack) {
  const std::string command = "/Users/r&d/<Tavoro> \"beta\"/it's/Tavoro";
  const std::vector<std::string> args = {"--silent", "a\tb\nc\r"};
  auto rendered = RenderLaunchAgentPlist("  " + command + " ", args);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  EXPECT_EQ(*rendered, golden("launch_agent.plist"));
  EXPECT_EQ(programArguments(*rendered), (std::vector<std::string>{command, "--silent", "a\tb\nc\r"}));

  auto blank = RenderLaunchAgentPlist(" \t", {});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "launchCommand must not be empty");
}

TEST_F(AutostartTest, EnableTwiceDisableTwice) {
  EXPECT_FALSE(IsEnabled(home_));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(SetEnabled(home_, "/opt/tavoro", {"gui"}, true).has_value());
    EXPECT_TRUE(IsEnabled(home_ + "/"));
  }
  EXPECT_EQ(base::ReadFile(plist_).value_or(""), renderLoginItem("/opt/tavoro", {"gui"}).value());
  EXPECT_EQ(base::Stat(plist_)->mode, 0644u);
  EXPECT_EQ(base::Stat(base::Dir(plist_))->mode, kMacOS ? 0755u : 0700u);
  EXPECT_EQ(plist_, kMacOS ? home_ + "/Library/LaunchAgents/com.tavoro.desktop.plist"
                           : home_ + "/.config/autostart/tavoro.desktop");
  EXPECT_EQ(base::ListDir(base::Dir(plist_))->size(), 1u) << "no temporary left beside the file";

  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(SetEnabled(home_, "", {}, false).has_value());
    EXPECT_FALSE(IsEnabled(home_));
  }
}

TEST_F(AutostartTest, RefusalsAndDirectoryCountsAsOff) {
  auto blank = SetEnabled(home_, "  ", {"gui"}, true);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "launchCommand must not be empty when enabling autostart");
  EXPECT_FALSE(base::Exists(plist_));

  ASSERT_TRUE(base::MkdirAll(plist_ + "/inside").has_value());
  EXPECT_FALSE(IsEnabled(home_));
  // A write that cannot rename over the directory fails and leaves no temporary behind.
  EXPECT_FALSE(SetEnabled(home_, "/opt/tavoro", {}, true).has_value());
  EXPECT_EQ(base::ListDir(base::Dir(plist_))->size(), 1u);
}

TEST_F(AutostartTest, BlankHomeIsTheUsers) {
  const char* saved = getenv("HOME");
  const std::string previous = saved ? saved : "";
  setenv("HOME", (home_ + "/./").c_str(), 1);
  EXPECT_EQ(resolveUserHome("  ").value(), home_);
  EXPECT_EQ(resolveUserHome(" /a/b/../c ").value(), "/a/c");
  ASSERT_TRUE(SetEnabled("", "/opt/tavoro", {}, true).has_value());
  EXPECT_TRUE(IsEnabled(""));
  EXPECT_TRUE(base::Exists(plist_));
  if (saved) {
    setenv("HOME", previous.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

// The Exec line as a desktop-entry reader splits it: string escapes first, then quoting.
std::vector<std::string> execArguments(const std::string& entry) {
  std::string line;
  for (std::string_view l : base::Split(entry, "\n")) {
    if (l.starts_with("Exec=")) line = std::string(l.substr(5));
  }
  std::string value;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      value += line[i];
    }
  }
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, any = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\' && i + 1 < value.size()) {
      current += value[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !current.empty()) args.push_back(current);
      current.clear();
      any = false;
    } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      current += '%';
      ++i;
    } else {
      current += c;
    }
  }
  if (any || !current.empty()) args.push_back(current);
  return args;
}

TEST_F(AutostartTest, DesktopEntryQuotesEachArgument) {
  const std::string command = "/home/r&d/my apps/\"beta\"/it's/$HOME/tavoro";
  const std::vector<std::string> args = {"gui", "--silent", "", "50%", "a\tb\nc\\d`e"};
  auto entry = RenderDesktopEntry("  " + command + " ", args);
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(*entry,
            "[Desktop Entry]\nType=Application\nName=Tavoro\n"
            "Exec=\"/home/r&d/my apps/\\\\\"beta\\\\\"/it's/\\\\$HOME/tavoro\" gui --silent \"\" 50%% "
            "\"a\\tb\\nc\\\\\\\\d\\\\`e\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  std::vector<std::string> want = {command};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(execArguments(*entry), want);
  EXPECT_FALSE(RenderDesktopEntry(" ", {}).has_value());
}

}  // namespace
}  // namespace tavoro::autostart
