// The assistant's engines as real processes: the fake engine under each engine's name records what it
// was started with and replays a scripted JSON-lines stream.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/assistant/engine_detect.h"
#include "internal/assistant/login_terminal.h"
#include "internal/assistant/mcp.h"
#include "internal/assistant/runner.h"
#include "internal/base/context.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Directory with one entry per engine command name. Requests join it with "claude", "codex" and
// the like, and the command-line test expects it at the head of the engine's PATH.
const std::string kBin = TAVORO_FAKE_ENGINE_BIN;

// One start of the fake engine, read back from one line of the record file: what it was called,
// its arguments and environment, where it ran and what it read on standard input.
struct Recorded {
  std::string command;
  std::vector<std::string> argv;
  json::Value env;
  std::string cwd;
  std::string stdin_data;

  // Gives "<unset>" for a missing variable, so a test can tell a variable that was not passed from
  // one passed empty.
  std::string Env(std::string_view key) const {
    const std::string* v = env.GetString(key);
    return v ? *v : "<unset>";
  }
};

// Gives each test its own directory tree and tells the fake engine through the environment where
// to record and what to replay. Those variables belong to the whole test process, so whatever a
// test changes must be put back before the next one.
class EngineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/assistant_engine.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    data_ = root_ + "/data";
    ASSERT_TRUE(base::MkdirAll(home_));
    // Neither file is created here. Without a script the fake still runs and exits with 0, and
    // without a record Records() returns an empty list.
    record_ = root_ + "/record.jsonl";
    script_ = root_ + "/script.jsonl";
    setenv("FAKE_ENGINE_RECORD", record_.c_str(), 1);
    setenv("FAKE_ENGINE_SCRIPT", script_.c_str(), 1);
    // Several tests replace PATH to control which programs are found; TearDown puts this value
    // back.
    old_path_ = base::Getenv("PATH");
  }
  // Runs after a failed ASSERT too, so a test that stops halfway does not leave its PATH or script
  // to the next one.
  void TearDown() override {
    unsetenv("FAKE_ENGINE_RECORD");
    unsetenv("FAKE_ENGINE_SCRIPT");
    setenv("PATH", old_path_.c_str(), 1);
    (void)base::RemoveAll(root_);
  }

  // Replaces the whole script, one JSON step per line. A test may call it again between runs; a
  // run started after that replays the new steps.
  void Script(const std::vector<json::Value>& steps) {
    std::string text;
    for (const json::Value& step : steps) text += json::Write(step) + "\n";
    ASSERT_TRUE(base::WriteFileAtomic(script_, text));
  }
  // A step that prints one line. The fake adds the line end itself, unless a step also carries
  // "raw": true, in which case the text goes out exactly as given and must bring its own newline.
  static json::Value Out(std::string_view line) { return json::ObjectWriter().String("stdout", std::string(line)).Build(); }
  static json::Value Step(std::string key, json::Value v) { return json::ObjectWriter().Field(std::move(key), std::move(v)).Build(); }

  // Reads the file afresh on each call, so it also works while an engine is running. An empty
  // result means that no engine was started, which the refusal tests depend on. A line that does
  // not parse fails the test but does not hide the other records.
  std::vector<Recorded> Records() {
    std::vector<Recorded> out;
    auto data = base::ReadFile(record_);
    if (!data) return out;
    for (std::string_view line : base::Split(*data, "\n")) {
      if (line.empty()) continue;
      auto v = json::Parse(line);
      EXPECT_TRUE(v.has_value());
      if (!v) continue;
      Recorded r;
      r.command = *v->GetString("command");
      for (const json::Value& a : v->Get("argv")->AsArray()) r.argv.push_back(a.AsString());
      r.env = *v->Get("env");
      r.cwd = *v->GetString("cwd");
      r.stdin_data = *v->GetString("stdin");
      out.push_back(std::move(r));
    }
    return out;
  }

  // The prompt looks like an option on purpose: an engine must get "--force x" as data, after
  // "--", joined to "-p=" or on standard input. BinaryPath is filled in, so these runs do not
  // depend on a search for the program.
  RunRequest Request(std::string engine, std::string command, std::string permission) {
    RunRequest r;
    r.Engine = std::move(engine);
    r.BinaryPath = kBin + "/" + command;
    r.Prompt = "--force x";
    r.Permission = std::move(permission);
    r.UserHome = home_;
    r.HomeDir = data_;
    return r;
  }

  MCPConfig Mcp(std::string key = "tvk_secret") {
    config::Config settings;
    settings.ServerURL = "http://127.0.0.1:9/";
    settings.APIKey = std::move(key);
    return BuildMCPConfig(settings);
  }

  std::string root_, home_, data_, record_, script_, old_path_;
  // Shared by all runs of one test. The sync test sends the same request through it twice and
  // expects a single registration.
  Runner runner_;
};

// One row of the command-line table: the request's settings, then the exact arguments and standard
// input the engine must receive. Argument order is compared too.
struct ArgvCase {
  std::string name;
  std::string engine, command, permission;
  bool scheduled = false;
  std::string session;
  bool mcp = false;
  std::vector<std::string> argv;  // "<mcp>" stands for the temporary MCP file
  std::string stdin_data;
};

