/*
 * Exercises the MCP configuration from address to files, and the decoding of replies, without
 * contacting a server. File tests run inside a temporary directory that stands for both the data
 * home and the user's home, so real engine settings are not touched. They compare exact bytes and
 * permission bits, because the files may carry the API key and belong partly to other programs.
 * Tests that compare messages fix the language first.
 */
#include "internal/assistant/mcp.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Goes through BuildMCPConfig instead of filling the fields, so the tests get the same trimming
// and endpoint as the program.
MCPConfig configFor(std::string url, std::string key) {
  config::Config settings;
  settings.ServerURL = std::move(url);
  settings.APIKey = std::move(key);
  return BuildMCPConfig(settings);
}

class MCPFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/assistant_mcp.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { (void)base::RemoveAll(root_); }
  std::string root_;
};

TEST(MCPConfigTest, TrailingSlashesGiveOneMcpAndABlankAddressIsUnconfigured) {
  // The blanks hide the three slashes from a plain suffix check, so this covers the order of
  // trimming as well.
  MCPConfig mcp = configFor(" https://srv.example/// ", " k ");
  EXPECT_EQ(mcp.ServerURL, "https://srv.example");
  EXPECT_EQ(mcp.Endpoint, "https://srv.example/mcp");
  EXPECT_EQ(mcp.APIKey, "k");
  // The key "k" is set, yet the exact text shows it does not reach the JSON.
  EXPECT_EQ(base::json::Write(MCPConfigJSON(mcp)),
            R"({"server_url":"https://srv.example","endpoint":"https://srv.example/mcp","configured":true})");
  // Once blanks and slashes are gone nothing is left of " / ", and a key alone does not make a
  // configuration.
  EXPECT_FALSE(configFor(" / ", "k").Configured);
}

TEST_F(MCPFilesTest, TheTemporaryFileIsPrivateInTheDataHome) {
  auto lang = i18n::WithLang("en");
  auto file = WriteTempMCPConfigFile(configFor("http://h", ""), root_);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_THAT(file->Path, StartsWith(root_ + "/tmp/tavoro-mcp-"));
  EXPECT_EQ(base::Stat(root_ + "/tmp")->mode, 0700u);
  EXPECT_EQ(base::Stat(file->Path)->mode, 0600u);
  // An empty key leaves out "headers" altogether. This file has no final newline, unlike the
  // merged engine files below.
  EXPECT_EQ(*base::ReadFile(file->Path),
            "{\n  \"mcpServers\": {\n    \"tavoro\": {\n      \"type\": \"http\",\n      \"url\": \"http://h/mcp\"\n    }\n  }\n}");
  file->Cleanup();
  EXPECT_FALSE(base::Exists(file->Path));
  file->Cleanup();  // a second removal is harmless

  auto refused = WriteTempMCPConfigFile(MCPConfig{}, root_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Tavoro server URL is not configured");

  // Cleanup is deliberately not called, which leaves the file as an interrupted run would.
  auto left = WriteTempMCPConfigFile(configFor("http://h", "k"), root_);
  ASSERT_TRUE(left.has_value());
  // Sign-in scripts live in the same tmp directory, so the sweep must tell them apart by name.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/tmp/login-keep.command", "x"));
  SweepTempMCPFiles(root_);
  EXPECT_FALSE(base::Exists(left->Path));
  EXPECT_TRUE(base::Exists(root_ + "/tmp/login-keep.command"));
}

TEST_F(MCPFilesTest, CursorMergeKeepsOtherServersAndBacksUp) {
  const std::string path = root_ + "/.cursor/mcp.json";
  ASSERT_TRUE(base::MkdirAll(root_ + "/.cursor"));
  // The members are out of order and "tavoro" has an outdated entry with a "type", so one merge
  // shows sorting, replacement of the entry and survival of the unrelated members.
  const std::string old =
      R"({"zeta":1,"mcpServers":{"other":{"command":"x"},"tavoro":{"type":"sse","url":"old"}},"alpha":[1]})";
  ASSERT_TRUE(base::WriteFileAtomic(path, old));
  // The blank binary makes the sync look for Cursor itself. Whether it finds one does not affect
  // the result, since enabling is best effort.
  ASSERT_TRUE(SyncManagedMCP(base::Context::Background(), "cursor", "", root_, configFor("http://h/", "k1")));
  EXPECT_EQ(*base::ReadFile(path), R"({
  "alpha": [
    1
  ],
  "mcpServers": {
    "other": {
      "command": "x"
    },
    "tavoro": {
      "headers": {
        "Authorization": "Bearer k1"
      },
      "url": "http://h/mcp"
    }
  },
  "zeta": 1
}
)");
  // The backup is compared with the original bytes: it must not be the sorted and indented form.
  EXPECT_EQ(*base::ReadFile(path + ".bak"), old);
  EXPECT_TRUE(CheckManagedMCPConfigured("cursor", root_));
}

TEST_F(MCPFilesTest, CursorMergeStartsFreshAndReplacesABadServersMember) {
  auto lang = i18n::WithLang("en");
  ASSERT_TRUE(SyncManagedMCP(base::Context::Background(), "cursor", "", root_, configFor("http://h", "")));
  EXPECT_EQ(base::Stat(root_ + "/.cursor")->mode, 0700u);
  EXPECT_EQ(*base::ReadFile(root_ + "/.cursor/mcp.json"),
            "{\n  \"mcpServers\": {\n    \"tavoro\": {\n      \"url\": \"http://h/mcp\"\n    }\n  }\n}\n");
  // With no earlier file there is nothing to back up.
  EXPECT_FALSE(base::Exists(root_ + "/.cursor/mcp.json.bak"));

  // Valid JSON whose "mcpServers" has the wrong type is repaired, whereas a file that does not
  // parse is refused further down.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/.cursor/mcp.json", R"({"mcpServers":[1]})"));
  ASSERT_TRUE(SyncManagedMCP(base::Context::Background(), "cursor", "", root_, configFor("http://h", "")));
  EXPECT_THAT(*base::ReadFile(root_ + "/.cursor/mcp.json"), HasSubstr("\"tavoro\""));

  // An invalid file is left as it is.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/.cursor/mcp.json", "{broken"));
  auto st = SyncManagedMCP(base::Context::Background(), "cursor", "", root_, configFor("http://h", ""));
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), StartsWith("failed to parse " + root_ + "/.cursor/mcp.json: "));
  EXPECT_EQ(*base::ReadFile(root_ + "/.cursor/mcp.json"), "{broken");

  // A default MCPConfig is refused before the engine's file is looked at.
  auto unconfigured = SyncManagedMCP(base::Context::Background(), "cursor", "", root_, MCPConfig{});
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(unconfigured.error().message(), "Tavoro server URL is not configured; cannot write MCP config");
  // Codex has no managed file here, so the sync reports success and writes nothing.
  EXPECT_TRUE(SyncManagedMCP(base::Context::Background(), "codex", "", root_, configFor("http://h", "")).has_value());
}

