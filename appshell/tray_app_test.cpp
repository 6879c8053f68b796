/*
 * Drives a TrayAppDelegate from launch to termination against a recording FakePlatform and a small
 * HTTP console on the loopback address. The test thread plays the main thread: the shell's
 * background work posts tasks, and these run only when a test calls RunPending, mostly through
 * pump. Tests therefore change the console's reply or push an event, pump until an expected
 * platform call appears, and then compare the recorded calls and requests. Where nothing should
 * happen, a later event or call with a visible effect shows that the earlier one has already been
 * handled.
 */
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

// The console's side as far as the shell needs it: ping with a version, quit, status, deep links and
// an event stream whose events the test pushes.
class MiniConsole {
 public:
  // Starts serving at once. All members, including those declared after server_, are initialised
  // before this body runs, so a handler may use the mutex and the lists from the first request.
  // The handler captures this, so the object must stay where it was built.
  explicit MiniConsole(std::string version) : version_(std::move(version)) {
    auto port = server_.Start({}, [this](const base::HttpServerRequest& request, base::ResponseWriter& w) {
      {
        // Recorded before any reply is written, so a test that has seen the effect of a reply will
        // find its request in the list. The lock is released before the reply, since the status
        // branch and the stream take the same mutex again.
        std::lock_guard lock(mu_);
        // Method, target, token header and body are joined by single spaces. An empty body leaves
        // a trailing space, as in "GET /api/local/ping t ".
        requests_.push_back(request.method + " " + request.target + " " + request.Header("X-Local-Token") + " " +
                            request.body);
      }
      if (request.path == "/api/local/ping") {
        w.Write(R"({"ok":true,"pid":1,"version":")" + version_ + R"("})");
      } else if (request.path == "/api/local/status") {
        std::lock_guard lock(mu_);
        w.SetStatus(status_code_);
        w.Write(status_body_);
      } else if (request.path == "/api/local/deeplink") {
        auto body = base::json::Parse(request.body);
        const std::string link = body && body->GetString("url") ? *body->GetString("url") : "";
        const std::string tab = link.substr(link.find("tab=") == std::string::npos ? link.size() : link.find("tab=") + 4);
        w.Write(R"({"ok":true,"action":"open","tab":")" + tab + R"("})");
      } else if (request.path == "/api/local/events") {
        // Keeps this handler busy until the client leaves, so the other requests of a connected
        // shell have to be served beside it.
        serveStream(w);
      } else {
        // Every other path lands here, quit included: the console acknowledges it and goes on
        // answering pings.
        w.Write(R"({"ok":true})");
      }
    });
    port_ = port.value_or(0);
  }
  // Shuts the server down before the members its handlers use are destroyed; server_ is declared
  // ahead of most of them and would otherwise be destroyed after them.
  ~MiniConsole() { (void)server_.Shutdown(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so a test can walk it while new requests arrive.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Code and body change under one lock, so a status request cannot get the new code with the old
  // body. Takes effect from the next status request.
  void SetStatus(int code, std::string body) {
    std::lock_guard lock(mu_);
    status_code_ = code;
    status_body_ = std::move(body);
  }
  // Sent on every open stream.
  void Push(std::string_view name, std::string_view data) {
    std::lock_guard lock(mu_);
    // Frames are appended and not removed; each stream keeps its own position in the list. A
    // stream that opens later starts at the current end and misses this frame, so tests wait for
    // StreamOpen before pushing.
    frames_.push_back("event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n");
  }
  bool StreamOpen() {
    std::lock_guard lock(mu_);
    return streams_ > 0;
  }

 private:
  void serveStream(base::ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/event-stream");
    // Both failures return before the stream is counted, so the decrement at the end stays matched
    // with its increment.
    if (!w.StartStream() || !w.StreamWrite(": connected\n\n")) return;
    size_t sent;
    {
      // The starting position and the count are set under one lock. Once StreamOpen returns true,
      // any later Push falls behind that position and is sent on this stream.
      std::lock_guard lock(mu_);
      sent = frames_.size();
      ++streams_;
    }
    while (!w.ClientGone()) {
      std::vector<std::string> pending;
      {
        // New frames are copied under the lock and written after it is released, so a slow client
        // does not hold up Push or other requests. With 3 frames in the list and sent at 1, the
        // second and third are copied and sent becomes 3.
        std::lock_guard lock(mu_);
        pending.assign(frames_.begin() + static_cast<long>(sent), frames_.end());
        sent = frames_.size();
      }
      for (const std::string& frame : pending) w.StreamWrite(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mu_);
    --streams_;
  }

  std::string version_;
  base::HttpServer server_;
  int port_ = 0;
  // Guards the members below. version_ and port_ are set during construction and then only read.
  std::mutex mu_;
  std::vector<std::string> requests_;
  int status_code_ = 200;
  std::string status_body_ = "{}";
  std::vector<std::string> frames_;
  int streams_ = 0;
};

// Signed in with a hook installed: a silent launch opens no window.
constexpr std::string_view kStatusSignedIn = R"({"connected":true,"hook_targets":[{"installed":true}]})";
// Not connected and with no hook installed, so even a silent launch opens the window on this
// reply. The two counts differ, so a tooltip that swapped them would be noticed.
constexpr std::string_view kStatusPending1 =
    R"({"connected":false,"pending_count":1,"queue_count":0,"hook_targets":[],"policy":{"upload_mode":"ask"}})";

// Owns a temporary home, the fake platform and the delegate. A test may launch more than once;
// each launch replaces platform and delegate, so the recorded calls start again from none.
class TrayAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tray_app.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    env_ = {{"HOME", root_ + "/home"}, {"CORVANE_HOME", root_ + "/data"}, {"CORVANE_LANG", "en"}};
  }
  void TearDown() override {
    // The delegate holds a reference to the platform and waits for its background work when
    // destroyed, so it has to go first.
    delegate_.reset();
    platform_.reset();
    (void)base::RemoveAll(root_);
  }

  // A shell with no console program beside it, so it never starts one.
  void launch(std::vector<std::string> args, std::string version = "", std::string bundle = "") {
    create(std::move(args), std::move(version), std::move(bundle));
    delegate_->OnLaunched();
  }
  // Builds the shell without launching it, for tests that deliver events before OnLaunched.
  void create(std::vector<std::string> args, std::string version = "", std::string bundle = "") {
    // The first argument is the program's own path, as in a real argument list; the test's
    // arguments follow it.
    args.insert(args.begin(), root_ + "/app/Tavoro");
    // Ends the previous shell while its platform still exists; the assignment below destroys that
    // platform.
    delegate_.reset();
    platform_ = std::make_unique<FakePlatform>(AppInfo{.bundle_path = bundle,
                                                       .bundle_id = "test.tavoro",
                                                       .version = version,
                                                       .executable_path = root_ + "/app/Tavoro",
                                                       .arguments = args});
    // Looking up a missing name in the map yields an empty string, which is what ShellEnvironment
    // expects for an unset variable. The handed token is left empty, so tests pass one with
    // --token.
    delegate_ = std::make_unique<TrayAppDelegate>(
        *platform_, ShellEnvironment{[this](const char* name) { return env_[name]; }, {}});
    platform_->SetEvents(delegate_.get());
  }
  // Runs main-thread work until done() holds.
  bool pump(const std::function<bool()>& done) {
    // The limit is real time, unlike the shell's own waits, which the fake platform counts in
    // Slept. It is reached only when a test is failing.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      // Pending work runs before the check, so a condition that needs just the tasks already
      // posted is met without sleeping. The condition is evaluated at least once, even past the
      // limit.
      platform_->RunPending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // A silent launch against the console, connected and with its first status shown.
  void connectSilently(MiniConsole& console) {
    // Set before the launch: the first reply must already report a sign-in and an installed hook,
    // or the silent launch would open the window.
    console.SetStatus(200, std::string(kStatusSignedIn));
    launch({"--silent", "--url", console.url(), "--token", "t"});
    // Status and stream come from separate background work and may finish in either order, so both
    // are awaited.
    ASSERT_TRUE(pump([&] { return !platform_->Calls("SetStatusTooltip").empty() && console.StreamOpen(); }));
  }
  std::string lastTooltip() {
    // Empty until the first tooltip is set, so it can be polled from the start of a launch.
    auto tips = urls("SetStatusTooltip", "tooltip");
    return tips.empty() ? "" : tips.back();
  }
  // Runs main-thread work until the live services are on (the status timer is started).
  void settle() {
    ASSERT_TRUE(pump([&] { return !platform_->Calls("StartRepeatingTimer").empty(); }));
  }
  // Collects one string field from every recorded call of that name, oldest first. Each such call
  // must carry the key as a string, since the result is dereferenced unchecked.
  std::vector<std::string> urls(std::string_view call, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& c : platform_->Calls(call)) out.push_back(*c.GetString(key));
    return out;
  }
  // Builds a message that the bridge accepts by default: its frame address is that of the page now
  // in the main window, so that page must have been loaded first. Tests then alter one property at
  // a time.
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
  // The name is the bundle identifier followed by ".status-item".
  EXPECT_EQ(*items[0].GetString("autosave_name"), "test.tavoro.status-item");
  EXPECT_EQ(*items[0].GetString("tooltip"), "Tavoro");
  const std::string menus = base::json::Write(platform_->Calls("SetStatusMenu").at(0));
  EXPECT_THAT(menus, HasSubstr(R"("id":"openConsoleFromMenu","label":"Open Control Center")"));
  EXPECT_THAT(menus, HasSubstr(R"("id":"quitApp","label":"Quit")"));
}

// Of --silent and --open the later one decides whether the first connection opens the window.
TEST_F(TrayAppTest, ArgumentOrderDecidesTheFirstWindow) {
  MiniConsole console("");
  console.SetStatus(200, std::string(kStatusSignedIn));
  // The address is given with a trailing slash; the expected page address below still has only one
  // before the query.
  launch({"--silent", "--open", "--tab", "settings", "--url", console.url() + "/", "--token", "t"});
  settle();
  EXPECT_EQ(urls("LoadURL", "url"), std::vector<std::string>{console.url() + "/?token=t#settings"});
  EXPECT_EQ(console.requests().at(0), "GET /api/local/ping t ");

  launch({"--open", "--silent", "--url", console.url(), "--token", "t"});
  settle();
  // The second launch made a new platform, so these lists hold nothing from the first one.
  EXPECT_TRUE(platform_->Calls("LoadURL").empty());
  EXPECT_TRUE(platform_->Calls("ShowWindow").empty());
}

TEST_F(TrayAppTest, WindowLoadsOnceThenNavigatesByScript) {
  MiniConsole console("");
  connectSilently(console);
  // Surrounding "#" characters are stripped from the tab. The subtab goes into the query, ahead of
  // the fragment that carries the tab.
  delegate_->openMainWindow({.tab = "#relay#", .subtab = "received"});
  EXPECT_EQ(urls("LoadURL", "url"), std::vector<std::string>{console.url() + "/?token=t&subtab=received#relay"});
  // From here on the page counts as loaded, and the next target is sent as a script instead of a
  // new address.
  delegate_->OnPageLoaded(Window::kMain);
  delegate_->openMainWindow({.tab = "#relay", .subtab = "received"});
  auto scripts = urls("EvaluateScript", "script");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_THAT(scripts[0], HasSubstr(R"({"tab":"relay","subtab":"received","chat_id":"","report_id":"","status":""})"));
  // An empty target only brings the window forward. Three opens thus give three ShowWindow calls
  // but a single script.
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
}

TEST_F(TrayAppTest, BridgeActsOnlyOnTheConsolesMainFrame) {
  MiniConsole console("");
  connectSilently(console);
  delegate_->openMainWindow({});
  delegate_->OnPageLoaded(Window::kMain);

  // A tab that is not a string is replaced by "overview" and the message is still acted on.
  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"({"action":"openMain","tab":7})"));
  ASSERT_EQ(platform_->Calls("EvaluateScript").size(), 1u);
  EXPECT_THAT(urls("EvaluateScript", "script")[0], HasSubstr(R"("tab":"overview")"));

  // The total number of calls is compared, so an effect of any kind from the messages below would
  // show.
  const size_t before = platform_->Calls().size();
  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"({"action":"openMain","tab":"settings"})", false));
  ScriptMessage foreign = fromConsole(R"({"action":"quitApp"})");
  foreign.frame_url = "https://evil.example/";
  delegate_->OnScriptMessage(Window::kMain, foreign);
  ScriptMessage other_handler = fromConsole(R"({"action":"quitApp"})");
  other_handler.handler = "other";
  delegate_->OnScriptMessage(Window::kMain, other_handler);
  // The body is a bare JSON string rather than an object with an action, so it is ignored.
  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"("quitApp")"));
  delegate_->OnScriptMessage(Window::kMain, fromConsole(R"({"action":"closeConsent"})"));
  // Quitting is posted to the main queue, so pending tasks must run before the absence of calls
  // means anything.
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
  connectSilently(console);
  // True lets the web view follow the link itself. The refused ones below return false, and of
  // those only the https address is handed to the system.
  EXPECT_TRUE(delegate_->OnNavigation(Window::kMain, {.url = console.url() + "/#x", .link_click = true}));
  EXPECT_FALSE(delegate_->OnNavigation(Window::kMain, {.url = "https://x.example", .link_click = true}));
  EXPECT_FALSE(delegate_->OnNavigation(Window::kMain, {.url = "file:///x", .link_click = true}));
  EXPECT_FALSE(delegate_->OnNavigation(Window::kMain, {.url = "smb://x", .link_click = true}));
  delegate_->OnNewWindowRequest(Window::kMain, "mailto:a@b.example");
  delegate_->OnNewWindowRequest(Window::kMain, "file:///etc/passwd");
  EXPECT_EQ(urls("OpenExternal", "url"), (std::vector<std::string>{"https://x.example", "mailto:a@b.example"}));
}

