// The sync, queue and redaction routes, served in memory over a fixture HOME of agent transcripts and
// the fake remote server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/sync/scan_fixture.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace remote_testing = tavoro::testing;

namespace fixture = sync::fixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const base::Time kNow = base::FromUnix(1767236400);  // 2026-01-01T03:00:00Z

class SyncRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    ServerOptions options = noPersist();
    options.Now = [] { return kNow; };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }
  void writeSession(std::string_view id, int turns) {
    std::vector<fixture::Turn> list;
    for (int i = 0; i < turns; ++i) {
      fixture::Turn t;
      t.time = base::FormatRFC3339UTC(kNow - std::chrono::hours(2) + std::chrono::seconds(i));
      t.prompt = "step " + std::to_string(i) + " token=sk-live-abcdefghijklmnop acme-internal";
      t.reply = "done " + std::to_string(i);
      list.push_back(t);
    }
    const std::string path = fixture::ClaudePath(user_home_, "-w-app", id);
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFileAtomic(path, fixture::ClaudeTranscript(id, "/w/app", list)));
  }
  void signIn() {
    config::Config settings;
    settings.ServerURL = remote_.URL();
    settings.APIKey = "k1";
    ASSERT_TRUE(config::Save(home_, settings));
  }
  testing::Reply post(std::string target, std::string body = "") {
    return serve(*server_, "POST", std::move(target), std::move(body));
  }
  int64_t queued() const { return queue::New(home_)->Count().value_or(-1); }

  remote_testing::FakeServer remote_;
  std::shared_ptr<Server> server_;
};

TEST_F(SyncRoutesTest, ScanTargetsAndTimeZones) {
  writeSession("s1", 1);
  testing::Reply all = post("/api/local/sync/scan", R"({"targets":["all"],"tz_offset_min":-480})");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json.Get("total")->Int64(), 1);
  EXPECT_EQ(*all.json.Get("sessions")->AsArray()[0].GetString("session_key"), "claude-code:s1");

  testing::Reply unknown = post("/api/local/sync/scan", R"({"targets":["gemini"]})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_THAT(*unknown.json.GetString("error"), HasSubstr("gemini"));
  EXPECT_EQ(post("/api/local/sync/scan", R"({"end_date":"yesterday"})").status, 400);
  EXPECT_EQ(post("/api/local/sync/scan", R"({"tz_offset":"east"})").body, "{\"error\":\"invalid JSON body\"}\n");

  // No hooks anywhere and nothing switched off: every agent is read.
  EXPECT_EQ(post("/api/local/sync/scan", "{}").json.Get("total")->Int64(), 1);

  // The browser's offset decides the window's last day: UTC+8 is already 2026-01-01, UTC-5 not yet.
  const struct {
    std::string target, body, end_date;
  } zones[] = {
      {"/api/local/sync/scan", R"({"tz_offset_min":-480,"tz_offset":300})", "2026-01-01"},
      {"/api/local/sync/scan", R"({"tz_offset":300})", "2025-12-31"},
      {"/api/local/sync/scan?tz_offset=300&tz_offset_min=-480", "{}", "2025-12-31"},
      {"/api/local/sync/scan?tz_offset_min=300", "{}", "2025-12-31"},
      {"/api/local/sync/scan?tz_offset=300", R"({"tz_offset_min":-480})", "2026-01-01"},
  };
  for (const auto& z : zones) {
    testing::Reply reply = post(z.target, z.body);
    ASSERT_EQ(reply.status, 200) << z.target << " " << z.body;
    EXPECT_EQ(*reply.json.GetString("end_date"), z.end_date) << z.target << " " << z.body;
  }
}

