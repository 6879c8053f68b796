// Tavoro, the app shell on the Linux desktop, under Xvfb with a session bus of its own and against the
// real console: its window with the control centre, the consent panel for a held session, quitting,
// and the console starting it. No indicator host and no notification daemon run on that bus, so every
// run also shows the shell works without them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/policy/policy.h"
#include "tests/support/process_fixture.h"
#include "tests/support/shell_process.h"

extern char** environ;

namespace tavoro {
namespace {

using testing::ShellProcess;
using testing::WaitUntil;

// A helper program (the X server, the bus) run for one test; ended and reaped at destruction.
class Helper {
 public:
  // extra_fd: the child's fd 3 is that descriptor.
  Helper(const std::vector<std::string>& argv, int extra_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null, 0);
    posix_spawn_file_actions_adddup2(&actions, null, 1);
    posix_spawn_file_actions_adddup2(&actions, null, 2);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(null);
  }
  ~Helper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

struct Discovery {
  int64_t pid = 0;
  std::string url, token;
};

// Running, and not only a zombie left to a parent that is gone.
bool alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

// The processes whose parent is pid and whose name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  auto children = base::ReadFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  if (!children) return found;
  for (std::string_view word : base::Fields(*children)) {
    const std::string pid(word);
    auto comm = base::ReadFile("/proc/" + pid + "/comm");
    if (comm && base::TrimSpace(*comm) == name) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

constexpr const char* kControlCentreReady =
    "(function(){var s=document.getElementById('app-shell');"
    "return document.readyState==='complete'&&!!s&&!s.classList.contains('is-hidden');})()";
constexpr const char* kConsentReady =
    "(function(){var v=document.getElementById('consent-view');var a=document.querySelector('.consent-actions');"
    "return !!v&&!v.classList.contains('is-hidden')&&!!a&&!a.classList.contains('is-hidden');})()";

class GtkShellProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    const std::string shell = base::Getenv("TAVORO_GTK_SHELL_BINARY");
    if (shell.empty()) {
      GTEST_SKIP() << "Tavoro was not built: libgtk-3-dev, libwebkit2gtk-4.1-dev, libayatana-appindicator3-dev and "
                      "libnotify-dev are missing (scripts/setup.sh installs them)";
    }
    for (const char* tool : {"Xvfb", "dbus-daemon", "import", "convert", "compare"}) {
      if (!base::LookPath(tool)) GTEST_SKIP() << tool << " is missing: scripts/setup.sh installs xvfb, dbus and imagemagick";
    }
    shell_binary_ = shell;
    screenshots_ = base::Getenv("TAVORO_GTK_SCREENSHOT_DIR");
    if (screenshots_.empty()) screenshots_ = root_;
    ASSERT_TRUE(base::MkdirAll(screenshots_));
    ASSERT_TRUE(base::MkdirAll(root_ + "/run"));
    ::chmod((root_ + "/run").c_str(), 0700);

    // The X server picks a free display and writes its number to fd 3.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    xvfb_ = std::make_unique<Helper>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1440x900x24", "-nolisten", "tcp"},
        pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number;
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&pfd, 1, 60000) > 0) {
      char buf[16];
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    ASSERT_TRUE(xvfb_->started());
    ASSERT_FALSE(base::TrimSpace(number).empty()) << "Xvfb gave no display";
    display_ = ":" + std::string(base::TrimSpace(number));

    const std::string bus = root_ + "/bus";
    bus_ = std::make_unique<Helper>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus});
    ASSERT_TRUE(WaitUntil([&] { return base::Exists(bus); }));
    bus_address_ = "unix:path=" + bus;
  }
  void TearDown() override {
    bus_.reset();
    xvfb_.reset();
    ProcessTest::TearDown();
  }

  std::vector<std::string> desktopEnv() const {
    std::vector<std::string> env = testing::CleanEnvironment(home_, bin_, data_home_, "en");
    env.insert(env.end(), {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
                           "XDG_RUNTIME_DIR=" + root_ + "/run", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                           "TAVORO_LOCAL_TOKEN=", "TAVORO_SHELL_TEST_CHANNEL=1",
                           "LSAN_OPTIONS=suppressions=" + base::Getenv("TAVORO_SOURCE_DIR") +
                               "/appshell/gtk/lsan.supp:print_suppressions=0"});
    return env;
  }
  std::unique_ptr<ShellProcess> startShell() {
    return std::make_unique<ShellProcess>(shell_binary_, std::vector<std::string>{}, desktopEnv());
  }

  // One question on the shell's test channel; the reply line.
  base::json::Value ask(ShellProcess& shell, const std::string& command, const std::string& window,
                        const std::string& rest = "") {
    const std::string id = std::to_string(++next_id_);
    shell.Send(command + " " + id + " " + window + (rest.empty() ? "" : " " + rest));
    base::json::Value reply;
    EXPECT_TRUE(WaitUntil([&] {
      for (base::json::Value& line : shell.Calls(command)) {
        if (const std::string* got = line.GetString("id"); got != nullptr && *got == id) {
          reply = std::move(line);
          return true;
        }
      }
      return false;
    })) << command << " " << id << " unanswered";
    return reply;
  }
  bool visible(ShellProcess& shell, const std::string& window) {
    const base::json::Value reply = ask(shell, "visible", window);
    const base::json::Value* v = reply.Get("visible");
    return v != nullptr && v->IsBool() && v->AsBool();
  }
  std::string eval(ShellProcess& shell, const std::string& window, const std::string& script) {
    const base::json::Value reply = ask(shell, "eval", window, script);
    const std::string* result = reply.GetString("result");
    return result != nullptr ? *result : "";
  }
  // Until the script gives true in the window's page (a page still loading is asked again).
  bool waitPage(ShellProcess& shell, const std::string& window, const std::string& script) {
    return WaitUntil([&] { return eval(shell, window, script) == "true"; }, std::chrono::seconds(90));
  }

  // A screenshot of the window, written as <name>.png, and how many colours it holds: a window that
  // has not painted its page is one flat colour (whatever the theme's background), a drawn page with
  // text and icons holds many.
  int64_t screenshotColours(ShellProcess& shell, const std::string& window, const std::string& name) {
    base::json::Value frame = ask(shell, "frame", window);
    const int64_t x = frame.Get("x") ? frame.Get("x")->Int64().value_or(0) : 0;
    const int64_t y = frame.Get("y") ? frame.Get("y")->Int64().value_or(0) : 0;
    const int64_t width = frame.Get("width") ? frame.Get("width")->Int64().value_or(0) : 0;
    const int64_t height = frame.Get("height") ? frame.Get("height")->Int64().value_or(0) : 0;
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    const std::string shot = screenshots_ + "/" + name + ".png";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    auto run = [&](std::vector<std::string> argv) {
      base::ProcessOptions options;
      options.argv = std::move(argv);
      options.env_set = {"DISPLAY=" + display_};
      options.timeout = std::chrono::seconds(60);
      return testing::RunChecked(options);
    };
    EXPECT_EQ(run({"import", "-window", "root", "-crop", size + "+" + std::to_string(x) + "+" + std::to_string(y),
                   "+repage", shot})
                  .exit_code,
              0);
    base::ProcessResult counted = run({"identify", "-format", "%k", shot});
    EXPECT_EQ(counted.exit_code, 0) << counted.err;
    return std::strtoll(std::string(base::TrimSpace(counted.out)).c_str(), nullptr, 10);
  }

  std::optional<Discovery> discovery() const {
    auto text = base::ReadFile(data_home_ + "/gui.json");
    if (!text) return std::nullopt;
    auto value = base::json::Parse(*text);
    if (!value || !value->GetString("url") || !value->GetString("token")) return std::nullopt;
    return Discovery{value->Get("pid")->Int64().value_or(0), *value->GetString("url"), *value->GetString("token")};
  }
  static base::HttpResponse api(const Discovery& d, const std::string& method, const std::string& path,
                                const std::string& body = "") {
    base::HttpRequest r;
    r.method = method;
    r.url = d.url + path;
    r.headers = {{"X-Local-Token", d.token}, {"Content-Type", "application/json"}};
    r.body = body;
    r.timeout = std::chrono::seconds(10);
    auto reply = base::DoHTTP(r);
    return reply ? *reply : base::HttpResponse{};
  }
  Discovery waitConsole() {
    Discovery found;
    EXPECT_TRUE(WaitUntil([&] {
      auto d = discovery();
      if (!d || api(*d, "GET", "/api/local/ping").status != 200) return false;
      found = *d;
      return true;
    }));
    return found;
  }

  std::string shell_binary_;
  std::string screenshots_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<Helper> xvfb_;
  std::unique_ptr<Helper> bus_;
  int next_id_ = 0;
};