// The table fixes how a permission becomes flags. A scheduled run that asks for "full" still gets
// the read-only flags, and an empty permission gives Claude the same tool lists as "read-only". A
// session id that starts with a dash is dropped, since it would be read as an option. A resumed
// Codex run has no -s or -C: its sandbox goes through -c, and the folder comes from the working
// directory.
TEST_F(EngineProcessTest, CommandLinesPerEngineAndPermission) {
  // Working directory expected of all engines in the table. A new Codex run is also told it with
  // -C.
  const std::string ws = data_ + "/assistant-workspace";
  const std::vector<ArgvCase> cases = {
      {"claude full", "claude", "claude", "full", false, "", false,
       {"-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "bypassPermissions", "--", "--force x"}, ""},
      {"claude read-only resumed with MCP", "claude-code", "claude", "read-only", false, "sess-1", true,
       {"-p", "--output-format", "stream-json", "--verbose", "--mcp-config", "<mcp>", "--strict-mcp-config", "--resume",
        "sess-1", "--permission-mode", "default", "--allowedTools", "Read,Grep,Glob,LS,mcp__tavoro",
        "--disallowedTools", "Edit,Write,NotebookEdit,Bash", "--", "--force x"}, ""},
      {"claude scheduled asked for full", "claude", "claude", "full", true, "", true,
       {"-p", "--output-format", "stream-json", "--verbose", "--mcp-config", "<mcp>", "--strict-mcp-config",
        "--permission-mode", "default", "--allowedTools", "Read,Grep,Glob,LS,mcp__tavoro", "--disallowedTools",
        "Edit,Write,NotebookEdit,Bash,WebFetch,WebSearch", "--", "--force x"}, ""},
      {"claude unsafe session id ignored", "claude", "claude", "", false, "--evil", false,
       {"-p", "--output-format", "stream-json", "--verbose", "--strict-mcp-config", "--permission-mode", "default",
        "--allowedTools", "Read,Grep,Glob,LS,mcp__tavoro", "--disallowedTools", "Edit,Write,NotebookEdit,Bash", "--",
        "--force x"}, ""},
      {"codex new full", "codex", "codex", "full", false, "", false,
       {"exec", "--json", "--skip-git-repo-check", "-s", "workspace-write", "-C", ws, "-"}, "--force x"},
      {"codex new scheduled with MCP", "codex", "codex", "full", true, "", true,
       {"exec", "--json", "--skip-git-repo-check", "-s", "read-only", "-C", ws, "--ephemeral", "-c",
        "mcp_servers.tavoro.url=\"http://127.0.0.1:9/mcp\"", "-c",
        "mcp_servers.tavoro.bearer_token_env_var=\"TAVORO_MCP_TOKEN\"", "-"},
       "--force x"},
      {"codex resumed read-only", "codex", "codex", "read-only", false, "th_1", false,
       {"exec", "resume", "th_1", "--json", "--skip-git-repo-check", "-c", "sandbox_mode=\"read-only\"", "-"},
       "--force x"},
      {"codex resumed full", "codex", "codex", "full", false, "th_1", false,
       {"exec", "resume", "th_1", "--json", "--skip-git-repo-check", "-"}, "--force x"},
      {"cursor full", "cursor", "cursor-agent", "full", false, "c1", false,
       {"-p", "--output-format", "stream-json", "--stream-partial-output", "--force", "--resume", "c1", "--", "--force x"}, ""},
      {"cursor read-only", "agent", "cursor-agent", "read-only", false, "", false,
       {"-p", "--output-format", "stream-json", "--stream-partial-output", "--mode", "ask", "--", "--force x"}, ""},
      {"workbuddy full with MCP, never resumed", "workbuddy", "codebuddy", "full", false, "w1", true,
       {"-p", "--output-format", "stream-json", "-y", "--mcp-config", "<mcp>", "--", "--force x"}, ""},
      {"workbuddy read-only", "codebuddy", "codebuddy", "read-only", false, "", false,
       {"-p", "--output-format", "stream-json", "--strict-mcp-config", "--", "--force x"}, ""},
      {"antigravity full", "agy", "agy", "full", false, "a1", false,
       {"--output-format", "stream-json", "--dangerously-skip-permissions", "--resume", "a1", "--mode", "auto",
        "-p=--force x"}, ""},
      {"antigravity read-only", "antigravity", "agy", "read-only", false, "", false,
       {"--output-format", "stream-json", "--mode", "plan", "-p=--force x"}, ""},
  };
  for (const ArgvCase& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::Remove(record_);
    // The record file was removed just before, so the single record expected below belongs to this
    // case and not to an earlier one.
    RunRequest request = Request(c.engine, c.command, c.permission);
    request.IsScheduled = c.scheduled;
    request.ExternalSessionID = c.session;
    if (c.mcp) request.MCP = Mcp();
    // No script is set in this test: the engine prints nothing and exits with 0, and that must
    // count as success.
    RunOutcome outcome = runner_.Run(base::Context::Background(), request);
    // The streamed message is evaluated only when the check fails, that is when Err holds a value,
    // so reading it here is no access to an empty optional.
    EXPECT_FALSE(outcome.Err.has_value()) << outcome.Err->message();
    std::vector<Recorded> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const Recorded& r = records[0];
    EXPECT_EQ(r.command, c.command);
    // The temporary file's name differs from run to run, so the placeholder is checked by its
    // prefix and then replaced by the real argument. In the resumed Claude case that is index 5,
    // right after "--mcp-config". The size test keeps a too short argv from being read past its
    // end; the full comparison below then reports it.
    std::vector<std::string> want = c.argv;
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i] == "<mcp>" && i < r.argv.size()) {
        EXPECT_THAT(r.argv[i], StartsWith(data_ + "/tmp/tavoro-mcp-"));
        want[i] = r.argv[i];
      }
    }
    EXPECT_THAT(r.argv, ElementsAreArray(want));
    EXPECT_EQ(r.stdin_data, c.stdin_data);
    EXPECT_EQ(r.cwd, ws);
    EXPECT_EQ(r.Env("TAVORO_INTERNAL"), "1");
    EXPECT_EQ(r.Env("NO_COLOR"), "1");
    EXPECT_THAT(r.Env("PATH"), StartsWith(kBin + ":" + home_ + "/.local/bin:"));
    // Only Codex receives the key through its environment, and its arguments name just the
    // variable. The other engines with MCP in this table get the key in the temporary file.
    EXPECT_EQ(r.Env("TAVORO_MCP_TOKEN"), c.mcp && c.engine == "codex" ? "tvk_secret" : "<unset>");
    // On Linux a process's arguments can normally be read by other local users, so the key must
    // not turn up in any of them, whichever engine runs.
    for (const std::string& arg : r.argv) EXPECT_THAT(arg, ::testing::Not(HasSubstr("tvk_secret")));
  }
  // Every temporary MCP file is gone once its run ended.
  auto left = base::ListDir(data_ + "/tmp");
  // The directory itself stays; only its contents have to be gone. A failed listing stops the test
  // here, before the result is used.
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty());
}

