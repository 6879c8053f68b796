// The dry-run back-fill end to end over a heavy user's Claude Code history: 2,000 transcripts of
// 1 GiB in all, read from the page cache. Throughput is reported as bytes processed; peak memory as
// the process's peak resident size during the run. A second case puts the same bytes in 20 files of
// 50 MB: memory must not grow with a file's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/time.h"
#include "internal/sync/backfill.h"

namespace {

namespace base = tavoro::base;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kTotalBytes = 1024 * kMiB;

class Rng {
 public:
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  std::string hex(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "0123456789abcdef"[below(16)];
    return out;
  }
  // Prose with code-ish words, CJK, quotes and escapes, about n bytes.
  std::string prose(size_t n) {
    static const char* kWords[] = {"the",        "handler", "returns", "an",   "error",  "when", "config",
                                   "file",       "is",      "missing", "修复", "这个",   "问题", "\\n",
                                   "\\\"ok\\\"", "func()",  "{",       "}",    "return", "nil",  "path"};
    std::string out;
    while (out.size() < n) {
      out += kWords[below(sizeof kWords / sizeof kWords[0])];
      out += ' ';
    }
    return out;
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// One session written as Claude Code writes it: per turn a prompt, the reply streamed as one record
// per content block (each repeating the message's id, model and usage), tool results, a final text
// streamed twice, and the snapshots and progress lines in between.
class TranscriptWriter {
 public:
  TranscriptWriter(Rng& rng, std::string session, std::string cwd)
      : rng_(rng), session_(std::move(session)), cwd_(std::move(cwd)) {}

  std::string turn(int n, const std::string& ts) {
    const std::string head = fmt::format(
        R"("parentUuid":"{}","isSidechain":false,"userType":"external","cwd":"{}","sessionId":"{}","version":"2.0.14","gitBranch":"main")",
        rng_.hex(32), cwd_, session_);
    std::string out;
    out +=
        fmt::format(R"({{{},"type":"user","message":{{"role":"user","content":"{}"}},"uuid":"{}","timestamp":"{}"}})",
                    head, rng_.prose(120 + rng_.below(400)), rng_.hex(32), ts) +
        "\n";
    const std::string msg = "msg_" + rng_.hex(24);
    auto assistant = [&](const std::string& block, int output) {
      return fmt::format(
                 R"({{{},"message":{{"model":"claude-sonnet-4-5","id":"{}","type":"message","role":"assistant","content":[{}],"stop_reason":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":1200,"cache_read_input_tokens":45000,"output_tokens":{},"service_tier":"standard"}}}},"requestId":"req_{}","type":"assistant","uuid":"{}","timestamp":"{}"}})",
                 head, msg, block, 8 + n, output, rng_.hex(24), rng_.hex(32), ts) +
             "\n";
    };
    out += assistant(fmt::format(R"({{"type":"text","text":"{}"}})", rng_.prose(600 + rng_.below(1500))), 40);
    out += assistant(
        fmt::format(
            R"({{"type":"tool_use","id":"toolu_{}","name":"Edit","input":{{"file_path":"{}/src/f{}.go","old_string":"{}","new_string":"{}"}}}})",
            rng_.hex(20), cwd_, rng_.below(50), rng_.prose(800), rng_.prose(900)),
        300);
    out += assistant(
        fmt::format(R"({{"type":"tool_use","id":"toolu_{}","name":"Bash","input":{{"command":"go test ./..."}}}})",
                    rng_.hex(20)),
        320);
    for (int r = 0; r < 2; ++r) {
      out +=
          fmt::format(
              R"({{{},"type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{}","type":"tool_result","content":"{}"}}]}},"uuid":"{}","timestamp":"{}","toolUseResult":{{"stdout":"{}","stderr":"","interrupted":false}}}})",
              head, rng_.hex(20), rng_.prose(1500 + rng_.below(3000)), rng_.hex(32), ts, rng_.prose(800)) +
          "\n";
    }
    const std::string final_text = fmt::format(R"({{"type":"text","text":"{}"}})", rng_.prose(400 + rng_.below(900)));
    out += assistant(final_text, 380);
    out += assistant(final_text, 412);
    out +=
        fmt::format(
            R"({{"type":"file-history-snapshot","messageId":"{}","snapshot":{{"trackedFileBackups":{{"{}/src/a.go":{{"backupFileName":"{}@v2","version":2}}}},"timestamp":"{}"}},"isSnapshotUpdate":false}})",
            rng_.hex(32), cwd_, rng_.hex(16), ts) +
        "\n";
    out += fmt::format(
               R"({{{},"type":"system","subtype":"stop_hook_summary","content":"{}","level":"info","timestamp":"{}"}})",
               head, rng_.prose(200), ts) +
           "\n";
    return out;
  }

 private:
  Rng& rng_;
  std::string session_;
  std::string cwd_;
};

