/*
 * Checks the engine catalogue, the search for engine binaries and the recognition of sign-in
 * failures. Catalogue tests need no files, while the DetectTest cases each build a small home
 * folder under /tmp and, where it matters, replace PATH through ScopedEnv so that the machine's
 * own setup has less influence. Tests that compare localised texts choose the language first with
 * i18n::WithLang and hold its result in a variable for as long as it is needed. Expected lists are
 * compared in order, because callers show or index them by position.
 */
#include "internal/assistant/engines.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/assistant/auth_required.h"
#include "internal/assistant/engine_detect.h"
#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

using ::testing::ElementsAre;

// The inputs cover blanks, upper case, aliases, an identifier that maps to itself and a name
// outside the catalogue, which must come through unchanged.
TEST(EngineCatalogueTest, NormalizesAliases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Claude ", "claude-code"}, {"CODEBUDDY", "workbuddy"}, {"workbuddy-ai", "workbuddy"}, {"Cursor-Agent", "cursor"},
      {"agent", "cursor"},         {"AGY", "antigravity"},     {"codex", "codex"},           {"gemini", "gemini"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(NormalizeEngineID(raw), want) << raw;
  EXPECT_EQ(FindEngineRow("gemini"), nullptr);
  std::vector<std::string_view> ids;
  // Adding or moving a row breaks this on purpose: DetectEnginesAlwaysListsFive below addresses
  // engines by index.
  for (const engineSpec& row : EngineCatalogue()) ids.push_back(row.ID);
  EXPECT_THAT(ids, ElementsAre("claude-code", "codex", "antigravity", "cursor", "workbuddy"));
}

TEST(EngineCatalogueTest, LoginSpecAndHints) {
  auto lang = i18n::WithLang("en");
  EngineLogin claude = EngineLoginSpec("claude");
  EXPECT_TRUE(claude.Found);
  EXPECT_EQ(claude.Cmd, "claude auth login");
  EXPECT_THAT(claude.Args, ElementsAre("auth", "login"));
  EXPECT_TRUE(claude.InteractiveFallback);
  EXPECT_EQ(claude.Steps.size(), 3u);
  EXPECT_FALSE(EngineLoginSpec("gemini").Found);
  // This row has no InstallCmd, so its hint must follow the language; the same call is repeated in
  // Chinese below.
  EXPECT_EQ(resolvedInstallHint(*FindEngineRow("antigravity")), "Run \"Install 'agy' command in PATH\" inside Antigravity IDE");
  // Takes over while `lang` is still in scope, so from here on texts are expected in Chinese.
  auto zh = i18n::WithLang("zh-CN");
  EXPECT_EQ(resolvedInstallHint(*FindEngineRow("antigravity")), "在 Antigravity IDE 中执行 Install 'agy' command in PATH");
  // A row with a command shows that command in either language.
  EXPECT_EQ(resolvedInstallHint(*FindEngineRow("codex")), "npm install -g @openai/codex");
}

// Sets an environment variable for one scope. The change affects the whole process, so no other
// thread should be reading the environment meanwhile. Only the pointer to the name is kept, so the
// name must outlive the object; the tests pass literals.
class ScopedEnv {
 public:
  // The old value is read in the initialiser list, before the body overwrites it.
  ScopedEnv(const char* name, const std::string& value) : name_(name), old_(base::Getenv(name)) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { setenv(name_, old_.c_str(), 1); }

 private:
  const char* name_;
  std::string old_;
};

// Gives each test its own empty home folder, so files planted by one test cannot be found by
// another.
class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/assistant_detect.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { (void)base::RemoveAll(home_); }
  std::string home_;
};

