#include "internal/tray/tray.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/tray/app_shell_process.h"
#include "internal/tray/forwarding_page.h"
#include "internal/tray/linux_controller.h"
#include "internal/tray/linux_notify.h"

namespace tavoro::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

bool waitUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(AppURLTest, QueryInAlphabeticalOrderAndFragment) {
  EXPECT_EQ(buildAppURL(" http://127.0.0.1:5678// ", "t k", "", "consent", "claude-code:s1"),
            "http://127.0.0.1:5678/?session_key=claude-code%3As1&token=t+k&view=consent");
  EXPECT_EQ(buildAppURL("http://127.0.0.1:5678", "tok", "#sessions", "", ""), "http://127.0.0.1:5678/?token=tok#sessions");
  EXPECT_EQ(buildAppURL("http://127.0.0.1:5678", "", "", "", ""), "http://127.0.0.1:5678/");
  EXPECT_EQ(buildAppURL("  /// ", "tok", "", "", ""), "");
}

TEST(AppURLTest, OnlyWebAddressesOpen) {
  EXPECT_EQ(validateAppURL(" https://x.example/a ").value(), "https://x.example/a");
  const struct {
    std::string url;
    std::string error;
  } refused[] = {
      {"  ", "url must not be empty"},
      {"tavoro://auth/callback?code=1", "unsupported url scheme \"tavoro\""},
      {"file:///etc/passwd", "unsupported url scheme \"file\""},
      {"no-scheme", "unsupported url scheme \"\""},
  };
  for (const auto& c : refused) {
    auto valid = validateAppURL(c.url);
    ASSERT_FALSE(valid.has_value()) << c.url;
    EXPECT_EQ(valid.error().message(), c.error);
  }
}

TEST(AppWindowTest, BrowserArguments) {
  EXPECT_THAT(browserWindowArgv("/b", "http://h/", 0, -1, false),
              ElementsAre("/b", "--app=http://h/", "--window-size=1120,760"));
  EXPECT_THAT(browserWindowArgv("/b", "http://h/", 470, 390, true),
              ElementsAre("/b", "--app=http://h/", "--window-size=470,390", "--new-window"));
}

TEST(AppShellTest, CandidatesInOrder) {
  EXPECT_THAT(appShellCandidates("/opt/tavoro/bin/tavoro", "/home/u"),
              ElementsAre("/opt/tavoro/bin/Tavoro", "/opt/tavoro/bin/Tavoro.app/Contents/MacOS/Tavoro",
                          "/opt/tavoro/macos/Tavoro.app/Contents/MacOS/Tavoro",
                          "/home/u/Applications/Tavoro.app/Contents/MacOS/Tavoro",
                          "/Applications/Tavoro.app/Contents/MacOS/Tavoro"));
  EXPECT_THAT(appShellCandidates("", ""), ElementsAre("/Applications/Tavoro.app/Contents/MacOS/Tavoro"));
}

TEST(AppShellTest, TokenTravelsInTheEnvironment) {
  EXPECT_THAT(appShellArgv("/A/Tavoro", "http://127.0.0.1:1"), ElementsAre("/A/Tavoro", "--url", "http://127.0.0.1:1"));
  EXPECT_THAT(appShellArgv("/A/Tavoro", ""), ElementsAre("/A/Tavoro"));
  {
    const auto automatic = i18n::WithLang("auto");
    EXPECT_THAT(appShellEnv("tok"), ElementsAre("TAVORO_LOCAL_TOKEN=tok"));
    EXPECT_THAT(appShellEnv(""), IsEmpty());
  }
  const auto english = i18n::WithLang("en");
  EXPECT_THAT(appShellEnv("tok"), ElementsAre("TAVORO_LOCAL_TOKEN=tok", "CORVANE_LANG=en"));
}

// A scratch HOME whose Applications folder may hold a fake app shell, and a PATH of fakes only.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "PATH", "CORVANE_LANG"}) {
      if (const char* v = getenv(name)) saved_[name] = v;
    }
    char pattern[] = "/tmp/tray_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    bin_ = root_ + "/bin";
    ASSERT_TRUE(base::MkdirAll(bin_));
    setenv("HOME", root_.c_str(), 1);
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"HOME", "PATH", "CORVANE_LANG"}) {
      if (auto it = saved_.find(name); it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    (void)base::RemoveAll(root_);
  }
  void writeScript(const std::string& path, const std::string& body) {
    ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(base::WriteFileAtomic(path, "#!/bin/sh\n" + body, base::WriteOptions{.mode = 0700}));
  }
  // A fake app shell in ~/Applications that records its arguments and token, then runs `rest`.
  void installAppShell(const std::string& rest) {
    writeScript(root_ + "/Applications/Tavoro.app/Contents/MacOS/Tavoro",
                "printf '%s\\n' \"$@\" \"token=$TAVORO_LOCAL_TOKEN\" > \"" + root_ + "/app.args\"\n" + rest);
  }
  std::string read(const std::string& name) { return base::ReadFile(root_ + "/" + name).value_or(""); }

  std::map<std::string, std::string> saved_;
  std::string root_;
  std::string bin_;
};

