// The app shell run as a process: Tavoro-headless beside the built tavoro, with a temporary HOME and
// data home, driven through its stdin and read through its one-line-per-call stdout.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/policy/policy.h"
#include "tests/support/process_fixture.h"
#include "tests/support/shell_process.h"

namespace tavoro {
namespace {

using ::testing::HasSubstr;
using testing::ShellProcess;
using testing::WaitUntil;

// Runs the desktop shell as a child process, feeds it text commands on stdin and checks the calls
// it records against the console it found or started. The link between the two is gui.json in the
// data home: the fixture reads the address and token there and pings the console before handing a
// Discovery to a test. A test either starts a console first, to see it reused or retired, or lets
// the shell start its own and waits for it. After "quit" the tests wait for the shell to exit
// before they look at the console's fate. The live fixture adds an unreachable remote server and
// an "ask" upload policy, so that prompts from a hook stay pending.
struct Discovery {
  int64_t pid = 0;
  std::string url, token;
};

class AppShellProcessTest : public testing::ProcessTest {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so a missing binary path is
  // reported here once instead of as a string of timeouts.
  void SetUp() override {
    ProcessTest::SetUp();
    shell_binary_ = base::Getenv("TAVORO_SHELL_BINARY");
    ASSERT_FALSE(shell_binary_.empty()) << "TAVORO_SHELL_BINARY names the built Tavoro-headless";
  }
  // The background consoles are destroyed before the base fixture takes down what they were
  // started with.
  void TearDown() override {
    consoles_.clear();
    ProcessTest::TearDown();
  }

  std::vector<std::string> env(const std::string& shell_version = "") const {
    std::vector<std::string> e = testing::CleanEnvironment(home_, bin_, data_home_, "en");
    e.insert(e.end(), {"TAVORO_HEADLESS_VERSION=" + shell_version, "TAVORO_HEADLESS_BUNDLE=",
                       "TAVORO_HEADLESS_BUNDLE_ID=test.tavoro", "TAVORO_LOCAL_TOKEN="});
    return e;
  }
  // extra_env goes behind the fixture's own entries, so a test can hand in an entry for a name
  // that env() lists too, as the token test does.
  std::unique_ptr<ShellProcess> startShell(const std::vector<std::string>& args, const std::string& version = "",
                                          const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> e = env(version);
    e.insert(e.end(), extra_env.begin(), extra_env.end());
    return std::make_unique<ShellProcess>(shell_binary_, args, e);
  }

  // Reads the address file afresh on each call. A missing file, text that does not parse and a
  // missing url or token all give nullopt, which the polling callers take as "not yet".
  std::optional<Discovery> discovery() const {
    auto text = base::ReadFile(data_home_ + "/gui.json");
    if (!text) return std::nullopt;
    auto value = base::json::Parse(*text);
    if (!value || !value->GetString("url") || !value->GetString("token")) return std::nullopt;
    return Discovery{value->Get("pid")->Int64().value_or(0), *value->GetString("url"), *value->GetString("token")};
  }
  // Signal 0 delivers nothing and just tests that the process exists. The pid > 0 guard matters
  // because kill() reads 0 and negative numbers as process groups, so a pid of 0 would count as
  // alive.
  static bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }
  // The file alone does not prove that a console is up, since it can outlive its writer; a 200 to
  // a ping carrying the token does. The short timeout keeps one stuck attempt from using up the
  // caller's polling time.
  static bool answers(const Discovery& d) {
    base::HttpRequest r;
    r.url = d.url + "/api/local/ping";
    r.headers = {{"X-Local-Token", d.token}};
    r.timeout = std::chrono::seconds(5);
    auto reply = base::DoHTTP(r);
    return reply && reply->status == 200;
  }
  // A console started apart from the shell, up and discoverable.
  Discovery startConsole() {
    base::ProcessOptions options = tavoroOptions({"gui", "--headless"}, testing::CleanEnvironment(home_, bin_, data_home_, "en"));
    consoles_.push_back(std::make_unique<testing::BackgroundProcess>(options));
    Discovery found;
    // found is filled in after the ping has succeeded. If the wait runs out, the failure is
    // recorded and the default Discovery, with pid 0, is returned.
    EXPECT_TRUE(WaitUntil([&] {
      auto d = discovery();
      if (!d || !answers(*d)) return false;
      found = *d;
      return true;
    }));
    // The pid is the one the console published in gui.json, so it can be set no earlier than here.
    consoles_.back()->SetPID(static_cast<pid_t>(found.pid));
    return found;
  }
  // Waits for a console other than `previous` to be discoverable.
  Discovery waitNewConsole(const std::string& previous_token = "") {
    Discovery found;
    EXPECT_TRUE(WaitUntil([&] {
      auto d = discovery();
      // Consoles are told apart by token. While a retired console's file is still in place, its
      // token equals previous_token and the wait goes on without pinging it.
      if (!d || d->token == previous_token || !answers(*d)) return false;
      found = *d;
      return true;
    }));
    return found;
  }

