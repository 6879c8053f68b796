#include "internal/sync/backfill_event.h"

#include <gtest/gtest.h>

#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Meta;

TEST(DeterministicUID, DigestOfTheJoinedFields) {
  const base::Time half_past = base::FromUnixNano(1767225600500000000);
  EXPECT_EQ(deterministicUID("claude-code", "s1", "sync-turn-1", half_past, "hi"), "sync_6c02c7d16c627bc05eb0ae4a");
  // The zero time reads as Go's zero instant, so turns without any time still get a stable identifier.
  EXPECT_EQ(deterministicUID("codex", "s1", "sync-turn-2", base::Time{}, ""), "sync_5fc9ef3d249741eb026b6b6f");
}

TEST(DeterministicUID, EveryFieldTakesPart) {
  const base::Time t = base::FromUnix(1767225600);
  const std::string base_uid = deterministicUID("cursor", "s", "sync-turn-1", t, "p");
  EXPECT_EQ(deterministicUID("cursor", "s", "sync-turn-1", t, "p"), base_uid);
  EXPECT_NE(deterministicUID("codex", "s", "sync-turn-1", t, "p"), base_uid);
  EXPECT_NE(deterministicUID("cursor", "s2", "sync-turn-1", t, "p"), base_uid);
  EXPECT_NE(deterministicUID("cursor", "s", "sync-turn-2", t, "p"), base_uid);
  EXPECT_NE(deterministicUID("cursor", "s", "sync-turn-1", t + std::chrono::milliseconds(1), "p"), base_uid);
  EXPECT_NE(deterministicUID("cursor", "s", "sync-turn-1", t, "p "), base_uid);
}

TEST(BuildBackfillEvent, FieldsOfABackfilledTurn) {
  backfillTurn turn;
  turn.Agent = "claude-code";
  turn.SessionID = "sess";
  turn.TurnNumber = 3;
  turn.Model = "  claude-x  ";
  turn.Prompt = "  deploy with sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789  ";
  turn.Response = "done";
  turn.Usage.InputTokens = 10;
  turn.Usage.OutputTokens = -4;
  turn.TurnTime = base::FromUnixNano(1767225600900000000);
  turn.TranscriptPath = "/t/sess.jsonl";
  const std::string original_prompt = turn.Prompt;
  model::Project project;
  project.Key = "k";
  project.Name = "n";

  model::Event event = buildBackfillEventWithProject(turn, testing::TestSettings(), &project);
  EXPECT_EQ(event.EventUID, deterministicUID("claude-code", "sess", "sync-turn-3", turn.TurnTime, original_prompt));
  EXPECT_EQ(event.TurnID, "sync-turn-3");
  EXPECT_EQ(event.HookEvent, "turn_complete");
  EXPECT_EQ(event.Status, "completed");
  EXPECT_EQ(event.Timestamp, "2026-01-01T00:00:00Z");
  EXPECT_EQ(event.Model, "claude-x");
  EXPECT_EQ(event.Prompt.find("sk-ant-api03"), std::string::npos) << "redacted: " << event.Prompt;
  EXPECT_EQ(event.Project, project);
  EXPECT_EQ(event.OrgSlug, "acme");
  EXPECT_EQ(event.Employee.Org, "acme");
  EXPECT_EQ(event.DurationMs, 0);
  EXPECT_EQ(event.Tokens.OutputTokens, 0);
  EXPECT_EQ(event.Tokens.TotalTokens, 10);
  ASSERT_TRUE(event.ToolsUsed && event.FilesTouched);
  EXPECT_TRUE(event.ToolsUsed->empty());
  EXPECT_EQ(Meta(event, "backfill"), "true");
  EXPECT_EQ(Meta(event, "transcript_path"), "/t/sess.jsonl");
}

TEST(BuildBackfillEvent, WithoutAProjectTheWorkingDirectoryDecides) {
  testing::TempDir dir;
  testing::WriteFile(dir.at("repo/.corvane.json"), R"({"project_key":"fixture-key","project_name":"Fixture"})");
  backfillTurn turn;
  turn.Agent = "cursor";
  turn.TurnNumber = 1;
  turn.WorkingDir = dir.at("repo");
  turn.Prompt = "p";
  turn.TurnTime = testing::Noon();
  model::Event event = buildBackfillEventWithProject(turn, testing::TestSettings(), nullptr);
  EXPECT_EQ(event.Project.Key, "fixture-key");
  EXPECT_EQ(event.Project.WorkspacePath, dir.at("repo"));
}

}  // namespace
}  // namespace tavoro::sync
