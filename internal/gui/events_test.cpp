#include "internal/gui/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/host.h"
#include "internal/base/http_testing.h"
#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "internal/gui/desktop_notify.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"

namespace tavoro::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::shared_ptr<const sseMessage> message(std::string name) {
  return std::make_shared<const sseMessage>(sseMessage{std::move(name), "{}"});
}

TEST(SseClientTest, AFullQueueDropsRatherThanWaits) {
  sseClient client(1, false);
  for (size_t i = 0; i < sseClient::kQueueSize; ++i) EXPECT_TRUE(client.TryPush(message("e" + std::to_string(i))));
  EXPECT_FALSE(client.TryPush(message("dropped")));

  std::shared_ptr<const sseMessage> out;
  ASSERT_EQ(client.Pop(std::chrono::milliseconds(0), out), sseClient::Next::kMessage);
  EXPECT_EQ(out->Event, "e0");
  EXPECT_TRUE(client.TryPush(message("after drain")));

  client.Close();
  EXPECT_FALSE(client.TryPush(message("closed")));
  std::vector<std::string> rest;
  while (client.Pop(std::chrono::milliseconds(0), out) == sseClient::Next::kMessage) rest.push_back(out->Event);
  ASSERT_EQ(rest.size(), sseClient::kQueueSize);
  EXPECT_EQ(rest.front(), "e1");
  EXPECT_EQ(rest.back(), "after drain");
  EXPECT_EQ(client.Pop(std::chrono::milliseconds(0), out), sseClient::Next::kClosed);
}

TEST(EventHubTest, NumbersClientsAndRemovesOnlyTheSameOne) {
  EventHub hub;
  auto first = hub.Subscribe(false);
  auto second = hub.Subscribe(true);
  EXPECT_EQ(first->id(), 1);
  EXPECT_EQ(second->id(), 2);
  EXPECT_TRUE(hub.HasNativeNotifyClient());

  hub.Unsubscribe(std::make_shared<sseClient>(2, true));  // same number, another client
  EXPECT_EQ(hub.ClientCount(), 2u);
  hub.Unsubscribe(second);
  EXPECT_FALSE(hub.HasNativeNotifyClient());

  hub.Broadcast("state_changed", R"({"ts":"x"})");
  std::shared_ptr<const sseMessage> out;
  ASSERT_EQ(first->Pop(std::chrono::milliseconds(0), out), sseClient::Next::kMessage);
  EXPECT_EQ(sseFrame(*out), "event: state_changed\ndata: {\"ts\":\"x\"}\n\n");
  EXPECT_EQ(second->Pop(std::chrono::milliseconds(0), out), sseClient::Next::kClosed);

  hub.CloseAll();
  EXPECT_EQ(hub.ClientCount(), 0u);
  EXPECT_EQ(first->Pop(std::chrono::milliseconds(0), out), sseClient::Next::kClosed);
}

class EventStreamTest : public testing::ConsoleTest {
 protected:
  std::string streamRequest(std::string_view query = "") const {
    return "GET /api/local/events" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Local-Token: " +
           std::string(testing::kTestToken) + "\r\n\r\n";
  }
};

TEST_F(EventStreamTest, StreamsFramesUntilShutdown) {
  ServerOptions options = noPersist();
  options.Now = [] { return base::FromUnix(1767322800); };
  auto server = startServer(options);
  ASSERT_NE(server, nullptr);
  base::testing::RawClient first(server->Port());
  base::testing::RawClient second(server->Port());
  ASSERT_TRUE(first.Send(streamRequest()));
  ASSERT_TRUE(second.Send(streamRequest()));
  ASSERT_TRUE(first.ReadUntil(": connected\n\n"));
  ASSERT_TRUE(second.ReadUntil(": connected\n\n"));
  EXPECT_THAT(first.received(), HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(first.received(), HasSubstr("Cache-Control: no-cache"));

  server->Broadcast("consent_dismissed");
  server->notifyStateChanged();
  ASSERT_TRUE(first.ReadUntil("event: state_changed\ndata: {\"ts\":\"2026-01-02T03:00:00Z\"}\n\n"));
  EXPECT_THAT(first.received(), HasSubstr("event: consent_dismissed\ndata: {}\n\n"));
  ASSERT_TRUE(second.ReadUntil("state_changed"));

  ASSERT_TRUE(server->Shutdown(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(3))));
  EXPECT_TRUE(first.ReadToEnd());
  EXPECT_TRUE(second.ReadToEnd());
  EXPECT_EQ(server->Events().ClientCount(), 0u);
}

TEST_F(EventStreamTest, OnlyNativeNotifyOneMarksTheAppShell) {
  auto server = startServer(noPersist());
  ASSERT_NE(server, nullptr);
  for (std::string_view query : {"?native_notify=true", "?native_notify=01", "?native_notify=1"}) {
    base::testing::RawClient client(server->Port());
    ASSERT_TRUE(client.Send(streamRequest(query)));
    ASSERT_TRUE(client.ReadUntil(": connected"));
    EXPECT_EQ(server->Events().HasNativeNotifyClient(), query == "?native_notify=1") << query;
    client.Close();
    ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return server->Events().ClientCount() == 0; })) << query;
  }
}

class DesktopNotificationTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    previous_ = SetNotifyDesktop([this](const std::string& title, const std::string& subtitle, const std::string& body) {
      shown_.push_back({title, subtitle, body});
    });
    server_ = makeServer(noPersist());
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    SetNotifyDesktop(previous_);
    ConsoleTest::TearDown();
  }
  void notify() {
    server_->sendDesktopNotification("Report ready", "daily", "3 sessions", "",
                                     {{"report_id", "r1"}, {"chat_id", "  "}, {"status", "done"}});
  }

  DesktopNotifier previous_;
  std::vector<std::vector<std::string>> shown_;
  std::shared_ptr<Server> server_;
};

TEST_F(DesktopNotificationTest, PagesOnlyGetTheEventAndTheSystemNotification) {
  auto page = server_->Events().Subscribe(false);
  notify();
  auto messages = drain(page);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Event, "desktop_notification");
  EXPECT_EQ(messages[0].Data,
            R"({"title":"Report ready","subtitle":"daily","body":"3 sessions","tab":"","report_id":"r1","status":"done"})");
  EXPECT_THAT(shown_, ElementsAre(ElementsAre("Report ready", "daily", "3 sessions")));
}

TEST_F(DesktopNotificationTest, TheAppShellShowsItItself) {
  auto app_shell = server_->Events().Subscribe(true);
  notify();
  EXPECT_THAT(names(drain(app_shell)), ElementsAre("desktop_notification"));
  EXPECT_TRUE(shown_.empty());
}

TEST_F(DesktopNotificationTest, SwitchedOffInThePolicyShowsNothing) {
  policy::Policy p;
  p.NotificationsEnabled = false;
  ASSERT_TRUE(policy::Save(home_, p));
  auto page = server_->Events().Subscribe(false);
  notify();
  EXPECT_TRUE(drain(page).empty());
  EXPECT_TRUE(shown_.empty());
}

TEST_F(DesktopNotificationTest, SystemNotificationPassesTextsAsArguments) {
  EXPECT_THAT(desktopNotificationArgv("  ", "sub", "body"),
              ElementsAre("osascript", "-e", HasSubstr("on run argv"), "Tavoro AI Assistant", "sub", "body"));
  const bool mac = base::kHostSystem == base::HostSystem::kDarwin;
  const std::string tool = mac ? "osascript" : "notify-send";
  writeProgram(tool, "printf '%s\\n' \"$@\" > \"" + root_ + "/tool.args\"\n");
  defaultNotifyDesktop("  ", "sub \"quoted\"", "body\" & do shell script \"x");
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] {
    return base::ReadFile(root_ + "/tool.args").value_or("").find("do shell") != std::string::npos;
  }));
  const std::string args = *base::ReadFile(root_ + "/tool.args");
  if (mac) {
    EXPECT_THAT(args, HasSubstr("Tavoro AI Assistant\nsub \"quoted\"\nbody\" & do shell script \"x\n"));
  } else {
    // notify-send's body is markup to the notification server: its "&" is escaped.
    EXPECT_EQ(args, "--app-name=Tavoro\n--\nTavoro AI Assistant\nsub \"quoted\"\nbody\" &amp; do shell script \"x\n");
  }
  // No tool at all is only this notification's failure.
  ASSERT_TRUE(base::Remove(bin_ + "/" + tool));
  defaultNotifyDesktop("t", "s", "b");
}

TEST_F(EventStreamTest, TrayStateCountsHeldSessionsAndQueuedEvents) {
  auto tray = std::make_shared<testing::FakeTray>();
  ServerOptions options = noPersist();
  options.Tray = tray;
  auto server = makeServer(options);
  ASSERT_NE(server, nullptr);
  config::Config settings;
  settings.ServerURL = "http://127.0.0.1:9";
  settings.APIKey = "k";
  ASSERT_TRUE(config::Save(home_, settings));
  policy::Policy p;
  p.FrontendEnabled = true;
  p.UploadMode = "ask";
  ASSERT_TRUE(policy::Save(home_, p));
  model::Event held;
  held.EventUID = "evt_1";
  held.AgentType = "claude-code";
  held.SessionID = "s1";
  held.Prompt = "hello";
  ASSERT_TRUE(policy::StagePendingEvent(home_, base::Now(), held).has_value());
  auto queue = queue::New(home_);
  ASSERT_TRUE(queue.has_value());
  held.EventUID = "evt_2";
  ASSERT_TRUE(queue->Enqueue(held).has_value());
  held.EventUID = "evt_3";
  ASSERT_TRUE(queue->Enqueue(held).has_value());

  server->notifyStateChanged();
  ASSERT_FALSE(tray->states().empty());
  const tray::State state = tray->states().back();
  EXPECT_EQ(state.PendingCount, 1);
  EXPECT_EQ(state.QueueCount, 2);
  EXPECT_EQ(state.UploadMode, "ask");
  EXPECT_FALSE(state.Paused);
  EXPECT_FALSE(state.AutoStart);
  EXPECT_TRUE(state.ServerOnline);
  EXPECT_EQ(state.Language, "en");
}

}  // namespace
}  // namespace tavoro::gui
