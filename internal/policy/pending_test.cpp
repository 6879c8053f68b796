#include "internal/policy/pending.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/policy/policy.h"
#include "internal/state/state.h"

namespace tavoro::policy {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const base::Time kT0 = base::FromUnix(1767225600);  // 2026-01-01T00:00:00Z

class PendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pending_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    pending_ = home_ + "/pending";
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  std::string sessionDir(std::string_view key) const { return pending_ + "/" + base::Sha256Hex(key); }

  StagedEvent stage(const model::Event& event, base::Time now = kT0) {
    auto staged = StagePendingEvent(home_, now, event);
    EXPECT_TRUE(staged.has_value()) << staged.error().message();
    return staged.value_or(StagedEvent{});
  }
  ResolveResult resolve(std::string_view key, bool allow, std::string_view project_decision = "") {
    return ResolvePendingSession(home_, key, allow, project_decision, nullptr, kT0 + 60s);
  }
  std::vector<std::string> queuedUIDs() {
    auto q = queue::New(home_);
    EXPECT_TRUE(q.has_value());
    std::vector<queue::Item> items = q->List().value();
    std::vector<std::string> out;
    for (const queue::Item& item : items) out.push_back(item.Event.EventUID);
    return out;
  }
  std::vector<model::Event> queuedEvents() {
    std::vector<queue::Item> items = queue::New(home_)->List().value();
    std::vector<model::Event> out;
    for (const queue::Item& item : items) out.push_back(item.Event);
    return out;
  }
  state::Store stateStore() const { return state::Store(home_ + "/state"); }
  std::vector<std::string> pendingNames() const {
    std::vector<std::string> out;
    if (auto entries = base::ListDir(pending_)) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }

  std::string root_;
  std::string home_;
  std::string pending_;
};

model::Event event(std::string uid, std::string hook = "turn_complete", std::string prompt = "") {
  model::Event e;
  e.EventUID = std::move(uid);
  e.AgentType = "codex";
  e.HookEvent = std::move(hook);
  e.SessionID = "s1";
  e.Prompt = std::move(prompt);
  e.ResponseSummary = "done";
  e.WorkSummary = "done";
  e.Project = {"app", "App", "/work/app", "", ""};
  e.Model = "gpt-5";
  return e;
}

TEST_F(PendingTest, ThreeStagedEventsAllowedBecomeThreeQueueFilesInOrder) {
  model::Event first = event("e1", "prompt_submit", "build it");
  model::Event second = event("e2");
  model::Event third = event("e3");
  stage(first, kT0);
  stage(second, kT0 + 1s);
  StagedEvent staged = stage(third, kT0 + 2s);
  EXPECT_EQ(staged.Session.EventCount, 3);
  state::SessionState before;
  before.TurnCount = 1;
  ASSERT_TRUE(stateStore().Save("codex", "s1", before).has_value());

  ResolveResult resolved = resolve("codex:s1", /*allow=*/true);
  ASSERT_TRUE(resolved.status.has_value()) << resolved.status.error().message();
  EXPECT_EQ(resolved.Enqueued, 3);
  EXPECT_EQ(queuedEvents(), (std::vector<model::Event>{first, second, third}));
  EXPECT_FALSE(base::Exists(sessionDir("codex:s1")));
  EXPECT_TRUE(ListPendingSessions(home_).value().empty());

  Policy policy = LoadFrom(home_).policy;
  ASSERT_EQ(policy.SessionDecisions.count("codex:s1"), 1u);
  EXPECT_EQ(policy.SessionDecisions.at("codex:s1"),
            (SessionDecision{"codex:s1", "codex", "s1", "/work/app", "App", "allow", false, "2026-01-01T00:01:00Z"}));
  EXPECT_TRUE(policy.ProjectRules.empty());
  // Two finished turns were held, more than the one the parse state had seen.
  EXPECT_EQ(stateStore().Load("codex", "s1")->SyncedTurns, std::optional<int64_t>(2));
}

