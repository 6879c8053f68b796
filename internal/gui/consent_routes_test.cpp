// The consent and window routes, served in memory through the security wrapper and route table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "internal/gui/desktop_notify.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const base::Time kT0 = base::FromUnix(1767225600);  // 2026-01-01T00:00:00Z

class ConsentRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    tray_ = std::make_shared<testing::FakeTray>();
    ServerOptions options = noPersist();
    options.Tray = tray_;
    options.Now = [] { return kT0; };
    options.OnQuit = [this] { quits_++; };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
    stream_ = server_->Events().Subscribe(false);
  }

  void hold(std::string_view session, std::string_view uid, std::string project_key = "proj-1") {
    model::Event event;
    event.EventUID = uid;
    event.AgentType = "claude-code";
    event.HookEvent = "prompt_submit";
    event.SessionID = session;
    event.Prompt = "deploy it";
    event.Project.Key = std::move(project_key);
    event.Project.Name = "demo";
    event.Project.WorkspacePath = user_home_ + "/demo";
    ASSERT_TRUE(policy::StagePendingEvent(home_, kT0, event).has_value());
  }
  testing::Reply post(std::string path, std::string body) { return serve(*server_, "POST", std::move(path), std::move(body)); }
  testing::Reply get(std::string target) { return serve(*server_, "GET", std::move(target)); }
  int64_t queued() const { return queue::New(home_)->Count().value_or(-1); }

  std::shared_ptr<testing::FakeTray> tray_;
  std::atomic<int> quits_{0};
  std::shared_ptr<Server> server_;
  std::shared_ptr<sseClient> stream_;
};

