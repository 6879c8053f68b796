// The Codex Stop hook's parse cost against a Codex home whose state database holds 50, 500 and 5,000
// threads. A sub-agent's Stop reads the threads table whole through sqlite3 (plus the column test,
// projects and spawn edges) to find the root of its tree: that cost grows with the number of threads.
// A root thread's Stop asks the database about its own thread only and must not grow, except for the
// session index, which is read whole on every call.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/codex_test_support.h"
#include "internal/parser/parse.h"
#include "internal/state/state.h"

namespace {

namespace parser = tavoro::parser;
namespace pt = tavoro::parser::testing;
namespace base = tavoro::base;
namespace json = tavoro::base::json;

struct CodexHome {
  std::string root;  // removed at exit
  std::string home;
  std::string workspace;
  int threads = 0;
  // Rollouts of a root thread and of a sub-agent, and the turns appended to each so far (across the
  // benchmark's repeated runs, so every turn's totals grow).
  std::map<std::string, std::string> rollouts;
  std::map<std::string, int64_t> turns;
};

constexpr std::string_view kRootThread = "bench-root";
constexpr std::string_view kSubAgentThread = "bench-sub";

std::string benchRoot() { return "/tmp/tavoro_codex_bench_" + std::to_string(getpid()); }

// A Codex home with `threads` threads: most in one project, every tenth a sub-agent of the one before,
// names in the session index, one project in the global state file, and the rollout of the thread
// the hook reports.
CodexHome makeHome(int threads) {
  CodexHome h;
  h.threads = threads;
  h.root = benchRoot() + "/" + std::to_string(threads);
  h.home = h.root + "/home";
  h.workspace = h.home + "/src/app";
  const std::string codex = h.home + "/.codex";
  if (!base::MkdirAll(h.workspace) || !base::MkdirAll(codex)) abort();

  std::string sql(pt::kCodexStateSchema);
  sql += "INSERT INTO projects VALUES('proj-1','App',1);INSERT INTO project_roots VALUES('proj-1'," +
         pt::Lit(h.workspace) + ",1);";
  std::string index;
  const std::string long_message(300, 'm');
  for (int i = 0; i < threads; ++i) {
    const std::string id = "019a0000-0000-7000-8000-" + std::to_string(100000000000 + i);
    pt::ThreadRow row{.id = id, .cwd = h.workspace, .name = "", .title = "Thread " + std::to_string(i) + " " + long_message,
                      .project_id = "proj-1", .rollout_path = codex + "/sessions/" + id + ".jsonl"};
    if (i % 10 == 9) {
      row.source = pt::SpawnSource("019a0000-0000-7000-8000-" + std::to_string(100000000000 + i - 1));
      row.cwd.clear();
    }
    sql += pt::InsertThread(row);
    index += R"({"id":")" + id + R"(","thread_name":"Thread )" + std::to_string(i) + "\"}\n";
  }
  sql += pt::InsertThread({.id = std::string(kSubAgentThread), .source = pt::SpawnSource("019a0000-0000-7000-8000-100000000000")});
  if (!pt::RunSQL(codex + "/state_5.sqlite", sql)) abort();
  if (!base::WriteFileAtomic(codex + "/session_index.jsonl", index)) abort();
  const std::string state_file = json::Write(json::Value(pt::Obj({
      {"local-projects", pt::Obj({{"proj-1", pt::Obj({{"id", "proj-1"}, {"name", "App"},
                                                      {"rootPaths", json::Array{h.workspace}}})}})},
  })));
  if (!base::WriteFileAtomic(codex + "/.codex-global-state.json", state_file)) abort();
  for (std::string_view thread : {kRootThread, kSubAgentThread}) {
    const std::string rollout = codex + "/sessions/2026/01/01/rollout-" + std::string(thread) + ".jsonl";
    if (!base::MkdirAll(base::Dir(rollout))) abort();
    if (!base::WriteFileAtomic(rollout, pt::SessionMetaLine(thread))) abort();
    h.rollouts[std::string(thread)] = rollout;
  }
  return h;
}

CodexHome& home(int threads) {
  static std::map<int, CodexHome> homes;
  auto it = homes.find(threads);
  if (it == homes.end()) it = homes.emplace(threads, makeHome(threads)).first;
  return it->second;
}

void appendTurn(const std::string& rollout, int64_t n) {
  std::string lines = pt::FunctionCallLine("function_call", "shell", R"({"command":["make"]})") +
                      pt::TokenCountLine(pt::Usage(1000 * (n + 1), 100 * (n + 1), 1100 * (n + 1)), pt::Usage(1000, 100, 1100)) +
                      pt::AgentMessageLine("Built.");
  auto fd = base::OpenFile(rollout, O_WRONLY | O_APPEND);
  if (!fd || !base::WriteAll(fd->get(), lines, rollout)) abort();
}

// One Stop hook: state record, new rollout lines, Codex files, and the state database as the thread
// needs it.
void stopHook(benchmark::State& state, std::string_view thread) {
  CodexHome& h = home(static_cast<int>(state.range(0)));
  const std::string& rollout = h.rollouts.at(std::string(thread));
  const tavoro::state::Store store(h.root + "/state");
  parser::ParseInput input;
  input.Agent = "codex";
  input.EventName = "Stop";
  input.Stdin = json::Write(
      json::Value(pt::Obj({{"session_id", std::string(thread)}, {"transcript_path", rollout}, {"cwd", h.workspace}})));
  input.Store = &store;
  input.UserHome = h.home;
  const bool sub_agent = thread == kSubAgentThread;
  for (auto _ : state) {
    state.PauseTiming();
    appendTurn(rollout, h.turns[std::string(thread)]++);
    state.ResumeTiming();
    auto [result, status] = parser::Parse(input);
    if (!status || !result.Event || result.Event->Tokens.TotalTokens != 1100 ||
        (result.Event->SessionID != thread) != sub_agent) {
      state.SkipWithError("the hook did not report the turn");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["threads"] = static_cast<double>(h.threads);
}

void BM_CodexStopHookRootThread(benchmark::State& state) { stopHook(state, kRootThread); }
void BM_CodexStopHookSubAgent(benchmark::State& state) { stopHook(state, kSubAgentThread); }

// The part the thread count drives: the state database read alone.
void BM_LoadCodexMetadata(benchmark::State& state) {
  const CodexHome& h = home(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    parser::CodexMetadata meta = parser::LoadCodexMetadata(h.home, {});
    if (meta.Threads.size() != static_cast<size_t>(h.threads) + 1) {
      state.SkipWithError("threads missing");
      break;
    }
    benchmark::DoNotOptimize(meta);
  }
  state.counters["threads"] = static_cast<double>(h.threads);
}

// The files-only load that every hook call makes (global state file and session index).
void BM_LoadCodexProjects(benchmark::State& state) {
  const CodexHome& h = home(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parser::LoadCodexProjects(h.home, {}));
  state.counters["threads"] = static_cast<double>(h.threads);
}

BENCHMARK(BM_CodexStopHookRootThread)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodexStopHookSubAgent)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCodexMetadata)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCodexProjects)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)base::RemoveAll(benchRoot());
  return 0;
}