TEST_F(GtkShellProcessTest, WindowShowsTheControlCentreAndQuitStopsTheConsole) {
  auto shell = startShell();
  const Discovery console = waitConsole();
  EXPECT_TRUE(WaitUntil([&] { return visible(*shell, "main"); }));
  ASSERT_TRUE(waitPage(*shell, "main", kControlCentreReady)) << "the control centre did not come up";
  EXPECT_EQ(eval(*shell, "main", "window.location.origin"), "\"" + console.url + "\"");
  EXPECT_EQ(eval(*shell, "main", "typeof window.webkit.messageHandlers.tavoro.postMessage"), "\"function\"");
  // The page may be ready a moment before it is painted.
  EXPECT_TRUE(WaitUntil([&] { return screenshotColours(*shell, "main", "gtk-shell-main") > 16; }))
      << "the window looks blank";

  // The page's bridge quits the shell, which stops the console it started.
  // The shell may end before it answers.
  shell->Send("eval 0 main window.webkit.messageHandlers.tavoro.postMessage({action:'quitApp'})");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_TRUE(WIFEXITED(shell->exit_status()) && WEXITSTATUS(shell->exit_status()) == 0) << shell->exit_status();
  EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(console.pid)); }));
  EXPECT_FALSE(base::Exists(data_home_ + "/gui.json"));
}