TEST_F(TrayAppTest, FileChooserIsASheetOnAVisibleWindow) {
  launch({"--silent"});
  delegate_->openMainWindow({});
  // Starts with a value, so finding nullopt at the end proves that the reply was called with a
  // cancelled choice.
  std::optional<std::vector<std::string>> chosen = std::vector<std::string>{"x"};
  delegate_->OnFileChooser(Window::kMain, true, [&](auto files) { chosen = std::move(files); });
  auto calls = platform_->Calls("ChooseFiles");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].Get("multiple")->AsBool());
  EXPECT_TRUE(calls[0].Get("sheet")->AsBool());
  // Answers as if the user had cancelled; the delegate's reply has to pass this on, because the
  // page waits for an answer.
  ASSERT_TRUE(platform_->AnswerFileChooser(std::nullopt));
  EXPECT_EQ(chosen, std::nullopt);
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
  // The request carries the token given at launch and an empty JSON object as its body.
  EXPECT_THAT(requests, ::testing::Contains("POST /api/local/quit t {}"));
  // Pinged every 0.1 s for 2.5 s of the shell's clock while it kept answering.
  EXPECT_GE(platform_->Slept(), std::chrono::milliseconds(2500));
  EXPECT_TRUE(platform_->Calls("LoadURL").empty());
  // Finding no console does not end the application; the status item stays to show the message.
  EXPECT_THAT(base::json::Write(platform_->Calls().back()), Not(HasSubstr("Terminate")));
}


