// Tavoro, the app shell on the Linux desktop, under Xvfb with a session bus of its own and against the
// real console: its window with the control centre (centred, and where it was left on the next
// launch), the consent panel for a held session, frames kept off the bridge, notifications and their
// click, quitting, the console starting it and carrying on without it. No indicator host runs on that
// bus, and a notification service only where a test starts its fake, so the shell is seen to work
// without them. Every program here gets the test's home and XDG folders, never the developer's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/http_server.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/policy/policy.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"
#include "tests/support/shell_process.h"

extern char** environ;

namespace tavoro {
namespace {

using testing::ShellProcess;
using testing::WaitUntil;

// A helper program (the X server, the bus) run for one test in the environment given; ended and
// reaped at destruction.
class Helper {
 public:
  // extra_fd: the child's fd 3 is that descriptor.
  Helper(const std::vector<std::string>& argv, const std::vector<std::string>& env, int extra_fd = -1) {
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
    std::vector<std::string> vars = env;
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = 0;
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

const std::string kEngineBin = TAVORO_FAKE_ENGINE_BIN;

class GtkShellProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    // Where this test is built the shell is, and the test command installs its tools: a missing one
    // is a failure, never a pass.
    const std::string shell = base::Getenv("TAVORO_GTK_SHELL_BINARY");
    ASSERT_FALSE(shell.empty()) << "TAVORO_GTK_SHELL_BINARY names no Tavoro (run the test through ctest)";
    for (const char* tool : {"Xvfb", "dbus-daemon", "import", "identify"}) {
      ASSERT_TRUE(base::LookPath(tool)) << tool << " is missing: scripts/setup.sh installs xvfb, dbus-daemon and imagemagick";
    }
    shell_binary_ = shell;
    // A fake notify-send: the console's own notifications show up here.
    ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/notify-send",
                                      "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + root_ + "/notify-send.log'\n",
                                      {.mode = 0755}));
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
        helperEnv(), pipe_fds[1]);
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
    // The bus starts the services it activates (settings, accessibility) in its own environment.
    bus_ = std::make_unique<Helper>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, helperEnv());
    ASSERT_TRUE(WaitUntil([&] { return base::Exists(bus); }));
    bus_address_ = "unix:path=" + bus;
  }
  void TearDown() override {
    bus_.reset();
    xvfb_.reset();
    ProcessTest::TearDown();
  }

  // The test's home and XDG folders: what the desktop's libraries and services keep (settings caches,
  // the accessibility bus, window frames) stays in the test's root.
  std::vector<std::string> homeFolders() const {
    return {"HOME=" + home_,
            "XDG_RUNTIME_DIR=" + root_ + "/run",
            "XDG_CONFIG_HOME=" + home_ + "/.config",
            "XDG_CACHE_HOME=" + home_ + "/.cache",
            "XDG_DATA_HOME=" + home_ + "/.local/share",
            "XDG_STATE_HOME=" + home_ + "/.local/state"};
  }
  // The test's own environment with the home folders over it, for the X server and the bus.
  std::vector<std::string> helperEnv() const {
    std::vector<std::string> env;
    const std::vector<std::string> over = homeFolders();
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view var(*e);
      const std::string_view key = var.substr(0, var.find('=') + 1);
      bool replaced = false;
      for (const std::string& o : over) replaced = replaced || o.starts_with(key);
      if (!replaced) env.emplace_back(var);
    }
    env.insert(env.end(), over.begin(), over.end());
    return env;
  }
  std::vector<std::string> desktopEnv() const {
    std::vector<std::string> env =
        testing::CleanEnvironment(home_, kEngineBin + ":" + bin_, data_home_, "en");
    const std::vector<std::string> folders = homeFolders();
    env.insert(env.end(), folders.begin(), folders.end());
    env.insert(env.end(), {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "GDK_BACKEND=x11",
                           "NO_AT_BRIDGE=1", "TAVORO_LOCAL_TOKEN=", "TAVORO_SHELL_TEST_CHANNEL=1",
                           "FAKE_ENGINE_RECORD=" + root_ + "/engine-record.jsonl",
                           "FAKE_ENGINE_SCRIPT=" + root_ + "/engine-script.jsonl",
                           "LSAN_OPTIONS=suppressions=" + base::Getenv("TAVORO_SOURCE_DIR") +
                               "/appshell/gtk/lsan.supp:print_suppressions=0",
                           "UBSAN_OPTIONS=" + base::Getenv("UBSAN_OPTIONS") + ":suppressions=" +
                               base::Getenv("TAVORO_SOURCE_DIR") + "/appshell/gtk/ubsan.supp"});
    return env;
  }
  // xdg-open as the browser: it keeps the forwarding page it is given as opened.html in the root.
  void browserKeepsWhatItOpens() {
    ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/xdg-open",
                                      "#!/bin/sh\n/bin/cat \"$1\" > '" + root_ + "/opening.html' && /bin/mv '" + root_ +
                                          "/opening.html' '" + root_ + "/opened.html'\n",
                                      {.mode = 0755}));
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
      options.env_set = helperEnv();
      options.env_set.push_back("DISPLAY=" + display_);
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

  // A screenshot of a page that changed a moment ago, once it is painted (many colours) and two shots
  // in a row hold the same pixels.
  bool settledScreenshot(ShellProcess& shell, const std::string& window, const std::string& name) {
    // Two animation frames after the change it has been drawn.
    eval(shell, window,
         "window.__framesDrawn=0;requestAnimationFrame(function(){window.__framesDrawn++;"
         "requestAnimationFrame(function(){window.__framesDrawn++;});}),true");
    if (!waitPage(shell, window, "window.__framesDrawn===2")) return false;
    std::string last;
    return WaitUntil([&] {
      if (screenshotColours(shell, window, name) <= 16) return false;
      base::ProcessOptions options;
      options.argv = {"identify", "-format", "%#", screenshots_ + "/" + name + ".png"};
      options.env_set = helperEnv();
      options.timeout = std::chrono::seconds(60);
      const std::string pixels = testing::RunChecked(options).out;
      return !pixels.empty() && std::exchange(last, pixels) == pixels;
    });
  }

  // The window's frame as the shell reports it: x, y, width, height.
  std::vector<int64_t> frame(ShellProcess& shell, const std::string& window, const std::string& command = "frame",
                             const std::string& rest = "") {
    const base::json::Value reply = ask(shell, command, window, rest);
    std::vector<int64_t> out;
    for (const char* key : {"x", "y", "width", "height"}) {
      const base::json::Value* v = reply.Get(key);
      out.push_back(v != nullptr ? v->Int64().value_or(-1) : -1);
    }
    return out;
  }
  // The whole screen as <name>.png, for a look at where the window stands.
  void screenshotScreen(const std::string& name) {
    base::ProcessOptions options;
    options.argv = {"import", "-window", "root", screenshots_ + "/" + name + ".png"};
    options.env_set = helperEnv();
    options.env_set.push_back("DISPLAY=" + display_);
    options.timeout = std::chrono::seconds(60);
    EXPECT_EQ(testing::RunChecked(options).exit_code, 0);
  }
  std::string notifySendLog() const { return base::ReadFile(root_ + "/notify-send.log").value_or(""); }
  void quit(ShellProcess& shell, const Discovery& console) {
    shell.Send("eval 0 main window.webkit.messageHandlers.tavoro.postMessage({action:'quitApp'})");
    ASSERT_TRUE(shell.WaitExit());
    EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(console.pid)); }));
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

