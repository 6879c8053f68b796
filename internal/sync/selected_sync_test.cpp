#include "internal/sync/selected_sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "internal/base/files.h"
#include "internal/queue/queue.h"
#include "internal/state/state.h"
#include "internal/sync/scan_test_support.h"
#include "internal/sync/session_list.h"

namespace tavoro::sync {
namespace {

class SyncTest : public testing::ScanHome {
 protected:
  void SetUp() override {
    Put(fixture::ClaudePath(home(), "-w-app", "sess-a"),
        fixture::ClaudeTranscript("sess-a", "/w/app", {TurnAt(5, "first a"), TurnAt(4, "second a")}));
    Put(fixture::ClaudePath(home(), "-w-app", "sess-b"),
        fixture::ClaudeTranscript("sess-b", "/w/app", {TurnAt(3, "only b")}));
    Put(fixture::CodexPath(home(), "root-1"), fixture::CodexRollout("root-1", "/w/app", "", {TurnAt(6, "codex root")}));
    Put(fixture::CodexPath(home(), "child-1"),
        fixture::CodexRollout("child-1", "/w/app", "root-1", {TurnAt(2, "codex child")}));
  }

  SelectiveSyncOptions Selective(std::vector<std::string> keys) const {
    SelectiveSyncOptions options;
    static_cast<ScanOptions&>(options) = Options();
    options.SessionKeys = std::move(keys);
    const base::Time now = start_;
    options.Now = [now] { return now; };
    return options;
  }

  std::vector<std::string> QueuedPrompts() const {
    std::vector<std::string> prompts;
    auto items = queue::New(data())->List();
    EXPECT_TRUE(items.has_value());
    for (const queue::Item& item : *items) prompts.push_back(item.Event.Prompt);
    std::sort(prompts.begin(), prompts.end());
    return prompts;
  }

  std::map<std::string, std::string> Listed() const {
    std::map<std::string, std::string> statuses;
    auto listed = ScanLocalSessions(Options());
    EXPECT_TRUE(listed.has_value());
    for (const LocalSessionItem& item : listed->Sessions) {
      statuses[item.SessionKey] = item.SyncStatus + "/" + item.PolicyDecision;
    }
    return statuses;
  }

  policy::Policy Policy() const { return policy::LoadFrom(data()).policy; }
};

TEST_F(SyncTest, SelectedSessionsAreQueuedAdvancedAndAllowed) {
  policy::Policy denied;
  denied.SessionDecisions["claude-code:sess-a"].SessionKey = "claude-code:sess-a";
  denied.SessionDecisions["claude-code:sess-a"].Decision = "deny";
  ASSERT_TRUE(policy::Save(data(), denied));

  auto summary = SyncSelectedSessions(Selective({"claude-code:sess-a", " claude-code:sess-a ", "codex:root-1", " "}));
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->Days, 30);
  EXPECT_EQ(summary->SessionsScanned, 2) << "a repeated key is synced once";
  EXPECT_EQ(summary->TurnsParsed, 4);
  EXPECT_EQ(summary->EventsQueued, 4);
  EXPECT_EQ(summary->ByAgent.at("claude-code"), (AgentStats{1, 2, 2}));
  EXPECT_EQ(summary->ByAgent.at("codex"), (AgentStats{1, 2, 2}));
  EXPECT_EQ(QueuedPrompts(), (std::vector<std::string>{"codex child", "codex root", "first a", "second a"}));

  const policy::Policy after = Policy();
  const policy::SessionDecision& a = after.SessionDecisions.at("claude-code:sess-a");
  EXPECT_EQ(a.Decision, "allow") << "an explicit pick replaces the earlier deny";
  EXPECT_EQ(a.UpdatedAt, base::FormatRFC3339UTC(start_)) << "the run's one clock reading";
  EXPECT_EQ(a.AgentType, "claude-code");
  EXPECT_EQ(a.SessionID, "sess-a");
  EXPECT_EQ(after.SessionDecisions.at("codex:root-1").Decision, "allow");