TEST_F(MCPFilesTest, TheFileThatCarriesTheKeyIsPrivateWhateverItsOldMode) {
  struct Engine {
    std::string id, path;
  };
  // Only the first Antigravity file is listed because it is the one the sync writes.
  const std::vector<Engine> engines = {{"cursor", root_ + "/.cursor/mcp.json"},
                                       {"antigravity", antigravityMCPFiles(root_).front()}};
  // No mode: the file does not exist before the sync.
  const std::vector<std::optional<mode_t>> old_modes = {std::nullopt, 0644, 0600};
  for (const Engine& engine : engines) {
    for (const std::optional<mode_t>& old_mode : old_modes) {
      // Names the combination in a failure message, with the mode in octal, such as "cursor 644"
      // or "antigravity absent".
      const std::string label = engine.id + " " + (old_mode ? fmt::format("{:o}", *old_mode) : "absent");
      (void)base::RemoveAll(root_ + "/.cursor");
      (void)base::RemoveAll(root_ + "/.gemini");
      // The 0644 case is the telling one: replacing the file must not carry its old, wider mode
      // over to the new one.
      if (old_mode) {
        ASSERT_TRUE(base::MkdirAll(base::Dir(engine.path)));
        ASSERT_TRUE(base::WriteFileAtomic(engine.path, R"({"mcpServers":{"other":{}}})", {.mode = *old_mode}));
      }
      // A real program stands in for the engine: Cursor's "mcp enable" is run, its outcome ignored.
      ASSERT_TRUE(SyncManagedMCP(base::Context::Background(), engine.id, "/bin/true", root_,
                                 configFor("http://h", "secret-key")))
          << label;
      EXPECT_THAT(*base::ReadFile(engine.path), HasSubstr("Bearer secret-key")) << label;
      EXPECT_EQ(base::Stat(engine.path)->mode, 0600u) << label;
      if (old_mode) {
        // The backup may hold an earlier key, so it is private even if the original was readable
        // by others.
        EXPECT_EQ(base::Stat(engine.path + ".bak")->mode, 0600u) << label;
      }
    }
  }
}

TEST_F(MCPFilesTest, AntigravityCountsAsWiredWhenAnyOfItsFilesNamesTheServer) {
  EXPECT_FALSE(CheckManagedMCPConfigured("antigravity", root_));
  ASSERT_TRUE(base::MkdirAll(root_ + "/.gemini"));
  // This is the last of the three candidate files, so the check has to go past the two missing
  // ones. The null value shows that the name alone counts.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/.gemini/mcp.json", R"({"mcpServers":{"tavoro":null}})"));
  EXPECT_TRUE(CheckManagedMCPConfigured("antigravity", root_));
  // Without a home directory no path can be built, so the answer is false and not an error.
  EXPECT_FALSE(CheckManagedMCPConfigured("antigravity", ""));
  EXPECT_FALSE(CheckManagedMCPConfigured("codex", root_));
}

TEST(MCPResponseTest, ExtractsThePayload) {
  EXPECT_EQ(extractJSONFromMCPResponse("application/json", "  {\"a\":1}\n"), "{\"a\":1}");
  // The mixed-case type must still be recognised. Of the two payloads the later one wins, and
  // [DONE] is only an end marker.
  EXPECT_EQ(extractJSONFromMCPResponse("Text/Event-Stream", "event: m\ndata: {\"n\":1}\ndata: {\"n\":2}\ndata: [DONE]\n"),
            "{\"n\":2}");
  // No content type is given, so the "data:" at the start is what identifies the stream.
  EXPECT_EQ(extractJSONFromMCPResponse("", "data: {\"n\":3}"), "{\"n\":3}");
  // No data line exists, so the text comes back unchanged instead of empty.
  EXPECT_EQ(extractJSONFromMCPResponse("text/event-stream", "event: only"), "event: only");
  EXPECT_EQ(extractJSONFromMCPResponse("application/json", "   "), "");
}

}  // namespace
}  // namespace tavoro::assistant