TEST_F(GtkShellProcessTest, HeldSessionShowsThePanelAndItsSyncButtonResolvesIt) {
  // A remote server that never answers: the console is offline and the hook holds for consent.
  auto init = testing::RunChecked(tavoroOptions({"init", "--server", "http://127.0.0.1:1", "--token", "k1"},
                                                testing::CleanEnvironment(home_, bin_, data_home_, "en")));
  ASSERT_EQ(init.exit_code, 0) << init.err;
  policy::Policy p;
  p.FrontendEnabled = true;
  p.UploadMode = "ask";
  ASSERT_TRUE(policy::Save(data_home_, p));
  ASSERT_TRUE(base::MkdirAll(home_ + "/proj"));

  auto shell = startShell();
  const Discovery console = waitConsole();
  ASSERT_TRUE(waitPage(*shell, "main", kControlCentreReady));
  // Until the shell follows the console's events: an open_window event steers the page.
  EXPECT_TRUE(WaitUntil([&] {
    api(console, "POST", "/api/local/window/open", R"({"tab":"settings"})");
    return WaitUntil([&] { return eval(*shell, "main", "window.location.hash") == "\"#settings\""; },
                     std::chrono::seconds(2));
  }));

  base::json::Object hook;
  hook.Set("session_id", "s1");
  hook.Set("prompt", "a question");
  hook.Set("cwd", home_ + "/proj");
  hook.Set("hook_event_name", "UserPromptSubmit");
  auto prompted = testing::RunChecked(tavoroOptions({"hook", "--agent", "claude-code", "--event", "UserPromptSubmit"},
                                                    testing::CleanEnvironment(home_, bin_, data_home_, "en"),
                                                    base::json::Write(base::json::Value(std::move(hook)))));
  ASSERT_EQ(prompted.exit_code, 0) << prompted.err;

  EXPECT_TRUE(WaitUntil([&] { return visible(*shell, "consent"); })) << "no consent panel";
  ASSERT_TRUE(waitPage(*shell, "consent", kConsentReady)) << "the consent view did not come up";
  EXPECT_TRUE(WaitUntil([&] { return screenshotColours(*shell, "consent", "gtk-shell-consent") > 16; }))
      << "the panel looks blank";
  EXPECT_EQ(eval(*shell, "consent", "document.getElementById('consent-btn-allow').textContent.trim()"), "\"Sync\"");

  eval(*shell, "consent", "document.getElementById('consent-btn-allow').click(), true");
  EXPECT_TRUE(WaitUntil([&] { return !visible(*shell, "consent"); })) << "the panel stayed";
  EXPECT_TRUE(WaitUntil([&] {
    auto pending = base::json::Parse(api(console, "GET", "/api/local/pending").body);
    const base::json::Value* list = pending ? pending->Get("pending") : nullptr;
    return list != nullptr && list->IsArray() && list->AsArray().empty();
  })) << "the session is still held";
  EXPECT_TRUE(visible(*shell, "main"));

  shell->Send("eval 0 main window.webkit.messageHandlers.tavoro.postMessage({action:'quitApp'})");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(console.pid)); }));
}