// The page gets of each session what its rows, filters and hand-overs read; the command line's list
// keeps the rest.
TEST_F(SyncRoutesTest, ScanRepliesTheRowsThePageReads) {
  writeSession("s1", 2);
  testing::Reply reply = post("/api/local/sync/scan", R"({"targets":["all"]})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto keys = [](const base::json::Value& v) {
    std::vector<std::string> names;
    for (const auto& member : v.AsObject().members) names.push_back(member.first);
    return names;
  };
  EXPECT_THAT(keys(reply.json), ElementsAre("start_date", "end_date", "days", "total", "by_agent", "projects", "sessions"));
  const base::json::Value& row = reply.json.Get("sessions")->AsArray().at(0);
  EXPECT_THAT(keys(row), ElementsAre("session_key", "agent_type", "session_id", "title", "first_prompt", "latest_summary",
                                     "project_key", "project_name", "workspace_path", "model", "turn_count",
                                     "synced_turns", "sync_status", "policy_decision", "tokens", "files_touched",
                                     "last_activity_at"));
  EXPECT_THAT(keys(*row.Get("tokens")), ElementsAre("total_tokens"));

  // Asked for brief rows, a row with a summary comes without its first prompt and files.
  testing::Reply brief = post("/api/local/sync/scan", R"({"targets":["all"],"brief":true})");
  ASSERT_EQ(brief.status, 200) << brief.body;
  const base::json::Value& short_row = brief.json.Get("sessions")->AsArray().at(0);
  EXPECT_EQ(*short_row.GetString("latest_summary"), *row.GetString("latest_summary"));
  EXPECT_THAT(keys(short_row), ElementsAre("session_key", "agent_type", "session_id", "title", "latest_summary",
                                           "project_key", "project_name", "workspace_path", "model", "turn_count",
                                           "synced_turns", "sync_status", "policy_decision", "tokens",
                                           "last_activity_at"));
  EXPECT_EQ(post("/api/local/sync/scan", R"({"brief":"yes"})").status, 400);
}

TEST_F(SyncRoutesTest, ASwitchedOffAgentWithoutInstalledHooksReadsNothing) {
  writeSession("s1", 1);
  ASSERT_TRUE(policy::Update(home_, [](policy::Policy& p) -> base::Status {
    policy::SetAgentDisabled(p, "cursor", true);
    return {};
  }));
  testing::Reply skipped = post("/api/local/sync/scan", R"({"days":7})");
  ASSERT_EQ(skipped.status, 200) << skipped.body;
  EXPECT_EQ(skipped.json.Get("total")->Int64(), 0);
  EXPECT_EQ(skipped.json.Get("days")->Int64(), 7) << "the window is still reported";
}

TEST_F(SyncRoutesTest, PreviewRedactsAndNamesWhatIsMissing) {
  writeSession("s1", 2);
  ASSERT_TRUE(policy::Update(home_, [](policy::Policy& p) -> base::Status {
    p.CustomRedactTerms = {"acme-internal"};
    return {};
  }));
  testing::Reply preview = post("/api/local/sync/preview", R"({"session_key":"claude-code:s1"})");
  ASSERT_EQ(preview.status, 200) << preview.body;
  ASSERT_EQ(preview.json.Get("turns")->AsArray().size(), 2u);
  const std::string prompt = *preview.json.Get("turns")->AsArray()[0].GetString("prompt");
  EXPECT_THAT(prompt, Not(HasSubstr("acme-internal")));
  EXPECT_THAT(prompt, Not(HasSubstr("sk-live")));
  testing::Reply only_builtin =
      post("/api/local/sync/preview", R"({"session_key":"claude-code:s1","custom_terms":[]})");
  EXPECT_THAT(*only_builtin.json.Get("turns")->AsArray()[0].GetString("prompt"), HasSubstr("acme-internal"));

  EXPECT_EQ(post("/api/local/sync/preview", R"({"session_key":" "})").body,
            "{\"error\":\"session_key is required\"}\n");
  EXPECT_EQ(post("/api/local/sync/preview", R"({"session_key":"claude-code:nope"})").status, 404);
}

