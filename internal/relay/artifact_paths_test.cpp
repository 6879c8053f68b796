/*
 * Pins down the path rules with tables of made-up paths that the tests do not create on disk. The
 * sensitive-path check is run once without session folders and once with a list of them, so the
 * second table shows exactly what such a folder lifts. The last two tests cover the helpers for
 * containment and for the cleaned key.
 */
#include "internal/relay/artifact_paths.h"

#include <gtest/gtest.h>

namespace tavoro::relay {
namespace {

TEST(SensitiveArtifactPaths, JudgedByNameExtensionFolderAndForbiddenRoot) {
  struct Case {
    std::string path;
    bool blocked;
  };
  // Near misses sit beside the hits. /w/auth.json.md passes because the whole file name has to
  // match, and /w/gh/hosts.yml because gh counts only below .config. The folder /h/.config/gh
  // passes itself although the file in it is blocked.
  const std::vector<Case> cases = {
      {"/w/.env.local", true},        {"/w/config/.env", true},       {"/w/prod.env", true},
      {"/w/.env.example", false},     {"/w/.ENV.Sample", false},      {"/w/id_rsa.pub", false},
      {"/w/id_rsa", true},            {"/home/u/.ssh/config", true},  {"/home/u/.corvane/x.md", true},
      {"/w/certs/server.PEM", true},  {"/w/NODE_MODULES/a/b.md", true}, {"/w/.git/HEAD", true},
      {"/w/docs/prd.md", false},      {"  ", true},                   {".", true},
      {"/w/secrets.yaml", true},      {"/w/a/../.aws/credentials", true}, {"/w/store.kdbx", true},
      {"/h/.codex/auth.json", true},  {"/h/.claude/.credentials.json", true}, {"/h/.claude/plans/x.md", true},
      {"/h/.codex/sessions/a.md", true}, {"/w/tools/Auth.json", true}, {"/w/auth.json.md", false},
      {"/h/.docker/config.json", true}, {"/h/.kube/config", true},    {"/h/.azure/azureProfile.json", true},
      {"/h/.config/gh/hosts.yml", true}, {"/h/.config/gcloud/credentials.db", true},
      {"/h/.config/ghostty/config", false}, {"/h/.config/gh", false}, {"/w/gh/hosts.yml", false},
      {"/h/.netrc", true},            {"/h/.npmrc", true},            {"/h/.pypirc", true},
      {"/h/.git-credentials", true},  {"/w/docs/claude.md", false},
      {"/h/.cursor/mcp.json", true},  {"/h/.gemini/antigravity/mcp_config.json", true},
      {"/h/.gemini/oauth_creds.json", true}, {"/w/.mcp.json", true}, {"/w/tools/MCP.json", true},
      {"/h/.cursor/rules/style.md", true}, {"/h/.gemini/settings.json", true}, {"/w/docs/mcp.json.md", false},
  };
  // The empty forbidden root matches nothing, so these rows are judged by name, extension and
  // folder alone.
  for (const Case& c : cases) EXPECT_EQ(isSensitiveOrForbiddenArtifactPath(c.path, ""), c.blocked) << c.path;

  // The root matches with a trailing slash, in another letter case and as the folder itself.
  // /data/homework passes because the match must end at a separator.
  EXPECT_TRUE(isSensitiveOrForbiddenArtifactPath("/data/home/queue/x.json", "/data/home/"));
  EXPECT_TRUE(isSensitiveOrForbiddenArtifactPath("/Data/Home", "/data/home"));
  EXPECT_FALSE(isSensitiveOrForbiddenArtifactPath("/data/homework/x.md", "/data/home"));
}

// An agent's folder holds its logins, but the session artifacts it writes into a session folder
// there are the user's: only those pass, and only the agents' folder rule is lifted for them.
TEST(SensitiveArtifactPaths, SessionFoldersInsideAnAgentsFolderStillPass) {
  // The "/" entry contains every absolute path and yet must lift nothing: /h/.claude/settings.json
  // stays blocked with it in the list.
  const std::vector<std::string> folders = {"/h/.claude/brain/s1", "/h/.gemini/antigravity/brain/s2", "/"};
  struct Case {
    std::string path;
    bool blocked;
  };
  // s10 begins with the text s1 but is another folder, so its plan stays blocked.
  const std::vector<Case> cases = {
      {"/h/.claude/brain/s1/plan.md", false},
      {"/h/.claude/brain/s1/sub/walkthrough.md", false},
      {"/h/.claude/brain/s1/.env", true},
      {"/h/.claude/brain/s1/.ssh/key.md", true},
      {"/h/.claude/brain/s10/plan.md", true},
      {"/h/.claude/settings.json", true},
      {"/h/.codex/auth.json", true},
      {"/h/.gemini/antigravity/brain/s2/walkthrough.md", false},
      {"/h/.gemini/antigravity/brain/s2/mcp_config.json", true},
      {"/h/.gemini/antigravity/brain/s3/walkthrough.md", true},
      {"/h/.gemini/antigravity/mcp_config.json", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSensitiveOrForbiddenArtifactPath(c.path, "", folders), c.blocked) << c.path;
}

TEST(PathInside, NeedsTheSeparatorBoundary) {
  EXPECT_TRUE(pathInside("/w/app", "/w/app"));
  EXPECT_TRUE(pathInside("/w/app", "/w/app/x.md"));
  EXPECT_FALSE(pathInside("/w/app", "/w/app-old/x.md"));
  EXPECT_FALSE(pathInside("/w/app", "/w"));
  // "/" ends in the separator itself, so no second one may be demanded after it.
  EXPECT_TRUE(pathInside("/", "/etc/passwd"));
}

TEST(CleanAbsKey, TrimsAndCleans) {
  // The double slash collapses, "./" drops out, "c/../" cancels itself, and the outer blanks and
  // the last slash go.
  EXPECT_EQ(cleanAbsKey("  /a//b/./c/../d/ "), "/a/b/d");
  EXPECT_EQ(cleanAbsKey(" "), "");
}

}  // namespace
}  // namespace tavoro::relay