TEST_F(ControllerTest, TheAppShellExitingEndsTheConsole) {
  installAppShell("exit 0\n");
  std::atomic<int> quits{0};
  Callbacks callbacks;
  callbacks.OnQuit = [&quits] { quits++; };
  auto controller = newDarwinController("http://127.0.0.1:5678/", " tok ", callbacks);
  ASSERT_TRUE(controller->Run(base::Context::Background()));
  EXPECT_TRUE(waitUntil([&] { return quits.load() == 1; }));
  EXPECT_EQ(read("app.args"), "--url\nhttp://127.0.0.1:5678\ntoken=tok\n");
}

TEST_F(ControllerTest, TheConsoleEndingInterruptsTheAppShell) {
  installAppShell("trap 'echo interrupted > \"" + root_ + "/app.end\"; exit 0' INT\nwhile :; do /bin/sleep 0.05; done\n");
  auto controller = newDarwinController("http://127.0.0.1:5678", "tok", Callbacks{});
  const base::Context ctx = base::Context::WithCancel(base::Context::Background());
  std::thread run([&] { EXPECT_TRUE(controller->Run(ctx)); });
  ASSERT_TRUE(waitUntil([&] { return !read("app.args").empty(); }));
  ctx.Cancel();
  run.join();
  EXPECT_TRUE(waitUntil([&] { return read("app.end") == "interrupted\n"; }));
}

TEST_F(ControllerTest, ARunningAppShellIsLeftAlone) {
  installAppShell("exit 0\n");
  writeScript(bin_ + "/pgrep", "[ \"$1 $2\" = \"-x Tavoro\" ]\n");
  auto controller = newDarwinController("http://127.0.0.1:5678", "tok", Callbacks{});
  const base::Context ctx = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
  ASSERT_TRUE(controller->Run(ctx));
  EXPECT_EQ(read("app.args"), "");

  // Its consent panel answers consent_requested; nothing else is shown.
  writeScript(bin_ + "/osascript", "echo ran > \"" + root_ + "/osascript.ran\"\n");
  controller->PopupConsent("claude-code:s1", "", "/w/demo/");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read("osascript.ran"), "");
}

TEST_F(ControllerTest, ConsentWithoutTheAppShellNotifiesAndOpensAWindow) {
  writeScript(bin_ + "/osascript", "printf '%s\\n' \"$@\" > \"" + root_ + "/osascript.args\"\n");
  writeScript(bin_ + "/open", "printf '%s\\n' \"$@\" > \"" + root_ + "/open.args\"\n");
  const auto english = i18n::WithLang("en");
  auto controller = newDarwinController("http://127.0.0.1:5678", "tok", Callbacks{});
  controller->PopupConsent("claude-code:s1", "  ", " /w/demo/ ");
  ASSERT_TRUE(waitUntil([&] { return !read("osascript.args").empty(); }));
  EXPECT_THAT(read("osascript.args"), HasSubstr("on run argv"));
  EXPECT_THAT(read("osascript.args"), HasSubstr("\nNew AI session waiting for upload consent\ndemo\n"));
  ASSERT_TRUE(waitUntil([&] { return !read("open.args").empty(); }));
  EXPECT_EQ(read("open.args"), "http://127.0.0.1:5678/?session_key=claude-code%3As1&token=tok&view=consent\n");
}

TEST_F(ControllerTest, WindowsNeedAWebAddressAndAnOpener) {
  auto controller = newDarwinController("http://127.0.0.1:5678", "tok", Callbacks{});
  auto refused = controller->OpenAppWindow("tavoro://open?tab=x", 0, 0, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "unsupported url scheme \"tavoro\"");
  auto no_opener = controller->OpenAppWindow("http://127.0.0.1:5678/", 0, 0, false);
  ASSERT_FALSE(no_opener.has_value());
  EXPECT_THAT(no_opener.error().message(), HasSubstr("\"open\": executable file not found"));
}

// The Linux controller opens every window as a browser page, through a private forwarding page.
class LinuxControllerTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    data_home_ = root_ + "/data";
    // Records its argument, the page's mode and content.
    writeScript(bin_ + "/xdg-open", "printf '%s\\n' \"$@\" >> \"" + root_ + "/xdg.args\"\n"
                "/usr/bin/stat -c %a \"$1\" > \"" + root_ + "/page.mode\"\n/bin/cat \"$1\" > \"" + root_ + "/page.html\"\n");
    writeScript(bin_ + "/notify-send", "printf '%s\\n' \"$@\" > \"" + root_ + "/notify.args\"\n");
  }
  std::string data_home_;
};

