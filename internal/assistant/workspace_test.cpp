#include "internal/assistant/workspace.h"

#include <gtest/gtest.h>

namespace tavoro::assistant {
namespace {

TEST(AssistantWorkspaceDirTest, InsideTheCleanedDataHome) {
  EXPECT_EQ(AssistantWorkspaceDir("/u/.corvane"), "/u/.corvane/assistant-workspace");
  EXPECT_EQ(AssistantWorkspaceDir("/u//.corvane/./x/../"), "/u/.corvane/assistant-workspace");
  EXPECT_EQ(AssistantWorkspaceDir(" \t"), "");
  EXPECT_EQ(AssistantWorkspaceDir(""), "");
}

}  // namespace
}  // namespace tavoro::assistant