// Looks at the file from inside the event callback, because it exists only for the length of the
// run.
TEST_F(EngineProcessTest, ATemporaryMCPFileIsPrivateAndHoldsTheKey) {
  // The step prints the engine's process id. That line reaches the runner as an event, which is
  // what calls the callback while the engine is still there.
  Script({Step("pid", true)});
  RunRequest request = Request("claude", "claude", "full");
  request.MCP = Mcp();
  std::string seen;
  // The file exists while the engine runs: read it from the recorded argv before the clean-up.
  request.OnEvent = [&](const StreamEvent&) {
    auto recs = Records();
    if (recs.empty()) return;
    // Same layout as in the command-line table: -p, --output-format, stream-json, --verbose,
    // --mcp-config, then the path at index 5.
    const std::string& path = recs[0].argv[5];
    auto info = base::Stat(path);
    // An ASSERT in a lambda leaves only the lambda. The test still fails, and `seen` stays empty,
    // so the comparison after the run fails as well.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->mode, 0600u);
    seen = base::ReadFile(path).value_or("");
  };
  RunOutcome outcome = runner_.Run(base::Context::Background(), request);
  ASSERT_FALSE(outcome.Err.has_value());
  // The exact text also proves that the callback got as far as reading the file: had no event
  // come, `seen` would still be empty.
  EXPECT_EQ(seen,
            "{\n  \"mcpServers\": {\n    \"tavoro\": {\n      \"headers\": {\n        \"Authorization\": \"Bearer "
            "tvk_secret\"\n      },\n      \"type\": \"http\",\n      \"url\": \"http://127.0.0.1:9/mcp\"\n    }\n  }\n}");
}

// Follows one conversation from the raw lines to both outputs of a run: the events passed to
// OnEvent while it goes on, and the collected result at the end.
TEST_F(EngineProcessTest, AClaudeStreamWithToolsAndTextGivesItsEventsInOrder) {
  Script({Out(R"({"type":"system","subtype":"init","session_id":"s-42"})"),
          Out(R"({"type":"assistant","session_id":"s-42","message":{"content":[{"type":"text","text":"Looking"},{"type":"tool_use","name":"Read"}]}})"),
          Out(R"({"type":"user","message":{"content":[{"type":"tool_result","is_error":false}]}})"),
          Out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Found it"}]}})"),
          Out(R"({"type":"result","is_error":false,"result":"Looking\n\nFound it"})")});
  std::vector<std::string> seen;
  RunRequest request = Request("claude", "claude", "full");
  // One event can carry several things at once. They are noted in a fixed order (session, tool,
  // text, done), so the list below shows the order of events, but not an order within one event.
  request.OnEvent = [&](const StreamEvent& e) {
    if (!e.SessionID.empty()) seen.push_back("session:" + e.SessionID);
    if (e.Tool) seen.push_back("tool:" + e.Tool->Name + ":" + e.Tool->Status);
    if (!e.DeltaText.empty()) seen.push_back("text:" + e.DeltaText);
    if (e.Done) seen.push_back("done");
  };
  RunOutcome outcome = runner_.Run(base::Context::Background(), request);
  ASSERT_FALSE(outcome.Err.has_value());
  // The tool result in the script has no tool name, hence "tool::done" with an empty middle. The
  // second text gets a blank line in front, which keeps it apart from "Looking". The final result
  // line repeats the whole answer and must add no further text event.
  EXPECT_THAT(seen, ElementsAre("session:s-42", "session:s-42", "tool:Read:running", "text:Looking", "tool::done",
                                "text:\n\nFound it", "done"));
  EXPECT_EQ(outcome.Result.FinalText, "Looking\n\nFound it");
  EXPECT_EQ(outcome.Result.SessionID, "s-42");
  // The stream reported the tool twice, as running and as done, but the result keeps one entry,
  // brought up to its last status.
  ASSERT_EQ(outcome.Result.ToolEvents.size(), 1u);
  EXPECT_EQ(outcome.Result.ToolEvents[0].Status, "done");
}

TEST_F(EngineProcessTest, LongLinesCRLFAndSplitWritesReachTheParserWhole) {
  auto lang = i18n::WithLang("en");
  // 5 << 20 is 5,242,880 bytes. The content is no JSON, so nothing of it may reach the answer once
  // it has been cut.
  const std::string big(5 << 20, 'z');
  // The first step writes half a JSON object without a line end, and the pause makes the other
  // half arrive in a later read. The second half ends in "\r", to which the fake adds "\n", so the
  // joined line also tests CRLF. The last step leaves its line unfinished when the engine exits,
  // and that line must still be delivered.
  Script({json::ObjectWriter().String("stdout", "{\"type\":\"assistant\",\"message\":").Bool("raw", true).Build(),
          Step("sleep_ms", 30),
          Out("{\"content\":\"Hello\"}}\r"),
          json::ObjectWriter().String("stdout", big + "\n").Bool("raw", true).Build(),
          json::ObjectWriter().String("stdout", "tail without newline").Bool("raw", true).Build()});
  RunRequest request = Request("claude", "claude", "full");
  std::vector<std::string> texts;
  request.OnEvent = [&](const StreamEvent& e) { texts.push_back(e.DeltaText); };
  RunOutcome outcome = runner_.Run(base::Context::Background(), request);
  ASSERT_FALSE(outcome.Err.has_value());
  // Hello, then the tail: the 5 MiB line is cut for length and, being no JSON, gives nothing.
  EXPECT_THAT(texts, ElementsAre("Hello", "tail without newline\n"));
  // The tail's event ends in a newline, but the final text has none: white space at the end of the
  // whole answer is trimmed.
  EXPECT_EQ(outcome.Result.FinalText, "Hellotail without newline");
}

