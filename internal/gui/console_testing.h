// Test fixture of the console server: servers on a scratch data home, requests served in memory
// through the security wrapper and route table, a fake tray controller, and a subscription to the
// event stream.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/http_server.h"
#include "internal/base/json.h"
#include "internal/base/url.h"
#include "tests/support/scratch_home.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/tray/tray.h"

namespace tavoro::gui::testing {

inline constexpr std::string_view kTestToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Records what the console asks of the desktop.
class FakeTray : public tray::Controller {
 public:
  struct Window {
    std::string url;
    int width = 0;
    int height = 0;
    bool new_window = false;
  };
  struct Consent {
    std::string session_key, title, project_path;
  };

  base::Status OpenAppWindow(const std::string& url, int width, int height, bool new_window) override {
    std::lock_guard lock(mu_);
    windows_.push_back({url, width, height, new_window});
    return {};
  }
  void PopupConsent(const std::string& session_key, const std::string& title,
                    const std::string& project_path) override {
    std::lock_guard lock(mu_);
    consents_.push_back({session_key, title, project_path});
  }
  base::Status Run(const base::Context&) override { return {}; }
  void UpdateState(const tray::State& state) override {
    std::lock_guard lock(mu_);
    states_.push_back(state);
  }

  std::vector<Window> windows() {
    std::lock_guard lock(mu_);
    return windows_;
  }
  std::vector<Consent> consents() {
    std::lock_guard lock(mu_);
    return consents_;
  }
  std::vector<tray::State> states() {
    std::lock_guard lock(mu_);
    return states_;
  }

 private:
  std::mutex mu_;
  std::vector<Window> windows_;
  std::vector<Consent> consents_;
  std::vector<tray::State> states_;
};

struct Reply {
  int status = 0;
  std::string body;
  base::HeaderList headers;
  base::json::Value json;  // the body parsed, null when it is not JSON

  std::string Header(std::string_view name) const {
    const std::string* value = base::FindHeader(headers, name);
    return value ? *value : "";
  }
};

class ConsoleTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    language_ = i18n::ConfiguredLanguage();
    i18n::SetPreference("en");
  }
  void TearDown() override {
    for (auto& server : servers_) (void)server->Shutdown(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(3)));
    servers_.clear();
    i18n::SetPreference(language_);
    ScratchHomeTest::TearDown();
  }

  // Options of a console that writes no gui.json and starts no background task.
  static ServerOptions noPersist() {
    ServerOptions options;
    options.SkipPersist = true;
    return options;
  }

  // A server on the scratch data home with the test token; it writes no gui.json unless told.
  std::shared_ptr<Server> makeServer(ServerOptions options = {}) {
    if (options.HomeDir.empty()) options.HomeDir = home_;
    if (options.UserHome.empty()) options.UserHome = user_home_;
    if (options.Token.empty()) options.Token = std::string(kTestToken);
    if (options.Language.empty()) options.Language = "en";
    auto server = NewServer(std::move(options));
    EXPECT_TRUE(server.has_value()) << server.error().message();
    if (!server) return nullptr;
    servers_.push_back(*server);
    return *server;
  }
  std::shared_ptr<Server> startServer(ServerOptions options = {}) {
    auto server = makeServer(std::move(options));
    if (server) {
      EXPECT_TRUE(server->Start(base::Context::Background()).has_value());
    }
    return server;
  }

  // Serves one request in memory. The token goes in X-Local-Token unless `with_token` is false.
  static Reply serve(Server& server, std::string method, std::string target, std::string body = "",
                     base::HeaderList headers = {}, bool with_token = true) {
    base::HttpServerRequest request;
    request.method = std::move(method);
    request.target = target;
    const size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.raw_query = target.substr(question + 1);
    request.headers = std::move(headers);
    if (with_token) request.headers.emplace_back("X-Local-Token", std::string(kTestToken));
    request.body = std::move(body);
    base::ResponseWriter w;
    server.ServeHTTP(request, w);
    Reply reply{w.status(), w.body(), w.headers(), nullptr};
    if (auto parsed = base::json::Parse(reply.body)) reply.json = std::move(*parsed);
    return reply;
  }

  // Every message queued for the subscriber so far, without waiting.
  static std::vector<sseMessage> drain(const std::shared_ptr<sseClient>& client) {
    std::vector<sseMessage> out;
    std::shared_ptr<const sseMessage> message;
    while (client->Pop(std::chrono::milliseconds(0), message) == sseClient::Next::kMessage) out.push_back(*message);
    return out;
  }
  static std::vector<std::string> names(const std::vector<sseMessage>& messages) {
    std::vector<std::string> out;
    for (const sseMessage& m : messages) out.push_back(m.Event);
    return out;
  }

  std::string language_;
  std::vector<std::shared_ptr<Server>> servers_;
};

}  // namespace tavoro::gui::testing
