// The console's agent connection run against a real `tavoro gui --headless` with a temporary HOME
// and data home: hook install and uninstall through the stable copy, agent detection and locations,
// the native path picker, start at login, and hook healing when the console starts again. The macOS
// tools are shell fakes first on PATH that record their arguments.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;

// A stable executable outside every temporary folder; hooks may name it, nothing runs it.
constexpr const char* kOtherStableBuild = "/usr/bin/env";

// A console start with its first-run connect gets twice the usual limit.
bool WaitUntil(const std::function<bool()>& done) { return testing::WaitUntil(done, std::chrono::seconds(120)); }

struct Reply {
  int status = 0;
  json::Value body;
  std::string text;
};

class ConsoleAgentsTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    source_dir_ = base::Getenv("TAVORO_SOURCE_DIR");
    ASSERT_FALSE(source_dir_.empty()) << "TAVORO_SOURCE_DIR names the source tree";
    writeFakes();
  }

  void TearDown() override {
    stopConsole();
    ProcessTest::TearDown();
  }

  // zenity answers with the text of zenity.reply, fails with zenity.fail on stderr, or reports a
  // cancelled chooser; mdfind prints mdfind.out (it must never run here); every fake logs its
  // arguments, each ended by a NUL byte, to <name>.log.
  void writeFakes() {
    auto fake = [&](const std::string& name, const std::string& body) {
      const std::string log = root_ + "/" + name + ".log";
      ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/" + name, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + log + "'\n" + body,
                                        base::WriteOptions{.mode = 0700})
                      .has_value());
    };
    fake("zenity", "if [ -f '" + root_ + "/zenity.reply' ]; then /bin/cat '" + root_ +
                       "/zenity.reply'; exit 0; fi\n"
                       "if [ -f '" +
                       root_ + "/zenity.fail' ]; then /bin/cat '" + root_ +
                       "/zenity.fail' >&2; exit 255; fi\n"
                       "exit 1\n");
    fake("mdfind", "[ -f '" + root_ + "/mdfind.out' ] && /bin/cat '" + root_ + "/mdfind.out'\nexit 0\n");
    fake("launchctl", "exit 0\n");
  }

  std::vector<std::string> fakeArgs(const std::string& name) const {
    auto text = base::ReadFile(root_ + "/" + name + ".log");
    if (!text) return {};
    std::vector<std::string> args;
    for (std::string_view piece : base::Split(*text, std::string_view("\0", 1))) args.emplace_back(piece);
    if (!args.empty() && args.back().empty()) args.pop_back();
    return args;
  }

  std::vector<std::string> environment() const { return testing::CleanEnvironment(home_, bin_, data_home_, "en"); }

  base::ProcessResult tavoro(const std::vector<std::string>& args) {
    return testing::RunChecked(tavoroOptions(args, environment()));
  }

  // Starts `tavoro gui --headless` (the built one unless `program` names another, with `extra_env`
  // over the environment) and waits until its gui.json answers the ping and the first-run connect is
  // over.
  void startConsole(const std::string& program = "", const std::vector<std::string>& extra_env = {}) {
    ASSERT_FALSE(running_) << "one console at a time";
    (void)base::Remove(data_home_ + "/gui.json");
    auto exited = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> env = environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto pid = base::SpawnWatched({program.empty() ? binary_ : program, "gui", "--headless"}, env,
                                  [exited](const base::ProcessResult&) { *exited = true; });
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    pid_ = *pid;
    exited_ = exited;
    running_ = true;
    ASSERT_TRUE(WaitUntil([&] {
      if (*exited_) return true;
      auto text = base::ReadFile(data_home_ + "/gui.json");
      if (!text) return false;
      auto parsed = json::Parse(*text);
      if (!parsed || !parsed->GetString("url") || !parsed->GetString("token")) return false;
      url_ = *parsed->GetString("url");
      token_ = *parsed->GetString("token");
      return call("GET", "/api/local/ping").status == 200;
    }));
    ASSERT_FALSE(*exited_) << "the console ended during start-up";
    // The first-run connect runs in the background once per data home; its end is marked in the
    // policy, so no request of a test races with it.
    ASSERT_TRUE(WaitUntil([&] { return isTrue(policyFile().Get("initial_connect_done")); }));
  }

  void stopConsole() {
    if (!running_) return;
    (void)call("POST", "/api/local/quit", "{}");
    if (!WaitUntil([&] { return exited_->load(); })) {
      kill(pid_, SIGKILL);
      WaitUntil([&] { return exited_->load(); });
    }
    running_ = false;
  }

  void restartConsole() {
    stopConsole();
    startConsole();
  }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    base::HttpRequest request;
    request.method = method;
    request.url = url_ + path;
    request.headers = {{"X-Local-Token", token_}, {"Content-Type", "application/json"}};
    request.body = body;
    request.timeout = std::chrono::seconds(120);
    auto response = base::DoHTTP(request);
    if (!response) return Reply{0, {}, response.error().message()};
    Reply reply{response->status, json::Parse(response->body).value_or(json::Value()), response->body};
    return reply;
  }

  json::Value policyFile() const {
    return json::Parse(base::ReadFile(data_home_ + "/policy.json").value_or("{}")).value_or(json::Value());
  }
  static std::vector<std::string> strings(const json::Value* list) {
    std::vector<std::string> out;
    if (list == nullptr || !list->IsArray()) return out;
    for (const json::Value& v : list->AsArray()) out.push_back(v.IsString() ? v.AsString() : "<not a string>");
    return out;
  }
  static const json::Value* hookTarget(const Reply& reply, std::string_view target) {
    const json::Value* targets = reply.body.Get("hook_targets");
    if (targets == nullptr || !targets->IsArray()) return nullptr;
    for (const json::Value& t : targets->AsArray()) {
      if (const std::string* name = t.GetString("target"); name && *name == target) return &t;
    }
    return nullptr;
  }
  static bool isTrue(const json::Value* v) { return v && v->IsBool() && v->AsBool(); }
  static bool flag(const json::Value* record, std::string_view key) {
    const json::Value* v = record ? record->Get(key) : nullptr;
    return v && v->IsBool() && v->AsBool();
  }

  std::string stableCopy() const { return home_ + "/.local/bin/tavoro"; }
  std::string readFile(const std::string& path) const { return base::ReadFile(path).value_or("<missing>"); }
  void makeDir(const std::string& path) { ASSERT_TRUE(base::MkdirAll(path, 0755).has_value()); }
  void writeFile(const std::string& path, std::string_view text, mode_t mode = 0644) {
    ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(path, text, base::WriteOptions{.mode = mode}).has_value());
  }

  std::string source_dir_;
  std::string url_, token_;
  pid_t pid_ = 0;
  bool running_ = false;
  std::shared_ptr<std::atomic<bool>> exited_;
};

