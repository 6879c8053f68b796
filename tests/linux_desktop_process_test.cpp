// The Linux desktop's tools as the built tavoro uses them: xdg-open for the browser, notify-send for
// notifications, with small fakes on PATH that record their arguments and answer as the real ones.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/policy/policy.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

using testing::WaitUntil;

// Every running process's arguments, joined by spaces.
std::vector<std::string> allCommandLines() {
  std::vector<std::string> lines;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return lines;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto text = base::ReadFile("/proc/" + name + "/cmdline");
    if (!text) continue;
    std::string line = *text;
    for (char& c : line) c = c == '\0' ? ' ' : c;
    lines.push_back(line);
  }
  closedir(proc);
  return lines;
}

class LinuxDesktopProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    ASSERT_TRUE(base::MkdirAll(home_ + "/proj"));
    // xdg-open logs its arguments and keeps a copy and the mode of a file it is given; notify-send
    // logs its arguments. Each run is one line, arguments separated by a unit separator.
    // The copy appears last and whole, so its presence means the mode is recorded too.
    fake("xdg-open", "[ -f \"$1\" ] && { /usr/bin/stat -c %a \"$1\" > '" + root_ + "/page.mode'; /bin/cat \"$1\" > '" +
                         root_ + "/page.tmp'; /bin/mv '" + root_ + "/page.tmp' '" + root_ + "/page.html'; }\n");
    fake("notify-send", "");
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    console_.reset();
    server_.Stop();
    ProcessTest::TearDown();
  }

  void fake(const std::string& name, const std::string& rest) {
    const std::string log = root_ + "/" + name + ".log";
    ASSERT_TRUE(base::WriteFileAtomic(
        bin_ + "/" + name,
        "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; echo; } >> '" + log + "'\n" + rest,
        base::WriteOptions{.mode = 0700}));
  }
  // The argument lists of every run of the fake.
  std::vector<std::vector<std::string>> runs(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    const std::string log = base::ReadFile(root_ + "/" + name + ".log").value_or("");
    for (std::string_view line : base::Split(log, "\n")) {
      if (line.empty()) continue;
      std::vector<std::string> args;
      for (std::string_view arg : base::Split(line, "\037")) args.emplace_back(arg);
      if (!args.empty() && args.back().empty()) args.pop_back();
      out.push_back(args);
    }
    return out;
  }

  std::vector<std::string> environment() const { return testing::CleanEnvironment(home_, bin_, data_home_, "en"); }
  base::ProcessResult tavoro(const std::vector<std::string>& args, const std::string& stdin_data = "") {
    return testing::RunChecked(tavoroOptions(args, environment(), stdin_data));
  }

  // Starts `tavoro gui` without --headless and waits for its discovery file.
  void startBrowserModeConsole() {
    console_ = std::make_unique<testing::BackgroundProcess>(tavoroOptions({"gui"}, environment()), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] {
      auto text = base::ReadFile(data_home_ + "/gui.json");
      if (!text) return false;
      auto parsed = base::json::Parse(*text);
      if (!parsed || !parsed->GetString("token")) return false;
      token_ = *parsed->GetString("token");
      url_ = *parsed->GetString("url");
      console_->SetPID(static_cast<pid_t>(parsed->Get("pid")->Int64().value_or(0)));
      return true;
    }));
  }
  std::vector<std::string> forwardingPages() const {
    std::vector<std::string> pages;
    for (const base::DirEntry& e : base::ListDir(data_home_).value_or(std::vector<base::DirEntry>{})) {
      if (e.name.starts_with("open-console-")) pages.push_back(e.name);
    }
    return pages;
  }

  testing::FakeServer server_;
  std::unique_ptr<testing::BackgroundProcess> console_;
  std::string token_;
  std::string url_;
};

TEST_F(LinuxDesktopProcessTest, LoginOpensTheSignInAddressThroughXdgOpen) {
  auto r = tavoro({"--lang", "en", "login", "--server", server_.URL(), "--no-sync"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto opened = runs("xdg-open");
  ASSERT_EQ(opened.size(), 1u) << r.out;
  EXPECT_EQ(opened[0], std::vector<std::string>{server_.URL() + "/cli/authorize?request_id=req_fake_1"});

  // An address that is not http(s) is never handed to the opener; the user is told to open it.
  testing::FakeSignIn flow;
  flow.authorize_url = "file:///etc/passwd";
  server_.SetSignIn(flow);
  auto refused = tavoro({"--lang", "en", "login", "--server", server_.URL(), "--no-sync"});
  EXPECT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(runs("xdg-open").size(), 1u);
  EXPECT_NE((refused.out + refused.err).find("manually"), std::string::npos) << refused.out << refused.err;
}

TEST_F(LinuxDesktopProcessTest, BrowserModeOpensThePageWithoutTheTokenOnACommandLine) {
  ASSERT_NO_FATAL_FAILURE(startBrowserModeConsole());
  ASSERT_TRUE(WaitUntil([&] { return !base::ReadFile(root_ + "/page.html").value_or("").empty(); }));
  const auto opened = runs("xdg-open");
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0].size(), 1u);
  EXPECT_TRUE(opened[0][0].starts_with(data_home_ + "/open-console-")) << opened[0][0];
  EXPECT_EQ(base::ReadFile(root_ + "/page.mode").value_or(""), "600\n");
  const std::string page = base::ReadFile(root_ + "/page.html").value_or("");
  EXPECT_NE(page.find(url_ + "/?token=" + token_), std::string::npos) << page;
  for (const std::string& line : allCommandLines()) {
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
  }
  for (const auto& run : opened) {
    for (const std::string& arg : run) EXPECT_EQ(arg.find(token_), std::string::npos);
  }
  // The page goes once the browser has had its time.
  EXPECT_TRUE(WaitUntil([&] { return forwardingPages().empty(); }));
}

TEST_F(LinuxDesktopProcessTest, AHeldSessionIsAnnouncedAndItsConsentPageOpened) {
  auto init = tavoro({"init", "--server", server_.URL(), "--token", "k1"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  policy::Policy p;
  p.FrontendEnabled = true;
  p.UploadMode = "ask";
  ASSERT_TRUE(policy::Save(data_home_, p));
  ASSERT_NO_FATAL_FAILURE(startBrowserModeConsole());
  ASSERT_TRUE(WaitUntil([&] { return runs("xdg-open").size() == 1; }));

  base::json::Object payload;
  payload.Set("session_id", "s1");
  payload.Set("prompt", "first");
  payload.Set("cwd", home_ + "/proj");
  payload.Set("hook_event_name", "UserPromptSubmit");
  auto hook = tavoro({"hook", "--agent", "claude-code", "--event", "UserPromptSubmit"},
                     base::json::Write(base::json::Value(payload)));
  EXPECT_EQ(hook.exit_code, 0);

  ASSERT_TRUE(WaitUntil([&] { return !runs("notify-send").empty(); }));
  const auto notified = runs("notify-send");
  ASSERT_GE(notified[0].size(), 4u);
  EXPECT_EQ(notified[0][0], "--app-name=Tavoro");
  EXPECT_EQ(notified[0][1], "--");
  EXPECT_EQ(notified[0][2], "Tavoro");
  ASSERT_TRUE(WaitUntil([&] { return runs("xdg-open").size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] {
    return base::ReadFile(root_ + "/page.html").value_or("").find("view=consent") != std::string::npos;
  }));
  EXPECT_NE(base::ReadFile(root_ + "/page.html")->find("session_key=claude-code%3As1"), std::string::npos);
}

}  // namespace
}  // namespace tavoro