TEST_F(GtkShellProcessTest, WindowShowsTheControlCentreCentredAndQuitStopsTheConsole) {
  auto shell = startShell();
  const Discovery console = waitConsole();
  EXPECT_TRUE(WaitUntil([&] { return visible(*shell, "main"); }));
  ASSERT_TRUE(waitPage(*shell, "main", kControlCentreReady)) << "the control centre did not come up";
  EXPECT_EQ(eval(*shell, "main", "window.location.origin"), "\"" + console.url + "\"");
  EXPECT_EQ(eval(*shell, "main", "typeof window.webkit.messageHandlers.tavoro.postMessage"), "\"function\"");
  // No window manager places it: the shell centres it on the 1440 x 900 screen itself.
  EXPECT_EQ(frame(*shell, "main"), (std::vector<int64_t>{160, 70, 1120, 760}));
  // The console it started registered the shell, not itself, to start at login.
  const std::string entry = base::ReadFile(home_ + "/.config/autostart/tavoro.desktop").value_or("");
  EXPECT_NE(entry.find("\nExec=" + shell_binary_ + " --silent\n"), std::string::npos) << entry;
  // The page may be ready a moment before it is painted.
  EXPECT_TRUE(WaitUntil([&] { return screenshotColours(*shell, "main", "gtk-shell-main") > 16; }))
      << "the window looks blank";
  screenshotScreen("gtk-shell-screen");

  // The page's bridge quits the shell, which stops the console it started.
  // The shell may end before it answers.
  shell->Send("eval 0 main window.webkit.messageHandlers.tavoro.postMessage({action:'quitApp'})");
  ASSERT_TRUE(shell->WaitExit());
  EXPECT_TRUE(WIFEXITED(shell->exit_status()) && WEXITSTATUS(shell->exit_status()) == 0) << shell->exit_status();
  EXPECT_TRUE(WaitUntil([&] { return !alive(static_cast<pid_t>(console.pid)); }));
  EXPECT_FALSE(base::Exists(data_home_ + "/gui.json"));
}