TEST_F(ConsoleAgentsTest, HooksInstallThroughTheStableCopy) {
  startConsole();
  makeDir(home_ + "/.claude/projects");

  Reply installed = call("POST", "/api/local/hooks/install", R"({"targets":["claude-code"]})");
  ASSERT_EQ(installed.status, 200) << installed.text;
  const std::string settings = home_ + "/.claude/settings.json";
  EXPECT_EQ(json::Write(*installed.body.Get("results")),
            R"([{"target":"claude-code","config_path":")" + settings +
                R"(","status":"installed","message":"created config with hooks"}])");
  EXPECT_TRUE(isTrue(installed.body.Get("ok")));

  auto stable = base::Stat(stableCopy());
  ASSERT_TRUE(stable.has_value()) << "the stable copy was staged";
  EXPECT_EQ(stable->mode, 0755u);
  EXPECT_EQ(stable->size, base::Stat(binary_)->size);
  EXPECT_NE(readFile(settings).find("\"" + stableCopy() + " hook --agent claude-code --event Stop\""),
            std::string::npos)
      << readFile(settings);
  EXPECT_TRUE(flag(hookTarget(installed, "claude-code"), "installed"));
  EXPECT_EQ(installed.body.Get("hook_targets")->AsArray().size(), 5u);

  Reply refused = call("POST", "/api/local/hooks/install", R"({"targets":["cursor"]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.text,
            "{\"error\":\"No application or config directory detected for cursor. Please click \\\"Deep Scan\\\" or "
            "\\\"Specify Location\\\" first.\"}\n");
  EXPECT_FALSE(base::Exists(home_ + "/.cursor/hooks.json"));

  Reply forced = call("POST", "/api/local/hooks/install", R"({"targets":["cursor"],"force":true})");
  ASSERT_EQ(forced.status, 200) << forced.text;
  EXPECT_NE(readFile(home_ + "/.cursor/hooks.json").find(stableCopy() + " hook --agent cursor"), std::string::npos);

  EXPECT_EQ(call("POST", "/api/local/hooks/install", R"({"targets":["vim"]})").status, 400);
  EXPECT_EQ(call("GET", "/api/local/hooks/install").text, "{\"error\":\"method not allowed\"}\n");
  EXPECT_EQ(call("POST", "/api/local/hooks/uninstall", "{").text, "{\"error\":\"invalid JSON body\"}\n");
}

