// One poll of the console's Codex rollout watcher over 200 rollouts of today that did not change since
// the previous poll. Such a poll repeats the policy, settings and Codex index loads, lists the day
// folders, looks at each file's size and session state, and must read no rollout at all.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/capture/codex_watch_testing.h"
#include "internal/capture/codex_watcher.h"

namespace {

namespace base = tavoro::base;
namespace capture = tavoro::capture;
namespace pt = tavoro::parser::testing;

constexpr int kRollouts = 200;
constexpr int kTurnsPerRollout = 20;

// A data home and a user home whose .codex has kRollouts rollouts in today's folder.
struct WatchedHome {
  std::string root;
  std::string data_home;
  std::string user_home;
  base::Time now = base::FromUnix(1798000000);
};

WatchedHome makeHome() {
  WatchedHome h;
  h.root = fmt::format("/tmp/tavoro_codex_watch_bench_{}", getpid());
  h.data_home = h.root + "/data";
  h.user_home = h.root + "/home";
  const base::Date today = base::DateInOffset(h.now, 0);
  const std::string day = fmt::format("{}/.codex/sessions/{:04d}/{:02d}/{:02d}", h.user_home, today.year, today.month,
                                      today.day);
  if (!base::MkdirAll(day) || !base::MkdirAll(h.data_home)) abort();
  for (int i = 0; i < kRollouts; ++i) {
    std::string content = capture::testing::SessionMetaAt(fmt::format("thread-{}", i), "/work/app");
    for (int turn = 1; turn <= kTurnsPerRollout; ++turn) {
      content += capture::testing::UserItemLine(fmt::format("prompt {}", turn)) +
                 pt::AgentMessageLine(std::string(2000, 'a')) +
                 pt::TokenCountLine(pt::Usage(turn * 1000, turn * 100, turn * 1100), pt::Usage(1000, 100, 1100)) +
                 capture::testing::TaskCompleteLine();
    }
    if (!base::WriteFileAtomic(fmt::format("{}/rollout-{:03d}.jsonl", day, i), content)) abort();
  }
  return h;
}

void BM_UnchangedPoll(benchmark::State& state) {
  const WatchedHome h = makeHome();
  capture::CodexWatcherOptions options;
  options.HomeDir = h.data_home;
  options.UserHome = h.user_home;
  options.Now = [&h] { return h.now; };
  options.HookInstalled = [] { return true; };
  options.CodexHomeEnv = [] { return std::string(); };
  options.StartUpload = [](tavoro::config::Config, tavoro::queue::Queue) {};
  capture::codexWatcher watcher(options);
  const base::Context ctx = base::Context::Background();
  watcher.pollOnce(ctx);  // the catch-up
  watcher.pollOnce(ctx);

  for (auto _ : state) {
    const capture::CodexPollSummary summary = watcher.pollOnce(ctx);
    if (summary.RolloutReads != 0 || summary.EventsQueued != 0) {
      state.SkipWithError("an unchanged poll read a rollout");
      break;
    }
  }
  state.counters["rollouts"] = kRollouts;
  (void)base::RemoveAll(h.root);
}
BENCHMARK(BM_UnchangedPoll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
