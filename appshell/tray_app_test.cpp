#include "appshell/tray_app.h"

#include <stdlib.h>

#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appshell/fake_platform.h"
#include "internal/base/files.h"
#include "internal/base/http_server.h"

namespace tavoro::appshell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The console's side as far as the shell's connection needs it: ping with a version, and quit.
class MiniConsole {
 public:
  explicit MiniConsole(std::string version) : version_(std::move(version)) {
    auto port = server_.Start({}, [this](const base::HttpServerRequest& request, base::ResponseWriter& w) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request.method + " " + request.path + " " + request.Header("X-Local-Token") + " " +
                            request.body);
      }
      if (request.path == "/api/local/ping") {
        w.Write(R"({"ok":true,"pid":1,"version":")" + version_ + R"("})");
      } else {
        w.Write(R"({"ok":true})");
      }
    });
    port_ = port.value_or(0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::string version_;
  base::HttpServer server_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

class TrayAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tray_app.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    env_ = {{"HOME", root_ + "/home"}, {"CORVANE_HOME", root_ + "/data"}, {"CORVANE_LANG", "en"}};
  }
  void TearDown() override {
    delegate_.reset();
    platform_.reset();
    (void)base::RemoveAll(root_);
  }

  // A shell with no console program beside it, so it never starts one.
  void launch(std::vector<std::string> args, std::string version = "") {
    args.insert(args.begin(), root_ + "/app/Tavoro");
    delegate_.reset();
    platform_ = std::make_unique<FakePlatform>(
        AppInfo{.bundle_id = "test.tavoro", .version = version, .executable_path = root_ + "/app/Tavoro", .arguments = args});
    delegate_ = std::make_unique<TrayAppDelegate>(
        *platform_, ShellEnvironment{[this](const char* name) { return env_[name]; }, {}});
    platform_->SetEvents(delegate_.get());
    delegate_->OnLaunched();
  }
  // Lets the background work end, then runs what it handed to the main thread.
  void settle() {
    delegate_->OnTerminate();
    platform_->RunPending();
  }
  std::vector<std::string> urls(std::string_view call, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& c : platform_->Calls(call)) out.push_back(*c.GetString(key));
    return out;
  }
  ScriptMessage fromConsole(std::string_view json, bool main_frame = true) {
    return {.handler = "tavoro",
            .frame_url = platform_->PageURL(Window::kMain),
            .main_frame = main_frame,
            .body = *base::json::Parse(json)};
  }

  std::string root_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<FakePlatform> platform_;
  std::unique_ptr<TrayAppDelegate> delegate_;
};

TEST_F(TrayAppTest, LaunchBuildsMenusAndStatusItem) {
  launch({"--silent"});
  auto items = platform_->Calls("CreateStatusItem");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(*items[0].GetString("autosave_name"), "test.tavoro.status-item");
  EXPECT_EQ(*items[0].GetString("tooltip"), "Tavoro");
  const std::string menus = base::json::Write(platform_->Calls("SetStatusMenu").at(0));
  EXPECT_THAT(menus, HasSubstr(R"("id":"openConsoleFromMenu","label":"Open Control Center")"));
  EXPECT_THAT(menus, HasSubstr(R"("id":"quitApp","label":"Quit")"));
}

// Of --silent and --open the later one decides whether the first connection opens the window.
TEST_F(TrayAppTest, ArgumentOrderDecidesTheFirstWindow) {
  MiniConsole console("");
  launch({"--silent", "--open", "--tab", "settings", "--url", console.url() + "/", "--token", "t"});
  settle();
  EXPECT_EQ(urls("LoadURL", "url"), std::vector<std::string>{console.url() + "/?token=t#settings"});
  EXPECT_THAT(console.requests(), ::testing::ElementsAre("GET /api/local/ping t "));

  launch({"--open", "--silent", "--url", console.url(), "--token", "t"});
  settle();
  EXPECT_TRUE(platform_->Calls("LoadURL").empty());
  EXPECT_TRUE(platform_->Calls("ShowWindow").empty());
}

TEST_F(TrayAppTest, WindowLoadsOnceThenNavigatesByScript) {
  MiniConsole console("");
  launch({"--silent", "--url", console.url(), "--token", "t"});
  delegate_->openMainWindow({.tab = "#relay#", .subtab = "received"});
  EXPECT_EQ(urls("LoadURL", "url"), std::vector<std::string>{console.url() + "/?token=t&subtab=received#relay"});
  delegate_->openMainWindow({.tab = "#relay", .subtab = "received"});
  auto scripts = urls("EvaluateScript", "script");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_THAT(scripts[0], HasSubstr(R"({"tab":"relay","subtab":"received","chat_id":"","report_id":"","status":""})"));
  delegate_->openMainWindow({});
  EXPECT_EQ(platform_->Calls("EvaluateScript").size(), 1u);
  EXPECT_EQ(platform_->Calls("ShowWindow").size(), 3u);
  EXPECT_EQ(platform_->Calls("CreateWindow").size(), 1u);

  // Closing only hides; re-opening shows the same page.
  delegate_->OnWindowCloseRequest(Window::kMain);
  EXPECT_FALSE(platform_->IsWindowVisible(Window::kMain));
  delegate_->OnReopen();
  EXPECT_TRUE(platform_->IsWindowVisible(Window::kMain));
  EXPECT_EQ(platform_->Calls("LoadURL").size(), 1u);
  settle();
}