  std::string shell_binary_;
  std::vector<std::unique_ptr<testing::BackgroundProcess>> consoles_;
};

TEST_F(AppShellProcessTest, StartsItsOwnConsoleAndStopsItOnQuit) {
  auto shell = startShell({});
  base::json::Value load = shell->WaitCall("LoadURL");
  const Discovery console = waitNewConsole();
  EXPECT_EQ(*load.GetString("url"), console.url + "/?token=" + console.token);
  // The console runs as the stable copy, which is the bundled program.
  EXPECT_EQ(base::ReadFile(home_ + "/.local/bin/tavoro").value_or("x"), base::ReadFile(binary_).value_or("y"));
  EXPECT_EQ(base::Stat(home_ + "/.local/bin/tavoro")->mode, 0755u);
  auto exe = base::ReadFile("/proc/" + std::to_string(console.pid) + "/cmdline");
  ASSERT_TRUE(exe.has_value());
  // Linux ends every argument in cmdline with a NUL, the last one included. The NULs are built
  // with std::string(1, '\0') because a "\0" literal would be appended as a C string of length
  // zero.
  EXPECT_EQ(*exe, home_ + "/.local/bin/tavoro" + std::string(1, '\0') + "gui" + std::string(1, '\0') + "--headless" +
                      std::string(1, '\0'));

  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_EQ(shell->exit_status(), 0);
  // The console is the shell's child, not the test's, so it cannot be waited for directly; its pid
  // is polled until it no longer exists.
  EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(console.pid)); }));
  EXPECT_FALSE(base::Exists(data_home_ + "/gui.json"));
  EXPECT_EQ(shell->Calls("Terminate").size(), 1u);
}

// The token handed in the environment is the shell's alone: the console it starts (and any other
// program, a browser among them) must not inherit it.
TEST_F(AppShellProcessTest, TheHandedTokenLeavesTheEnvironment) {
  auto shell = startShell({}, "", {"TAVORO_LOCAL_TOKEN=handed-token-of-an-older-console"});
  shell->WaitCall("LoadURL");
  const Discovery console = waitNewConsole();
  auto environ_block = base::ReadFile("/proc/" + std::to_string(console.pid) + "/environ");
  ASSERT_TRUE(environ_block.has_value());
  // This positive check shows that a real environment block was read, so the negative check below
  // cannot pass on empty text. That one looks for the bare name, so even an entry without a value
  // would fail it.
  EXPECT_THAT(*environ_block, HasSubstr("CORVANE_HOME="));
  EXPECT_THAT(*environ_block, ::testing::Not(HasSubstr("TAVORO_LOCAL_TOKEN")));
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(console.pid)); }));
}

TEST_F(AppShellProcessTest, ConsoleStartedBeforeIsReusedAndLeftRunning) {
  const Discovery console = startConsole();
  // The shell is given the build's own version here. With a different one the running console
  // would be replaced, as the next test shows.
  auto shell = startShell({}, TAVORO_VERSION);
  base::json::Value load = shell->WaitCall("LoadURL");
  EXPECT_EQ(*load.GetString("url"), console.url + "/?token=" + console.token);
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_TRUE(answers(console));
  // An equal pid rules out that the shell stopped the console and started another one in its
  // place.
  EXPECT_EQ(discovery()->pid, console.pid);
}