TEST_F(ConsentRoutesTest, ListAndDetailOfHeldSessions) {
  EXPECT_EQ(get("/api/local/pending").body, "{\"pending\":[]}\n");
  hold("s1", "evt_1");
  hold("s1", "evt_2");

  testing::Reply list = get("/api/local/pending");
  ASSERT_EQ(list.status, 200);
  const auto& pending = list.json.Get("pending")->AsArray();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(*pending[0].GetString("session_key"), "claude-code:s1");
  EXPECT_EQ(pending[0].Get("event_count")->Int64(), 2);

  testing::Reply detail = get("/api/local/pending/detail?session_key=claude-code%3As1");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(*detail.json.Get("session")->GetString("session_key"), "claude-code:s1");
  ASSERT_EQ(detail.json.Get("events")->AsArray().size(), 2u);
  EXPECT_EQ(*detail.json.Get("events")->AsArray()[1].GetString("event_uid"), "evt_2");
  EXPECT_EQ(*detail.json.Get("policy")->GetString("upload_mode"), "auto");
  EXPECT_EQ(*detail.json.GetString("language"), "");
  EXPECT_EQ(*detail.json.GetString("resolved_language"), "en");

  EXPECT_EQ(get("/api/local/pending/detail?session_key=%20").body, "{\"error\":\"session_key is required\"}\n");
  testing::Reply unknown = get("/api/local/pending/detail?session_key=claude-code:nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_THAT(*unknown.json.GetString("error"), StartsWith("pending session claude-code:nope"));
}

TEST_F(ConsentRoutesTest, ResolveRefusesBadRequestsAndBroadcastsNothing) {
  hold("s1", "evt_1");
  const struct {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"{", 400, "invalid JSON body"},
      {R"({"session_key":1})", 400, "invalid JSON body"},
      {R"({"session_key":"  "})", 400, "session_key is required"},
      {R"({"session_key":"claude-code:s1","project_decision":"Allow"})", 400, "invalid project_decision"},
      {R"({"session_key":"claude-code:s1","project_decision":" deny"})", 400, "invalid project_decision"},
      // Without a yes or no nothing is decided: the held events stay.
      {R"({"session_key":"claude-code:s1"})", 400, "allow_session must be a boolean"},
      {R"({"session_key":"claude-code:s1","allow_session":null,"project_decision":"deny"})", 400,
       "allow_session must be a boolean"},
      {R"({"session_key":"claude-code:s1","allow_session":"false"})", 400, "invalid JSON body"},
  };
  for (const auto& c : cases) {
    testing::Reply reply = post("/api/local/pending/resolve", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  testing::Reply unknown = post("/api/local/pending/resolve", R"({"session_key":"claude-code:none","allow_session":true})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_THAT(drain(stream_), IsEmpty());
  EXPECT_EQ(policy::ListPendingSessions(home_)->size(), 1u);
}

TEST_F(ConsentRoutesTest, DenyDropsTheEventsAndRemembersTheDecision) {
  hold("s1", "evt_1", "general");
  testing::Reply reply = post("/api/local/pending/resolve",
                              R"({"session_key":" claude-code:s1 ","allow_session":false,"project_decision":"deny"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json.Get("ok")->AsBool(), true);
  EXPECT_EQ(reply.json.Get("enqueued_count")->Int64(), 0);
  EXPECT_EQ(reply.json.Get("pending_count")->Int64(), 0);
  const base::json::Value* decisions = reply.json.Get("policy")->Get("session_decisions");
  ASSERT_NE(decisions, nullptr);
  EXPECT_EQ(*decisions->Get("claude-code:s1")->GetString("decision"), "deny");
  const auto& rules = reply.json.Get("policy")->Get("project_rules")->AsArray();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(*rules[0].GetString("project_key"), "general");
  EXPECT_EQ(*rules[0].GetString("project_name"), "所有临时会话");
  EXPECT_EQ(queued(), 0);

  const auto messages = drain(stream_);
  EXPECT_THAT(names(messages), ElementsAre("consent_resolved", "state_changed"));
  EXPECT_EQ(messages[0].Data, R"({"session_key":"claude-code:s1","allow_session":false,"project_decision":"deny"})");
  EXPECT_EQ(messages[1].Data, R"({"ts":"2026-01-01T00:00:00Z"})");
}

TEST_F(ConsentRoutesTest, AllowQueuesAndUploadsTheHeldEvents) {
  tavoro::testing::FakeServer remote;
  ASSERT_TRUE(remote.Start());
  config::Config settings;
  settings.ServerURL = remote.URL();
  settings.APIKey = "k1";
  ASSERT_TRUE(config::Save(home_, settings));
  hold("s1", "evt_1");
  hold("s1", "evt_2");

  testing::Reply reply = post("/api/local/pending/resolve", R"({"session_key":"claude-code:s1","allow_session":true})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json.Get("enqueued_count")->Int64(), 2);
  EXPECT_EQ(reply.json.Get("pending_count")->Int64(), 0);
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return remote.UploadedEvents().size() == 2; }));
  EXPECT_EQ(*remote.UploadedEvents()[0].GetString("event_uid"), "evt_1");
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return queued() == 0; }));
  // The upload announces itself when done.
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] {
    auto n = names(drain(stream_));
    return std::count(n.begin(), n.end(), "state_changed") > 0;
  }));
}

TEST_F(ConsentRoutesTest, DismissAndConsentNotice) {
  testing::Reply dismissed = post("/api/local/pending/dismiss", "");
  EXPECT_EQ(dismissed.body, "{\"ok\":true}\n");
  EXPECT_EQ(post("/api/local/pending/dismiss", "[").body, "{\"error\":\"invalid JSON body\"}\n");
  auto messages = drain(stream_);
  ASSERT_THAT(names(messages), ElementsAre("consent_dismissed"));
  EXPECT_EQ(messages[0].Data, R"({"session_key":""})");

  EXPECT_EQ(post("/api/local/notify/consent", R"({"session_key":"   "})").body,
            "{\"error\":\"session_key is required\"}\n");
  EXPECT_THAT(drain(stream_), IsEmpty());

  testing::Reply notice =
      post("/api/local/notify/consent", R"({"session_key":"codex:t1","title":" Fix it ","project_path":"/w/demo/"})");
  EXPECT_EQ(notice.body, "{\"ok\":true}\n");
  messages = drain(stream_);
  ASSERT_THAT(names(messages), ElementsAre("consent_requested", "state_changed"));
  EXPECT_EQ(messages[0].Data, R"({"session_key":"codex:t1","title":" Fix it ","project_path":"/w/demo/"})");
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return tray_->consents().size() == 1; }));
  EXPECT_EQ(tray_->consents()[0].title, " Fix it ");
  EXPECT_EQ(tray_->consents()[0].project_path, "/w/demo/");
}