// A line cut for length is never answer text: a huge tool result still closes its tool and the
// answer after it counts; a huge answer line gives its text, cut and marked, never its JSON.
TEST_F(EngineProcessTest, ALineCutForLengthIsNeverAnswerText) {
  auto lang = i18n::WithLang("en");
  const std::string mark = "\n\n[The answer passed 4 MiB; the rest was cut off]";
  {
    SCOPED_TRACE("5 MiB tool_result then text");
    // Larger than the line limit, so the closing brackets of the tool result are lost in the cut
    // and the line is no longer complete JSON.
    const std::string file(5 << 20, 'r');
    // The oversized line stands between the tool's start and the answer. The tool must still
    // change from running to done, and the short lines after it must be read from their proper
    // start.
    Script({Out(R"({"type":"system","session_id":"s-1"})"),
            Out(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read"}]}})"),
            Out(json::Write(json::ObjectWriter()
                                .String("type", "user")
                                .Field("message", json::ObjectWriter()
                                                      .String("role", "user")
                                                      .Field("content", json::Value(json::Array{json::ObjectWriter()
                                                                                                    .String("tool_use_id", "t1")
                                                                                                    .String("type", "tool_result")
                                                                                                    .String("content", file)
                                                                                                    .Build()}))
                                                      .Build())
                                .String("session_id", "s-1")
                                .Build())),
            Out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"The file holds r."}]}})"),
            Out(R"({"type":"result","result":"The file holds r."})")});
    RunOutcome outcome = runner_.Run(base::Context::Background(), Request("claude-code", "claude", "full"));
    ASSERT_FALSE(outcome.Err.has_value()) << outcome.Err->message();
    // An exact match: no piece of the cut line comes before the answer, and the result line does
    // not add the same text a second time.
    EXPECT_EQ(outcome.Result.FinalText, "The file holds r.");
    ASSERT_EQ(outcome.Result.ToolEvents.size(), 1u);
    EXPECT_EQ(outcome.Result.ToolEvents[0].Name, "Read");
    EXPECT_EQ(outcome.Result.ToolEvents[0].Status, "done");
  }
  {
    SCOPED_TRACE("10 MiB assistant text line");
    // The first 5 MiB are 'a' and the rest 'b'. With a limit of 4 MiB the kept part must be all
    // 'a', so a 'b' or a JSON character in it shows that the wrong bytes were kept.
    const std::string answer = std::string(5 << 20, 'a') + std::string(5 << 20, 'b');
    Script({Out(json::Write(json::ObjectWriter()
                                .String("type", "assistant")
                                .Field("message", json::ObjectWriter()
                                                      .Field("content", json::Value(json::Array{json::ObjectWriter()
                                                                                                    .String("type", "text")
                                                                                                    .String("text", answer)
                                                                                                    .Build()}))
                                                      .Build())
                                .Build())),
            Out(json::Write(json::ObjectWriter().String("type", "result").String("result", answer).Build()))});
    RunOutcome outcome = runner_.Run(base::Context::Background(), Request("claude-code", "claude", "full"));
    ASSERT_FALSE(outcome.Err.has_value()) << outcome.Err->message();
    // Has to stop the test on failure: with a text shorter than the mark, the unsigned subtraction
    // below would wrap round.
    ASSERT_TRUE(outcome.Result.FinalText.ends_with(mark));
    const std::string text = outcome.Result.FinalText.substr(0, outcome.Result.FinalText.size() - mark.size());
    // The kept text may fall up to 1023 bytes short of 4 MiB, which leaves room for the JSON in
    // front of it on the same line, but it may not exceed the answer limit.
    EXPECT_GT(text.size(), (4u << 20) - 1024);
    EXPECT_LE(text.size(), StreamParser::kMaxAnswer);
    EXPECT_EQ(text, std::string(text.size(), 'a'));  // no JSON syntax in it
  }
}

// One argument of 128 KiB or more cannot be passed to a program: Codex reads the prompt on standard
// input, the others are refused before they start, in the interface language.
TEST_F(EngineProcessTest, APromptTooLongForOneArgumentGoesOnStandardInputOrIsRefused) {
  // Each character takes 3 bytes in UTF-8, and the loop adds whole ones while they fit in 204,800
  // bytes. It ends at 68,266 characters or 204,798 bytes, which the message rounds to 200 KiB. The
  // limit therefore counts bytes, not characters.
  std::string prompt;
  while (prompt.size() + 3 <= 200 * 1024) prompt += "问";  // about 68,000 Chinese characters
  struct Case {
    std::string engine, command, name;
  };
  // The engines that take the prompt as an argument, each with the display name its refusal must
  // show.
  const std::vector<Case> cases = {
      {"claude-code", "claude", "Claude Code"}, {"cursor", "cursor-agent", "Cursor"},
      {"workbuddy", "codebuddy", "WorkBuddy / CodeBuddy"}, {"antigravity", "agy", "Antigravity"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    RunRequest request = Request(c.engine, c.command, "full");
    request.Prompt = prompt;
    {
      // The language holds for as long as `lang` lives, so each block has its own. The same
      // request is refused in both languages, which shows that the text is chosen at the time of
      // the run.
      auto lang = i18n::WithLang("en");
      RunOutcome outcome = runner_.Run(base::Context::Background(), request);
      ASSERT_TRUE(outcome.Err.has_value());
      EXPECT_EQ(outcome.Err->message(),
                "The prompt is too long (200 KiB): " + c.name +
                    " takes it as one command-line argument, which holds at most 128 KiB. Shorten the question or start a new chat.");
    }
    {
      auto lang = i18n::WithLang("zh");
      RunOutcome outcome = runner_.Run(base::Context::Background(), request);
      ASSERT_TRUE(outcome.Err.has_value());
      EXPECT_EQ(outcome.Err->message(), "提示词过长（200 KiB）：" + c.name +
                                            " 只能通过命令行参数接收提示词，单个参数最多 128 KiB，请缩短问题或新建对话后重试");
    }
  }
  // Eight refused runs and not one record: the length is checked before a process is started.
  EXPECT_TRUE(Records().empty());
  // Just under the limit still goes on the command line.
  RunRequest fits = Request("claude-code", "claude", "full");
  // 131,071 bytes. Linux counts the terminating zero byte as part of an argument, so this prompt
  // fills the 131,072 allowed exactly and is the longest that can pass.
  fits.Prompt = std::string(128 * 1024 - 1, 'q');
  EXPECT_FALSE(runner_.Run(base::Context::Background(), fits).Err.has_value());
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].argv.back(), fits.Prompt);

  // Set only now, for the Codex run; the run before it had no script and needed no output.
  Script({Out(R"({"type":"result","result":"read it"})")});
  RunRequest codex = Request("codex", "codex", "full");
  codex.Prompt = prompt;
  RunOutcome outcome = runner_.Run(base::Context::Background(), codex);
  ASSERT_FALSE(outcome.Err.has_value()) << outcome.Err->message();
  EXPECT_EQ(outcome.Result.FinalText, "read it");
  // The record file was not removed in between, so the Codex run is the second record, at index 1.
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].stdin_data, prompt);
}

