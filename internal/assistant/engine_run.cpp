// One engine run from start to classified outcome.
#include <chrono>

#include "internal/assistant/engine_groups.h"
#include "internal/assistant/line_writer.h"
#include "internal/assistant/runner.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

using Clock = std::chrono::steady_clock;

// A cancellation comes back as the bare ErrCanceled, without a wrapping sentence, so callers can
// tell the user's own stop from a failure. Other context errors, such as a passed deadline, are
// wrapped in text that depends on `started`: false before anything was prepared, true once the
// engine has run.
base::Error contextError(const base::Error& err, bool started) {
  if (base::Is(err, base::ErrCanceled())) return base::ErrCanceled();
  if (!started) {
    return i18n::IsEnglish() ? base::Wrapf(err, "execution canceled or timed out") : base::Wrapf(err, "执行已取消或超时");
  }
  return i18n::IsEnglish() ? base::Wrapf(err, "execution timed out") : base::Wrapf(err, "执行超时");
}

}  // namespace

RunOutcome Runner::Run(const base::Context& ctx, const RunRequest& request) {
  if (auto err = ctx.Err()) return RunOutcome{{}, contextError(*err, false)};
  // Taken before PrepareCommand, so DurationMs covers the preparation as well as the engine's own
  // running time.
  const Clock::time_point start = Clock::now();
  // Once this succeeds, every way out below must call prepared->Cleanup() itself; no destructor is
  // relied on here.
  auto prepared = PrepareCommand(ctx, request);
  if (!prepared) return RunOutcome{{}, prepared.error()};
  const std::string name = EngineDisplayName(request.Engine);

  StreamParser parser;
  RunResult result;
  std::string stream_error;
  // One line can yield several events. The last non-empty session id and the last non-empty error
  // win, while tool events are merged into the list instead of replacing it.
  auto on_line = [&](std::string_view line, bool cut) {
    for (const StreamEvent& event : cut ? parser.ParseCutLine(line) : parser.ParseLine(line)) {
      if (!event.SessionID.empty()) result.SessionID = event.SessionID;
      if (event.Tool) mergeToolEvent(result.ToolEvents, *event.Tool);
      if (!event.Error.empty()) stream_error = event.Error;
      if (request.OnEvent) request.OnEvent(event);
    }
  };
  lineCallbackWriter lines(on_line);
  boundedBuffer stderr_tail;

  base::StreamingOptions options;
  options.argv.push_back(prepared->Binary);
  options.argv.insert(options.argv.end(), prepared->Args.begin(), prepared->Args.end());
  options.env = prepared->Env;
  options.dir = prepared->WorkDir;
  options.stdin_data = prepared->Stdin;
  // A canceled run (or one past its deadline) hands out no more lines: checked once per piece read
  // (at most 64 KiB), not per line.
  options.on_stdout = [&](std::string_view piece) {
    if (!ctx.Done()) lines.Write(piece);
  };
  options.stdout_room = [&] { return lines.Room(); };
  options.on_stderr = [&](std::string_view piece) { stderr_tail.Write(piece); };
  // Stays 0 until on_start runs, so a start that never produced a process has no record to forget.
  pid_t group = 0;
  options.on_start = [&](pid_t pid) {
    group = pid;
    RecordEngineGroup(request.HomeDir, pid, prepared->Binary);
  };
  auto exited = base::RunStreaming(ctx, options);
  // Done before the result is looked at, so the record goes on both the failing and the normal
  // path.
  if (group != 0) ForgetEngineGroup(request.HomeDir, group);
  if (!exited) {
    prepared->Cleanup();
    return RunOutcome{{}, i18n::IsEnglish() ? base::Wrapf(exited.error(), "failed to start {}", name)
                                             : base::Wrapf(exited.error(), "启动 {} 失败", name)};
  }
  // Must come before parser.Text() is read, because this writer feeds the parser through on_line.
  // The flag is false after a cancellation or timeout, in line with on_stdout handing out nothing
  // more then.
  lines.CloseAndFlush(!ctx.Done());

  result.FinalText = std::string(base::TrimSpace(parser.Text()));
  if (parser.Cut()) {
    result.FinalText += i18n::Pick("\n\n[回答超过 4 MiB，其余部分已截断]", "\n\n[The answer passed 4 MiB; the rest was cut off]");
  }
  result.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  result.Stderr = std::string(base::TrimSpace(stderr_tail.String()));
  prepared->Cleanup();

  // The context is asked first, since the exit status of an engine stopped by a cancellation or
  // deadline says nothing useful. The partial result is still returned with the error.
  if (auto err = ctx.Err()) return RunOutcome{std::move(result), contextError(*err, true)};
  // An error event with no answer text is a failure even at exit 0. With some text, exit 0 counts
  // as success and the event is dropped; a bad exit reports it ahead of the exit status and
  // stderr.
  if (!stream_error.empty() && result.FinalText.empty()) return RunOutcome{std::move(result), base::Error(stream_error)};
  if (exited->Success()) return RunOutcome{std::move(result), std::nullopt};
  if (!stream_error.empty()) return RunOutcome{std::move(result), base::Error(stream_error)};
  const std::string exit = exited->Description();
  if (!result.Stderr.empty()) {
    base::Error err(i18n::Pickf("{} 退出异常 ({}): {}", "{} exited abnormally ({}): {}", name, exit, result.Stderr));
    return RunOutcome{std::move(result), std::move(err)};
  }
  base::Error err = i18n::IsEnglish() ? base::Wrapf(base::Error(exit), "{} exited abnormally", name)
                                      : base::Wrapf(base::Error(exit), "{} 退出异常", name);
  return RunOutcome{std::move(result), std::move(err)};
}

}  // namespace tavoro::assistant
