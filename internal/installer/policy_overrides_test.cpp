#include "internal/installer/policy_overrides.h"

#include <gtest/gtest.h>

#include "internal/installer/installer_testing.h"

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

}  // namespace
}  // namespace tavoro::installer