// Fixes when a run counts as failed and which message wins. An error event fails it if no text
// came or if the engine exits with a non-zero status; text followed by an error and exit 0 is
// still a success.
TEST_F(EngineProcessTest, OutcomesAreClassified) {
  auto lang = i18n::WithLang("en");
  struct Case {
    std::string name;
    std::vector<json::Value> script;
    std::string error;  // "" for success
  };
  // On a non-zero exit the stream's own error ("boom") goes before the exit status. Without one,
  // the message gives the status and adds what the engine wrote to stderr. Text already received
  // does not turn such an exit into a success.
  const std::vector<Case> cases = {
      {"stream error without text", {Out(R"({"type":"error","message":"rate limited"})")}, "rate limited"},
      {"stream error with text and exit 0",
       {Out(R"({"type":"assistant","message":{"content":"partial"}})"), Out(R"({"type":"error","message":"boom"})")},
       ""},
      {"stream error with text and exit 1",
       {Out(R"({"type":"assistant","message":{"content":"partial"}})"), Out(R"({"type":"error","message":"boom"})"),
        Step("exit", 1)},
       "boom"},
      {"exit 1 with stderr", {Out("some text"), Step("stderr", "bad flag"), Step("exit", 1)},
       "Claude Code exited abnormally (exit status 1): bad flag"},
      {"exit 1 without stderr", {Step("exit", 1)}, "Claude Code exited abnormally: exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.script);
    RunOutcome outcome = runner_.Run(base::Context::Background(), Request("claude-code", "claude", "full"));
    if (c.error.empty()) {
      EXPECT_FALSE(outcome.Err.has_value()) << outcome.Err->message();
    } else {
      ASSERT_TRUE(outcome.Err.has_value());
      EXPECT_EQ(outcome.Err->message(), c.error);
    }
  }
  // A missing engine and an unknown one fail before anything starts.
  RunRequest missing = Request("claude", "claude", "full");
  missing.BinaryPath.clear();
  setenv("PATH", "/nonexistent", 1);
  missing.UserHome = home_;
  RunOutcome not_found = runner_.Run(base::Context::Background(), missing);
  // The search may look in places other than PATH, and the machine running the test may have the
  // real engine there. The error is therefore expected only if the same search finds nothing.
  if (FindEngineBinary("claude-code", home_).empty()) {
    ASSERT_TRUE(not_found.Err.has_value());
    EXPECT_EQ(not_found.Err->message(), "local Claude Code CLI command not found");
  }
  // The binary path is valid here, so the refusal must come from the engine's name alone.
  RunOutcome unknown = runner_.Run(base::Context::Background(), Request("gemini", "claude", "full"));
  ASSERT_TRUE(unknown.Err.has_value());
  EXPECT_EQ(unknown.Err->message(), "unsupported local engine: gemini");
}

// Makes this process the reaper of the fake engine's orphaned grandchild so its end can be seen.
class Subreaper {
 public:
  // An orphaned descendant then becomes a child of this process instead of init's, so waitpid can
  // collect it. The setting covers the whole process, and the destructor takes it back when the
  // test ends.
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Waits up to 300 x 10 ms, about 3 seconds, for a process group to have no members left. Needs the
// Subreaper above, as waitpid only collects children of this process.
bool groupGone(pid_t group) {
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    // An exited process that nobody has collected still counts as a group member, so all of them
    // are collected before the check. Without this, kill would go on finding the dead group.
    while (waitpid(-group, &status, WNOHANG) > 0) {
    }
    // Signal 0 sends nothing and only asks whether the group exists. ESRCH alone means that it is
    // gone; another error, such as missing permission, means that someone is still there.
    if (kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Cancels from within the callback, then checks three things: the run returns soon with the cancel
// error, no process of the group is left, and the engine did not get past its blocked write.
TEST_F(EngineProcessTest, AnAbortEndsAHangingEngineAndItsWholeGroup) {
  Subreaper reaper;
  // After "working" the engine writes far more than a pipe holds and then marks that it got there:
  // only a runner that goes on reading after the abort lets it, while killing the group on the abort
  // leaves it blocked on the full pipe, so the mark tells without any clock which of them ran.
  const std::string mark = root_ + "/engine-went-on";
  // The pid step must stay first, because the callback takes the first event's text for the
  // process id. The deltas come to 200,000 x 16 = 3,200,000 bytes of text, against 64 KiB in a
  // default Linux pipe.
  Script({Step("pid", true), Step("grandchild", true), Out(R"({"type":"assistant","message":{"content":"working"}})"),
          json::ObjectWriter().Int64("deltas", 200000).Int64("size", 16).Build(), Step("mark", json::Value(mark))});
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  RunRequest request = Request("cursor", "cursor-agent", "full");
  pid_t pid = 0;
  request.OnEvent = [&](const StreamEvent& e) {
    // stol stops at the first character that is no digit, so a line end after the number does no
    // harm. Zero means that no id has been seen yet.
    if (pid == 0) pid = static_cast<pid_t>(std::stol(e.DeltaText));
    if (e.DeltaText == "working") ctx.Cancel();
  };
  const auto start = std::chrono::steady_clock::now();
  RunOutcome outcome = runner_.Run(ctx, request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  ASSERT_TRUE(outcome.Err.has_value());
  // Checked both ways: callers can recognise the cancel by its identity, and its message comes
  // through without any text added in front.
  EXPECT_TRUE(base::Is(*outcome.Err, base::ErrCanceled()));
  EXPECT_EQ(outcome.Err->message(), "context canceled");
  ASSERT_NE(pid, 0);
  // The engine's process id is used as the group id, which holds only if the runner starts the
  // engine as leader of a group of its own.
  EXPECT_TRUE(groupGone(pid));
  // Checked last, when the group is gone and nobody is left who could still create the file.
  EXPECT_FALSE(base::Exists(mark));
}

TEST_F(EngineProcessTest, AnAnswerPastItsLimitKeepsItsStartAndSaysItWasCut) {
  auto lang = i18n::WithLang("en");
  // 5 MB of text increments.
  Script({json::ObjectWriter().Int64("deltas", 312500).Int64("size", 16).Build()});
  RunOutcome outcome = runner_.Run(base::Context::Background(), Request("claude-code", "claude", "full"));
  ASSERT_FALSE(outcome.Err.has_value()) << outcome.Err->message();
  const std::string mark = "\n\n[The answer passed 4 MiB; the rest was cut off]";
  ASSERT_TRUE(outcome.Result.FinalText.ends_with(mark));
  // Here the kept part is exactly kMaxAnswer long, with the mark added on top of the limit and not
  // counted in it.
  EXPECT_EQ(outcome.Result.FinalText, std::string(StreamParser::kMaxAnswer, 'x') + mark);
}

TEST_F(EngineProcessTest, ADeadlineGivesTheTimeoutError) {
  auto lang = i18n::WithLang("en");
  // The engine does not end by itself, so only the 200 ms deadline can finish the run.
  Script({Step("hang", true)});
  RunOutcome outcome =
      runner_.Run(base::Context::WithTimeout(base::Context::Background(), 200ms), Request("codex", "codex", "full"));
  ASSERT_TRUE(outcome.Err.has_value());
  // Unlike a cancel, which keeps its bare message, a passed deadline gets a translated text in
  // front.
  EXPECT_EQ(outcome.Err->message(), "execution timed out: context deadline exceeded");
}

// Cursor is registered through its own command before the first run; a second run with the same
// endpoint and key must not repeat it.
TEST_F(EngineProcessTest, ManagedEnginesAreSyncedOncePerEndpointAndKey) {
  RunRequest request = Request("cursor", "cursor-agent", "full");
  request.MCP = Mcp();
  request.AutoSyncMCP = true;
  ASSERT_FALSE(runner_.Run(base::Context::Background(), request).Err.has_value());
  ASSERT_FALSE(runner_.Run(base::Context::Background(), request).Err.has_value());
  std::vector<Recorded> records = Records();
  // Three starts for two runs: one "mcp enable tavoro", then the two questions, whose arguments
  // begin with -p.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_THAT(records[0].argv, ElementsAre("mcp", "enable", "tavoro"));
  // The helper command gets the same marker variable as a real run.
  EXPECT_EQ(records[0].Env("TAVORO_INTERNAL"), "1");
  EXPECT_EQ(records[1].argv[0], "-p");
  EXPECT_EQ(records[2].argv[0], "-p");
  EXPECT_TRUE(CheckManagedMCPConfigured("cursor", home_));

  // Antigravity's configuration is a file: no key on agy's command line.
  RunRequest agy = Request("antigravity", "agy", "read-only");
  agy.MCP = Mcp();
  agy.AutoSyncMCP = true;
  (void)base::Remove(record_);
  ASSERT_FALSE(runner_.Run(base::Context::Background(), agy).Err.has_value());
  records = Records();
  // One start only, the question itself: writing the configuration file needs no extra command.
  ASSERT_EQ(records.size(), 1u);
  auto written = base::ReadFile(home_ + "/.gemini/antigravity/mcp_config.json");
  ASSERT_TRUE(written.has_value());
  EXPECT_THAT(*written, HasSubstr("Bearer tvk_secret"));
  EXPECT_TRUE(CheckManagedMCPConfigured("antigravity", home_));
}

// The name "agent" is too general to prove anything, so the search runs the program with --help
// and looks for Cursor in the output.
TEST_F(EngineProcessTest, AnAgentProgramCountsAsCursorOnlyWhenItsHelpSaysSo) {
  const std::string dir = root_ + "/agentbin";
  ASSERT_TRUE(base::MkdirAll(dir));
  // A link gives the fake a path of its own inside this test's directory. That matters because the
  // verdict is remembered by path.
  ASSERT_EQ(symlink((kBin + "/agent").c_str(), (dir + "/agent").c_str()), 0);
  // Only this directory can supply a program, so an engine installed on the machine does not
  // disturb the result.
  setenv("PATH", (dir + ":/nonexistent").c_str(), 1);
  // Another program named agent: no Cursor in its help.
  Script({Out("usage: agent [options]")});
  EXPECT_EQ(FindEngineBinary("cursor", ""), "");
  // The verdict is cached for the path: the same program is not asked again.
  const size_t probes = Records().size();
  EXPECT_EQ(FindEngineBinary("cursor", ""), "");
  EXPECT_EQ(Records().size(), probes);
  EXPECT_THAT(Records()[0].argv, ElementsAre("--help"));

  // A new directory is needed for the opposite answer. The first path already has its verdict, so
  // a changed help text there would not be read.
  const std::string cursor_dir = root_ + "/cursorbin";
  ASSERT_TRUE(base::MkdirAll(cursor_dir));
  ASSERT_EQ(symlink((kBin + "/agent").c_str(), (cursor_dir + "/agent").c_str()), 0);
  setenv("PATH", (cursor_dir + ":/nonexistent").c_str(), 1);
  Script({Out("Cursor Agent CLI")});
  // The result is the path as found in PATH, not the target of the link.
  EXPECT_EQ(FindEngineBinary("cursor", ""), cursor_dir + "/agent");
}

// Runs the connection check against a local server through its outcomes: connected, a streamed
// reply, a wrong key, a long refusal and no configuration at all.
TEST_F(EngineProcessTest, TheMCPTestTalksToTheEndpoint) {
  auto lang = i18n::WithLang("en");
  testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  server.RequireAPIKey("tvk_good");
  config::Config settings;
  // Several slashes at the end must all go, or the endpoint would not match the one expected
  // below.
  settings.ServerURL = server.URL() + "///";
  settings.APIKey = "tvk_good";
  MCPConfig mcp = BuildMCPConfig(settings);
  EXPECT_EQ(mcp.Endpoint, server.URL() + "/mcp");

  MCPCheckResult ok = TestMCPConnection(base::Context::Background(), mcp);
  EXPECT_TRUE(ok.Connected) << ok.Error;
  EXPECT_THAT(ok.Tools, ElementsAre("get_activity", "list_projects"));
  EXPECT_EQ(ok.ToolCount, 2);
  auto requests = server.RequestsTo("/mcp");
  // One check makes two requests. The first has no session yet; the server's reply gives the id,
  // and the second request must send it back.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Mcp-Session-Id"));
  EXPECT_EQ(requests[1].Header("Mcp-Session-Id"), testing::FakeServer::kMCPSessionID);
  EXPECT_EQ(requests[1].Header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tvk_good");

  // An event-stream reply: the last data line before [DONE] counts.
  server.SetNthReply("POST", "/mcp", 2,
                     testing::FakeReply{200,
                                        "event: message\ndata: {\"result\":{\"tools\":[{\"name\":\"a\"}]}}\n\ndata: "
                                        "{\"result\":{\"tools\":[{\"name\":\"b\"}]}}\ndata: [DONE]\n",
                                        {{"Content-Type", "text/event-stream"}}});
  // Both data lines are valid replies, with tools "a" and "b". The later one replaces the earlier,
  // so the result is "b" alone and not both.
  MCPCheckResult streamed = TestMCPConnection(base::Context::Background(), mcp);
  EXPECT_TRUE(streamed.Connected) << streamed.Error;
  EXPECT_THAT(streamed.Tools, ElementsAre("b"));

  // `mcp` is this test's own copy, so the key can be changed without building the configuration
  // again.
  mcp.APIKey = "tvk_wrong";
  MCPCheckResult denied = TestMCPConnection(base::Context::Background(), mcp);
  EXPECT_FALSE(denied.Connected);
  EXPECT_EQ(denied.Error, "MCP HTTP 401: {\"error\":\"unauthorized\"}");

  // The first 240 bytes of a long refusal.
  const std::string long_body(600, 'e');
  // The spaces around the body check the order of steps: it is trimmed first and cut afterwards.
  // Cutting first would leave two spaces at the front and only 238 letters.
  server.SetReply("POST", "/mcp", testing::FakeReply{401, "  " + long_body + "  ", {{"Content-Type", "text/plain"}}});
  MCPCheckResult cut = TestMCPConnection(base::Context::Background(), mcp);
  EXPECT_EQ(cut.Error, "MCP HTTP 401: " + long_body.substr(0, 240));
  server.Stop();

  // The server has been stopped, and this check needs none: without an endpoint it reports
  // Configured as false, which is a different state from a failed connection.
  MCPCheckResult unconfigured = TestMCPConnection(base::Context::Background(), MCPConfig{});
  EXPECT_FALSE(unconfigured.Configured);
  EXPECT_EQ(unconfigured.Error, "Server URL is not configured");
}

// Reads the fake tools' log. Each argument ends in a zero byte and an empty entry closes a run, so
// "open\0-a\0Terminal\0x\0\0" gives one run of four arguments. A missing log gives no runs.
std::vector<std::vector<std::string>> openRuns(const std::string& log) {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> current;
  const std::string data = base::ReadFile(log).value_or("");
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    // An unfinished entry at the end is ignored, and a run counts only after its closing mark. The
    // log can therefore be read repeatedly while a tool is still writing it.
    if (end == std::string::npos) break;
    if (end == start) {
      runs.push_back(current);
      current.clear();
    } else {
      current.push_back(data.substr(start, end - start));
    }
    start = end + 1;
  }
  return runs;
}

TEST_F(EngineProcessTest, TheMacOSFormOpensTheScriptInTerminal) {
  auto lang = i18n::WithLang("en");
  const std::string log = root_ + "/open.log";
  const std::string script = root_ + "/login-claude-code-1.command";
  // The fakes come first, so their `open` is found before one of the system's.
  setenv("PATH", (std::string(TAVORO_FAKES_BIN) + ":/usr/bin:/bin").c_str(), 1);
  setenv("FAKE_TOOLS_LOG", log.c_str(), 1);
  auto opened = openMacTerminal(script, "claude auth login");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "Terminal.app");
  // The macOS fakes share one log; the opener's run is the one that names open.
  auto openerRuns = [&] {
    std::vector<std::vector<std::string>> runs;
    // Entries of other tools in the shared log are skipped by their first argument, the program's
    // name.
    for (auto& run : openRuns(log)) {
      if (!run.empty() && run[0] == "open") runs.push_back(run);
    }
    return runs;
  };
  // Waits for the entry, as the opener runs as a process of its own and may write its log a little
  // later.
  ASSERT_TRUE(testing::WaitUntil([&] { return openerRuns().size() == 1; }));
  EXPECT_THAT(openerRuns()[0], ElementsAre("open", "-a", "Terminal", script));

  // TearDown does not know this variable, so the test removes it itself.
  unsetenv("FAKE_TOOLS_LOG");

  // No open program at all: the user is told what to run.
  setenv("PATH", "/nonexistent", 1);
  // A different login command from the one above, which shows that the message repeats the
  // caller's command and not a fixed one.
  auto failed = openMacTerminal(script, "cursor-agent login");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "cannot open macOS Terminal automatically; please open Terminal manually and run: cursor-agent login");
}

// On the Linux desktop the script opens in the desktop's terminal, as one argument of an argument
// vector, and runs the engine's sign-in; without a working terminal the user is told what to run.
TEST_F(EngineProcessTest, SignInOnLinuxOpensTheScriptInTheDesktopsTerminal) {
  auto lang = i18n::WithLang("en");
  const std::string fake = std::string(TAVORO_FAKES_BIN) + "/x-terminal-emulator";
  // One desktop: the terminals it has, its $TERMINAL, and what must come of it. `argv_head` is the
  // command line without the script path at its end, and is empty if nothing may be started.
  struct Case {
    std::string name;
    std::vector<std::string> on_path;  // terminals (all the fake) in the test's PATH
    std::string terminal_env;          // $TERMINAL
    std::string exit;                  // the terminal's failure at once
    std::string terminal;              // the terminal used, or "" for an error
    std::vector<std::string> argv_head;
    std::string error;
  };
  // The rows follow the order of preference. The rows for the desktops' own terminals also offer
  // xterm, so taking the last choice too early would show. The xterm row names a $TERMINAL that is
  // not installed, which has to be passed over. The word before the script differs: "--" for
  // gnome-terminal, "-x" for xfce4-terminal and "-e" for the others.
  const std::vector<Case> cases = {
      {"Debian's alternative first", {"x-terminal-emulator", "xterm"}, "myterm", "", "x-terminal-emulator",
       {"x-terminal-emulator", "-e"}, ""},
      {"then $TERMINAL", {"myterm", "xterm"}, "myterm", "", "myterm", {"myterm", "-e"}, ""},
      {"then GNOME's", {"gnome-terminal", "xterm"}, "", "", "gnome-terminal", {"gnome-terminal", "--"}, ""},
      {"then KDE's", {"konsole", "xterm"}, "", "", "konsole", {"konsole", "-e"}, ""},
      {"then Xfce's", {"xfce4-terminal", "xterm"}, "", "", "xfce4-terminal", {"xfce4-terminal", "-x"}, ""},
      {"then xterm", {"xterm"}, "not-installed", "", "xterm", {"xterm", "-e"}, ""},
      {"a terminal that fails at once", {"x-terminal-emulator"}, "", "1", "", {"x-terminal-emulator", "-e"},
       "x-terminal-emulator could not open a terminal (exit status 1); open a terminal and run: claude auth login"},
      {"no terminal", {}, "", "", "", {}, "no terminal program found; open a terminal and run: claude auth login"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = root_ + "/terminals" + std::to_string(n);
    // The counter moves on only here, after the directory above has used it, so both names of a
    // case carry the same number and no case sees another's links or log.
    const std::string log = root_ + "/terminal" + std::to_string(n++) + ".log";
    ASSERT_TRUE(base::MkdirAll(bin));
    // All names lead to the same fake. Which one was used shows in the first argument of the
    // logged run.
    for (const std::string& name : c.on_path) ASSERT_EQ(symlink(fake.c_str(), (bin + "/" + name).c_str()), 0);
    // PATH holds nothing but this case's links, so a terminal installed on the machine cannot be
    // picked.
    setenv("PATH", bin.c_str(), 1);
    setenv("FAKE_TOOLS_LOG", log.c_str(), 1);
    setenv("FAKE_TOOLS_FAKES", TAVORO_FAKES_BIN, 1);
    setenv("TERMINAL", c.terminal_env.c_str(), 1);
    setenv("FAKE_TERMINAL_EXIT", c.exit.c_str(), 1);
    // An empty value stands for a terminal that works; the variable is then removed, so that the
    // fake does not find it set to an empty string.
    if (c.exit.empty()) unsetenv("FAKE_TERMINAL_EXIT");
    (void)base::Remove(record_);

    auto launched = LaunchEngineLoginTerminal(
        base::Context::Background(), TerminalLoginRequest{"claude", kBin + "/claude", home_, data_});
    const std::vector<std::vector<std::string>> runs = openRuns(log);
    if (c.argv_head.empty()) {
      EXPECT_TRUE(runs.empty());
    } else {
      ASSERT_EQ(runs.size(), 1u) << ::testing::PrintToString(runs);
      // One argument more than the head: the script's path must arrive whole, as a single
      // argument.
      ASSERT_EQ(runs[0].size(), c.argv_head.size() + 1);
      EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].end() - 1), c.argv_head);
      EXPECT_THAT(runs[0].back(), StartsWith(data_ + "/tmp/login-claude-code-"));
      EXPECT_TRUE(runs[0].back().ends_with(".sh"));
    }
    // Comes after the check of the log, because a terminal that failed was still started and its
    // command line matters too.
    if (c.terminal.empty()) {
      ASSERT_FALSE(launched.has_value());
      EXPECT_EQ(launched.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    EXPECT_EQ(launched->Terminal, c.terminal);
    // The request said "claude"; the result carries the engine's full id, which is also part of
    // the script's file name.
    EXPECT_EQ(launched->Engine, "claude-code");
    EXPECT_EQ(launched->EngineName, "Claude Code");
    EXPECT_EQ(launched->ScriptPath, runs[0].back());
    // Readable, writable and executable for the owner alone. If the file is missing, the empty
    // FileInfo makes the comparison fail instead of reading an absent value.
    EXPECT_EQ(base::Stat(launched->ScriptPath).value_or(base::FileInfo{}).mode, 0700u);
    // The window ran the script, and the script the engine's sign-in.
    ASSERT_TRUE(testing::WaitUntil([&] { return !Records().empty(); }));
    // The record comes from the engine itself and not from the terminal, so it proves the whole
    // chain from the terminal through the script to the sign-in command.
    EXPECT_THAT(Records()[0].argv, ElementsAre("auth", "login"));
  }
  // These four are outside what TearDown restores, so they are removed here, once all cases are
  // done.
  unsetenv("FAKE_TOOLS_LOG");
  unsetenv("FAKE_TOOLS_FAKES");
  unsetenv("TERMINAL");
  unsetenv("FAKE_TERMINAL_EXIT");
}

}  // namespace
}  // namespace tavoro::assistant
