#include "internal/sync/session_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "internal/parser/session_cursor.h"
#include "internal/sync/scan.h"
#include "internal/sync/scan_test_support.h"
#include "internal/sync/session_merge.h"

namespace tavoro::sync {
namespace {

namespace json = base::json;

model::Event Ev(std::string uid, std::string session, std::string ts, std::string prompt = "") {
  model::Event e;
  e.EventUID = std::move(uid);
  e.SessionID = std::move(session);
  e.Timestamp = std::move(ts);
  e.Prompt = std::move(prompt);
  return e;
}

rawParsedSource SourceOf(const std::vector<model::Event>& events, std::string id, std::string path = "",
                         int64_t size = 0) {
  rawParsedSource source;
  source.Agent = "claude-code";
  source.RawSessionID = std::move(id);
  source.TranscriptPath = std::move(path);
  source.FileSize = size;
  for (const model::Event& e : events) source.Events.push_back(&e);
  return source;
}

std::vector<model::Event> Turns(std::string session, int n) {
  std::vector<model::Event> events;
  for (int i = 0; i < n; ++i) {
    events.push_back(Ev("u" + std::to_string(i), session, "2026-03-01T10:0" + std::to_string(i) + ":00Z", "p"));
  }
  return events;
}

policy::ProjectRule Rule(std::string path, std::string key, std::string decision) {
  policy::ProjectRule rule;
  rule.Path = std::move(path);
  rule.ProjectKey = std::move(key);
  rule.Decision = std::move(decision);
  return rule;
}

policy::SessionDecision Decided(std::string key, std::string decision, bool deleted_remote = false) {
  policy::SessionDecision d;
  d.SessionKey = std::move(key);
  d.Decision = std::move(decision);
  d.DeletedRemote = deleted_remote;
  return d;
}

model::Project Proj(std::string key, std::string name, std::string workspace = "") {
  model::Project project;
  project.Key = std::move(key);
  project.Name = std::move(name);
  project.WorkspacePath = std::move(workspace);
  return project;
}

class SessionItemTest : public ::testing::Test {
 protected:
  // One root source of `events` with the given state record (none when nullopt).
  LocalSessionItem Merge(const std::vector<model::Event>& events, const std::optional<state::SessionState>& record,
                         const policy::Policy& policy, int64_t file_size = 100) {
    if (record) {
      EXPECT_TRUE(store_.Save("claude-code", "root", *record));
    }
    return mergeSessionGroup("claude-code", "root", "", {SourceOf(events, "root", "/t/root.jsonl", file_size)}, &store_,
                             policy)
        .Item;
  }