TEST_F(GtkShellProcessTest, ALinkOpenedWithASecondStartReachesTheRunningShell) {
  auto shell = startShell();
  const Discovery console = waitConsole();
  ASSERT_TRUE(waitPage(*shell, "main", kControlCentreReady));

  // As the desktop runs the scheme's handler: the second start hands the link over and ends.
  base::ProcessOptions second;
  second.argv = {shell_binary_, "tavoro://open?tab=settings"};
  second.env_set = desktopEnv();
  second.env_set.push_back("TAVORO_SHELL_TEST_CHANNEL=");
  second.timeout = std::chrono::seconds(120);
  base::ProcessResult handed = testing::RunChecked(second);
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  EXPECT_TRUE(WaitUntil([&] { return eval(*shell, "main", "window.location.hash") == "\"#settings\""; }))
      << "the link did not reach the running shell";
  EXPECT_TRUE(alive(static_cast<pid_t>(console.pid)));
  EXPECT_EQ(discovery()->pid, console.pid) << "the second start ran a console of its own";

  shell->Send("eval 0 main window.webkit.messageHandlers.tavoro.postMessage({action:'quitApp'})");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(console.pid)); }));
}

TEST_F(GtkShellProcessTest, ConsoleStartsTheShellBesideItAndEndsIt) {
  // Started as the user would: `tavoro gui` with the display, which finds Tavoro beside itself.
  std::vector<std::string> env = desktopEnv();
  env.push_back("TAVORO_SHELL_TEST_CHANNEL=");
  base::ProcessOptions options = tavoroOptions({"gui", "--silent"}, env);
  testing::BackgroundProcess gui(options);
  const Discovery console = waitConsole();
  gui.SetPID(static_cast<pid_t>(console.pid));
  std::vector<pid_t> shells;
  EXPECT_TRUE(WaitUntil([&] {
    shells = childrenNamed(static_cast<pid_t>(console.pid), "Tavoro");
    return !shells.empty();
  })) << "the console started no Tavoro";
  ASSERT_EQ(shells.size(), 1u);
  auto cmdline = base::ReadFile("/proc/" + std::to_string(shells[0]) + "/cmdline");
  ASSERT_TRUE(cmdline.has_value());
  EXPECT_NE(cmdline->find(std::string("--url") + '\0' + console.url), std::string::npos);
  EXPECT_EQ(cmdline->find(console.token), std::string::npos) << "the token shows in the process list";

  // The console's end ends the shell it started.
  EXPECT_EQ(api(console, "POST", "/api/local/quit", "{}").status, 200);
  base::ProcessResult ended = gui.Wait();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_TRUE(WaitUntil([&] { return !alive(shells[0]); }));
}

}  // namespace
}  // namespace tavoro