TEST_F(TrayAppTest, StatusItemFollowsTheConsoleAndKeepsCountsWhenItFails) {
  MiniConsole console("");
  console.SetStatus(200, std::string(kStatusPending1));
  launch({"--silent", "--url", console.url(), "--token", "t"});
  ASSERT_TRUE(pump([&] { return lastTooltip() == "Tavoro (Offline) · Pending 1 · Queue 0"; })) << lastTooltip();
  // The title is the pending count with a space before it, which sets it off from the icon.
  EXPECT_EQ(urls("SetStatusTitle", "title").back(), " 1");
  // Silent launch: no sign-in yet, so the first reply opens the window, once.
  EXPECT_EQ(platform_->Calls("LoadURL").size(), 1u);
  auto timers = platform_->Calls("StartRepeatingTimer");
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].Get("interval_ms")->Int64(), 20000);

  // resolved_language in the reply moves the tooltip, the menu and the window title to Chinese,
  // although the environment asks for English.
  console.SetStatus(200, R"({"connected":true,"pending_count":2,"queue_count":5,"resolved_language":"zh-CN"})");
  platform_->FireTimers();
  ASSERT_TRUE(pump([&] { return lastTooltip() == "Tavoro (在线) · 待确认 2 · 队列 5"; })) << lastTooltip();
  EXPECT_THAT(base::json::Write(platform_->Calls("SetStatusMenu").back()), HasSubstr("打开控制台"));
  EXPECT_EQ(urls("SetWindowTitle", "title").back(), "Tavoro 控制中心");

  // A refused token with a JSON body and a server error with plain text are treated alike: the
  // tooltip turns offline, while the state keeps the last good values, connected included.
  for (auto [code, body] : {std::pair{401, R"({"error":"unauthorized"})"}, std::pair{500, "oops"}}) {
    console.SetStatus(code, body);
    platform_->FireTimers();
    ASSERT_TRUE(pump([&] { return lastTooltip() == "Tavoro (离线) · 待确认 2 · 队列 5"; })) << code << lastTooltip();
    EXPECT_TRUE(delegate_->state().connected);
    EXPECT_EQ(delegate_->state().queueCount, 5);
    // This reply names no language, and the labels stay Chinese: the last one resolved is kept.
    console.SetStatus(200, R"({"connected":true,"pending_count":2,"queue_count":5})");
    platform_->FireTimers();
    ASSERT_TRUE(pump([&] { return lastTooltip() == "Tavoro (在线) · 待确认 2 · 队列 5"; })) << lastTooltip();
  }
  // The window opens at most once on account of the status; going offline and back does not load
  // it again.
  EXPECT_EQ(platform_->Calls("LoadURL").size(), 1u);
}