TEST_F(DetectTest, CommonFoldersListNodeVersionsNewestNameFirst) {
  ASSERT_TRUE(base::MkdirAll(home_ + "/.nvm/versions/node/v18.20.0"));
  ASSERT_TRUE(base::MkdirAll(home_ + "/.nvm/versions/node/v20.11.1"));
  ASSERT_TRUE(base::MkdirAll(home_ + "/.nvm/versions/node/lts"));
  // A plain file, not a folder. If it counted, v21 would sort ahead of v20.11.1; like "lts", it
  // must be missing from the list.
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/.nvm/versions/node/v21", "x"));
  const std::string n = home_ + "/.nvm/versions/node/";
  EXPECT_THAT(commonBinDirs(home_),
              ElementsAre(home_ + "/.local/bin", home_ + "/.npm-global/bin", home_ + "/.nvm/current/bin",
                          n + "v20.11.1/bin", n + "v18.20.0/bin", home_ + "/.volta/bin", home_ + "/.cargo/bin",
                          home_ + "/.claude/local", home_ + "/.antigravity/antigravity/bin", "/opt/homebrew/bin",
                          "/usr/local/bin", "/usr/bin", "/bin"));
  // Without a home only the fixed system folders remain, and no path is built from an empty
  // prefix.
  EXPECT_THAT(commonBinDirs(""), ElementsAre("/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"));
}

TEST_F(DetectTest, EnrichedPATHPutsTheEngineFirstWithoutRepeats) {
  // Holds a blank entry, a folder with a trailing slash that repeats another, and one new folder,
  // /sbin.
  ScopedEnv path("PATH", "/usr/bin: :/usr/local/bin/:/sbin");
  // The engine's own folder comes first, then the common folders not yet listed, then what PATH
  // adds. /usr/bin and /usr/local/bin/ are repeats and the blank is dropped, so /sbin is all that
  // PATH contributes.
  EXPECT_EQ(EnrichedPATH("/usr/local/bin/codex", ""), "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/sbin");
}

TEST_F(DetectTest, FindsEnginesInTheCommonFolders) {
  // Keeps engines installed on the test machine from being found through PATH.
  ScopedEnv path("PATH", "/nonexistent");
  ASSERT_TRUE(base::MkdirAll(home_ + "/.local/bin"));
  // The common folders need no execute permission; a folder of the name does not count.
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/.local/bin/codex", "", {.mode = 0600}));
  ASSERT_TRUE(base::MkdirAll(home_ + "/.local/bin/claude"));
  EXPECT_EQ(FindEngineBinary("codex", home_), home_ + "/.local/bin/codex");
  // The fixed system folders may hold a real claude, so the expected value is whatever a search
  // without a home finds, not an empty string. Equality shows that the folder named claude was
  // passed over.
  EXPECT_EQ(FindEngineBinary("claude-code", home_), FindEngineBinary("claude-code", ""));
  EXPECT_EQ(FindEngineBinary("gemini", home_), "");
  // An `agent` inside a Cursor folder is accepted without being run (this one could not run).
  ASSERT_TRUE(base::MkdirAll(home_ + "/.cursor/bin"));
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/.cursor/bin/agent", "", {.mode = 0600}));
  EXPECT_TRUE(isCursorAgentBinary(home_ + "/.cursor/bin/agent"));
}

TEST_F(DetectTest, DetectEnginesAlwaysListsFive) {
  auto lang = i18n::WithLang("en");
  ScopedEnv path("PATH", "/nonexistent");
  ASSERT_TRUE(base::MkdirAll(home_ + "/.cursor"));
  // For a managed engine the entry in its own file decides, so this makes cursor configured while
  // antigravity, which gets no file, is not.
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/.cursor/mcp.json", R"({"mcpServers":{"tavoro":1}})"));
  installer::DoctorItem codex;
  codex.Target = "codex";
  // Only codex is reported as installed, so the hook flag must be set for engines[1] and not for
  // engines[0].
  codex.Installed = true;
  MCPConfig mcp;
  mcp.Configured = true;
  std::vector<EngineInfo> engines = DetectEngines(home_, {codex}, mcp);
  ASSERT_EQ(engines.size(), 5u);
  EXPECT_FALSE(engines[0].HookInstalled);
  EXPECT_TRUE(engines[1].HookInstalled);
  EXPECT_TRUE(engines[0].MCPConfigured);   // ephemeral: the settings
  EXPECT_FALSE(engines[2].MCPConfigured);  // antigravity: no file
  EXPECT_TRUE(engines[3].MCPConfigured);   // cursor: its file names tavoro
  EXPECT_FALSE(engines[4].SupportsResume);
  // Pins the order of the JSON fields as well as their values, and stops before the text of the
  // hint.
  EXPECT_THAT(base::json::Write(EngineInfoJSON(engines[2])),
              ::testing::StartsWith(R"({"id":"antigravity","name":"Antigravity","command":"agy","available":false,"hook_installed":false,"mcp_mode":"managed","mcp_configured":false,"install_hint":)"));
  for (const EngineInfo& e : DetectEngines(home_, {}, mcp)) EXPECT_FALSE(e.HookInstalled);
}