TEST_F(AppShellProcessTest, ConsoleOfAnotherVersionIsRetired) {
  const Discovery old_console = startConsole();
  auto shell = startShell({}, "99.0.0");
  base::json::Value load = shell->WaitCall("LoadURL");
  // The old console may already have ended by the time the page is loaded; the wait is for the
  // case where it is still shutting down.
  EXPECT_TRUE(consoles_.back()->Done() || WaitUntil([&] { return consoles_.back()->Done(); }));
  const Discovery fresh = waitNewConsole(old_console.token);
  EXPECT_NE(fresh.pid, old_console.pid);
  EXPECT_EQ(*load.GetString("url"), fresh.url + "/?token=" + fresh.token);
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
  // The shell started this second console itself, so quitting takes it down, unlike a console that
  // it merely found running.
  EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(fresh.pid)); }));
}

TEST_F(AppShellProcessTest, BridgeOpensMainAndKeepsTabsAsData) {
  const Discovery console = startConsole();
  auto shell = startShell({"--tab", "overview"}, TAVORO_VERSION);
  // The start tab travels as the URL fragment, behind the token query.
  EXPECT_EQ(*shell->WaitCall("LoadURL").GetString("url"), console.url + "/?token=" + console.token + "#overview");
  shell->Send("close-window main");
  shell->WaitCall("HideWindow");
  shell->Send(R"(script-message {"action":"openMain","tab":"settings"})");
  std::string script = *shell->WaitCall("EvaluateScript").GetString("script");
  EXPECT_THAT(script, HasSubstr(R"(var target={"tab":"settings",)"));
  EXPECT_THAT(script, HasSubstr("window.__tavoroNavigate(target)"));
  // The first ShowWindow belongs to the start, so the second is the one caused by openMain after
  // the window was hidden.
  EXPECT_EQ(*shell->WaitCall("ShowWindow", 2).GetString("window"), "main");

  // Decoded, this tab name holds a quote, a backslash and a line break. It has to arrive in the
  // script as an escaped string literal: a raw line break would end the literal and a raw quote
  // would let the name run on as code.
  shell->Send(R"(script-message {"action":"openMain","tab":"a\"b\\c\nd"})");
  script = *shell->WaitCall("EvaluateScript", 2).GetString("script");
  EXPECT_THAT(script, HasSubstr(R"(var tab="a\"b\\c\nd";)"));
  EXPECT_EQ(script.find('\n'), std::string::npos);
  // Still one load after two openMain messages: the page already in the window is steered by
  // script and not loaded again.
  EXPECT_EQ(shell->Calls("LoadURL").size(), 1u);
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
}

TEST_F(AppShellProcessTest, LinksAndForeignBridgeMessages) {
  startConsole();
  auto shell = startShell({}, TAVORO_VERSION);
  shell->WaitCall("LoadURL");
  shell->Send("link-click https://x.example");
  shell->Send("link-click file:///x");
  shell->Send("link-click smb://x");
  shell->Send(R"(script-message-from https://evil.example/ {"action":"quitApp"})");
  shell->Send(R"(script-message-subframe {"action":"quitApp"})");
  shell->Send("new-window mailto:a@b.example");
  // "reopen" serves as a marker: once it has caused the second ShowWindow, the commands sent
  // before it have been dealt with and the recorded calls can be counted.
  shell->Send("reopen");
  shell->WaitCall("ShowWindow", 2);
  auto opened = shell->Calls("OpenExternal");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(*opened[0].GetString("url"), "https://x.example");
  EXPECT_EQ(*opened[1].GetString("url"), "mailto:a@b.example");
  auto navigations = shell->Calls("navigation");
  // These are the three link clicks. None may navigate the window itself, not even the https one,
  // which is opened outside instead; the file and smb links are dropped.
  ASSERT_EQ(navigations.size(), 3u);
  for (const auto& n : navigations) EXPECT_FALSE(n.Get("allowed")->AsBool()) << *n.GetString("url");
  // Both quitApp messages, one from another origin and one from a subframe, must have had no
  // effect.
  EXPECT_TRUE(shell->Calls("Terminate").empty());
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
}