TEST_F(TrayAppTest, EventStreamOpensAndHidesTheConsentPanel) {
  MiniConsole console("");
  console.SetStatus(200, std::string(kStatusSignedIn));
  // The upper-case suffix still counts as a bundle, which is why the stream is requested with
  // native_notify=1 below.
  launch({"--silent", "--url", console.url(), "--token", "t"}, "", root_ + "/Tavoro.APP");
  ASSERT_TRUE(pump([&] { return console.StreamOpen(); }));
  EXPECT_THAT(console.requests(), ::testing::Contains("GET /api/local/events?native_notify=1 t "));

  console.Push("consent_requested", R"({"session_key":"claude-code:s1","title":"Fix"})");
  // The signed-in silent launch showed no window, so the first ShowWindow and the first
  // CreateWindow belong to the panel.
  ASSERT_TRUE(pump([&] { return !platform_->Calls("ShowWindow").empty(); }));
  auto panel = platform_->Calls("CreateWindow").at(0);
  EXPECT_EQ(*panel.GetString("window"), "consent");
  EXPECT_EQ(panel.Get("width")->Int64(), 368);
  EXPECT_EQ(panel.Get("level")->Int64(), 25);
  EXPECT_EQ(*panel.GetString("title"), "Tavoro · Session Sync Consent");
  const std::string page = platform_->PageURL(Window::kConsent);
  // The colon of the session key is percent-encoded in the query. Only the start is compared, as
  // the value after the last "t=" is not fixed.
  EXPECT_THAT(page, ::testing::StartsWith(console.url() + "/?token=t&view=consent&session_key=claude-code%3As1&t="));
  // The panel must not take the focus from the program the user is working in.
  EXPECT_FALSE(platform_->Calls("ShowWindow").at(0).Get("activate")->AsBool());
  // 14 points from the right of the usable area, 12 below its top.
  EXPECT_EQ(base::json::Write(*platform_->Calls("SetWindowFrame").at(0).Get("frame")), "[1058,37,368,238]");

  console.Push("consent_dismissed", R"({"session_key":"claude-code:other"})");
  // Events are handled in order, so once this one has opened the main window, the dismissal before
  // it has been handled too. That makes the check for no HideWindow below meaningful.
  console.Push("open_window", R"({"tab":"sessions"})");
  ASSERT_TRUE(pump([&] { return !platform_->Calls("LoadURL").empty() && platform_->PageURL(Window::kMain) != ""; }));
  EXPECT_TRUE(platform_->Calls("HideWindow").empty());
  EXPECT_THAT(platform_->PageURL(Window::kMain), ::testing::EndsWith("#sessions"));

  // The key matches the session the panel shows, so this time the panel is hidden.
  console.Push("consent_resolved", R"({"session_key":"claude-code:s1"})");
  ASSERT_TRUE(pump([&] { return !platform_->Calls("HideWindow").empty(); }));
  EXPECT_EQ(*platform_->Calls("HideWindow")[0].GetString("window"), "consent");
}