TEST_F(GtkShellProcessTest, TheWindowComesBackWhereItWasLeft) {
  auto shell = startShell();
  Discovery console = waitConsole();
  ASSERT_TRUE(WaitUntil([&] { return visible(*shell, "main"); }));
  const std::vector<int64_t> placed = {40, 30, 900, 640};
  (void)frame(*shell, "main", "place", "40 30 900 640");
  // The X server takes the new frame a moment later.
  EXPECT_TRUE(WaitUntil([&] { return frame(*shell, "main") == placed; }));
  ASSERT_NO_FATAL_FAILURE(quit(*shell, console));

  shell = startShell();
  console = waitConsole();
  ASSERT_TRUE(WaitUntil([&] { return visible(*shell, "main"); }));
  EXPECT_TRUE(WaitUntil([&] { return frame(*shell, "main") == placed; })) << "the window was not put back";
  ASSERT_NO_FATAL_FAILURE(quit(*shell, console));
}

// Enough of a console for the shell to connect (ping, status, the event stream), serving a page that,
// unlike the console's own, sends no content policy: frames of every origin may load in it, so only
// the shell keeps a foreign one off the bridge.
class PageWithoutPolicy {
 public:
  PageWithoutPolicy() {
    auto port = server_.Start({}, [](const base::HttpServerRequest& request, base::ResponseWriter& w) {
      if (request.path == "/api/local/ping") {
        w.SetHeader("Content-Type", "application/json");
        w.Write(R"({"ok":true,"pid":1,"version":")" TAVORO_VERSION R"("})");
      } else if (request.path == "/api/local/events") {
        w.SetHeader("Content-Type", "text/event-stream");
        if (!w.StartStream() || !w.StreamWrite(": connected\n\n")) return;
        while (!w.ClientGone()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (request.path == "/" || request.path == "/frame.html") {
        w.SetHeader("Content-Type", "text/html");
        w.Write(request.path == "/" ? "<!doctype html><title>test page</title><body><p>a page without a policy</p>"
                                    : "<!doctype html><script>window.webkit.messageHandlers.tavoro.postMessage("
                                      "{action:'openMain',tab:'settings'})</script>");
      } else {
        w.SetHeader("Content-Type", "application/json");
        w.Write("{}");
      }
    });
    port_ = port.value_or(0);
  }
  ~PageWithoutPolicy() { (void)server_.Shutdown(); }
  bool started() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  base::HttpServer server_;
  int port_ = 0;
};

TEST_F(GtkShellProcessTest, ADamagedFrameIsFittedToTheScreen) {
  // Far larger than the 1440 x 900 screen: the window comes up on it, at once, no larger than it.
  ASSERT_TRUE(base::MkdirAll(home_ + "/.config/tavoro"));
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/.config/tavoro/window-frames",
                                    "[TavoroMainWindow]\nx=0\ny=0\nwidth=100000\nheight=100000\n"));
  auto shell = startShell();
  const Discovery console = waitConsole();
  ASSERT_TRUE(WaitUntil([&] { return visible(*shell, "main"); })) << "no window";
  EXPECT_TRUE(WaitUntil([&] { return frame(*shell, "main") == std::vector<int64_t>{0, 0, 1440, 900}; }))
      << frame(*shell, "main")[2] << "x" << frame(*shell, "main")[3];
  ASSERT_TRUE(waitPage(*shell, "main", kControlCentreReady)) << "the control centre did not come up";
  EXPECT_TRUE(WaitUntil([&] { return screenshotColours(*shell, "main", "gtk-shell-fitted") > 16; }))
      << "the window looks blank";
  ASSERT_NO_FATAL_FAILURE(quit(*shell, console));
}