TEST_F(TrayAppTest, BridgeActsOnlyOnTheConsolesMainFrame) {
  MiniConsole console("");
  launch({"--silent", "--url", console.url(), "--token", "t"});
  delegate_->openMainWindow({});

  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"({"action":"openMain","tab":7})"));
  ASSERT_EQ(platform_->Calls("EvaluateScript").size(), 1u);
  EXPECT_THAT(urls("EvaluateScript", "script")[0], HasSubstr(R"("tab":"overview")"));

  const size_t before = platform_->Calls().size();
  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"({"action":"openMain","tab":"settings"})", false));
  ScriptMessage foreign = fromConsole(R"({"action":"quitApp"})");
  foreign.frame_url = "https://evil.example/";
  delegate_->OnScriptMessage(Window::kMain, foreign);
  ScriptMessage other_handler = fromConsole(R"({"action":"quitApp"})");
  other_handler.handler = "other";
  delegate_->OnScriptMessage(Window::kMain, other_handler);
  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"("quitApp")"));
  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"({"action":"closeConsent"})"));
  platform_->RunPending();
  EXPECT_EQ(platform_->Calls().size(), before);
  EXPECT_FALSE(platform_->terminated());

  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"({"action":"quitApp"})"));
  EXPECT_FALSE(platform_->terminated());  // asynchronously, on the main queue
  platform_->RunPending();
  EXPECT_TRUE(platform_->terminated());
}

TEST_F(TrayAppTest, LinksAndNewWindowsLeaveOnlyForWebAndMail) {
  MiniConsole console("");
  launch({"--silent", "--url", console.url(), "--token", "t"});
  EXPECT_TRUE(delegate_->OnNavigation(Window::kMain, {.url = console.url() + "/#x", .link_click = true}));
  EXPECT_FALSE(delegate_->OnNavigation(Window::kMain, {.url = "https://x.example", .link_click = true}));
  EXPECT_FALSE(delegate_->OnNavigation(Window::kMain, {.url = "file:///x", .link_click = true}));
  EXPECT_FALSE(delegate_->OnNavigation(Window::kMain, {.url = "smb://x", .link_click = true}));
  delegate_->OnNewWindowRequest(Window::kMain, "mailto:a@b.example");
  delegate_->OnNewWindowRequest(Window::kMain, "file:///etc/passwd");
  EXPECT_EQ(urls("OpenExternal", "url"), (std::vector<std::string>{"https://x.example", "mailto:a@b.example"}));
  settle();
}

TEST_F(TrayAppTest, FileChooserIsASheetOnAVisibleWindow) {
  launch({"--silent"});
  delegate_->openMainWindow({});
  std::optional<std::vector<std::string>> chosen = std::vector<std::string>{"x"};
  delegate_->OnFileChooser(Window::kMain, true, [&](auto files) { chosen = std::move(files); });
  auto calls = platform_->Calls("ChooseFiles");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].Get("multiple")->AsBool());
  EXPECT_TRUE(calls[0].Get("sheet")->AsBool());
  ASSERT_TRUE(platform_->AnswerFileChooser(std::nullopt));
  EXPECT_EQ(chosen, std::nullopt);
  settle();
}

// A console of another version is asked to quit; with no console program to start, the shell then
// says it found none.
TEST_F(TrayAppTest, ConsoleOfAnotherVersionIsRetired) {
  MiniConsole console("0.1.0");
  launch({"--url", console.url(), "--token", "t"}, "9.9.9");
  ASSERT_TRUE([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (platform_->Calls("SetStatusTooltip").empty()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      platform_->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }());
  EXPECT_EQ(urls("SetStatusTooltip", "tooltip"), std::vector<std::string>{"Local tavoro service not found"});
  const auto requests = console.requests();
  EXPECT_THAT(requests, ::testing::Contains("POST /api/local/quit t {}"));
  // Pinged every 0.1 s for 2.5 s of the shell's clock while it kept answering.
  EXPECT_GE(platform_->Slept(), std::chrono::milliseconds(2500));
  EXPECT_TRUE(platform_->Calls("LoadURL").empty());
  EXPECT_THAT(base::json::Write(platform_->Calls().back()), Not(HasSubstr("Terminate")));
}

}  // namespace
}  // namespace tavoro::appshell