// The first-run connect installs every detected agent that the user has not disconnected; making it
// due again before the restart shows that it skips the disconnected one.
TEST_F(ConsoleAgentsTest, UninstalledAgentStaysDisconnectedAcrossRestart) {
  makeDir(home_ + "/.codex/sessions");
  startConsole();
  ASSERT_NE(readFile(home_ + "/.codex/hooks.json").find(stableCopy() + " hook --agent codex"), std::string::npos)
      << "connected by the first run";

  Reply removed = call("POST", "/api/local/hooks/uninstall", R"({"targets":["codex"]})");
  ASSERT_EQ(removed.status, 200) << removed.text;
  EXPECT_EQ(*removed.body.Get("results")->AsArray().at(0).GetString("status"), "uninstalled");
  EXPECT_EQ(strings(policyFile().Get("disabled_agents")), std::vector<std::string>{"codex"});
  EXPECT_TRUE(flag(hookTarget(removed, "codex"), "disabled"));
  EXPECT_FALSE(flag(hookTarget(removed, "codex"), "installed"));

  stopConsole();
  json::Value policy = policyFile();
  policy.AsObject().Set("initial_connect_done", false);
  writeFile(data_home_ + "/policy.json", json::Write(policy), 0600);
  makeDir(home_ + "/.cursor/projects");
  startConsole();
  EXPECT_NE(readFile(home_ + "/.cursor/hooks.json").find("hook --agent cursor"), std::string::npos)
      << "the connect ran again";
  EXPECT_EQ(readFile(home_ + "/.codex/hooks.json").find("hook --agent codex"), std::string::npos);
  EXPECT_EQ(strings(policyFile().Get("disabled_agents")), std::vector<std::string>{"codex"});
  Reply detected = call("POST", "/api/local/agents/detect", "");
  ASSERT_EQ(detected.status, 200) << detected.text;
  EXPECT_TRUE(flag(hookTarget(detected, "codex"), "detected"));
  EXPECT_FALSE(flag(hookTarget(detected, "codex"), "installed"));
  EXPECT_FALSE(isTrue(detected.body.Get("deep")));

  // Connecting it again by hand switches it back on.
  ASSERT_EQ(call("POST", "/api/local/hooks/install", R"({"targets":["codex"]})").status, 200);
  EXPECT_TRUE(strings(policyFile().Get("disabled_agents")).empty());
}

TEST_F(ConsoleAgentsTest, HealingAtStartRewritesOnlyUnstableHooks) {
  startConsole();
  stopConsole();
  const std::string temporary = root_ + "/T/AppBuild/tavoro";
  writeFile(temporary, "#!/bin/sh\n", 0755);
  makeDir(home_ + "/.claude/projects");
  for (const auto& [target, binary] :
       {std::pair{"claude-code", temporary}, std::pair{"codex", std::string(kOtherStableBuild)}}) {
    auto done = tavoro({"install", "--targets", target, "--binary", binary, "--no-sync"});
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }
  const std::string codex_before = readFile(home_ + "/.codex/hooks.json");
  ASSERT_NE(codex_before.find(std::string(kOtherStableBuild) + " hook --agent codex"), std::string::npos);

  startConsole();
  const std::string claude = readFile(home_ + "/.claude/settings.json");
  EXPECT_NE(claude.find(stableCopy() + " hook --agent claude-code"), std::string::npos) << claude;
  EXPECT_EQ(claude.find(temporary), std::string::npos);
  EXPECT_EQ(readFile(home_ + "/.codex/hooks.json"), codex_before);
  EXPECT_EQ(base::Stat(stableCopy())->mode, 0755u);
}

TEST_F(ConsoleAgentsTest, PickPath) {
  startConsole();
  writeFile(root_ + "/zenity.reply", "/home/me/Projects/demo/\n");
  Reply picked = call("POST", "/api/local/agents/pick-path", R"({"kind":"DIR","title":""})");
  EXPECT_EQ(picked.status, 200);
  EXPECT_EQ(picked.text, "{\"ok\":true,\"cancelled\":false,\"path\":\"/home/me/Projects/demo\"}\n");
  EXPECT_EQ(fakeArgs("zenity"), (std::vector<std::string>{"--file-selection", "--title=Select Directory", "--directory"}));

  const std::string title = R"(Pick "the" \ folder") & $(touch /tmp/x) --)";
  json::Object body;
  body.Set("kind", "app");
  body.Set("title", title);
  ASSERT_EQ(call("POST", "/api/local/agents/pick-path", json::Write(json::Value(body))).status, 200);
  EXPECT_EQ(fakeArgs("zenity"), (std::vector<std::string>{"--file-selection", "--title=" + title}));

  ASSERT_TRUE(base::Remove(root_ + "/zenity.reply").has_value());
  EXPECT_EQ(call("POST", "/api/local/agents/pick-path", R"({"kind":"file"})").text,
            "{\"ok\":true,\"cancelled\":true,\"path\":\"\"}\n");

  writeFile(root_ + "/zenity.fail", "boom\n");
  Reply failed = call("POST", "/api/local/agents/pick-path", R"({"kind":"file"})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.text, "{\"error\":\"failed to open file picker: exit status 255 (boom)\"}\n");

  Reply folder = call("POST", "/api/local/agents/pick-path", R"({"kind":"Folder"})");
  EXPECT_EQ(folder.status, 400);
  EXPECT_EQ(folder.text, "{\"error\":\"unsupported picker kind \\\"Folder\\\" (expected app|file|dir)\"}\n");
}