TEST_F(SyncRoutesTest, RunQueuesAndUploads) {
  signIn();
  writeSession("s1", 3);
  writeSession("s2", 1);
  EXPECT_EQ(post("/api/local/sync/run", R"({"session_keys":[]})").body,
            "{\"error\":\"session_keys must not be empty\"}\n");

  testing::Reply held = post("/api/local/sync/run", R"({"session_keys":["claude-code:s2"],"flush":false})");
  ASSERT_EQ(held.status, 200) << held.body;
  EXPECT_EQ(held.json.Get("enqueued_events")->Int64(), 1);
  EXPECT_EQ(held.json.Get("flushed_events")->Int64(), 0);
  EXPECT_EQ(held.json.Get("remaining_queue")->Int64(), 0);
  EXPECT_EQ(queued(), 1);

  testing::Reply sent = post("/api/local/sync/run", R"({"session_keys":["claude-code:s1"]})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_TRUE(sent.json.Get("ok")->AsBool());
  EXPECT_EQ(sent.json.Get("scanned_sessions")->Int64(), 1);
  EXPECT_EQ(sent.json.Get("enqueued_events")->Int64(), 3);
  EXPECT_EQ(sent.json.Get("flushed_events")->Int64(), 4) << "the whole queue goes";
  EXPECT_EQ(sent.json.Get("remaining_queue")->Int64(), 0);
  EXPECT_EQ(*sent.json.GetString("flush_error"), "");
  EXPECT_EQ(sent.json.Get("summary")->Get("events_queued")->Int64(), 3);
  EXPECT_EQ(remote_.UploadedEvents().size(), 4u);
  EXPECT_EQ(policy::LoadFrom(home_).policy.SessionDecisions.at("claude-code:s1").Decision, "allow");
}

TEST_F(SyncRoutesTest, QueueFlushAndClear) {
  writeSession("s1", 2);
  ASSERT_EQ(post("/api/local/sync/run", R"({"session_keys":["claude-code:s1"],"flush":false})").status, 200);
  EXPECT_EQ(queued(), 2);
  signIn();
  testing::Reply flushed = post("/api/local/queue/flush");
  ASSERT_EQ(flushed.status, 200) << flushed.body;
  EXPECT_EQ(flushed.body, "{\"ok\":true,\"flushed\":2,\"remaining\":0,\"locked_by_other\":false}\n");

  remote_.SetReply("POST", "/api/v1/events/batch",
                   remote_testing::JSONReply(500, base::json::Parse(R"({"error":"db down"})").value()));
  writeSession("s3", 1);
  ASSERT_EQ(post("/api/local/sync/run", R"({"session_keys":["claude-code:s3"],"flush":false})").status, 200);
  testing::Reply failed = post("/api/local/queue/flush");
  EXPECT_EQ(failed.status, 502);
  EXPECT_THAT(*failed.json.GetString("error"), HasSubstr("db down"));
  EXPECT_EQ(queued(), 1) << "the failed batch stays queued";
  EXPECT_EQ(post("/api/local/queue/clear").body, "{\"ok\":true,\"cleared\":1}\n");
  EXPECT_EQ(post("/api/local/queue/clear").body, "{\"ok\":true,\"cleared\":0}\n");
}

TEST_F(SyncRoutesTest, RedactPreviewUsesThePolicysTermsUnlessTold) {
  ASSERT_TRUE(policy::Update(home_, [](policy::Policy& p) -> base::Status {
    p.CustomRedactTerms = {"Acme"};
    return {};
  }));
  testing::Reply with_policy = post("/api/local/redact/preview", R"({"text":"acme key sk-live-abcdefghijklmnop"})");
  ASSERT_EQ(with_policy.status, 200);
  EXPECT_EQ(*with_policy.json.GetString("redacted_text"), "[REDACTED] key [REDACTED]");
  EXPECT_EQ(*with_policy.json.GetString("text"), "[REDACTED] key [REDACTED]");
  testing::Reply builtin_only = post("/api/local/redact/preview", R"({"text":"acme key","custom_terms":[]})");
  EXPECT_EQ(*builtin_only.json.GetString("redacted_text"), "acme key");
  EXPECT_EQ(post("/api/local/redact/preview", "[").status, 400);
}

}  // namespace
}  // namespace tavoro::gui
