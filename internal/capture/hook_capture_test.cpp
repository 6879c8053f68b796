#include "internal/capture/hook_capture.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text_io.h"
#include "internal/config/config.h"
#include "tests/support/scratch_home.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"

namespace tavoro::capture {
namespace {

struct Notice {
  std::string home, key, title, path;
};

class HookCommandTest : public tavoro::testing::ScratchHomeTest {
 protected:
  struct Outcome {
    int exit_code = -1;
    std::string out, err;
  };

  Outcome hook(const std::vector<std::string>& args, const std::string& payload) {
    base::StringInput in(payload);
    return hookFrom(args, in);
  }
  Outcome hookFrom(const std::vector<std::string>& args, base::Input& in) {
    base::StringOutput out, err;
    SpawnFlushFunc spawn = [this](const std::string& executable) {
      spawned_.push_back(executable);
      return base::Status{};
    };
    NotifyConsentFunc notify = [this](const std::string& home, const std::string& key, const std::string& title,
                                      const std::string& path) {
      notices_.push_back({home, key, title, path});
      return base::Status{};
    };
    ClockFunc now = [] { return base::FromUnix(1767225600); };
    Outcome o;
    o.exit_code = ExecuteHookCommand(args, in, out, err, home_, user_home_, spawn, notify, now);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  static std::string promptPayload(std::string_view session, std::string_view prompt) {
    base::json::Object o;
    o.Set("session_id", session);
    o.Set("prompt", prompt);
    o.Set("cwd", "/work/proj");
    return base::json::Write(base::json::Value(std::move(o)));
  }
  Outcome prompt(std::string_view session, std::string_view text) {
    return hook({"--agent", "claude-code", "--event", "UserPromptSubmit"}, promptPayload(session, text));
  }

  std::vector<queue::Item> queued() {
    auto q = queue::New(home_);
    auto items = q->List();
    return items.value_or(std::vector<queue::Item>{});
  }
  state::SessionState record(std::string_view session) {
    return state::Store(*config::StateDir(home_)).Load("claude-code", session).value_or(state::SessionState{});
  }
  void usePolicy(bool console, std::string mode, std::vector<std::string> terms = {}) {
    policy::Policy p;
    p.FrontendEnabled = console;
    p.UploadMode = std::move(mode);
    p.CustomRedactTerms = std::move(terms);
    ASSERT_TRUE(policy::Save(home_, p));
  }

  std::vector<std::string> spawned_;
  std::vector<Notice> notices_;
};

TEST_F(HookCommandTest, AllowedPromptIsQueuedAndTheUploaderStarted) {
  Outcome o = prompt("s1", "fix the <b> & build");
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  auto items = queued();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Event.Prompt, "fix the <b> & build");
  EXPECT_EQ(items[0].Event.SessionID, "s1");
  EXPECT_EQ(spawned_, std::vector<std::string>{""});
  EXPECT_EQ(record("s1").TurnCount, 1);
  EXPECT_EQ(record("s1").SyncedTurns, 1);
}

TEST_F(HookCommandTest, NoUploaderIsStartedWhileTheFlushLockIsHeld) {
  auto holder = queue::New(home_)->TryLock();
  ASSERT_TRUE(holder.has_value() && holder->has_value());
  prompt("s1", "while a flush runs");
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_TRUE(spawned_.empty());

  holder->reset();
  prompt("s1", "after it ended");
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_EQ(spawned_, std::vector<std::string>{""});
  // The hook only looked: the lock is free for the uploader it started.
  auto again = queue::New(home_)->TryLock();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

TEST_F(HookCommandTest, AHookThatChangesNothingLeavesTheStateFileAlone) {
  const std::string transcript = user_home_ + "/t.jsonl";
  ASSERT_TRUE(base::WriteFileAtomic(
      transcript, "{\"type\":\"user\",\"uuid\":\"u1\",\"message\":{\"role\":\"user\",\"content\":\"hi\"}}\n"));
  base::json::Object o;
  o.Set("session_id", "s1");
  o.Set("transcript_path", transcript);
  o.Set("cwd", "/work/proj");
  const std::string stop = base::json::Write(base::json::Value(std::move(o)));
  hook({"--agent", "claude-code", "--event", "Stop"}, stop);
  auto entries = base::ListDir(*config::StateDir(home_));
  ASSERT_EQ(entries->size(), 1u);
  const std::string file = *config::StateDir(home_) + "/" + (*entries)[0].name;
  struct stat before{};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  EXPECT_GT(record("s1").TranscriptOffset, 0);

  // Nothing new in the transcript and the turn already counted: nothing to save.
  hook({"--agent", "claude-code", "--event", "Stop"}, stop);
  struct stat after{};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(base::ListDir(*config::StateDir(home_))->size(), 1u);
}

TEST_F(HookCommandTest, CursorPromptGetsItsOwnReply) {
  Outcome o = hook({"--agent=cursor", "-event", "beforeSubmitPrompt"},
                   R"({"conversation_id":"c1","prompt":"hi","workspace_roots":["/work/proj"]})");
  EXPECT_EQ(o.out, "{\"continue\":true}\n");
  EXPECT_EQ(o.exit_code, 0);
}

TEST_F(HookCommandTest, InternalRunsRecordNothing) {
  struct Case {
    const char* value;
    bool internal;
  };
  for (const Case& c : {Case{" 1 ", true}, Case{"1", true}, Case{"true", false}, Case{"0", false}}) {
    SCOPED_TRACE(c.value);
    (void)base::RemoveAll(home_);
    spawned_.clear();
    setenv("TAVORO_INTERNAL", c.value, 1);
    base::StringInput in(promptPayload("s1", "hello"));
    Outcome o = hookFrom({"--agent", "claude-code", "--event", "UserPromptSubmit"}, in);
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(queued().size(), c.internal ? 0u : 1u);
    // An internal run leaves its standard input unread.
    EXPECT_EQ(in.consumed() == 0, c.internal);
  }
}

TEST_F(HookCommandTest, BadOptionsReplyWithAnEmptyObject) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--nosuch"},
                                               std::vector<std::string>{"-h"},
                                               std::vector<std::string>{"--agent"}}) {
    SCOPED_TRACE(args[0]);
    Outcome o = hook(args, promptPayload("s1", "hello"));
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_NE(o.err.find("Usage of hook:"), std::string::npos) << o.err;
  }
  EXPECT_TRUE(queued().empty());
}