TEST_F(PendingTest, StagingWritesTheSummaryAndTheEventLines) {
  mode_t old_mask = umask(0);
  model::Event e = event("e1", "prompt_submit", "  fix <the>\n  bug  ");
  StagedEvent staged = stage(e);
  umask(old_mask);
  EXPECT_TRUE(staged.AskNow);
  std::string dir = sessionDir("codex:s1");
  // The user is to be asked: the summary records the question.
  EXPECT_EQ(base::ReadFile(dir + "/meta.json").value_or(""),
            "{\n"
            "  \"session_key\": \"codex:s1\",\n"
            "  \"agent_type\": \"codex\",\n"
            "  \"session_id\": \"s1\",\n"
            "  \"title\": \"fix \\u003cthe\\u003e bug\",\n"
            "  \"first_prompt\": \"fix \\u003cthe\\u003e\\n  bug\",\n"
            "  \"latest_prompt\": \"fix \\u003cthe\\u003e bug\",\n"
            "  \"project_key\": \"app\",\n"
            "  \"project_name\": \"App\",\n"
            "  \"workspace_path\": \"/work/app\",\n"
            "  \"model\": \"gpt-5\",\n"
            "  \"event_count\": 1,\n"
            "  \"created_at\": \"2026-01-01T00:00:00Z\",\n"
            "  \"updated_at\": \"2026-01-01T00:00:00Z\",\n"
            "  \"prompted_at\": \"2026-01-01T00:00:00Z\"\n"
            "}\n");
  EXPECT_EQ(base::ReadFile(dir + "/events.jsonl").value_or(""), base::json::Write(model::EventToJSON(e)) + "\n");
  for (const std::string& path : {pending_, dir}) EXPECT_EQ(base::Stat(path)->mode, 0700u) << path;
  for (const std::string& path : {dir + "/meta.json", dir + "/events.jsonl"}) {
    EXPECT_EQ(base::Stat(path)->mode, 0600u) << path;
  }

  auto held = GetPendingSession(home_, " codex:s1 ");
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(held->Session, staged.Session);
  ASSERT_TRUE(held->Events.has_value());
  EXPECT_EQ(*held->Events, std::vector<model::Event>{e});
}

TEST_F(PendingTest, TheSameEventIsHeldOnce) {
  stage(event("e1"));
  StagedEvent again = stage(event("e1"), kT0 + 5s);
  EXPECT_EQ(again.Session.EventCount, 1);
  EXPECT_EQ(again.Session.UpdatedAt, "2026-01-01T00:00:05Z");
  EXPECT_EQ(GetPendingSession(home_, "codex:s1")->Events->size(), 1u);
  // Without an identifier nothing can be told apart, so each one is held.
  stage(event(""));
  EXPECT_EQ(stage(event("")).Session.EventCount, 3);
}

TEST_F(PendingTest, EventsWithoutSessionIDAreGroupedByWorkspaceAndTranscript) {
  auto transcriptEvent = [](std::string uid, std::string transcript) {
    model::Event e = event(std::move(uid));
    e.SessionID = "  ";
    e.Project.WorkspacePath = " /work/app ";
    e.RawMeta = base::json::Object{};
    e.RawMeta->Set("transcript_path", transcript);
    return e;
  };
  std::string id = "adhoc-" + base::Sha256Hex("/work/app|/t/one.jsonl").substr(0, 12);
  StagedEvent a = stage(transcriptEvent("a", "/t/one.jsonl"));
  StagedEvent b = stage(transcriptEvent("b", "/t/one.jsonl"));
  StagedEvent c = stage(transcriptEvent("c", "/t/two.jsonl"));
  EXPECT_EQ(a.Session.SessionID, id);
  EXPECT_EQ(a.Session.SessionKey, "codex:" + id);
  EXPECT_EQ(b.Session.SessionKey, a.Session.SessionKey);
  EXPECT_EQ(b.Session.EventCount, 2);
  EXPECT_NE(c.Session.SessionKey, a.Session.SessionKey);
  EXPECT_EQ(GetPendingSession(home_, a.Session.SessionKey)->Events->at(0).SessionID, id);
}

TEST_F(PendingTest, PromptsAreCutByCodePoints) {
  std::string long_prompt;
  for (int i = 0; i < 300; ++i) long_prompt += "汉";
  stage(event("e1", "prompt_submit", "first line\nsecond line"));
  StagedEvent staged = stage(event("e2", "prompt_submit", long_prompt));
  EXPECT_EQ(staged.Session.FirstPrompt, "first line\nsecond line");
  EXPECT_EQ(base::RuneCount(staged.Session.LatestPrompt), 280u);
  EXPECT_TRUE(base::ValidUTF8(staged.Session.LatestPrompt));

  model::Event first_long = event("e3", "prompt_submit", long_prompt);
  first_long.SessionID = "s2";
  StagedEvent other = stage(first_long);
  EXPECT_EQ(base::RuneCount(other.Session.FirstPrompt), 240u);
  EXPECT_EQ(base::RuneCount(other.Session.Title), 120u);
  EXPECT_TRUE(base::ValidUTF8(other.Session.FirstPrompt));
}