struct History {
  std::string root;
  std::string user_home;
  int64_t bytes = 0;
};

// Generated once per shape into /tmp; removed when the process ends.
History generate(int files, int64_t total_bytes) {
  History h;
  h.root = fmt::format("/tmp/tavoro_sync_bench.{}.{}", getpid(), files);
  h.user_home = h.root + "/home";
  Rng rng;
  const int64_t per_file = total_bytes / files;
  const std::string ts = base::FormatRFC3339UTC(base::Now() - std::chrono::hours(2));
  for (int f = 0; f < files; ++f) {
    const std::string project = fmt::format("-Users-dev-code-proj{}", f % 40);
    const std::string dir = h.user_home + "/.claude/projects/" + project;
    if (!base::MkdirAll(dir)) std::abort();
    const std::string session = rng.hex(8) + "-" + rng.hex(4) + "-" + rng.hex(4) + "-" + rng.hex(12);
    TranscriptWriter writer(rng, session, fmt::format("/Users/dev/code/proj{}", f % 40));
    std::string content;
    for (int n = 1; static_cast<int64_t>(content.size()) < per_file; ++n) content += writer.turn(n, ts);
    if (!base::WriteFileAtomic(dir + "/" + session + ".jsonl", content)) std::abort();
    h.bytes += static_cast<int64_t>(content.size());
  }
  return h;
}

// Resets the peak resident size, so each run reports its own.
void resetPeakRSS() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

int64_t peakRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      int64_t kib = 0;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return 0;
}

void runBackfill(benchmark::State& state, const History& history) {
  tavoro::sync::BackfillOptions options;
  options.HomeDir = history.root + "/data";
  options.UserHome = history.user_home;
  options.Days = 30;
  options.Targets = {"claude-code"};
  options.DryRun = true;
  options.Config.Org = "acme";
  int64_t turns = 0, sessions = 0, peak = 0;
  (void)tavoro::sync::Run(options);  // warms the page cache and the allocator
  for (auto _ : state) {
    resetPeakRSS();
    auto summary = tavoro::sync::Run(options);
    if (!summary) state.SkipWithError(summary.error().message().c_str());
    turns = summary->TurnsParsed;
    sessions = summary->SessionsScanned;
    peak = std::max(peak, peakRSSKiB());
  }
  state.SetBytesProcessed(state.iterations() * history.bytes);
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["turns"] = static_cast<double>(turns);
  state.counters["MB"] = static_cast<double>(history.bytes) / kMiB;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
}

void BM_DryRunBackfill_2000Transcripts(benchmark::State& state) {
  static const History history = generate(2000, kTotalBytes);
  runBackfill(state, history);
}

void BM_DryRunBackfill_20LargeTranscripts(benchmark::State& state) {
  static const History history = generate(20, 20 * 50 * 1000 * 1000);
  runBackfill(state, history);
}

BENCHMARK(BM_DryRunBackfill_2000Transcripts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DryRunBackfill_20LargeTranscripts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Cleanup {
  ~Cleanup() {
    for (int files : {2000, 20}) (void)base::RemoveAll(fmt::format("/tmp/tavoro_sync_bench.{}.{}", getpid(), files));
  }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