TEST_F(HookCommandTest, UnknownAgentQueuesNothing) {
  Outcome o = hook({"--agent", "nosuch", "--event", "Stop"}, promptPayload("s1", "hello"));
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(HookCommandTest, OnlyTheFirst16MiBReachTheParser) {
  // A valid object of exactly the limit followed by bytes that would spoil it if they were read.
  std::string payload = promptPayload("big", "");
  payload.insert(payload.find("\"prompt\":\"") + 10, kMaxHookPayload - payload.size(), 'a');
  ASSERT_EQ(payload.size(), kMaxHookPayload);
  Outcome o = hook({"--agent", "claude-code", "--event", "UserPromptSubmit"}, payload + "}garbage");
  EXPECT_EQ(o.out, "{}\n");
  auto items = queued();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Event.SessionID, "big");
  EXPECT_EQ(items[0].Event.Prompt, std::string(4000, 'a'));
}

TEST_F(HookCommandTest, DeniedEventsKeepARecordedSyncCount) {
  usePolicy(true, "manual");
  prompt("s1", "first");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(spawned_.empty());
  EXPECT_EQ(record("s1").SyncedTurns, 0);

  state::SessionState r = record("s1");
  r.SetSyncedTurns(5);
  ASSERT_TRUE(state::Store(*config::StateDir(home_)).Save("claude-code", "s1", r));
  prompt("s1", "second");
  EXPECT_EQ(record("s1").TurnCount, 2);
  EXPECT_EQ(record("s1").SyncedTurns, 5);
}

TEST_F(HookCommandTest, HeldSessionAsksOnce) {
  usePolicy(true, "ask");
  prompt("s1", "first question");
  prompt("s1", "second question");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(spawned_.empty());
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].home, home_);
  EXPECT_EQ(notices_[0].key, "claude-code:s1");
  EXPECT_EQ(notices_[0].path, "/work/proj");

  auto held = policy::GetPendingSession(home_, "claude-code:s1");
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(held->Session.EventCount, 2);
  EXPECT_FALSE(held->Session.PromptedAt.empty());
  EXPECT_EQ(record("s1").SyncedTurns, 0);
}

