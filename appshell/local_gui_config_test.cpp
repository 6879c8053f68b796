/*
 * Tests gui.json handling at three levels: decoding and resolving text, building the path from an
 * environment, and loading real files. The file tests share a fixture that gives each test its own
 * temporary folder and removes it afterwards. The owner rule is tested on a hand-made FileInfo,
 * with no file involved.
 */
#include "appshell/local_gui_config.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "internal/base/files.h"

namespace tavoro::appshell {
namespace {

struct Case {
  std::string text;
  bool decodes;
  // For a row that does not decode, url and token are not compared.
  std::optional<std::string> url;
  std::optional<std::string> token;
};

TEST(LocalGUIConfig, KeysAndResolution) {
  const std::vector<Case> cases = {
      {R"({"pid":1,"port":"x","url":"http://127.0.0.1:9/","token":" abc\n","version":"1"})", true,
       "http://127.0.0.1:9", "abc"},
      {R"({"local_url":"http://127.0.0.1:9","local_token":"t"})", true, "http://127.0.0.1:9", "t"},
      // A present key wins over its alternative, even when empty.
      {R"({"url":"","local_url":"http://127.0.0.1:9","token":"","local_token":"t"})", true, std::nullopt, std::nullopt},
      {R"({"url":null,"local_url":"http://127.0.0.1:9/"})", true, "http://127.0.0.1:9", std::nullopt},
      {R"({"url":"  "})", true, std::nullopt, std::nullopt},
      {R"({"url":"http://127.0.0.1:9","token":5})", false, std::nullopt, std::nullopt},
      {R"(["url"])", false, std::nullopt, std::nullopt},
      {"not json", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = DecodeLocalGUIConfig(c.text);
    // Stops the test at the first row with the wrong outcome; the check after it skips rows that
    // rightly failed, as they hold no config to resolve.
    ASSERT_EQ(config.has_value(), c.decodes);
    if (!config) continue;
    EXPECT_EQ(config->resolvedURL(), c.url);
    EXPECT_EQ(config->resolvedToken(), c.token);
  }
}

TEST(LocalGUIConfig, DataHome) {
  std::map<std::string, std::string> env = {{"HOME", "/h"}, {"CORVANE_HOME", " \t"}};
  // Returns a copy of the map's entry, and an empty string for a name that is not there. The map
  // is captured by reference, so the change to CORVANE_HOME below reaches the second call.
  auto getenv = [&](const char* name) { return env[name]; };
  EXPECT_EQ(GUIConfigPath(getenv), "/h/.corvane/gui.json");
  env["CORVANE_HOME"] = " /d \n";
  EXPECT_EQ(GUIConfigPath(getenv), "/d/gui.json");
}

class LoadGUIConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/local_gui_config.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/gui.json";
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  void write(std::string_view text) { ASSERT_TRUE(base::WriteFileAtomic(path_, text).has_value()); }
  std::string dir_, path_;
};

TEST_F(LoadGUIConfigTest, FillsOnlyEmptyValues) {
  write(R"({"url":"http://127.0.0.1:7","token":"file-token"})");
  // The url starts empty and the token does not, so one call shows both the filling and the
  // keeping.
  std::string url, token = "given";
  LoadGUIConfigInto(path_, url, token);
  EXPECT_EQ(url, "http://127.0.0.1:7");
  EXPECT_EQ(token, "given");
}

TEST_F(LoadGUIConfigTest, ConsoleOffLoopbackCountsAsAbsent) {
  // The first and last addresses name a host that is not loopback; the middle one is on loopback
  // but uses https. The token must stay empty too, though nothing is wrong with the token itself.
  for (std::string_view bad : {"http://evil.example:1", "https://127.0.0.1:7", "http://10.0.0.1:7"}) {
    write(R"({"url":")" + std::string(bad) + R"(","token":"secret"})");
    std::string url, token;
    LoadGUIConfigInto(path_, url, token);
    EXPECT_EQ(url, "") << bad;
    EXPECT_EQ(token, "") << bad;
  }
}

TEST_F(LoadGUIConfigTest, MissingOrUnusableFileChangesNothing) {
  std::string url = "u", token;
  // No file exists yet, since SetUp only picks the path. The second call below finds a file whose
  // numeric token makes the decode fail.
  LoadGUIConfigInto(path_, url, token);
  write(R"({"url":"http://127.0.0.1:7","token":1})");
  LoadGUIConfigInto(path_, url, token);
  EXPECT_EQ(url, "u");
  EXPECT_EQ(token, "");
}

TEST_F(LoadGUIConfigTest, OnlyAFileTheUserAloneMayWriteCounts) {
  struct Case {
    mode_t mode;
    bool used;
  };
  // Read bits for group and others do not matter, so 0644 is used. A single write bit for either
  // is enough to refuse the file, as 0620 and 0602 show.
  const std::vector<Case> cases = {
      {0600, true}, {0400, true}, {0644, true}, {0640, true},  {0604, true},
      {0620, false}, {0660, false}, {0602, false}, {0606, false}, {0666, false}, {0622, false},
  };
  for (const Case& c : cases) {
    write(R"({"url":"http://127.0.0.1:7","token":"file-token"})");
    // The mode is set after the write, so the load meets this row's mode whatever the write left
    // behind; chmod is not subject to the umask.
    ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    std::string url, token;
    LoadGUIConfigInto(path_, url, token);
    // std::oct makes a failure print the mode in the octal form used in the table.
    EXPECT_EQ(url, c.used ? "http://127.0.0.1:7" : "") << std::oct << c.mode;
    EXPECT_EQ(token, c.used ? "file-token" : "") << std::oct << c.mode;
  }
}

TEST(IsTrustedGUIConfig, OwnerAndWriteBits) {
  struct Case {
    uid_t owner;
    mode_t mode;
    bool trusted;
  };
  // The user is 1000 throughout. Owner 0 shows that even a file owned by root does not count for
  // another user, and the last two rows have the right owner but one write bit too many.
  const std::vector<Case> cases = {
      {1000, 0600, true}, {1000, 0644, true}, {1001, 0600, false}, {0, 0600, false}, {1000, 0660, false},
      {1000, 0602, false},
  };
  for (const Case& c : cases) {
    base::FileInfo info;
    info.owner = c.owner;
    info.mode = c.mode;
    EXPECT_EQ(IsTrustedGUIConfig(info, 1000), c.trusted) << c.owner << " " << std::oct << c.mode;
  }
}

}  // namespace
}  // namespace tavoro::appshell
