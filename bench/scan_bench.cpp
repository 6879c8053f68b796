// The session list over a generated history: a cold scan (every transcript parsed, metadata loaded)
// and a warm one (everything served from the process caches). The history is written to /tmp when
// the benchmark starts: TAVORO_SCAN_BENCH_MB megabytes (default 200) in TAVORO_SCAN_BENCH_SESSIONS
// sessions (default 400), spread over the five agents, each turn a prompt, a reply the readers
// decode and tool output they skip. Peak resident memory is reported with each run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/time.h"
#include "internal/sync/parsed_cache.h"
#include "internal/sync/scan_fixture.h"
#include "internal/sync/session_list.h"

namespace {

namespace base = tavoro::base;
namespace sync = tavoro::sync;
namespace fixture = tavoro::sync::fixture;

size_t envSize(const char* name, size_t fallback) {
  const char* value = getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<size_t>(std::strtoull(value, nullptr, 10));
}

struct History {
  std::string root;  // removed at exit
  std::string home;
  std::string data;
  size_t bytes = 0;
  size_t sessions = 0;
};

void writeOld(const std::string& path, const std::string& content, base::Time mtime) {
  if (!base::MkdirAll(base::Dir(path)) || !base::WriteFileAtomic(path, content)) abort();
  const int64_t ns = base::UnixNano(mtime);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) abort();
}

History makeHistory() {
  History h;
  h.sessions = envSize("TAVORO_SCAN_BENCH_SESSIONS", 400);
  const size_t total = envSize("TAVORO_SCAN_BENCH_MB", 200) << 20;
  h.root = "/tmp/tavoro_scan_bench_" + std::to_string(getpid());
  h.home = h.root + "/home";
  h.data = h.root + "/data";
  const base::Time now = base::Now();
  const base::Time written = now - std::chrono::hours(1);
  const size_t per_session = total / std::max<size_t>(1, h.sessions);
  constexpr size_t kTurnBytes = 12 * 1024;  // a 4 KiB reply and 8 KiB of tool output
  const size_t turns = std::max<size_t>(1, per_session / kTurnBytes);
  const std::string reply = fixture::filler(4 * 1024);
  for (size_t s = 0; s < h.sessions; ++s) {
    const std::string id = "bench-" + std::to_string(s);
    const std::string cwd = "/work/project-" + std::to_string(s % 12);
    std::vector<fixture::Turn> session_turns;
    for (size_t t = 0; t < turns; ++t) {
      fixture::Turn turn;
      // Spread over the last 20 days, a minute apart inside a session.
      turn.time = base::FormatRFC3339UTC(now - std::chrono::hours(24 * (s % 20) + 1) + std::chrono::minutes(t));
      turn.prompt = "step " + std::to_string(t) + " of session " + id + ": refactor the parser and run the tests";
      turn.reply = reply;
      turn.tool = "Edit";
      turn.file = cwd + "/src/file" + std::to_string(t % 30) + ".cc";
      turn.noise = 8 * 1024;
      session_turns.push_back(std::move(turn));
    }
    std::string path, content;
    switch (s % 5) {
      case 0:
        path = fixture::ClaudePath(h.home, "-work-project", id);
        content = fixture::ClaudeTranscript(id, cwd, session_turns);
        break;
      case 1:
        path = fixture::CodexPath(h.home, id);
        content = fixture::CodexRollout(id, cwd, "", session_turns);
        break;
      case 2:
        path = fixture::AntigravityPath(h.home, id);
        content = fixture::AntigravityTranscript(cwd, session_turns);
        break;
      case 3:
        path = fixture::WorkBuddyPath(h.home, "project", id);
        content = fixture::ConversationTranscript(id, cwd, session_turns);
        break;
      default:
        path = fixture::CursorPath(h.home, "project", id);
        content = fixture::ConversationTranscript(id, cwd, session_turns);
        break;
    }
    h.bytes += content.size();
    writeOld(path, content, written);
  }
  return h;
}

const History& history() {
  static const History* h = [] {
    auto* made = new History(makeHistory());
    std::atexit([] { (void)base::RemoveAll(history().root); });
    return made;
  }();
  return *h;
}

sync::ScanOptions options(const std::string& employee) {
  sync::ScanOptions o;
  o.HomeDir = history().data;
  o.UserHome = history().home;
  o.Days = 30;
  o.Config.Org = "acme";
  o.Config.Employee.Name = employee;
  return o;
}

// CPU time of every thread of the process; the scan's work is on its worker threads.
double processCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, size_t sessions_listed, double cpu_seconds) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["all_threads_cpu_ms"] = cpu_seconds * 1000.0 / static_cast<double>(state.iterations());
  state.counters["history_MB"] = static_cast<double>(history().bytes) / (1 << 20);
  state.counters["sessions"] = static_cast<double>(sessions_listed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * history().bytes));
}

// Every iteration scans under settings no cached parse was made with, so every file is parsed.
void BM_ScanCold(benchmark::State& state) {
  static std::atomic<int> round{0};
  (void)history();  // written before the clock starts
  size_t listed = 0;
  const double cpu_before = processCPUSeconds();
  for (auto _ : state) {
    auto result = sync::ScanLocalSessions(options("cold-" + std::to_string(round++)));
    if (!result) state.SkipWithError(result.error().message().c_str());
    listed = result ? result->Sessions.size() : 0;
  }
  report(state, listed, processCPUSeconds() - cpu_before);
  state.counters["parses"] = static_cast<double>(sync::transcriptParseCount());
}

void BM_ScanWarm(benchmark::State& state) {
  const sync::ScanOptions warm = options("warm");
  (void)sync::ScanLocalSessions(warm);
  const int64_t parses = sync::transcriptParseCount();
  size_t listed = 0;
  const double cpu_before = processCPUSeconds();
  for (auto _ : state) {
    auto result = sync::ScanLocalSessions(warm);
    if (!result) state.SkipWithError(result.error().message().c_str());
    listed = result ? result->Sessions.size() : 0;
  }
  const double cpu_seconds = processCPUSeconds() - cpu_before;
  if (sync::transcriptParseCount() != parses) state.SkipWithError("a warm scan parsed a transcript");
  report(state, listed, cpu_seconds);
}

BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