TEST_F(ConsoleAgentsTest, StartAtLogin) {
  const std::string entry = home_ + "/.config/autostart/tavoro.desktop";
  ASSERT_EQ(binary_.find_first_of(" \"'\\$%`"), std::string::npos) << "the golden entry quotes nothing";
  // The desktop's app shell, where it was built beside the console, is what starts at login.
  const std::string app_shell = base::Join({base::Dir(binary_), "Tavoro"});
  const std::string command = base::Exists(app_shell) ? app_shell + " --silent" : binary_ + " gui";
  const std::string golden = "[Desktop Entry]\nType=Application\nName=Tavoro\nExec=" + command +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";

  startConsole();
  EXPECT_EQ(readFile(entry), golden) << "the first run registers the login item";
  EXPECT_EQ(base::Stat(entry)->mode, 0644u);
  EXPECT_FALSE(base::Exists(home_ + "/Library")) << "nothing of macOS's";
  EXPECT_TRUE(isTrue(policyFile().Get("auto_start")));
  EXPECT_TRUE(isTrue(policyFile().Get("auto_start_configured")));

  EXPECT_EQ(call("POST", "/api/local/autostart", R"({"enabled":false})").text, "{\"ok\":true,\"autostart\":false}\n");
  EXPECT_FALSE(base::Exists(entry));
  EXPECT_FALSE(isTrue(policyFile().Get("auto_start")));

  restartConsole();
  EXPECT_FALSE(base::Exists(entry)) << "switched off by the user stays off";

  EXPECT_EQ(call("POST", "/api/local/autostart", R"({"enable":true})").text, "{\"ok\":true,\"autostart\":true}\n");
  EXPECT_EQ(readFile(entry), golden);
  EXPECT_TRUE(isTrue(policyFile().Get("auto_start")));
  EXPECT_EQ(call("POST", "/api/local/autostart", "{}").text, "{\"error\":\"enabled is required\"}\n");
  EXPECT_FALSE(base::Exists(root_ + "/launchctl.log")) << "launchd is not asked; the file takes effect at login";
}

TEST_F(ConsoleAgentsTest, StartAtLoginNamesTheShellThatStartedTheConsoleElseTheOneBeside) {
  const std::string entry = home_ + "/.config/autostart/tavoro.desktop";
  // The shell stages a console program and starts it, naming itself in the environment.
  const std::string shell = root_ + "/shell/Tavoro";
  writeFile(shell, "#!/bin/sh\n", 0755);
  const std::string copy = root_ + "/apps/tavoro";
  writeFile(copy, readFile(binary_), 0755);
  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> env;
    std::string beside;  // a Tavoro written beside the program, when not empty
    std::string exec;
  };
  const std::vector<Case> cases = {
      // Beside the built tavoro there may be a Tavoro too: the one that started the console wins.
      {"started by the shell", binary_, {"TAVORO_APP_SHELL=" + shell}, "", shell + " --silent"},
      {"tavoro alone", copy, {}, "", copy + " gui"},
      {"tavoro gui with Tavoro beside", copy, {}, root_ + "/apps/Tavoro", root_ + "/apps/Tavoro --silent"},
      // A name that is no shell here leaves the console's own rule.
      {"a relative name", copy, {"TAVORO_APP_SHELL=Tavoro"}, "", root_ + "/apps/Tavoro --silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.beside.empty()) writeFile(c.beside, "#!/bin/sh\n", 0755);
    // A first run each time: no login item, no choice recorded.
    (void)base::Remove(entry);
    json::Value policy = policyFile();
    if (policy.IsObject()) {
      policy.AsObject().Set("auto_start", false);
      policy.AsObject().Set("auto_start_configured", false);
      writeFile(data_home_ + "/policy.json", json::Write(policy), 0600);
    }
    ASSERT_NO_FATAL_FAILURE(startConsole(c.program, c.env));
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\nType=Application\nName=Tavoro\nExec=" + c.exec +
                                   "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    // The settings' switch registers the same command.
    EXPECT_EQ(call("POST", "/api/local/autostart", R"({"enabled":false})").status, 200);
    EXPECT_EQ(call("POST", "/api/local/autostart", R"({"enabled":true})").status, 200);
    EXPECT_NE(readFile(entry).find("\nExec=" + c.exec + "\n"), std::string::npos) << readFile(entry);
    stopConsole();
  }
}

