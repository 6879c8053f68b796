#include "internal/relay/artifact_paths.h"

#include <gtest/gtest.h>

namespace tavoro::relay {
namespace {

TEST(SensitiveArtifactPaths, JudgedByNameExtensionFolderAndForbiddenRoot) {
  struct Case {
    std::string path;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"/w/.env.local", true},        {"/w/config/.env", true},       {"/w/prod.env", true},
      {"/w/.env.example", false},     {"/w/.ENV.Sample", false},      {"/w/id_rsa.pub", false},
      {"/w/id_rsa", true},            {"/home/u/.ssh/config", true},  {"/home/u/.corvane/x.md", true},
      {"/w/certs/server.PEM", true},  {"/w/NODE_MODULES/a/b.md", true}, {"/w/.git/HEAD", true},
      {"/w/docs/prd.md", false},      {"  ", true},                   {".", true},
      {"/w/secrets.yaml", true},      {"/w/a/../.aws/credentials", true}, {"/w/store.kdbx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSensitiveOrForbiddenArtifactPath(c.path, ""), c.blocked) << c.path;

  EXPECT_TRUE(isSensitiveOrForbiddenArtifactPath("/data/home/queue/x.json", "/data/home/"));
  EXPECT_TRUE(isSensitiveOrForbiddenArtifactPath("/Data/Home", "/data/home"));
  EXPECT_FALSE(isSensitiveOrForbiddenArtifactPath("/data/homework/x.md", "/data/home"));
}

TEST(CleanAbsKey, TrimsAndCleans) {
  EXPECT_EQ(cleanAbsKey("  /a//b/./c/../d/ "), "/a/b/d");
  EXPECT_EQ(cleanAbsKey(" "), "");
}

}  // namespace
}  // namespace tavoro::relay