TEST_F(LinuxControllerTest, WindowsOpenThroughAPrivatePageThatGoesAway) {
  const std::string url = "http://127.0.0.1:5678/?token=secret-token#settings";
  ASSERT_TRUE(openThroughForwardingPage(data_home_, url, std::chrono::milliseconds(50)));
  ASSERT_TRUE(waitUntil([&] { return !read("page.html").empty(); }));
  const std::string page_path(base::TrimSpace(read("xdg.args")));
  EXPECT_TRUE(page_path.starts_with(data_home_ + "/open-console-")) << page_path;
  EXPECT_EQ(read("xdg.args").find("secret-token"), std::string::npos);
  EXPECT_EQ(read("page.mode"), "600\n");
  EXPECT_EQ(read("page.html"), forwardingPageHTML(url));
  EXPECT_THAT(read("page.html"), HasSubstr("location.replace(\"http://127.0.0.1:5678/?token=secret-token#settings\")"));
  EXPECT_TRUE(waitUntil([&] { return !base::Exists(page_path); }));

  EXPECT_FALSE(openThroughForwardingPage(data_home_, "file:///etc/passwd"));
  ASSERT_TRUE(base::Remove(bin_ + "/xdg-open"));
  auto missing = openThroughForwardingPage(data_home_, url);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "xdg-open not found: install the xdg-utils package");
  auto left = base::ListDir(data_home_);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(LinuxControllerTest, ThePageKeepsTheAddressInsideItsStrings) {
  const std::string page = forwardingPageHTML("http://127.0.0.1:1/?a=\"><script>x</script>&b='1'");
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_THAT(page, HasSubstr("url=http://127.0.0.1:1/?a=&quot;&gt;&lt;script&gt;x&lt;/script&gt;&amp;b=&#39;1&#39;\""));
  EXPECT_THAT(page, HasSubstr("\\u003cscript\\u003ex\\u003c/script\\u003e\\u0026b"));
  EXPECT_THAT(page, HasSubstr("<meta name=\"referrer\" content=\"no-referrer\">"));
}

TEST_F(LinuxControllerTest, ConsentNotifiesAndOpensTheConsentPage) {
  const auto english = i18n::WithLang("en");
  auto controller = newLinuxController("http://127.0.0.1:5678", "tok", Callbacks{}, data_home_);
  controller->PopupConsent("claude-code:s1", "  ", " /w/demo/ ");
  ASSERT_TRUE(waitUntil([&] { return !read("notify.args").empty(); }));
  EXPECT_EQ(read("notify.args"), "--app-name=Tavoro\n--\nTavoro\ndemo\nNew AI session waiting for upload consent\n");
  ASSERT_TRUE(waitUntil([&] { return !read("page.html").empty(); }));
  EXPECT_THAT(read("page.html"),
              HasSubstr("http://127.0.0.1:5678/?session_key=claude-code%3As1\\u0026token=tok\\u0026view=consent"));
  // The console's end removes what is left.
  const base::Context ctx = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(10));
  ASSERT_TRUE(controller->Run(ctx));
  auto left = base::ListDir(data_home_);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST(AppShellTest, HowItEndedAndWhy) {
  struct Case {
    int exit_code, term_signal;
    std::string err;
    bool failed;
    std::string why;
  };
  const std::vector<Case> cases = {
      {1, 0, "(Tavoro:12): Gtk-WARNING **: cannot open display: :99\n", true,
       "exit status 1: (Tavoro:12): Gtk-WARNING **: cannot open display: :99"},
      {2, 0, "first\n  last  \n\n", true, "exit status 2: last"},
      {3, 0, "", true, "exit status 3"},
      {-1, SIGSEGV, "", true, "signal 11"},
      {-1, SIGABRT, "", true, "signal 6"},
      // Killed outright (the kernel out of memory, say): nobody asked it to quit.
      {-1, SIGKILL, "", true, "signal 9"},
      // Asked to end: at the terminal, by the console at its own end, by the session's end.
      {0, 0, "", false, "exit status 0"},
      {-1, SIGINT, "", false, "signal 2"},
      {-1, SIGTERM, "", false, "signal 15"},
      {-1, SIGHUP, "", false, "signal 1"},
  };
  for (const Case& c : cases) {
    base::ProcessResult ended;
    ended.exit_code = c.exit_code;
    ended.term_signal = c.term_signal;
    ended.err = c.err;
    EXPECT_EQ(appShellFailed(ended), c.failed) << c.why;
    EXPECT_EQ(describeAppShellEnd(ended), c.why);
  }
}

TEST(LinuxNotifyTest, TitleAndBodyAreArgumentsAfterTheOptions) {
  struct Case {
    std::string title, body;
    std::vector<std::string> rest;  // after "notify-send", "--app-name=Tavoro", "--"
  };
  const std::vector<Case> cases = {
      {" -t ", " ", {"-t"}},
      {"T", "b\nc", {"T", "b\nc"}},
      // Servers read the body as markup: a prompt's tags and entities reach the user as typed.
      {"T", "<b>x</b> & y", {"T", "&lt;b&gt;x&lt;/b&gt; &amp; y"}},
      {"T", "&amp; <", {"T", "&amp;amp; &lt;"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = {"notify-send", "--app-name=Tavoro", "--"};
    want.insert(want.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(notifySendArgv(c.title, c.body), want) << c.body;
  }
}

}  // namespace
}  // namespace tavoro::tray