// Filled by position: a name for the trace, the four arguments of DetectAuthRequired in order,
// then the expected result.
struct AuthCase {
  std::string name;
  std::string engine, err, output, stderr_tail;
  bool required;
  std::string reason, login_cmd, login_url;
};

TEST(DetectAuthRequiredTest, Table) {
  auto lang = i18n::WithLang("en");
  // 418 characters in all, with the same opening as the short output that does count. It shows
  // that a long answer merely mentioning /login is not taken for a sign-in failure when there is
  // no error.
  const std::string long_output = "Please run /login " + std::string(400, 'x');
  // Several rows work as pairs. "session expired" in the output counts when there is also an
  // error, but not alone. An https address is returned without the full stop that ends its
  // sentence, while an http one is left out though sign-in is still required. An engine outside
  // the catalogue gets a reason but no login command.
  const std::vector<AuthCase> cases = {
      {"output only", "claude", "", "Please run /login", "", true,
       "Local Claude Code is not signed in or authorization has expired. Please sign in via terminal and retry.",
       "claude auth login", ""},
      {"long output", "claude", "", long_output, "", false, "", "", ""},
      {"401 any engine, blank name", "", "HTTP error: 401 Unauthorized", "", "", true,
       "Local AI CLI is not signed in or authorization has expired. Please sign in via terminal and retry.", "", ""},
      {"url from stderr", "codex", "exit status 1", "", "Not logged in. Visit https://auth.example/device?x=1.", true,
       "Local Codex is not signed in or authorization has expired. Please sign in via terminal and retry.",
       "codex login", "https://auth.example/device?x=1"},
      {"http address ignored", "cursor", "", "", "please login at http://plain.example", true,
       "Local Cursor is not signed in or authorization has expired. Please sign in via terminal and retry.",
       "cursor-agent login", ""},
      {"strong list for output once there is an error", "codex", "failed", "session expired", "", true,
       "Local Codex is not signed in or authorization has expired. Please sign in via terminal and retry.",
       "codex login", ""},
      {"output list without error", "codex", "", "session expired", "", false, "", "", ""},
      {"unknown engine keeps its name", "gemini", "未登录", "", "", true,
       "Local gemini is not signed in or authorization has expired. Please sign in via terminal and retry.", "", ""},
      {"nothing", "claude", "boom", "fine", "warning", false, "", "", ""},
  };
  // All four fields are compared in each row, so a case that needs no sign-in must also leave the
  // reason, command and address empty.
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    AuthRequirement auth = DetectAuthRequired(c.engine, c.err, c.output, c.stderr_tail);
    EXPECT_EQ(auth.Required, c.required);
    EXPECT_EQ(auth.Reason, c.reason);
    EXPECT_EQ(auth.LoginCmd, c.login_cmd);
    EXPECT_EQ(auth.LoginURL, c.login_url);
  }
  // When nothing is required the JSON carries the flag alone, without empty fields beside it.
  EXPECT_EQ(base::json::Write(AuthRequirementJSON(DetectAuthRequired("x", "", "ok", ""))), R"({"required":false})");
}

}  // namespace
}  // namespace tavoro::assistant