TEST_F(PendingTest, TitleComesFromTheFirstEventThatCanName) {
  model::Event bare = event("e1");
  bare.ResponseSummary.clear();
  bare.WorkSummary.clear();
  EXPECT_EQ(stage(bare).Session.Title, "s1");

  model::Event named = event("e2");
  named.RawMeta = base::json::Object{};
  named.RawMeta->Set("conversation_title", "  Refactor the parser  ");
  EXPECT_EQ(stage(named).Session.Title, "Refactor the parser");
  // A real title is kept.
  EXPECT_EQ(stage(event("e3", "prompt_submit", "something else")).Session.Title, "Refactor the parser");

  model::Event summary_only = event("x1");
  summary_only.SessionID = "s9";
  summary_only.WorkSummary = "  Used tools: Read  ";
  EXPECT_EQ(stage(summary_only).Session.Title, "Used tools: Read");
}

TEST_F(PendingTest, WhenToAskTheUser) {
  // A session that was never asked asks on any event, except for sub-agent sessions.
  EXPECT_TRUE(stage(event("t1")).AskNow);
  model::Event sub = event("sub1", "prompt_submit", "p");
  sub.SessionID = "sub";
  sub.RawMeta = base::json::Object{};
  sub.RawMeta->Set("parent_thread_id", "s1");
  EXPECT_FALSE(stage(sub).AskNow);
  // The staging that asks records the question with the summary; one that does not leaves none.
  EXPECT_EQ(GetPendingSession(home_, "codex:s1")->Session.PromptedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(GetPendingSession(home_, "codex:sub")->Session.PromptedAt, "");
  struct Case {
    const char* name;
    const char* hook;
    base::Time at;
    bool ask;
  } cases[] = {
      {"prompt 1 s after the question", "prompt_submit", kT0 + 1s, false},
      {"prompt 1.9 s after the question", "prompt_submit", kT0 + 1900ms, false},
      {"prompt 2 s after the question", "prompt_submit", kT0 + 2s, true},
      {"prompt before the question", "prompt_submit", kT0 - 1s, true},
      {"turn after the question", "turn_complete", kT0 + 100s, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string asked_before = GetPendingSession(home_, "codex:s1")->Session.PromptedAt;
    EXPECT_EQ(stage(event(fmt::format("c{}", n++), c.hook, "p"), c.at).AskNow, c.ask);
    EXPECT_EQ(GetPendingSession(home_, "codex:s1")->Session.PromptedAt,
              c.ask ? base::FormatRFC3339UTC(c.at) : asked_before);
  }
}

// A staging whose event cannot be held fails, and the summary it leaves records no question: nobody
// was asked, so the next staging asks.
TEST_F(PendingTest, AStagingThatCannotHoldItsEventRecordsNoQuestion) {
  const std::string dir = sessionDir("codex:s1");
  ASSERT_TRUE(base::MkdirAll(dir, 0700).has_value());
  // The events file leads into a folder that does not exist: it reads as empty but cannot be made.
  const std::string events = dir + "/events.jsonl";
  ASSERT_EQ(symlink((root_ + "/missing/events.jsonl").c_str(), events.c_str()), 0);
  EXPECT_FALSE(StagePendingEvent(home_, kT0, event("e1")).has_value());
  EXPECT_EQ(GetPendingSession(home_, "codex:s1")->Session.PromptedAt, "");

  ASSERT_EQ(unlink(events.c_str()), 0);
  EXPECT_TRUE(stage(event("e2"), kT0 + 1s).AskNow);
  EXPECT_EQ(GetPendingSession(home_, "codex:s1")->Session.PromptedAt, "2026-01-01T00:00:01Z");
}

TEST_F(PendingTest, ListingShowsReadableSessionsNewestFirst) {
  auto none = ListPendingSessions(home_);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto sessionEvent = [](std::string sid) {
    model::Event e = event("u-" + sid);
    e.SessionID = std::move(sid);
    return e;
  };
  stage(sessionEvent("b"), kT0);
  stage(sessionEvent("a"), kT0);
  stage(sessionEvent("c"), kT0 + 10s);
  ASSERT_TRUE(base::MkdirAll(pending_ + "/no-meta").has_value());
  ASSERT_TRUE(base::MkdirAll(pending_ + "/bad-meta").has_value());
  ASSERT_TRUE(base::WriteFileAtomic(pending_ + "/bad-meta/meta.json", "{").has_value());

  std::vector<std::string> keys;
  std::vector<PendingSession> listed = ListPendingSessions(home_).value();
  for (const PendingSession& s : listed) keys.push_back(s.SessionKey);
  EXPECT_THAT(keys, ElementsAre("codex:c", "codex:a", "codex:b"));
}

TEST_F(PendingTest, BlankOrUnknownKeys) {
  EXPECT_EQ(GetPendingSession(home_, " ").error().message(), "session_key is required");
  EXPECT_EQ(resolve("\t", true).status.error().message(), "session_key is required");

  stage(event("e1"));  // another session is held
  auto missing = GetPendingSession(home_, "codex:nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
  EXPECT_THAT(missing.error().message(), StartsWith("pending session codex:nope: "));
  ResolveResult resolved = resolve("codex:nope", true);
  ASSERT_FALSE(resolved.status.has_value());
  EXPECT_TRUE(base::Is(resolved.status.error(), base::ErrNotExist()));
  // Nothing was created for the unknown session, and nothing was decided.
  EXPECT_FALSE(base::Exists(pending_ + "/" + base::Sha256Hex("codex:nope") + ".lock"));
  EXPECT_TRUE(LoadFrom(home_).policy.SessionDecisions.empty());
}

TEST_F(PendingTest, AllowingATemporarySessionForItsProjectCoversAllTemporarySessions) {
  model::Event e = event("e1", "prompt_submit", "hi");
  e.Project = {"general", "general", "", "", ""};
  stage(e);
  ResolveResult resolved = resolve("codex:s1", true, "allow");
  ASSERT_TRUE(resolved.status.has_value()) << resolved.status.error().message();
  EXPECT_EQ(resolved.Enqueued, 1);
  EXPECT_THAT(queuedUIDs(), ElementsAre("e1"));
  EXPECT_FALSE(base::Exists(sessionDir("codex:s1")));
  Policy policy = LoadFrom(home_).policy;
  ASSERT_EQ(policy.ProjectRules.size(), 1u);
  EXPECT_EQ(policy.ProjectRules[0], (ProjectRule{"", "general", "所有临时会话", "allow", "2026-01-01T00:01:00Z"}));
  // No finished turn was held and none was seen: still at least one counts as synced.
  EXPECT_EQ(stateStore().Load("codex", "s1")->SyncedTurns, std::optional<int64_t>(1));
}

TEST_F(PendingTest, ProjectDecisionBecomesARuleForTheWorkspace) {
  stage(event("e1"));
  ASSERT_TRUE(resolve("codex:s1", true, "deny").status.has_value());
  Policy policy = LoadFrom(home_).policy;
  ASSERT_EQ(policy.ProjectRules.size(), 1u);
  EXPECT_EQ(policy.ProjectRules[0], (ProjectRule{"/work/app", "app", "App", "deny", "2026-01-01T00:01:00Z"}));

  model::Event other = event("e2");
  other.SessionID = "s2";
  stage(other);
  ASSERT_TRUE(resolve("codex:s2", true, "ask").status.has_value());
  EXPECT_EQ(LoadFrom(home_).policy.ProjectRules.size(), 1u);
}

TEST_F(PendingTest, DenyingDropsTheEventsAndKeepsARecordedSyncCount) {
  stage(event("e1"));
  state::SessionState recorded;
  recorded.SetSyncedTurns(5);
  ASSERT_TRUE(stateStore().Save("codex", "s1", recorded).has_value());
  ResolveResult resolved = resolve("codex:s1", false);
  ASSERT_TRUE(resolved.status.has_value()) << resolved.status.error().message();
  EXPECT_EQ(resolved.Enqueued, 0);
  EXPECT_TRUE(queuedUIDs().empty());
  EXPECT_FALSE(base::Exists(sessionDir("codex:s1")));
  EXPECT_EQ(LoadFrom(home_).policy.SessionDecisions.at("codex:s1").Decision, "deny");
  EXPECT_EQ(stateStore().Load("codex", "s1")->SyncedTurns, std::optional<int64_t>(5));

  model::Event fresh = event("e2");
  fresh.SessionID = "s2";
  stage(fresh);
  ASSERT_TRUE(resolve("codex:s2", false).status.has_value());
  EXPECT_EQ(stateStore().Load("codex", "s2")->SyncedTurns, std::optional<int64_t>(0));
}

TEST_F(PendingTest, ReleasedEventsAreRedactedWithTermsAddedMeanwhile) {
  model::Event e = event("e1", "turn_complete", "ask Project Falcon about it");
  e.ResponseSummary = "Project Falcon ships on Friday";
  e.WorkSummary = "Project Falcon ships on Friday";
  e.ToolsUsed = std::vector<std::string>{"Read"};
  stage(e);
  ASSERT_TRUE(Update(home_, [](Policy& p) -> base::Status {
                p.CustomRedactTerms = {"project falcon"};
                return {};
              }).has_value());
  ASSERT_TRUE(resolve("codex:s1", true).status.has_value());
  std::vector<model::Event> queued = queuedEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_THAT(queued[0].Prompt, Not(HasSubstr("Falcon")));
  EXPECT_THAT(queued[0].ResponseSummary, Not(HasSubstr("Falcon")));
  EXPECT_EQ(queued[0].WorkSummary,
            model::BuildWorkSummary("turn_complete", queued[0].Prompt, queued[0].ResponseSummary, {"Read"}));
  EXPECT_THAT(queued[0].WorkSummary, Not(HasSubstr("Falcon")));
}

TEST_F(PendingTest, DamagedFilesAreSetAsideAndNeverReachTheQueue) {
  model::Event neighbour = event("n1");
  neighbour.SessionID = "neighbour";
  stage(neighbour);
  stage(event("e1"));
  std::string dir = sessionDir("codex:s1");
  std::string good_line = base::json::Write(model::EventToJSON(event("e2"))) + "\n";
  ASSERT_TRUE(base::WriteFileAtomic(dir + "/events.jsonl",
                                    base::ReadFile(dir + "/events.jsonl").value() + "{\"event_uid\": 5}\n\n" +
                                        "truncated {\"ev\n" + good_line)
                  .has_value());
  ASSERT_TRUE(base::WriteFileAtomic(dir + "/meta.json", "{\"session_key\": ").has_value());

  // The damaged summary is kept aside and started afresh; the damaged lines are not counted.
  StagedEvent staged = stage(event("e3"), kT0 + 10s);
  EXPECT_EQ(staged.Session.EventCount, 3);
  EXPECT_EQ(staged.Session.CreatedAt, "2026-01-01T00:00:10Z");
  std::vector<std::string> meta_aside;
  for (const std::string& name : pendingNames()) {
    if (name.starts_with(base::Sha256Hex("codex:s1") + "-meta-") && name.ends_with(".corrupt")) meta_aside.push_back(name);
  }
  ASSERT_EQ(meta_aside.size(), 1u);
  EXPECT_EQ(base::ReadFile(pending_ + "/" + meta_aside[0]).value_or(""), "{\"session_key\": ");

  ResolveResult resolved = resolve("codex:s1", true);
  ASSERT_TRUE(resolved.status.has_value()) << resolved.status.error().message();
  EXPECT_EQ(resolved.Enqueued, 3);
  EXPECT_THAT(queuedUIDs(), ElementsAre("e1", "e2", "e3"));
  std::string events_aside;
  for (const std::string& name : pendingNames()) {
    if (name.starts_with(base::Sha256Hex("codex:s1") + "-events-")) {
      events_aside = base::ReadFile(pending_ + "/" + name).value_or("");
    }
  }
  EXPECT_EQ(events_aside, "{\"event_uid\": 5}\ntruncated {\"ev\n");

  // The other session is untouched.
  auto other = GetPendingSession(home_, "codex:neighbour");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->Session.EventCount, 1);
  EXPECT_EQ(other->Events->at(0).EventUID, "n1");
}

// An append cut short (disk full, crash) leaves a line without its end; the next event must not be
// glued onto it.
TEST_F(PendingTest, AnEventStagedAfterACutShortLineStaysReadable) {
  stage(event("e1"));
  const std::string events = sessionDir("codex:s1") + "/events.jsonl";
  ASSERT_TRUE(base::WriteFileAtomic(events, base::ReadFile(events).value() + "{\"event_uid\":\"e2\",\"agen")
                  .has_value());
  EXPECT_EQ(stage(event("e3")).Session.EventCount, 2);

  ResolveResult resolved = resolve("codex:s1", true);
  ASSERT_TRUE(resolved.status.has_value()) << resolved.status.error().message();
  EXPECT_THAT(queuedUIDs(), ElementsAre("e1", "e3"));
}

TEST_F(PendingTest, AFailedEnqueueKeepsTheWholeHeldSession) {
  stage(event("e1"));
  stage(event("e2"));
  ASSERT_TRUE(base::MkdirAll(root_).has_value());
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/not-a-dir", "x").has_value());
  queue::Queue broken(root_ + "/not-a-dir/queue", root_ + "/flush.lock");
  ResolveResult resolved = ResolvePendingSession(home_, "codex:s1", true, "", &broken, kT0);
  EXPECT_FALSE(resolved.status.has_value());
  EXPECT_EQ(resolved.Enqueued, 0);
  auto held = GetPendingSession(home_, "codex:s1");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->Events->size(), 2u);

  // Answering again releases everything.
  ResolveResult again = resolve("codex:s1", true);
  ASSERT_TRUE(again.status.has_value()) << again.status.error().message();
  EXPECT_THAT(queuedUIDs(), ElementsAre("e1", "e2"));
}

// Staging stopped between its two writes (here: events.jsonl cannot be created) must not leave
// held events that no listing shows: the summary is written first, so the session can be seen and
// answered, and the next staging recounts.
TEST_F(PendingTest, StagingCutShortBeforeTheEventLeavesAnAnswerableSession) {
  const std::string dir = sessionDir("codex:s1");
  ASSERT_TRUE(base::MkdirAll(dir).has_value());
  ASSERT_EQ(symlink((root_ + "/missing/events.jsonl").c_str(), (dir + "/events.jsonl").c_str()), 0);
  EXPECT_FALSE(StagePendingEvent(home_, kT0, event("e1", "prompt_submit", "first")).has_value());

  std::vector<PendingSession> listed = ListPendingSessions(home_).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].SessionKey, "codex:s1");
  EXPECT_EQ(listed[0].FirstPrompt, "first");
  EXPECT_EQ(listed[0].EventCount, 1);

  ASSERT_EQ(unlink((dir + "/events.jsonl").c_str()), 0);
  EXPECT_EQ(stage(event("e2")).Session.EventCount, 1);
  ResolveResult resolved = resolve("codex:s1", /*allow=*/true);
  ASSERT_TRUE(resolved.status.has_value()) << resolved.status.error().message();
  EXPECT_THAT(queuedUIDs(), ElementsAre("e2"));
  EXPECT_FALSE(base::Exists(dir));
}