  testing::TempDir dir_;
  state::Store store_{dir_.at("state")};
};

TEST_F(SessionItemTest, SyncedTurnsAndStatusFromTheStateRecord) {
  auto synced_count = [](int64_t n) {
    state::SessionState s;
    s.SetSyncedTurns(n);
    return s;
  };
  auto turn_count = [](int64_t n) {
    state::SessionState s;
    s.TurnCount = n;
    return s;
  };
  state::SessionState whole_file;
  whole_file.TranscriptOffset = 100;
  policy::Policy deny_rule;
  deny_rule.ProjectRules.push_back(Rule("", "proj", "deny"));
  policy::Policy deleted;
  deleted.SessionDecisions["claude-code:root"] = Decided("claude-code:root", "allow", /*deleted_remote=*/true);

  std::vector<model::Event> three = Turns("root", 3), five = Turns("root", 5), four = Turns("root", 4);
  for (model::Event& e : four) e.Project.Key = "proj";
  struct Case {
    std::string name;
    const std::vector<model::Event>* events;
    std::optional<state::SessionState> record;
    policy::Policy policy;
    int64_t want_synced;
    std::string want_status, want_decision;
  };
  const std::vector<Case> cases = {
      {"recorded count above the turns", &three, synced_count(5), {}, 3, "synced", "allow"},
      {"no record", &three, std::nullopt, {}, 0, "unsynced", "allow"},
      {"turn count without an upload count", &five, turn_count(2), {}, 2, "partial", "allow"},
      {"whole file read, no counts", &five, whole_file, {}, 5, "synced", "allow"},
      {"deleted on the server", &three, synced_count(3), deleted, 0, "unsynced", "deny"},
      {"denied by a rule, only a turn count", &four, turn_count(4), deny_rule, 0, "unsynced", "deny"},
      {"denied by a rule, a recorded count", &four, synced_count(4), deny_rule, 4, "synced", "deny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir fresh;
    store_ = state::Store(fresh.at("state"));
    LocalSessionItem item = Merge(*c.events, c.record, c.policy);
    EXPECT_EQ(item.SyncedTurns, c.want_synced);
    EXPECT_EQ(item.SyncStatus, c.want_status);
    EXPECT_EQ(item.PolicyDecision, c.want_decision);
  }
}

TEST(ResolvePolicyDecision, SessionThenRuleThenConsoleMode) {
  const model::Project project = Proj("k", "", "/w/app");
  policy::Policy off;
  EXPECT_EQ(resolvePolicyDecision("a:s", off, project), "allow");
  policy::Policy manual;
  manual.FrontendEnabled = true;
  manual.UploadMode = "manual";
  EXPECT_EQ(resolvePolicyDecision("a:s", manual, project), "deny");
  policy::Policy ask = manual;
  ask.UploadMode = "ask";
  EXPECT_EQ(resolvePolicyDecision("a:s", ask, project), "ask");
  ask.ProjectRules.push_back(Rule("/w", "", "allow"));
  EXPECT_EQ(resolvePolicyDecision("a:s", ask, project), "allow");
  ask.SessionDecisions["a:s"] = Decided("a:s", "deny");
  EXPECT_EQ(resolvePolicyDecision("a:s", ask, project), "deny");
}

TEST(MergeSessionGroup, OrderDuplicatesAndSubAgents) {
  std::vector<model::Event> root = {Ev("b", "root", "2026-03-01T10:00:00Z"), Ev("z", "root", "garbled"),
                                    Ev("dup", "root", "2026-03-01T09:00:00Z")};
  std::vector<model::Event> sub = {Ev("a", "sub", "2026-03-01T10:00:00Z"), Ev("dup", "sub", "2026-03-01T09:00:00Z"),
                                   Ev("c", "sub", "2026-03-01T10:00:00+00:00")};
  sub[0].Tokens.TotalTokens = 7;
  root[0].Tokens.TotalTokens = 5;
  scannedSession merged =
      mergeSessionGroup("claude-code", "root", "", {SourceOf(sub, "sub", "/t/sub.jsonl", 9), SourceOf(root, "root")},
                        nullptr, policy::Policy{});
  std::vector<std::string> uids;
  for (const model::Event* e : merged.Events) uids.push_back(e->EventUID);
  // Same instant: text order first ("...+00:00" < "...Z"), then the root's, then by uid; unreadable last.
  EXPECT_EQ(uids, (std::vector<std::string>{"dup", "c", "b", "a", "z"}));
  EXPECT_EQ(merged.Item.TurnCount, 5);
  EXPECT_EQ(merged.Sources[0].TurnCount, 3) << "each source counts its own copy";
  EXPECT_EQ(merged.Item.SubagentCount, 1);
  EXPECT_EQ(merged.Item.Tokens.TotalTokens, 12);
  EXPECT_EQ(merged.Item.TranscriptPath, "/t/sub.jsonl") << "the first path serves until a root source has one";
  EXPECT_EQ(merged.FileSize, 9);
  EXPECT_EQ(merged.Item.FirstActivityAt, "2026-03-01T09:00:00Z");
  EXPECT_EQ(merged.Item.LastActivityAt, "garbled");
}

TEST(BuildLocalSessionItem, TitleChainProjectAndModel) {
  auto title_of = [](std::vector<model::Event> events, std::string meta_title = "") {
    eventRefs refs;
    for (const model::Event& e : events) refs.push_back(&e);
    return buildLocalSessionItem("codex", "root", meta_title, refs, "", 0, false, 0, policy::Policy{}).Title;
  };
  std::string chinese;
  for (int i = 0; i < 150; ++i) chinese += "字";
  std::string first100;
  for (int i = 0; i < 100; ++i) first100 += "字";
  EXPECT_EQ(title_of({Ev("1", "root", "t", chinese)}), first100);
  EXPECT_EQ(title_of({Ev("1", "root", "t", "  alpha   beta\n gamma  ")}), "alpha beta gamma");
  EXPECT_EQ(title_of({Ev("1", "root", "t", "prompt")}, " Named thread "), "Named thread");
  model::Event summarised = Ev("1", "root", "t");
  summarised.WorkSummary = std::string(120, 's');
  EXPECT_EQ(title_of({summarised}), std::string(100, 's'));
  EXPECT_EQ(title_of({Ev("1", "root", "t")}), "root");
  model::Event sub_titled = Ev("1", "sub", "t", "sub prompt");
  sub_titled.RawMeta.emplace();
  sub_titled.RawMeta->Set("conversation_title", "Sub title");
  EXPECT_EQ(title_of({sub_titled, Ev("2", "root", "t", "root prompt")}), "root prompt");
  EXPECT_EQ(title_of({sub_titled}), "Sub title");

  model::Event general = Ev("1", "root", "t", "p");
  general.Project = Proj("general", "临时会话");
  general.Model = "root-model";
  model::Event real = Ev("2", "sub", "t");
  real.Project = Proj("github.com/acme/app", "app");
  real.Model = "sub-model";
  real.ToolsUsed = std::vector<std::string>{" Edit ", "", "Read"};
  model::Event later_root = Ev("3", "root", "t");
  later_root.ToolsUsed = std::vector<std::string>{"Read", "Bash"};
  eventRefs refs{&general, &real, &later_root};
  LocalSessionItem item = buildLocalSessionItem("codex", "root", "", refs, "", 0, false, 1, policy::Policy{});
  EXPECT_EQ(item.ProjectKey, "github.com/acme/app");
  EXPECT_EQ(item.Model, "root-model");
  EXPECT_EQ(item.ToolsUsed, (std::vector<std::string>{"Edit", "Read", "Bash"}));
  EXPECT_EQ(item.FirstPrompt, "p");
}

TEST(LocalSessionItemJSON, KeysInOrderWithTheOptionalCount) {
  LocalSessionItem item;
  item.SessionKey = "cursor:s";
  const std::string written = json::Write(LocalSessionItemToJSON(item));
  EXPECT_EQ(written,
            R"({"session_key":"cursor:s","agent_type":"","session_id":"","title":"","first_prompt":"",)"
            R"("latest_summary":"","project_key":"","project_name":"","workspace_path":"","git_repo":"",)"
            R"("git_branch":"","model":"","turn_count":0,"synced_turns":0,"sync_status":"","policy_decision":"",)"
            R"("tokens":{"input_tokens":0,"output_tokens":0,"cache_read_tokens":0,"cache_creation_tokens":0,)"
            R"("reasoning_tokens":0,"total_tokens":0},"tools_used":[],"files_touched":[],"first_activity_at":"",)"
            R"("last_activity_at":"","transcript_path":""})");
  item.SubagentCount = 2;
  EXPECT_NE(json::Write(LocalSessionItemToJSON(item)).find(R"("synced_turns":0,"subagent_count":2,)"),
            std::string::npos);
}

// The console's list is written straight from the result; it must be the bytes of the value's form.
// The list as a JSON value, the form the direct writer must match byte for byte.
json::Value valueForm(const ScanResult& result) {
  json::Object by_agent;
  for (const auto& [agent, count] : result.ByAgent) by_agent.Set(agent, count);
  json::Array sessions;
  for (const LocalSessionItem& item : result.Sessions) sessions.push_back(LocalSessionItemToJSON(item));
  return json::ObjectWriter()
      .String("start_date", result.StartDate)
      .String("end_date", result.EndDate)
      .Int64("days", result.Days)
      .Int64("total", result.Total)
      .Field("by_agent", std::move(by_agent))
      .StringList("projects", result.Projects)
      .Field("sessions", std::move(sessions))
      .Build();
}

std::string writtenDirectly(const ScanResult& result, bool indent = false) {
  std::string written;
  AppendScanResultJSON(written, result, indent);
  return written;
}

// Two rows with texts that need escaping, numbers at their limits and every list filled.
ScanResult sampleList() {
  LocalSessionItem plain;
  plain.SessionKey = "cursor:s";
  LocalSessionItem odd;
  odd.SessionKey = "claude-code:a\"b";
  odd.Title = "<fix> & \\ \n\t\x01 \xe2\x80\xa8 ok";
  odd.FirstPrompt = "bad \xff\xfe utf-8 \xe4\xb8";
  odd.LatestSummary = "中文 😀";
  odd.TurnCount = 12;
  odd.SyncedTurns = -3;
  odd.SubagentCount = 2;
  odd.Tokens = model::TokenUsage{1, 2, 3, 4, 5, INT64_MAX};
  odd.ToolsUsed = {"Edit", "Read"};
  odd.FilesTouched = {"/w/a \"b\".txt"};
  odd.LastActivityAt = "2026-01-02T03:04:05Z";
  ScanResult full;
  full.StartDate = "2026-01-01";
  full.EndDate = "2026-01-07";
  full.Days = 7;
  full.Total = 2;
  full.ByAgent = {{"claude-code", 1}, {"cursor", 1}};
  full.Projects = {"app", "<b>"};
  full.Sessions = {odd, plain};
  return full;
}

TEST(ScanResultJSON, WrittenDirectlyAsTheValueWouldBe) {
  const ScanResult full = sampleList();
  for (const ScanResult& result : {ScanResult{}, full}) {
    for (bool indent : {false, true}) {
      std::string written = "prefix";
      AppendScanResultJSON(written, result, indent);
      EXPECT_EQ(written, "prefix" + json::Write(valueForm(result), json::WriteOptions{.indent = indent}))
          << "indent " << indent;
    }
  }
}

// The console's list for its page: the same value without the members no row, filter or hand-over
// reads, and of the tokens only the total. Brief rows also leave out the files, and the first prompt
// of a row that shows its summary.
TEST(ScanResultJSON, RowsLeaveOutWhatThePageNeverReads) {
  for (bool brief : {false, true}) {
    for (const ScanResult& result : {ScanResult{}, sampleList()}) {
      json::Value want = valueForm(result);
      for (json::Value& row : want.AsObject().Find("sessions")->AsArray()) {
        json::Object& members = row.AsObject();
        for (std::string_view unread : {"git_repo", "git_branch", "tools_used", "first_activity_at", "transcript_path"}) {
          EXPECT_TRUE(members.Erase(unread)) << unread;
        }
        json::Object tokens;
        tokens.Set("total_tokens", *members.Find("tokens")->AsObject().Find("total_tokens"));
        members.Set("tokens", std::move(tokens));
        if (!brief) continue;
        EXPECT_TRUE(members.Erase("files_touched"));
        if (!members.Find("latest_summary")->AsString().empty()) EXPECT_TRUE(members.Erase("first_prompt"));
      }
      std::string written = "prefix";
      AppendScanRowsJSON(written, result, nullptr, brief);
      EXPECT_EQ(written, "prefix" + json::Write(want)) << "brief " << brief;
    }
  }
}

// Written in runs on the pool's threads, the rows are the bytes one thread writes, at every count
// around a run's length.
TEST(ScanResultJSON, RowsWrittenInRunsAreTheSameBytes) {
  const ScanResult sample = sampleList();
  WorkerPool workers;
  for (size_t count : {0, 1, 63, 64, 65, 200}) {
    ScanResult result = sample;
    result.Sessions.clear();
    for (size_t i = 0; i < count; ++i) {
      LocalSessionItem item = sample.Sessions[i % 2];
      item.SessionKey += std::to_string(i);
      result.Sessions.push_back(std::move(item));
    }
    std::string alone = "prefix";
    AppendScanRowsJSON(alone, result);
    std::string pooled = "prefix";
    AppendScanRowsJSON(pooled, result, &workers);
    EXPECT_EQ(pooled, alone) << count << " rows";
    std::string brief_alone = "prefix";
    AppendScanRowsJSON(brief_alone, result, nullptr, true);
    std::string brief_pooled = "prefix";
    AppendScanRowsJSON(brief_pooled, result, &workers, true);
    EXPECT_EQ(brief_pooled, brief_alone) << count << " brief rows";
  }
}

TEST(SessionFilters, CaseAndBlanks) {
  LocalSessionItem item;
  item.Title = "fix the ünicode bug";
  item.WorkspacePath = "/w/App";
  EXPECT_TRUE(matchesQueryFilter("  ÜNICODE ", item));
  EXPECT_FALSE(matchesQueryFilter("other", item));
  EXPECT_TRUE(matchesProjectFilter("   ", item));
  EXPECT_TRUE(matchesProjectFilter("app", item));
  EXPECT_FALSE(matchesProjectFilter("fix", item));
}

class ScanLocalSessionsTest : public testing::ScanHome {};

TEST_F(ScanLocalSessionsTest, ListShapeOrderAndFilters) {
  auto empty = ScanLocalSessions(Options());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(writtenDirectly(*empty).substr(0, 14), R"({"start_date":)");
  EXPECT_NE(writtenDirectly(*empty).find(R"("total":0,"by_agent":{},"projects":[],"sessions":[]})"), std::string::npos);

  Put(fixture::ClaudePath(home(), "-w-a", "older"),
      fixture::ClaudeTranscript("older", dir_.at("w/a"), {TurnAt(9, "Alpha work")}));
  Put(fixture::ClaudePath(home(), "-w-b", "newer"),
      fixture::ClaudeTranscript("newer", dir_.at("w/b"), {TurnAt(2, "beta work")}));
  Put(fixture::CursorPath(home(), "p", "mid"),
      fixture::ConversationTranscript("mid", dir_.at("w/a"), {TurnAt(5, "gamma")}));
  auto listed = ScanLocalSessions(Options());
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> keys;
  for (const LocalSessionItem& item : listed->Sessions) keys.push_back(item.SessionKey);
  EXPECT_EQ(keys, (std::vector<std::string>{"claude-code:newer", "cursor:mid", "claude-code:older"}));
  EXPECT_EQ(listed->Total, 3);
  EXPECT_EQ(listed->ByAgent, (std::map<std::string, int64_t>{{"claude-code", 2}, {"cursor", 1}}));
  EXPECT_EQ(listed->Projects.size(), 2u);

  ScanOptions query = Options();
  query.Query = "ALPHA";
  auto found = ScanLocalSessions(query);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->Total, 1);
  EXPECT_EQ(found->Sessions[0].SessionKey, "claude-code:older");
  EXPECT_EQ(found->ByAgent, (std::map<std::string, int64_t>{{"claude-code", 1}}));

  ScanOptions bad = Options();
  bad.EndDate = "tomorrow";
  auto failed = ScanLocalSessions(bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("invalid end_date \"tomorrow\": ")) << failed.error().message();
}

// Transcripts of every agent with replies and prompts of every shape the summary and title rules
// care about: blank, mark-only and long lines, secrets, wide text, sub-agents and titled sessions.
class ListDetailTest : public testing::ScanHome {
 protected:
  void WriteGeneratedHistory() {
    const std::vector<std::string> pieces = {
        "fix the parser ", "\n", "\n\n", "  ", "# ", "- ", "> ", "---", "字", "\u3000",
        "password=abc123 ", "Bearer abcdefghijklmnopqrstuvwxyz012345 ", "-----BEGIN PRIVATE KEY-----\n",
        "-----END PRIVATE KEY-----\n", std::string(1500, 'x'), std::string(900, '\n')};
    std::mt19937 rng(1813);
    auto text = [&] {
      std::string out;
      for (size_t i = rng() % 10; i > 0; --i) out += pieces[rng() % pieces.size()];
      return out;
    };
    for (int s = 0; s < 40; ++s) {
      const std::string id = "gen-" + std::to_string(s);
      const std::string cwd = dir_.at("w/project-" + std::to_string(s % 4));
      std::vector<fixture::Turn> turns;
      for (size_t t = 1 + rng() % 5; t > 0; --t) {
        fixture::Turn turn = TurnAt(static_cast<int>(1 + rng() % (24 * 10)), text(), text());
        if (rng() % 2 == 0) {
          turn.tool = "Edit";
          turn.file = cwd + "/f" + std::to_string(rng() % 3) + ".cc";
        }
        turns.push_back(std::move(turn));
      }
      switch (s % 5) {
        case 0: {
          std::string content = fixture::ClaudeTranscript(id, cwd, turns);
          if (s % 10 == 0) content += fixture::line(fixture::obj({{"type", "ai-title"}, {"aiTitle", "Titled " + id}}));
          Put(fixture::ClaudePath(home(), "-w-p", id), content);
          break;
        }
        case 1: {
          // Every other rollout is a sub-agent of the session before it.
          const std::string parent = s % 2 == 0 ? "gen-" + std::to_string(s - 5) : "";
          Put(fixture::CodexPath(home(), id), fixture::CodexRollout(id, cwd, parent, turns));
          break;
        }
        case 2:
          Put(fixture::AntigravityPath(home(), id), fixture::AntigravityTranscript(cwd, turns));
          break;
        case 3:
          Put(fixture::WorkBuddyPath(home(), "p", id), fixture::ConversationTranscript(id, cwd, turns));
          break;
        default:
          Put(fixture::CursorPath(home(), "p", id), fixture::ConversationTranscript(id, cwd, turns));
          break;
      }
    }
  }