  // Both sources of the Codex session advanced; the list now shows them synced.
  state::Store store(config::StateDir(data()).value());
  EXPECT_EQ(store.Load("codex", "child-1")->SyncedTurns, 1);
  EXPECT_EQ(store.Load("codex", "root-1")->SyncedTurns, 1);
  EXPECT_EQ(Listed(), (std::map<std::string, std::string>{{"claude-code:sess-a", "synced/allow"},
                                                          {"claude-code:sess-b", "unsynced/allow"},
                                                          {"codex:root-1", "synced/allow"}}));
}

TEST_F(SyncTest, NoKeysOrUnknownKeysWriteNothing) {
  auto blank = SyncSelectedSessions(Selective({" ", ""}));
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->Days, 30);
  EXPECT_EQ(blank->SessionsScanned, 0);
  EXPECT_TRUE(blank->ByAgent.empty());

  auto unknown = SyncSelectedSessions(Selective({"claude-code:nobody"}));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->SessionsScanned, 0);
  EXPECT_FALSE(base::Exists(data())) << "no queue, state or policy file";

  SelectiveSyncOptions bad = Selective({"claude-code:sess-a"});
  bad.StartDate = "2024-03-05";
  bad.EndDate = "2024-03-01";
  auto refused = SyncSelectedSessions(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "start_date 2024-03-05 must not be after end_date 2024-03-01");
  EXPECT_FALSE(base::Exists(data()));
}

TEST_F(SyncTest, CustomTermsGivenEmptyApplyOnlyTheBuiltInRedaction) {
  policy::Policy with_terms;
  with_terms.CustomRedactTerms = {"only"};
  ASSERT_TRUE(policy::Save(data(), with_terms));
  SelectiveSyncOptions options = Selective({"claude-code:sess-b"});
  options.CustomTerms = std::vector<std::string>{};
  ASSERT_TRUE(SyncSelectedSessions(options).has_value());
  EXPECT_EQ(QueuedPrompts(), std::vector<std::string>{"only b"});

  Put(fixture::ClaudePath(home(), "-w-app", "sess-c"),
      fixture::ClaudeTranscript("sess-c", "/w/app", {TurnAt(1, "only c")}));
  ASSERT_TRUE(SyncSelectedSessions(Selective({"claude-code:sess-c"})).has_value());
  EXPECT_EQ(QueuedPrompts(), (std::vector<std::string>{"[REDACTED] c", "only b"}));
}

// Writes bigger than a few kilobytes fail with EFBIG while it lives, so one large event cannot be
// queued while the small files around it can.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(SyncTest, ASessionWithAnEventThatCouldNotBeQueuedIsRetriedLater) {
  const std::string big(6000, 'x');
  Put(fixture::ClaudePath(home(), "-w-app", "sess-big"),
      fixture::ClaudeTranscript("sess-big", "/w/app", {TurnAt(2, "small"), TurnAt(1, "big " + big)}));
  Summary summary;
  {
    ScopedFileSizeLimit limit(4096);
    auto synced = SyncSelectedSessions(Selective({"claude-code:sess-big", "claude-code:sess-b"}));
    ASSERT_TRUE(synced.has_value()) << synced.error().message();
    summary = *synced;
  }
  EXPECT_EQ(summary.SessionsScanned, 2);
  EXPECT_EQ(summary.TurnsParsed, 3);
  EXPECT_EQ(summary.EventsQueued, 2);
  const policy::Policy after = Policy();
  EXPECT_FALSE(after.SessionDecisions.contains("claude-code:sess-big")) << "no allow for a partly queued session";
  EXPECT_EQ(after.SessionDecisions.at("claude-code:sess-b").Decision, "allow");
  state::Store store(config::StateDir(data()).value());
  EXPECT_EQ(store.Load("claude-code", "sess-big")->TranscriptOffset, 0) << "its parse state stays";
  EXPECT_EQ(Listed().at("claude-code:sess-big"), "unsynced/allow");

  // The next sync sends it again whole.
  auto retried = SyncSelectedSessions(Selective({"claude-code:sess-big"}));
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->EventsQueued, 2);
  EXPECT_EQ(Listed().at("claude-code:sess-big"), "synced/allow");
}

TEST_F(SyncTest, AStateFailureStopsTheRunBeforeAnyDecision) {
  ASSERT_TRUE(base::MkdirAll(data()));
  ASSERT_TRUE(base::WriteFileAtomic(data() + "/state", "not a folder"));
  auto synced = SyncSelectedSessions(Selective({"claude-code:sess-b"}));
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(QueuedPrompts(), std::vector<std::string>{"only b"}) << "queued events stay queued";
  EXPECT_FALSE(base::Exists(data() + "/policy.json"));
}