TEST_F(GtkShellProcessTest, ALinkThatStartsTheShellKeepsItsTab) {
  // The desktop starts the shell for the link: its reply arrives while the page is still loading.
  auto shell = std::make_unique<ShellProcess>(shell_binary_, std::vector<std::string>{"tavoro://open?tab=settings"},
                                              desktopEnv());
  const Discovery console = waitConsole();
  ASSERT_TRUE(waitPage(*shell, "main", kControlCentreReady)) << "the control centre did not come up";
  EXPECT_TRUE(WaitUntil([&] { return eval(*shell, "main", "window.location.hash") == "\"#settings\""; }))
      << "the page is on " << eval(*shell, "main", "window.location.hash");
  EXPECT_TRUE(WaitUntil([&] { return eval(*shell, "main", "state.activeTab") == "\"settings\""; }));
  EXPECT_TRUE(settledScreenshot(*shell, "main", "gtk-shell-link-settings")) << "the window looks blank";
  ASSERT_NO_FATAL_FAILURE(quit(*shell, console));
}

TEST_F(GtkShellProcessTest, AFrameOfAnotherOriginCannotDriveTheShell) {
  PageWithoutPolicy console;
  PageWithoutPolicy other_port;
  ASSERT_TRUE(console.started() && other_port.started());
  std::vector<std::string> env = desktopEnv();
  env.push_back("TAVORO_LOCAL_TOKEN=t");
  ShellProcess shell(shell_binary_, {"--url", console.url()}, env);
  ASSERT_TRUE(waitPage(shell, "main", "document.readyState==='complete'&&document.title==='test page'"))
      << "the test page did not come up";
  // Documents of other origins posting to the bridge, as foreign frames in the page would: a data:
  // document, and a page of another port of the same host.
  const std::vector<std::pair<std::string, std::string>> foreign = {
      {"data", "data:text/html,<script>window.webkit.messageHandlers.tavoro.postMessage({action:\"quitApp\"})</script>"},
      {"port", other_port.url() + "/frame.html"}};
  for (const auto& [id, src] : foreign) {
    EXPECT_EQ(eval(shell, "main",
                   "(function(){var f=document.createElement('iframe');f.id='foreign-" + id + "';f.src='" + src +
                       "';document.body.appendChild(f);return true;})()"),
              "true");
  }
  // The frames stay on the page's own empty document: their documents never load.
  EXPECT_TRUE(WaitUntil([&] {
    return eval(shell, "main",
                "(function(){var a=document.getElementById('foreign-data'),b=document.getElementById('foreign-port');"
                "try{return a.contentWindow.location.href+' '+b.contentWindow.location.href;}catch(e){return 'loaded';}})()") ==
           "\"about:blank about:blank\"";
  }));
  EXPECT_TRUE(alive(shell.pid()));
  EXPECT_EQ(eval(shell, "main", "window.location.hash"), "\"\"");

  // A frame of the page's own origin loads on this page and reaches the bridge: the refusal above was
  // the shell's.
  EXPECT_EQ(eval(shell, "main",
                 "(function(){var f=document.createElement('iframe');f.src='/frame.html';"
                 "document.body.appendChild(f);return true;})()"),
            "true");
  EXPECT_TRUE(WaitUntil([&] { return eval(shell, "main", "window.location.hash") == "\"#settings\""; }));
  EXPECT_TRUE(settledScreenshot(shell, "main", "gtk-shell-foreign-frames")) << "the window looks blank";

  shell.Send("eval 0 main window.webkit.messageHandlers.tavoro.postMessage({action:'quitApp'})");
  ASSERT_TRUE(shell.WaitExit());
}

