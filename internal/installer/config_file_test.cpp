#include "internal/installer/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/installer/installer_testing.h"

namespace tavoro::installer {
namespace {

namespace json = base::json;

class ConfigFileTest : public InstallerTest {
 protected:
  ino_t inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : base::ListDir(dir).value_or(std::vector<base::DirEntry>{})) names.push_back(entry.name);
    return names;
  }
};

TEST_F(ConfigFileTest, ReadShapes) {
  auto missing = readConfigObject(inHome("none.json"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->existed);
  EXPECT_TRUE(missing->object.empty());

  writeFile(inHome("bom.json"), "\xEF\xBB\xBF\n\r\n");
  auto bom = readConfigObject(inHome("bom.json"));
  ASSERT_TRUE(bom.has_value());
  EXPECT_TRUE(bom->existed);
  EXPECT_TRUE(bom->object.empty());
  EXPECT_EQ(bom->bytes, "\xEF\xBB\xBF\n\r\n");

  writeFile(inHome("trailing.json"), "\xEF\xBB\xBF {\"a\": 1} trailing junk");
  auto trailing = readConfigObject(inHome("trailing.json"));
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->object.size(), 1u);

  writeFile(inHome("null.json"), "null");
  EXPECT_TRUE(readConfigObject(inHome("null.json"))->object.empty());

  for (std::string_view bad : {"[1, 2]", "{\"a\": ", "\"text\""}) {
    writeFile(inHome("bad.json"), bad);
    auto read = readConfigObject(inHome("bad.json"));
    ASSERT_FALSE(read.has_value()) << bad;
    EXPECT_TRUE(read.error().message().starts_with("parse " + inHome("bad.json") + ": ")) << read.error().message();
  }
}

TEST_F(ConfigFileTest, WriteKeepsNumbersSortsKeysAndEscapesHTML) {
  const std::string path = inHome("settings.json");
  const std::string original = "{\"z\": 1.50, \"a\": {\"y\": 12345678901234567890, \"b\": [1e3, -0]}, \"m\": \"<&>\"}";
  writeFile(path, original, 0600);
  const ino_t before = inode(path);
  auto read = readConfigObject(path);
  ASSERT_TRUE(read.has_value());
  auto backup = writeConfigObject(path, read->object, read->bytes, read->existed);
  ASSERT_TRUE(backup.has_value()) << backup.error().message();
  EXPECT_EQ(*backup, path + ".bak");
  EXPECT_NE(inode(path), before) << "replaced by a rename, never rewritten in place";
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1e3,\n"
            "      -0\n"
            "    ],\n"
            "    \"y\": 12345678901234567890\n"
            "  },\n"
            "  \"m\": \"\\u003c\\u0026\\u003e\",\n"
            "  \"z\": 1.50\n"
            "}\n");
  EXPECT_EQ(readFile(path + ".bak"), original);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(path + ".bak"), 0600u);
  EXPECT_EQ(namesIn(home_), (std::vector<std::string>{"settings.json", "settings.json.bak"})) << "no temporary left";
}

TEST_F(ConfigFileTest, NewFileAndFoldersGetDefaultModes) {
  const mode_t old_umask = umask(077);
  const std::string path = inHome(".claude/deep/settings.json");
  auto backup = writeConfigObject(path, json::Object{}, "", false);
  umask(old_umask);
  ASSERT_TRUE(backup.has_value()) << backup.error().message();
  EXPECT_EQ(*backup, "");
  EXPECT_EQ(readFile(path), "{}\n");
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(modeOf(inHome(".claude/deep")), 0755u);
  EXPECT_FALSE(exists(path + ".bak"));
}

TEST_F(ConfigFileTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
  const std::string real = inHome("dotfiles/settings.json");
  writeFile(real, "{\"keep\": true}", 0640);
  makeDir(inHome(".claude"));
  const std::string link = inHome(".claude/settings.json");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

  auto read = readConfigObject(link);
  ASSERT_TRUE(read.has_value());
  read->object.Set("added", json::Value(1));
  ASSERT_TRUE(writeConfigObject(link, read->object, read->bytes, read->existed).has_value());
  EXPECT_TRUE(base::Lstat(link)->is_symlink);
  EXPECT_EQ(readFile(real), "{\n  \"added\": 1,\n  \"keep\": true\n}\n");
  EXPECT_EQ(modeOf(real), 0640u);
  EXPECT_EQ(readFile(link + ".bak"), "{\"keep\": true}");
  EXPECT_EQ(namesIn(inHome("dotfiles")), (std::vector<std::string>{"settings.json"}));
}

TEST_F(ConfigFileTest, DanglingLinkGetsItsTargetCreated) {
  makeDir(inHome("dotfiles"));
  makeDir(inHome(".claude"));
  const std::string link = inHome(".claude/settings.json");
  ASSERT_EQ(symlink("../dotfiles/settings.json", link.c_str()), 0);

  auto read = readConfigObject(link);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->existed);
  read->object.Set("added", json::Value(1));
  ASSERT_TRUE(writeConfigObject(link, read->object, read->bytes, read->existed).has_value());
  EXPECT_TRUE(base::Lstat(link)->is_symlink);
  EXPECT_EQ(readFile(inHome("dotfiles/settings.json")), "{\n  \"added\": 1\n}\n");
}

TEST_F(ConfigFileTest, FailedBackupWritesNothing) {
  const std::string path = inHome("settings.json");
  writeFile(path, "{\"a\": 1}");
  makeDir(path + ".bak/occupied");  // a backup cannot replace a non-empty folder
  auto read = readConfigObject(path);
  auto written = writeConfigObject(path, json::Object{}, read->bytes, true);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message().starts_with("write backup " + path + ".bak: ")) << written.error().message();
  EXPECT_EQ(readFile(path), "{\"a\": 1}");
}

TEST_F(ConfigFileTest, FailedRenameRemovesTheTemporary) {
  // A folder where the file should be: the rename over it fails after the temporary was written.
  const std::string path = inHome("cfg/settings.json");
  makeDir(path + "/occupied");
  auto written = writeConfigObject(path, json::Object{}, "", false);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message().starts_with("write " + path + ": ")) << written.error().message();
  EXPECT_EQ(namesIn(inHome("cfg")), (std::vector<std::string>{"settings.json"}));
  EXPECT_TRUE(exists(path + "/occupied"));
}

}  // namespace
}  // namespace tavoro::installer
