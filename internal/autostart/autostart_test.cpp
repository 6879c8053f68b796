#include "internal/autostart/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <pugixml.hpp>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"

namespace tavoro::autostart {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/autostart_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    plist_ = home_ + "/Library/LaunchAgents/com.tavoro.desktop.plist";
  }
  void TearDown() override { (void)base::RemoveAll(home_); }

  std::string home_;
  std::string plist_;
};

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
  EXPECT_EQ(base::ReadFile(plist_).value_or(""), RenderLaunchAgentPlist("/opt/tavoro", {"gui"}).value());
  EXPECT_EQ(base::Stat(plist_)->mode, 0644u);
  EXPECT_EQ(base::Stat(base::Dir(plist_))->mode, 0755u);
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

}  // namespace
}  // namespace tavoro::autostart