TEST_F(GtkShellProcessTest, AFinishedChatIsANotificationWhoseClickOpensTheChat) {
  testing::FakeServer remote;
  ASSERT_TRUE(remote.Start());
  base::json::Object config;
  config.Set("server_url", remote.URL());
  config.Set("api_key", std::string(testing::FakeServer::kAPIKey));
  ASSERT_TRUE(base::MkdirAll(data_home_));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", base::json::Write(base::json::Value(std::move(config)))));
  auto out = [](const std::string& line) {
    return base::json::Write(base::json::ObjectWriter().String("stdout", line).Build());
  };
  ASSERT_TRUE(base::WriteFileAtomic(
      root_ + "/engine-script.jsonl",
      out(R"({"type":"system","session_id":"sess-1"})") + "\n" +
          out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"<b>Done</b> & dusted"}]}})") + "\n" +
          out(R"({"type":"result","result":"<b>Done</b> & dusted"})") + "\n"));

  std::vector<std::string> env = helperEnv();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  ShellProcess notifications(base::Getenv("TAVORO_FAKE_NOTIFICATIONS"), {}, env);
  notifications.WaitCall("ready");

  auto shell = startShell();
  const Discovery console = waitConsole();
  ASSERT_TRUE(waitPage(*shell, "main", kControlCentreReady));
  // Until the shell follows the console's events, as the one that shows notifications.
  ASSERT_TRUE(WaitUntil([&] {
    return api(console, "POST", "/api/local/window/open", R"({"tab":"overview"})").status == 200 &&
           WaitUntil([&] { return eval(*shell, "main", "window.location.hash") == "\"#overview\""; },
                     std::chrono::seconds(2));
  }));

  auto sent = base::json::Parse(
      api(console, "POST", "/api/local/assistant/chat/send", R"({"prompt":"hello","engine":"claude-code"})").body);
  ASSERT_TRUE(sent && sent->GetString("chat_id")) << (sent ? base::json::Write(*sent) : "no reply");
  const std::string chat_id = *sent->GetString("chat_id");

  const base::json::Value posted = notifications.WaitCall("notify");
  ASSERT_TRUE(posted.GetString("summary") && posted.GetString("body")) << "the shell posted no notification";
  EXPECT_EQ(*posted.GetString("summary"), "Tavoro AI Assistant");
  // The answer's markup reaches the user as typed.
  EXPECT_NE(posted.GetString("body")->find("&lt;b&gt;Done&lt;/b&gt; &amp; dusted"), std::string::npos)
      << *posted.GetString("body");
  ASSERT_TRUE(posted.Get("actions") && posted.Get("actions")->IsArray());
  ASSERT_FALSE(posted.Get("actions")->AsArray().empty());
  EXPECT_EQ(posted.Get("actions")->AsArray()[0].AsString(), "default");
  // The shell posted it; the console left notifications to the shell.
  EXPECT_EQ(notifySendLog(), "");

  notifications.Send("invoke " + std::to_string(posted.Get("id")->Int64().value_or(0)) + " default");
  EXPECT_TRUE(WaitUntil([&] {
    return eval(*shell, "main",
                "state.activeTab+' '+(state.assistant.activeChat?state.assistant.activeChat.id:'')") ==
           "\"assistant " + chat_id + "\"";
  })) << "the click did not open the chat";
  EXPECT_EQ(notifications.Calls("notify").size(), 1u);

  ASSERT_NO_FATAL_FAILURE(quit(*shell, console));
  notifications.CloseInput();
  EXPECT_TRUE(notifications.WaitExit());
  remote.Stop();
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
  // The process may carry the name before its exec has filled the command line.
  std::string cmdline;
  EXPECT_TRUE(WaitUntil([&] {
    cmdline = base::ReadFile("/proc/" + std::to_string(shells[0]) + "/cmdline").value_or("");
    return cmdline.find(std::string("--url") + '\0' + console.url) != std::string::npos;
  })) << cmdline;
  EXPECT_EQ(cmdline.find(console.token), std::string::npos) << "the token shows in the process list";

  // The console's end ends the shell it started.
  EXPECT_EQ(api(console, "POST", "/api/local/quit", "{}").status, 200);
  base::ProcessResult ended = gui.Wait();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_TRUE(WaitUntil([&] { return !alive(shells[0]); }));
}