TEST_F(AppShellProcessTest, DiscoveryFileRules) {
  // An address off loopback counts as no console: the shell starts its own.
  ASSERT_TRUE(base::MkdirAll(data_home_).has_value());
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/gui.json", R"({"url":"http://evil.example:1","token":"secret"})"));
  {
    auto shell = startShell({});
    const std::string url = *shell->WaitCall("LoadURL").GetString("url");
    EXPECT_THAT(url, ::testing::StartsWith("http://127.0.0.1:"));
    EXPECT_THAT(url, ::testing::Not(HasSubstr("secret")));
    shell->Send("quit");
    ASSERT_TRUE(shell->WaitExit());
  }

  // The alternative keys name a console that is then reused.
  const Discovery console = startConsole();
  // The address is written with a trailing slash and the expected URL has a single one before the
  // query, so the shell has to drop it before adding its own path.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/gui.json", R"({"local_url":")" + console.url +
                                                                    R"(/","local_token":")" + console.token + R"("})"));
  auto shell = startShell({}, TAVORO_VERSION);
  EXPECT_EQ(*shell->WaitCall("LoadURL").GetString("url"), console.url + "/?token=" + console.token);
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_TRUE(answers(console));
}


// The live services against the real console: consent requests from a hook, the status item and
// deep links.
class AppShellLiveTest : public AppShellProcessTest {
 protected:
  void SetUp() override {
    AppShellProcessTest::SetUp();
    // A remote server that never answers: the console is offline and the hook holds for consent.
    auto init = testing::RunChecked(tavoroOptions({"init", "--server", "http://127.0.0.1:1", "--token", "k1"},
                                                  testing::CleanEnvironment(home_, bin_, data_home_, "en")));
    ASSERT_EQ(init.exit_code, 0) << init.err;
    policy::Policy p;
    // The policy is saved before any console or hook starts, so they find it in place. "ask" is
    // what makes a prompt wait for consent.
    p.FrontendEnabled = true;
    p.UploadMode = "ask";
    ASSERT_TRUE(policy::Save(data_home_, p));
    ASSERT_TRUE(base::MkdirAll(home_ + "/proj").has_value());
  }
  // Plays the agent's side: the event goes in as JSON on stdin and the hook must exit with 0
  // although consent is still open. Session "s1" of this agent later appears in the console as
  // "claude-code:s1".
  void promptHook(const std::string& session) {
    base::json::Object o;
    o.Set("session_id", session);
    o.Set("prompt", "a question");
    o.Set("cwd", home_ + "/proj");
    o.Set("hook_event_name", "UserPromptSubmit");
    auto r = testing::RunChecked(tavoroOptions({"hook", "--agent", "claude-code", "--event", "UserPromptSubmit"},
                                               testing::CleanEnvironment(home_, bin_, data_home_, "en"),
                                               base::json::Write(base::json::Value(std::move(o)))));
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  base::HttpResponse api(const Discovery& d, const std::string& method, const std::string& path, const std::string& body) {
    base::HttpRequest r;
    r.method = method;
    r.url = d.url + path;
    r.headers = {{"X-Local-Token", d.token}, {"Content-Type", "application/json"}};
    r.body = body;
    // Redirects are not followed, so the status a test sees is the console's own first answer.
    r.follow_redirects = false;
    auto reply = base::DoHTTP(r);
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : base::HttpResponse{};
  }
  // Until the shell reacts to the console's events: each state change makes it read the status.
  void waitForStream(ShellProcess& shell, const Discovery& d) {
    // A single event could be sent before the shell is listening and be lost. So each round posts
    // a policy resume and gives the shell one second to record a further tooltip, then tries
    // again. The count is taken before the post, or a quick reaction would be missed.
    EXPECT_TRUE(WaitUntil([&] {
      const size_t before = shell.Calls("SetStatusTooltip").size();
      api(d, "POST", "/api/local/policy/resume", "{}");
      return WaitUntil([&] { return shell.Calls("SetStatusTooltip").size() > before; }, std::chrono::seconds(1));
    }));
  }
  static std::string lastTooltip(ShellProcess& shell) {
    auto tips = shell.Calls("SetStatusTooltip");
    return tips.empty() ? "" : *tips.back().GetString("tooltip");
  }
};

TEST_F(AppShellLiveTest, HookConsentShowsThePanelUntilResolved) {
  const Discovery console = startConsole();
  auto shell = startShell({}, TAVORO_VERSION);
  shell->WaitCall("LoadURL");
  waitForStream(*shell, console);

  promptHook("s1");
  // The main window was the first ShowWindow; the consent panel is the second. It must come up
  // without taking the focus, hence activate is false.
  base::json::Value panel = shell->WaitCall("ShowWindow", 2);
  EXPECT_EQ(*panel.GetString("window"), "consent");
  EXPECT_FALSE(panel.Get("activate")->AsBool());
  std::string page;
  for (const auto& load : shell->Calls("LoadURL")) {
    if (*load.GetString("window") == "consent") page = *load.GetString("url");
  }
  // The colon of the session key is percent-encoded as %3A. The value after "&t=" is not fixed, so
  // just the part before it is compared.
  EXPECT_THAT(page, ::testing::StartsWith(console.url + "/?token=" + console.token +
                                          "&view=consent&session_key=claude-code%3As1&t="));
  EXPECT_TRUE(WaitUntil([&] { return lastTooltip(*shell) == "Tavoro (Offline) · Pending 1 · Queue 0"; }))
      << lastTooltip(*shell);

  // Dismissing some other session must leave the panel alone. The single HideWindow counted
  // further down proves it, as that one comes from resolving s1.
  api(console, "POST", "/api/local/pending/dismiss", R"({"session_key":"claude-code:other"})");
  auto resolved = api(console, "POST", "/api/local/pending/resolve",
                      R"({"session_key":"claude-code:s1","allow_session":false,"project_decision":""})");
  EXPECT_EQ(resolved.status, 200) << resolved.body;
  base::json::Value hidden = shell->WaitCall("HideWindow");
  EXPECT_EQ(*hidden.GetString("window"), "consent");
  EXPECT_TRUE(WaitUntil([&] { return lastTooltip(*shell) == "Tavoro (Offline) · Pending 0 · Queue 0"; }))
      << lastTooltip(*shell);
  EXPECT_EQ(shell->Calls("HideWindow").size(), 1u);

  // The panel's own button to the console: the panel goes, the window shows the overview.
  promptHook("s2");
  shell->WaitCall("ShowWindow", 3);
  shell->Send(R"(consent-message {"action":"openMain"})");
  EXPECT_EQ(*shell->WaitCall("HideWindow", 2).GetString("window"), "consent");
  EXPECT_THAT(*shell->WaitCall("EvaluateScript").GetString("script"), HasSubstr(R"(var target={"tab":"overview",)"));

  // The console's language decides the shell's.
  api(console, "POST", "/api/local/language", R"({"language":"zh-CN"})");
  // One is still pending because s2 was never resolved: opening the main window from the panel hid
  // the panel but decided nothing.
  EXPECT_TRUE(WaitUntil([&] { return lastTooltip(*shell) == "Tavoro (离线) · 待确认 1 · 队列 0"; })) << lastTooltip(*shell);
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
}

TEST_F(AppShellLiveTest, DeepLinksReachTheConsoleInOrder) {
  // Sent before the shell has a console: queued, then forwarded once it has started its own.
  auto shell = startShell({"--silent"});
  shell->Send("open-url tavoro://open?tab=relay");
  shell->Send("open-url mailto:x@y.example tavoro://open?tab=settings");
  // Each link steers the window by its reply (and the console's own open_window event may do so
  // too): the tabs come in the links' order.
  auto tabs = [&] {
    std::vector<std::string> seen;
    for (const auto& call : shell->Calls("EvaluateScript")) {
      auto script = *call.GetString("script");
      // The 8 skips the searched text itself, {"tab":", so that at points to the first letter of
      // the name and the next quote ends it. From {"tab":"relay", this cuts out relay.
      const size_t at = script.find(R"({"tab":")") + 8;
      std::string tab = script.substr(at, script.find('"', at) - at);
      // Neighbouring repeats are folded into one, because a link may steer the window twice, by
      // its reply and by the console's event.
      if (seen.empty() || seen.back() != tab) seen.push_back(tab);
    }
    return seen;
  };
  EXPECT_TRUE(WaitUntil([&] { return tabs().size() >= 2; }));
  // The mailto address sent along with the settings link adds no tab of its own.
  EXPECT_THAT(tabs(), ::testing::ElementsAre("relay", "settings"));

  shell->Send("open-url tavoro://open?tab=overview");
  EXPECT_TRUE(WaitUntil([&] { return tabs().size() >= 3; }));
  EXPECT_THAT(tabs(), ::testing::ElementsAre("relay", "settings", "overview"));
  shell->Send("quit");
  ASSERT_TRUE(shell->WaitExit());
}

}  // namespace
}  // namespace tavoro
