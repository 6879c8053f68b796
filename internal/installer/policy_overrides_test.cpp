#include "internal/installer/policy_overrides.h"

#include <gtest/gtest.h>

#include "internal/installer/installer_testing.h"
#include "tests/support/scratch_home.h"

namespace tavoro::installer {
namespace {

TEST(PolicyOverrides, UserLocationsAreCustomScannedOnesAreNot) {
  policy::Policy stored;
  stored.AgentOverrides[" Codex "] = policy::AgentOverride{.AppPath = "/A/Codex.app", .ConfigPath = "", .AutoScan = false, .UpdatedAt = ""};
  stored.AgentOverrides["cursor"] = policy::AgentOverride{.AppPath = "", .ConfigPath = "/c/hooks.json", .AutoScan = true, .UpdatedAt = ""};
  stored.AgentOverrides["claude-code"] = policy::AgentOverride{.AppPath = " ", .ConfigPath = "", .AutoScan = false, .UpdatedAt = ""};
  stored.AgentOverrides["  "] = policy::AgentOverride{.AppPath = "/x", .ConfigPath = "", .AutoScan = false, .UpdatedAt = ""};
  const auto overrides = policyOverridesToInstaller(stored);
  EXPECT_EQ(overrides, (std::map<Target, TargetOverride>{
                           {"claude-code", TargetOverride{" ", "", false}},
                           {"codex", TargetOverride{"/A/Codex.app", "", true}},
                           {"cursor", TargetOverride{"", "/c/hooks.json", false}},
                       }));
  EXPECT_TRUE(policyOverridesToInstaller(policy::Policy{}).empty());
}

class DiscoveryTest : public InstallerTest {};

TEST_F(DiscoveryTest, OnlyForTheUsersOwnHome) {
  EXPECT_TRUE(shouldEnableSystemDiscovery(""));
  EXPECT_TRUE(shouldEnableSystemDiscovery(home_ + "/"));
  EXPECT_FALSE(shouldEnableSystemDiscovery(root_ + "/other"));
  EXPECT_TRUE(equalFilePath("C:\\Users\\Dev", "c:/users/dev/"));
  EXPECT_FALSE(equalFilePath("/Users/Dev", "/users/dev"));
}

class InstallerOptionsTest : public tavoro::testing::ScratchHomeTest {};

TEST_F(InstallerOptionsTest, FromPolicy) {
  ASSERT_TRUE(policy::Update(home_, [](policy::Policy& p) -> base::Status {
                p.AgentOverrides["codex"] = policy::AgentOverride{"/opt/codex", "", true, ""};
                p.AgentOverrides["cursor"] = policy::AgentOverride{"", "/x/.cursor/hooks.json", false, ""};
                return {};
              }).has_value());
  InstallerOptions o = installerOptions(user_home_, home_, {"codex"});
  EXPECT_EQ(o.UserHome, user_home_);
  EXPECT_EQ(o.Targets, std::vector<Target>{"codex"});
  EXPECT_TRUE(o.BinaryPath.empty());
  EXPECT_FALSE(o.RequireDetected);
  EXPECT_EQ(o.Overrides["codex"], (TargetOverride{"/opt/codex", "", false}));
  EXPECT_EQ(o.Overrides["cursor"], (TargetOverride{"", "/x/.cursor/hooks.json", true}));
  EXPECT_TRUE(o.EnableSystemDiscovery) << "HOME is the user home here";
  EXPECT_FALSE(installerOptions(root_, home_, {}).EnableSystemDiscovery);
}

}  // namespace
}  // namespace tavoro::installer