// A damaged policy must not fall back to "console off, allow everything, no custom terms"; nor must
// a policy file that a crash of the machine cut to nothing.
TEST_F(HookCommandTest, UnreadablePolicyHoldsInsteadOfUploading) {
  const std::string damaged[] = {
      R"({"frontend_enabled": true, "upload_mode": "ask", "custom_redact_terms": "falcon"})",
      "",
  };
  ASSERT_TRUE(base::MkdirAll(home_));
  for (size_t i = 0; i < std::size(damaged); ++i) {
    SCOPED_TRACE(damaged[i]);
    ASSERT_TRUE(base::WriteFileAtomic(*policy::PolicyPath(home_), damaged[i]));
    const std::string session = "s" + std::to_string(i);
    Outcome o = prompt(session, "ship falcon now");
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(spawned_.empty());
    auto held = policy::GetPendingSession(home_, "claude-code:" + session);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    ASSERT_TRUE(held->Events.has_value());
    EXPECT_EQ(held->Events->size(), 1u);
  }
}

TEST_F(HookCommandTest, CustomTermsAndTheSettingsOrganisation) {
  usePolicy(false, "auto", {"projectx"});
  config::Config settings;
  settings.Org = "acme";
  settings.Employee.Org = "elsewhere";
  ASSERT_TRUE(config::Save(home_, settings));
  prompt("s1", "Ship ProjectX today");
  auto items = queued();
  ASSERT_EQ(items.size(), 1u);
  const model::Event& e = items[0].Event;
  EXPECT_EQ(e.Prompt.find("ProjectX"), std::string::npos) << e.Prompt;
  EXPECT_NE(e.Prompt.find("Ship"), std::string::npos) << e.Prompt;
  EXPECT_EQ(e.WorkSummary, e.Prompt);
  EXPECT_EQ(e.OrgSlug, "acme");
  EXPECT_EQ(e.Employee.Org, "acme");
}

// Masked after the cut, the term's first letters would be left at the end of the prompt.
TEST_F(HookCommandTest, CustomTermAcrossTheLengthLimitLeavesNoPrefix) {
  usePolicy(false, "auto", {"falcon"});
  const std::string head(3998, 'a');
  prompt("s1", head + " falcon lands today");
  auto items = queued();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Event.Prompt, head + " [");
}

TEST_F(HookCommandTest, TheConversationTitleIsMaskedLikeThePrompt) {
  usePolicy(false, "auto", {"projectx"});
  const std::string transcript = root_ + "/t.jsonl";
  ASSERT_TRUE(base::WriteFileAtomic(transcript,
                                    R"({"type":"ai-title","aiTitle":"ProjectX with sk-ant-api03-abcdefghijklmnop"})"
                                    "\n"
                                    R"({"type":"assistant","message":{"content":[{"type":"text","text":"done"}]}})"
                                    "\n"));
  base::json::Object payload;
  payload.Set("session_id", "s1");
  payload.Set("transcript_path", transcript);
  payload.Set("cwd", "/work/proj");
  hook({"--agent", "claude-code", "--event", "Stop"}, base::json::Write(base::json::Value(std::move(payload))));
  auto items = queued();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].Event.RawMeta.has_value());
  const base::json::Value* title = items[0].Event.RawMeta->Find("conversation_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->AsString(), "[REDACTED] with [REDACTED]");
}

TEST_F(HookCommandTest, SyncedTurnsAfterTheDecision) {
  const state::Store store(home_ + "/state");
  struct Case {
    const char* name;
    int64_t turns;
    std::optional<int64_t> synced_before;
    bool queued;
    std::optional<int64_t> synced_after;
  };
  const Case cases[] = {
      {"queued counts the turns", 3, 1, true, 3},
      {"queued counts at least one", 0, std::nullopt, true, 1},
      {"not queued records zero", 2, std::nullopt, false, 0},
      {"not queued keeps a count", 4, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::SessionState r;
    r.TurnCount = c.turns;
    r.SyncedTurns = c.synced_before;
    ASSERT_TRUE(store.Save("codex", "k", r));
    recordHookSyncedTurns(&store, "codex", "k", c.queued);
    EXPECT_EQ(store.Load("codex", "k")->SyncedTurns, c.synced_after);
  }
  recordHookSyncedTurns(nullptr, "codex", "k", true);
  recordHookSyncedTurns(&store, "codex", "  ", true);
  EXPECT_EQ(store.Load("codex", "k")->SyncedTurns, 2);
  EXPECT_EQ(base::ListDir(home_ + "/state")->size(), 1u);
}

}  // namespace
}  // namespace tavoro::capture