// The user's custom terms and decisions live in policy.json: a sync must not go on without them.
TEST_F(SyncTest, ADamagedPolicyStopsBothSyncsAndWritesNothing) {
  const std::string policy_path = data() + "/policy.json";
  const std::string damaged = "{\"custom_redact_terms\": [\"first\"";
  ASSERT_TRUE(base::MkdirAll(data()));
  ASSERT_TRUE(base::WriteFileAtomic(policy_path, damaged));

  SyncAllOptions all;
  static_cast<ScanOptions&>(all) = Options();
  const std::vector<base::Result<Summary>> runs = {SyncSelectedSessions(Selective({"claude-code:sess-a"})),
                                                   SyncAllLocalSessions(all)};
  for (const base::Result<Summary>& run : runs) {
    ASSERT_FALSE(run.has_value());
    EXPECT_TRUE(run.error().message().starts_with("load policy failed: ")) << run.error().message();
  }
  auto entries = base::ListDir(data());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u) << "no queue, state or decision";
  EXPECT_EQ((*entries)[0].name, "policy.json");
  EXPECT_EQ(base::ReadFile(policy_path).value_or(""), damaged);
}

TEST_F(SyncTest, ADecisionSavedByAnotherWriterDuringTheRunIsKept) {
  SelectiveSyncOptions options = Selective({"claude-code:sess-b"});
  const std::string home_dir = data();
  const base::Time now = start_;
  options.Now = [home_dir, now] {
    // Another request (the console's consent route) writes the policy while the sync runs.
    (void)policy::Update(home_dir, [](policy::Policy& p) -> base::Status {
      p.SessionDecisions["cursor:other"].SessionKey = "cursor:other";
      p.SessionDecisions["cursor:other"].Decision = "deny";
      p.UploadMode = "ask";
      return {};
    });
    return now;
  };
  ASSERT_TRUE(SyncSelectedSessions(options).has_value());
  const policy::Policy after = Policy();
  EXPECT_EQ(after.SessionDecisions.at("cursor:other").Decision, "deny");
  EXPECT_EQ(after.UploadMode, "ask");
  EXPECT_EQ(after.SessionDecisions.at("claude-code:sess-b").Decision, "allow");
}

TEST_F(SyncTest, SyncAllSkipsDeniedDeletedAndSyncedSessions) {
  Put(fixture::ClaudePath(home(), "-w-app", "sess-c"), fixture::ClaudeTranscript("sess-c", "/w/app", {TurnAt(1, "c")}));
  Put(fixture::ClaudePath(home(), "-w-app", "sess-d"),
      fixture::ClaudeTranscript("sess-d", "/w/app", {TurnAt(2, "d one"), TurnAt(1, "d two")}));
  policy::Policy policy;
  policy.SessionDecisions["claude-code:sess-a"].Decision = "deny";
  policy.SessionDecisions["claude-code:sess-b"].Decision = "allow";
  policy.SessionDecisions["claude-code:sess-b"].DeletedRemote = true;
  ASSERT_TRUE(policy::Save(data(), policy));
  state::Store store(config::StateDir(data()).value());
  state::SessionState synced;
  synced.SetSyncedTurns(1);
  ASSERT_TRUE(store.Save("claude-code", "sess-c", synced));
  state::SessionState partial;
  partial.TurnCount = 1;
  ASSERT_TRUE(store.Save("claude-code", "sess-d", partial));

  SyncAllOptions options;
  static_cast<ScanOptions&>(options) = Options(0);
  options.Targets = {"claude-code"};
  auto summary = SyncAllLocalSessions(options);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->Days, 30);
  EXPECT_EQ(summary->SessionsScanned, 1);
  EXPECT_EQ(summary->EventsQueued, 2) << "a partial session goes with every event of the scan";
  EXPECT_EQ(QueuedPrompts(), (std::vector<std::string>{"d one", "d two"}));

  policy::Policy all_off;
  for (std::string_view agent : model::kAllAgents) policy::SetAgentDisabled(all_off, agent, true);
  ASSERT_TRUE(policy::Save(data(), all_off));
  SyncAllOptions everything;
  static_cast<ScanOptions&>(everything) = Options(7);
  auto none = SyncAllLocalSessions(everything);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->Days, 7);
  EXPECT_EQ(none->SessionsScanned, 0);
}

}  // namespace
}  // namespace tavoro::sync