TEST_F(ConsoleAgentsTest, AgentLocationsAndDeepScan) {
  const std::string claude_app = root_ + "/apps/claude";
  writeFile(claude_app, "#!/bin/sh\n", 0755);
  startConsole();

  for (const char* target : {"all", "claude-code,codex", "vim", ""}) {
    json::Object body;
    body.Set("target", target);
    Reply refused = call("POST", "/api/local/agents/config", json::Write(json::Value(body)));
    EXPECT_EQ(refused.status, 400) << target;
    EXPECT_EQ(refused.text, "{\"error\":\"Please specify a single valid AI tool target.\"}\n") << target;
  }

  json::Object custom;
  custom.Set("target", "claude-code");
  custom.Set("app_path", claude_app);
  Reply set = call("POST", "/api/local/agents/config", json::Write(json::Value(custom)));
  ASSERT_EQ(set.status, 200) << set.text;
  const json::Value* stored = set.body.Get("policy")->Get("agent_overrides")->Get("claude-code");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored->GetString("app_path"), claude_app);
  EXPECT_FALSE(flag(stored, "auto_scan"));
  EXPECT_TRUE(flag(hookTarget(set, "claude-code"), "is_custom"));

  // The walk finds a Cursor bundle and a Claude one in the home (Spotlight is macOS's and is not
  // asked here): Cursor's location is stored as found by a scan, the user's Claude Code location stays.
  makeDir(home_ + "/Applications/Cursor.app/Contents/MacOS");
  makeDir(home_ + "/Applications/Claude.app/Contents/MacOS");
  writeFile(root_ + "/mdfind.out", root_ + "/Volumes/Other.app\n");
  Reply deep = call("POST", "/api/local/agents/detect", R"({"deep":true})");
  ASSERT_EQ(deep.status, 200) << deep.text;
  EXPECT_TRUE(isTrue(deep.body.Get("deep")));
  EXPECT_FALSE(base::Exists(root_ + "/mdfind.log"));
  const json::Value policy = policyFile();
  const json::Value* overrides = policy.Get("agent_overrides");
  ASSERT_NE(overrides, nullptr);
  EXPECT_EQ(*overrides->Get("cursor")->GetString("app_path"), home_ + "/Applications/Cursor.app");
  EXPECT_TRUE(flag(overrides->Get("cursor"), "auto_scan"));
  EXPECT_EQ(*overrides->Get("claude-code")->GetString("app_path"), claude_app);
  EXPECT_FALSE(flag(overrides->Get("claude-code"), "auto_scan"));
  int64_t detected = 0;
  for (const json::Value& t : deep.body.Get("hook_targets")->AsArray()) detected += flag(&t, "detected") ? 1 : 0;
  EXPECT_EQ(deep.body.Get("detected_count")->Int64(), detected);

  // Connect through a folder the user picked: the hooks go into the agent's file inside it.
  makeDir(home_ + "/work/.cursor-alt");
  json::Object connect;
  connect.Set("target", "cursor");
  connect.Set("config_path", home_ + "/work/.cursor-alt");
  connect.Set("connect", true);
  Reply connected = call("POST", "/api/local/agents/config", json::Write(json::Value(connect)));
  ASSERT_EQ(connected.status, 200) << connected.text;
  EXPECT_NE(readFile(home_ + "/work/.cursor-alt/hooks.json").find(stableCopy() + " hook --agent cursor"),
            std::string::npos);

  json::Object reset;
  reset.Set("target", "claude-code");
  reset.Set("reset", true);
  reset.Set("connect", true);
  Reply dropped = call("POST", "/api/local/agents/config", json::Write(json::Value(reset)));
  ASSERT_EQ(dropped.status, 200) << dropped.text;
  EXPECT_EQ(dropped.body.Get("policy")->Get("agent_overrides")->Get("claude-code"), nullptr);
  EXPECT_FALSE(base::Exists(home_ + "/.claude/settings.json")) << "reset never connects";
}

}  // namespace
}  // namespace tavoro