  // The rows of an upload scan, in the list's order.
  std::vector<LocalSessionItem> UploadRows(const ScanOptions& options) {
    auto scanned = scanAllLocalSessionsFiltered({}, options, eventDetail::upload);
    EXPECT_TRUE(scanned.has_value());
    std::vector<LocalSessionItem> rows;
    if (!scanned) return rows;
    for (const scannedSession& session : scanned->sessions) {
      EXPECT_FALSE(session.Events.empty() || session.Events.front()->Employee.Name.empty())
          << "upload events are whole";
      rows.push_back(session.Item);
    }
    std::sort(rows.begin(), rows.end(), [](const LocalSessionItem& a, const LocalSessionItem& b) {
      if (a.LastActivityAt != b.LastActivityAt) return a.LastActivityAt > b.LastActivityAt;
      return a.SessionKey < b.SessionKey;
    });
    return rows;
  }
};

TEST_F(ListDetailTest, TheListIsTheOneTheUploadEventsGive) {
  WriteGeneratedHistory();
  const ScanOptions options = Options(7);
  const int64_t before = transcriptParseCount();
  auto listed = ScanLocalSessions(options);
  ASSERT_TRUE(listed.has_value());
  const int64_t list_parses = transcriptParseCount() - before;
  ASSERT_GT(list_parses, 0);
  ASSERT_GT(listed->Total, 20);

  const std::vector<LocalSessionItem> rows = UploadRows(options);
  EXPECT_EQ(transcriptParseCount() - before, 2 * list_parses) << "the upload scan read every file again";
  ASSERT_EQ(listed->Sessions.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(json::Write(LocalSessionItemToJSON(listed->Sessions[i])), json::Write(LocalSessionItemToJSON(rows[i])));
  }

  // The upload readings now serve the list as well.
  const int64_t warm = transcriptParseCount();
  auto again = ScanLocalSessions(options);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(transcriptParseCount(), warm);
  EXPECT_EQ(*again, *listed);
}

}  // namespace
}  // namespace tavoro::sync