TEST_F(TrayAppTest, NotificationsInsideABundleLeadToTheirTarget) {
  MiniConsole console("");
  console.SetStatus(200, std::string(kStatusSignedIn));
  launch({"--silent", "--url", console.url(), "--token", "t"}, "", root_ + "/Tavoro.app");
  EXPECT_EQ(platform_->Calls("RequestNotificationPermission").size(), 1u);
  ASSERT_TRUE(pump([&] { return console.StreamOpen(); }));
  // An empty title is replaced by the application's name, while an empty subtitle stays empty.
  console.Push("desktop_notification", R"({"title":"","subtitle":"","body":"Done","tab":"assistant","chat_id":"c1"})");
  console.Push("auth_login_done", R"({"success":false})");
  ASSERT_TRUE(pump([&] { return !platform_->Calls("PostNotification").empty(); }));
  auto posted = platform_->Calls("PostNotification")[0];
  EXPECT_EQ(*posted.GetString("title"), "Tavoro");
  EXPECT_EQ(*posted.GetString("subtitle"), "");
  EXPECT_EQ(*posted.GetString("body"), "Done");
  // An upper-case random UUID: the third group begins with the version digit 4, the fourth with 8,
  // 9, A or B.
  EXPECT_THAT(*posted.GetString("id"), ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  // All five keys are written even when the event lacked them, with "" for those missing.
  EXPECT_EQ(base::json::Write(*posted.Get("user_info")),
            R"({"tab":"assistant","subtab":"","chat_id":"c1","report_id":"","status":""})");

  // A status that is not a string is dropped, so the address below has no status parameter.
  delegate_->OnNotificationClicked(*base::json::Parse(R"({"tab":"relay","subtab":"received","status":7})"));
  ASSERT_TRUE(pump([&] { return !platform_->Calls("LoadURL").empty(); }));
  EXPECT_EQ(platform_->PageURL(Window::kMain), console.url() + "/?token=t&subtab=received#relay");
}

TEST_F(TrayAppTest, NoNotificationsOutsideABundle) {
  MiniConsole console("");
  console.SetStatus(200, std::string(kStatusSignedIn));
  launch({"--silent", "--url", console.url(), "--token", "t"});
  ASSERT_TRUE(pump([&] { return console.StreamOpen(); }));
  EXPECT_THAT(console.requests(), ::testing::Contains("GET /api/local/events t "));
  console.Push("desktop_notification", R"({"title":"x"})");
  // Data that cannot be parsed still opens the window. As this event follows the notification, the
  // window's load also shows that the notification was handled without being posted.
  console.Push("auth_login_done", "not json");
  ASSERT_TRUE(pump([&] { return !platform_->Calls("LoadURL").empty(); }));
  EXPECT_TRUE(platform_->Calls("PostNotification").empty());
  EXPECT_TRUE(platform_->Calls("RequestNotificationPermission").empty());
}

// Both conditions are needed: a bundle by folder suffix or by flag, and an identifier with
// something other than white space. A blank identifier fails in either form.
TEST(IsRunningInsideAppBundle, ABundleFolderOrALayerThatCountsAsOne) {
  struct Case {
    AppInfo info;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{.bundle_path = "/A/Tavoro.app", .bundle_id = "com.tavoro.desktop"}, true},
      {{.bundle_path = "/A/Tavoro.APP", .bundle_id = "x"}, true},
      {{.bundle_path = "/A/Tavoro.app", .bundle_id = " \n"}, false},
      {{.bundle_path = "/build/cmd/tavoro", .bundle_id = "com.tavoro.desktop"}, false},
      // The Linux shell: no bundle folder, the installed program is the application.
      {{.bundle_path = "", .bundle_id = "com.tavoro.desktop", .counts_as_bundle = true}, true},
      {{.bundle_path = "", .bundle_id = "", .counts_as_bundle = true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRunningInsideAppBundle(c.info), c.inside) << c.info.bundle_path << " " << c.info.counts_as_bundle;
  }
}

TEST_F(TrayAppTest, DeepLinksBeforeTheConsoleAreForwardedInOrder) {
  MiniConsole console("");
  console.SetStatus(200, std::string(kStatusSignedIn));
  // Only built, not launched, so the links arrive before the shell knows any console and have to
  // be held.
  create({"--silent", "--url", console.url(), "--token", "t"});
  // Only the scheme itself: one that merely starts with its name is another program's.
  delegate_->OnOpenURLs({"TAVORO://open?tab=relay", "https://x.example/?tab=no", "tavorox://open?tab=no",
                         "tavoro-x:open?tab=no", "tavoro://open?tab=settings"});
  delegate_->OnLaunched();
  // The window opens once for the links, and once more for each reply.
  ASSERT_TRUE(pump([&] { return platform_->Calls("ShowWindow").size() == 3; }));
  EXPECT_EQ(platform_->Calls("LoadURL").size(), 1u);
  std::vector<std::string> links;
  for (const std::string& r : console.requests()) {
    if (r.starts_with("POST /api/local/deeplink")) links.push_back(r);
  }
  // The scheme is matched in any letter case, but the link is forwarded exactly as it came.
  EXPECT_EQ(links, (std::vector<std::string>{R"(POST /api/local/deeplink t {"url":"TAVORO://open?tab=relay"})",
                                             R"(POST /api/local/deeplink t {"url":"tavoro://open?tab=settings"})"}));
  // The replies came before the page: their targets wait for it, in order.
  EXPECT_TRUE(platform_->Calls("EvaluateScript").empty());
  // A load in the consent panel must not release targets that wait for the main window.
  delegate_->OnPageLoaded(Window::kConsent);
  EXPECT_TRUE(platform_->Calls("EvaluateScript").empty());
  delegate_->OnPageLoaded(Window::kMain);
  ASSERT_EQ(platform_->Calls("EvaluateScript").size(), 2u);
  auto scripts = urls("EvaluateScript", "script");
  EXPECT_THAT(scripts[0], HasSubstr(R"("tab":"relay")"));
  EXPECT_THAT(scripts[1], HasSubstr(R"("tab":"settings")"));
  // Connected and loaded: a link opens the window at once, then steers it; a later load changes nothing.
  delegate_->OnOpenURLs({"tavoro://open?tab=overview"});
  ASSERT_TRUE(pump([&] { return platform_->Calls("EvaluateScript").size() == 3; }));
  EXPECT_THAT(urls("EvaluateScript", "script")[2], HasSubstr(R"("tab":"overview")"));
  // The waiting targets were used up at the first load, so a reload does not steer the page back
  // to them.
  delegate_->OnPageLoaded(Window::kMain);
  EXPECT_EQ(platform_->Calls("EvaluateScript").size(), 3u);
}

}  // namespace
}  // namespace tavoro::appshell