TEST_F(GtkShellProcessTest, AShellThatCrashesLeavesTheConsoleInTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(browserKeepsWhatItOpens());
  std::vector<std::string> env = desktopEnv();
  env.push_back("TAVORO_SHELL_TEST_CHANNEL=");
  testing::BackgroundProcess gui(tavoroOptions({"gui", "--silent"}, env));
  const Discovery console = waitConsole();
  gui.SetPID(static_cast<pid_t>(console.pid));
  std::vector<pid_t> shells;
  ASSERT_TRUE(WaitUntil([&] {
    shells = childrenNamed(static_cast<pid_t>(console.pid), "Tavoro");
    return shells.size() == 1 &&
           base::ReadFile("/proc/" + std::to_string(shells[0]) + "/cmdline").value_or("").find("--url") !=
               std::string::npos;
  })) << "the console started no Tavoro";
  // However long it has run, a crash is no Quit.
  ASSERT_EQ(::kill(shells[0], SIGABRT), 0);
  EXPECT_TRUE(WaitUntil([&] { return !alive(shells[0]); }));

  // The console goes on, and its windows open in the browser.
  EXPECT_EQ(api(console, "GET", "/api/local/ping").status, 200) << "the console ended with its shell";
  EXPECT_TRUE(WaitUntil([&] {
    return api(console, "POST", "/api/local/window/open", R"({"tab":"settings"})").status == 200 &&
           WaitUntil([&] { return base::Exists(root_ + "/opened.html"); }, std::chrono::seconds(2));
  })) << "no page opened in the browser";
  EXPECT_NE(base::ReadFile(root_ + "/opened.html").value_or("").find(console.url), std::string::npos);

  EXPECT_EQ(api(console, "POST", "/api/local/quit", "{}").status, 200);
  base::ProcessResult ended = gui.Wait();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_NE(ended.err.find("Tavoro, the app shell, failed (signal 6"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("the console goes on in the browser"), std::string::npos) << ended.err;
}

TEST_F(GtkShellProcessTest, TheConsoleCarriesOnInTheBrowserWhenTheShellCannotStart) {
  ASSERT_NO_FATAL_FAILURE(browserKeepsWhatItOpens());
  // Tavoro beside tavoro, and a display that is not there.
  std::vector<std::string> env = desktopEnv();
  env.insert(env.end(), {"TAVORO_SHELL_TEST_CHANNEL=", "DISPLAY=:59999"});
  testing::BackgroundProcess gui(tavoroOptions({"gui"}, env));
  const Discovery console = waitConsole();
  gui.SetPID(static_cast<pid_t>(console.pid));
  EXPECT_TRUE(WaitUntil([&] { return base::Exists(root_ + "/opened.html"); })) << "no page opened in the browser";
  EXPECT_NE(base::ReadFile(root_ + "/opened.html").value_or("").find(console.url), std::string::npos);
  EXPECT_EQ(api(console, "GET", "/api/local/ping").status, 200) << "the console ended with its shell";

  EXPECT_EQ(api(console, "POST", "/api/local/quit", "{}").status, 200);
  base::ProcessResult ended = gui.Wait();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_NE(ended.err.find("Tavoro, the app shell, failed (exit status 1"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find(":59999"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("the console goes on in the browser"), std::string::npos) << ended.err;
}

}  // namespace
}  // namespace tavoro