TEST_F(PendingTest, EventsStagedWhileTheSessionIsResolvedAreNotLost) {
  constexpr int kStagers = 4;
  constexpr int kEventsEach = 25;
  std::atomic<int> stagers_left{kStagers};
  std::atomic<int> stage_failures{0};
  std::atomic<int64_t> enqueued{0};
  std::vector<std::string> failures;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kStagers; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEventsEach; ++i) {
          if (!StagePendingEvent(home_, kT0, event(fmt::format("t{}-{:02d}", t, i)))) ++stage_failures;
        }
        --stagers_left;
      });
    }
    threads.emplace_back([&] {
      while (stagers_left > 0) {
        ResolveResult r = ResolvePendingSession(home_, "codex:s1", true, "", nullptr, kT0);
        enqueued += r.Enqueued;
        if (!r.status && !base::Is(r.status.error(), base::ErrNotExist())) failures.push_back(r.status.error().message());
      }
    });
  }
  ResolveResult last = resolve("codex:s1", true);
  if (last.status) enqueued += last.Enqueued;

  EXPECT_EQ(stage_failures, 0);
  EXPECT_THAT(failures, ElementsAre());
  std::vector<std::string> uids = queuedUIDs();
  std::set<std::string> distinct(uids.begin(), uids.end());
  EXPECT_EQ(uids.size(), static_cast<size_t>(kStagers * kEventsEach));
  EXPECT_EQ(distinct.size(), uids.size());
  EXPECT_EQ(enqueued, static_cast<int64_t>(uids.size()));
  EXPECT_FALSE(base::Exists(sessionDir("codex:s1")));
}

}  // namespace
}  // namespace tavoro::policy