TEST_F(ConsentRoutesTest, AConnectedAppShellIsLeftToAskAndNotify) {
  // An app shell on the event stream shows the consent panel and the notifications itself, whether
  // this console started it or not: nothing else is shown.
  std::atomic<int> notified{0};
  const DesktopNotifier previous = SetNotifyDesktop([&](const std::string&, const std::string&, const std::string&) { notified++; });
  const std::shared_ptr<sseClient> shell = server_->Events().Subscribe(true);
  EXPECT_EQ(post("/api/local/notify/consent", R"({"session_key":"codex:t1","title":"Fix it"})").body, "{\"ok\":true}\n");
  server_->sendDesktopNotification("Done", "", "the answer", "assistant", {});
  EXPECT_THAT(names(drain(shell)), ElementsAre("consent_requested", "state_changed", "desktop_notification"));

  // Once it has gone, the console asks and notifies by itself again.
  server_->Events().Unsubscribe(shell);
  EXPECT_EQ(post("/api/local/notify/consent", R"({"session_key":"codex:t2","title":"Fix that"})").body,
            "{\"ok\":true}\n");
  server_->sendDesktopNotification("Done", "", "the answer", "assistant", {});
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return !tray_->consents().empty(); }));
  EXPECT_EQ(notified.load(), 1);
  (void)SetNotifyDesktop(previous);
  ASSERT_EQ(tray_->consents().size(), 1u);
  EXPECT_EQ(tray_->consents()[0].session_key, "codex:t2");
}

TEST_F(ConsentRoutesTest, AnAppShellThatDidNotTakeTheRequestLeavesTheConsoleToAsk) {
  // A shell that stopped reading: its queue is full, so consent_requested never reaches it.
  const std::shared_ptr<sseClient> stalled = server_->Events().Subscribe(true);
  for (size_t i = 0; i < sseClient::kQueueSize; ++i) server_->Broadcast("state_changed");
  EXPECT_EQ(post("/api/local/notify/consent", R"({"session_key":"codex:t1","title":"Fix it"})").body, "{\"ok\":true}\n");
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return !tray_->consents().empty(); }));
  EXPECT_EQ(tray_->consents()[0].session_key, "codex:t1");
  server_->Events().Unsubscribe(stalled);
}

TEST_F(ConsentRoutesTest, WindowOpenAndQuit) {
  EXPECT_EQ(post("/api/local/window/open", R"({"tab":" #settings"})").body, "{\"ok\":true}\n");
  EXPECT_EQ(post("/api/local/window/open", "").body, "{\"ok\":true}\n");
  const auto messages = drain(stream_);
  ASSERT_THAT(names(messages), ElementsAre("open_window", "open_window"));
  EXPECT_EQ(messages[0].Data, R"({"tab":"settings"})");
  EXPECT_EQ(messages[1].Data, R"({"tab":""})");
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return tray_->windows().size() == 2; }));
  std::vector<std::string> urls;
  for (const auto& window : tray_->windows()) {
    EXPECT_EQ(window.width, 1120);
    EXPECT_EQ(window.height, 760);
    EXPECT_FALSE(window.new_window);
    urls.push_back(window.url);
  }
  std::sort(urls.begin(), urls.end());
  EXPECT_THAT(urls, ElementsAre(server_->AppURL(""), server_->AppURL("settings")));
  EXPECT_THAT(urls[1], HasSubstr("#settings"));

  EXPECT_EQ(post("/api/local/quit", "not even JSON").body, "{\"ok\":true}\n");
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return quits_.load() == 1; }));
}

TEST_F(ConsentRoutesTest, QuitWithoutAnActionKeepsServing) {
  auto server = startServer(noPersist());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(serve(*server, "POST", "/api/local/quit").body, "{\"ok\":true}\n");
  EXPECT_EQ(serve(*server, "GET", "/api/local/ping").status, 200);
  EXPECT_FALSE(server->lifecycleContext().Done());
}

}  // namespace
}  // namespace tavoro::gui
