#include "internal/gui/hook_healing.h"

#include <gtest/gtest.h>

#include "internal/base/path.h"
#include "internal/gui/agent_connection.h"
#include "tests/support/scratch_home.h"
#include "internal/installer/installer.h"
#include "internal/installer/stable_binary.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {
namespace {

// A stable executable outside every temporary folder that the test never runs: it only has to exist.
constexpr const char* kOtherStableBuild = "/usr/bin/env";

class HookHealingTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    lang_.emplace(i18n::WithLang("en"));
    source_ = root_ + "/build/tavoro";
    ASSERT_TRUE(base::MkdirAll(base::Dir(source_)).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(source_, "#!/bin/sh\necho fake tavoro\n", {.mode = 0755}).has_value());
  }
  void TearDown() override {
    lang_.reset();
    ScratchHomeTest::TearDown();
  }

  void install(const installer::Target& target, const std::string& binary) {
    installer::InstallerOptions o;
    o.UserHome = user_home_;
    o.Targets = {target};
    o.BinaryPath = binary;
    ASSERT_TRUE(installer::Install(o).status.has_value());
  }

  // The executables each agent's installed hooks name, by agent; absent when not installed.
  std::map<std::string, std::vector<std::string>> hookExecutables() {
    installer::InstallerOptions o;
    o.UserHome = user_home_;
    std::map<std::string, std::vector<std::string>> out;
    const std::vector<installer::DoctorItem> items = installer::Doctor(o).value();
    for (const installer::DoctorItem& item : items) {
      if (item.Installed) out[item.Target] = installer::ExtractBinaryPathsFromDetail(item.Detail);
    }
    return out;
  }

  std::string stable() const { return installer::StableBinaryPath(user_home_, home_); }

  std::optional<i18n::LangRestore> lang_;
  std::string source_;
};

TEST(HookHealingNames, ManagedStableCopies) {
  for (const char* managed : {"/Users/a/.local/bin/tavoro", " C:\\Users\\A\\.corvane\\bin\\Tavoro.EXE ",
                              "/Users/a/.corvane/bin/mirevo", "/home/x/.local/bin/mirevo"}) {
    EXPECT_TRUE(isManagedStableBinaryPath(managed)) << managed;
  }
  for (const char* other : {"/opt/tools/tavoro", "/Users/a/.local/bin/tavoro2", "tavoro", ""}) {
    EXPECT_FALSE(isManagedStableBinaryPath(other)) << other;
  }
}

// A hook under a temporary folder, one naming a missing executable and one naming an older managed
// copy move to the stable copy; a build kept elsewhere and an agent without hooks are left alone.
TEST_F(HookHealingTest, HealsOnlyInstalledHooksThatNameUnstableExecutables) {
  install("claude-code", "/private/var/folders/ab/T/AppTranslocation/X/tavoro");
  install("codex", kOtherStableBuild);
  install("cursor", user_home_ + "/.corvane/bin/mirevo");
  ASSERT_TRUE(base::MkdirAll(user_home_ + "/.gemini/antigravity").has_value());
  const std::string codex_before = base::ReadFile(user_home_ + "/.codex/hooks.json").value();

  healAndSyncHooksWithSource(user_home_, home_, source_);

  EXPECT_EQ(base::ReadFile(stable()).value_or(""), base::ReadFile(source_).value());
  EXPECT_EQ(base::Stat(stable())->mode, 0755u);
  auto named = hookExecutables();
  EXPECT_EQ(named["claude-code"], std::vector<std::string>{stable()});
  EXPECT_EQ(named["cursor"], std::vector<std::string>{stable()});
  EXPECT_EQ(named["codex"], std::vector<std::string>{kOtherStableBuild});
  EXPECT_EQ(base::ReadFile(user_home_ + "/.codex/hooks.json").value(), codex_before);
  EXPECT_FALSE(named.contains("antigravity")) << "healing never installs";
}

TEST_F(HookHealingTest, NothingWithoutHomeOrSource) {
  install("claude-code", "/tmp/gone/tavoro");
  healAndSyncHooksWithSource("  ", home_, source_);
  healAndSyncHooksWithSource(user_home_, home_, " ");
  EXPECT_FALSE(base::Exists(stable()));
  EXPECT_EQ(hookExecutables()["claude-code"], std::vector<std::string>{"/tmp/gone/tavoro"});
}

TEST_F(HookHealingTest, DisabledAgentsStaySortedAndDamagedPolicyIsKept) {
  updateAgentDisabledState(home_, {"Cursor", "codex"}, true);
  EXPECT_EQ(policy::LoadFrom(home_).policy.DisabledAgents, (std::vector<std::string>{"codex", "cursor"}));
  updateAgentDisabledState(home_, {"cursor"}, false);
  EXPECT_EQ(policy::LoadFrom(home_).policy.DisabledAgents, (std::vector<std::string>{"codex"}));

  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/policy.json", "{broken").has_value());
  updateAgentDisabledState(home_, {"claude-code"}, true);
  EXPECT_EQ(base::ReadFile(home_ + "/policy.json").value(), "{broken");
}

TEST_F(HookHealingTest, AutoConnectSkipsDisabledAgents) {
  ASSERT_TRUE(base::MkdirAll(user_home_ + "/.claude/projects").has_value());
  ASSERT_TRUE(base::MkdirAll(user_home_ + "/.codex/sessions").has_value());
  install("cursor", kOtherStableBuild);
  updateAgentDisabledState(home_, {"codex", "cursor"}, true);

  const std::string hook = user_home_ + "/.local/bin/tavoro";
  EXPECT_EQ(connectDetectedAgents(user_home_, home_, [&]() -> base::Result<std::string> { return hook; }),
            std::vector<installer::Target>{"claude-code"});
  auto named = hookExecutables();
  EXPECT_EQ(named["claude-code"], std::vector<std::string>{hook});
  EXPECT_FALSE(named.contains("codex"));

  std::vector<hookTargetDTO> dtos = doctorDTOs(user_home_, home_);
  ASSERT_EQ(dtos.size(), 5u);
  EXPECT_TRUE(dtos[0].Installed);
  EXPECT_FALSE(dtos[0].Disabled);
  EXPECT_TRUE(dtos[1].Disabled);
  EXPECT_TRUE(dtos[1].Detected);
  EXPECT_FALSE(dtos[1].Installed);
  EXPECT_TRUE(dtos[4].Disabled);
  EXPECT_TRUE(dtos[4].Installed);

  // Already connected agents are listed even when the executable cannot be found.
  install("antigravity", kOtherStableBuild);
  EXPECT_EQ(connectDetectedAgents(user_home_, home_,
                                  []() -> base::Result<std::string> { return base::Fail(base::Error("no exe")); }),
            (std::vector<installer::Target>{"claude-code", "antigravity"}));
}

}  // namespace
}  // namespace tavoro::gui
