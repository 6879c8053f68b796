#include "internal/installer/codex_feature.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/installer/installer_testing.h"

namespace tavoro::installer {
namespace {

class CodexFeatureTest : public InstallerTest {
 protected:
  std::string configPath() const { return inHome(".codex/config.toml"); }
};

TEST_F(CodexFeatureTest, MissingFileAndFolderBecomeTheTwoLines) {
  auto changed = ensureCodexHooksFeatureEnabled(configPath(), false);
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(readFile(configPath()), "[features]\ncodex_hooks = true\n");
  EXPECT_EQ(modeOf(configPath()), 0644u);
  EXPECT_FALSE(exists(configPath() + ".bak"));
}

TEST_F(CodexFeatureTest, EditsInPlaceOrLeavesAlone) {
  struct Case {
    std::string name, before;
    std::optional<std::string> after;  // nullopt: left untouched
  };
  const Case cases[] = {
      {"already on, with a comment", "[features]\ncodex_hooks = true # on\n", std::nullopt},
      {"hooks = TRUE counts", "[features]\nhooks = TRUE\n", std::nullopt},
      {"no table: separator, header, switch", "model = \"o3\"\n", "model = \"o3\"\n\n[features]\ncodex_hooks = true\n"},
      {"no table, no final newline", "model = \"o3\"", "model = \"o3\"\n\n[features]\ncodex_hooks = true\n"},
      {"false line replaced whole", "a = 1\n[features]\n  codex_hooks = false # off\nother = 2\n[tools]\nx = 1\n",
       "a = 1\n[features]\ncodex_hooks = true\nother = 2\n[tools]\nx = 1\n"},
      {"hooks = false replaced", "[features]\nhooks = false\n", "[features]\nhooks = true\n"},
      {"switch inserted after the header of the last table", "[a]\nx = 1\n[features]\nother = true\n",
       "[a]\nx = 1\n[features]\ncodex_hooks = true\nother = true\n"},
      {"array tables do not end the section", "[features]\n[[profiles]]\ncodex_hooks = true\n", std::nullopt},
      {"next single-bracket header ends it", "[features]\nx = 1\n[other]\ncodex_hooks = true\n",
       "[features]\ncodex_hooks = true\nx = 1\n[other]\ncodex_hooks = true\n"},
      {"CRLF kept throughout", "model = 1\r\n[features]\r\nx = 1\r\n", "model = 1\r\n[features]\r\ncodex_hooks = true\r\nx = 1\r\n"},
      {"byte order mark dropped", "\xEF\xBB\xBFmodel = 1\n", "model = 1\n\n[features]\ncodex_hooks = true\n"},
  };
  for (const Case& c : cases) {
    (void)base::RemoveAll(inHome(".codex"));
    writeFile(configPath(), c.before, 0600);
    auto dry = ensureCodexHooksFeatureEnabled(configPath(), true);
    ASSERT_TRUE(dry.has_value()) << c.name;
    EXPECT_EQ(*dry, c.after.has_value()) << c.name;
    EXPECT_EQ(readFile(configPath()), c.before) << c.name << ": a dry run writes nothing";

    struct stat before {};
    ASSERT_EQ(stat(configPath().c_str(), &before), 0);
    auto changed = ensureCodexHooksFeatureEnabled(configPath(), false);
    ASSERT_TRUE(changed.has_value()) << c.name << ": " << changed.error().message();
    struct stat after {};
    ASSERT_EQ(stat(configPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.after.has_value()) << c.name << ": replaced by a rename";
    EXPECT_EQ(*changed, c.after.has_value()) << c.name;
    EXPECT_EQ(readFile(configPath()), c.after.value_or(c.before)) << c.name;
    if (c.after) {
      EXPECT_EQ(readFile(configPath() + ".bak"), c.before) << c.name;
      EXPECT_EQ(modeOf(configPath()), 0600u) << c.name;
    } else {
      EXPECT_FALSE(exists(configPath() + ".bak")) << c.name;
    }
  }
}

TEST_F(CodexFeatureTest, FailedBackupLeavesTheFile) {
  writeFile(configPath(), "model = 1\n");
  makeDir(configPath() + ".bak/occupied");
  EXPECT_FALSE(ensureCodexHooksFeatureEnabled(configPath(), false).has_value());
  EXPECT_EQ(readFile(configPath()), "model = 1\n");
}

TEST(TomlLines, CommentsAndBooleans) {
  EXPECT_EQ(stripTomlComment("  a = \"#x\" # c "), "a = \"");
  const TomlBool on = parseTomlKeyBool(" codex_hooks = True # yes");
  EXPECT_EQ(on.key, "codex_hooks");
  EXPECT_TRUE(on.is_bool);
  EXPECT_TRUE(on.value);
  EXPECT_FALSE(parseTomlKeyBool("x = 1").is_bool);
  EXPECT_FALSE(parseTomlKeyBool("# x = true").is_bool);
  EXPECT_FALSE(parseTomlKeyBool("[features]").is_bool);
}

}  // namespace
}  // namespace tavoro::installer
