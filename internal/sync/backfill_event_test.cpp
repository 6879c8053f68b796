#include "internal/sync/backfill_event.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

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

// What the session list reads of an event: the summary is the work summary, else the response's;
// of the raw metadata only the title and parent keys a reader adds.
auto listedFields(const model::Event& e) {
  const std::string& summary = e.WorkSummary.empty() ? e.ResponseSummary : e.WorkSummary;
  std::vector<std::string> meta;
  for (std::string_view key : {"conversation_title", "parent_conversation_id", "parent_thread_id"}) {
    const base::json::Value* value = e.RawMeta ? e.RawMeta->Find(key) : nullptr;
    meta.push_back(value != nullptr && value->IsString() ? value->AsString() : "");
  }
  return std::make_tuple(e.EventUID, e.SessionID, e.Timestamp, e.Project, e.Model, e.Prompt, summary, e.Tokens,
                         e.ToolsUsed, e.FilesTouched, meta);
}

void expectSameListedFields(const backfillTurn& turn, const model::Project* project) {
  const model::Event full = buildBackfillEventWithProject(turn, testing::TestSettings(), project);
  const model::Event listed = buildListedBackfillEvent(turn, project);
  EXPECT_TRUE(listedFields(listed) == listedFields(full))
      << "prompt: " << full.Prompt << "\nwork summary: " << full.WorkSummary << "\nlisted: " << listed.WorkSummary;
  EXPECT_TRUE(listed.ResponseSummary.empty()) << "the response is not kept";
  EXPECT_FALSE(listed.RawMeta.has_value()) << "no copy of the path per listed turn";
}

backfillTurn TurnOf(std::string prompt, std::string response, std::vector<std::string> tools = {}) {
  backfillTurn turn;
  turn.Agent = "codex";
  turn.SessionID = "sess";
  turn.TurnNumber = 2;
  turn.WorkingDir = "/nowhere/app";
  turn.Model = " gpt ";
  turn.Prompt = std::move(prompt);
  turn.Response = std::move(response);
  turn.Usage.InputTokens = 3;
  turn.Tools = std::move(tools);
  turn.Files = {"/w/a.cc"};
  turn.TurnTime = testing::Noon();
  turn.TranscriptPath = "/t/r.jsonl";
  return turn;
}

TEST(BuildListedBackfillEvent, TheListedFieldsOfTheUploadEvent) {
  const std::string key_block = "-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----\nDone";
  std::string chinese;
  for (int i = 0; i < 4100; ++i) chinese += "字";
  struct Case {
    const char* name;
    std::string prompt, response;
    std::vector<std::string> tools;
  };
  const Case cases[] = {
      {"plain", "fix it", "Fixed the parser\nmore", {}},
      {"no response, tools", "", "", {"Read", "Edit"}},
      {"nothing at all", " ", "", {}},
      {"marks before the line", "p", "#####\n- - -\n> * Added a test", {}},
      {"only marks: the prompt", "> please fix", "---\n***", {}},
      {"a key block first", "p", key_block, {}},
      {"an unterminated key block", "p", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\nDone", {}},
      {"secrets in both", "password=hunter2 now", "token: Bearer abcdefghijklmnopqrstuvwx\nnext", {}},
      {"a first line past the cut", "p", std::string(4100, 'a'), {}},
      {"blank lines past the cut", "the prompt", std::string(4100, '\n') + "late line", {}},
      {"wide text past the cut", chinese, chinese, {}},
      {"invalid bytes", "\xff\xfe", "\xc3\n\xe5\xad answer", {}},
      {"unicode spaces", "\u3000p", "\u3000\u00a0answer\u2028", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameListedFields(TurnOf(c.prompt, c.response, c.tools), nullptr);
  }
  model::Project given;
  given.Key = "github.com/acme/app";
  given.Name = "app";
  expectSameListedFields(TurnOf("p", "r"), &given);
}

TEST(BuildListedBackfillEvent, RandomTurnsAgreeWithTheUploadEvent) {
  const std::vector<std::string> pieces = {
      "word ", "\n", "\n\n", "  ", "\t", "# ", "- ", "> ", "* ", "• ", "---", "字", "\u3000", "\xff",
      "password=abc123 ", "api_key: \"xyz987654\" ", "Bearer abcdefghijklmnopqrstuvwxyz012345 ",
      "-----BEGIN PRIVATE KEY-----\n", "-----END PRIVATE KEY-----\n", "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123 ",
      std::string(1500, 'x'), std::string(900, '\n')};
  std::mt19937 rng(18);
  auto text = [&] {
    std::string out;
    const size_t n = rng() % 14;
    for (size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
    return out;
  };
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> tools;
    if (rng() % 3 == 0) tools = {"Bash"};
    expectSameListedFields(TurnOf(text(), text(), tools), nullptr);
  }
}

}  // namespace
}  // namespace tavoro::sync
