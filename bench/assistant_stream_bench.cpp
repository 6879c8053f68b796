// An engine's output through the runner and the stream parser, against reading the same bytes
// through a pipe. The program plays the engine itself when TAVORO_BENCH_EMIT is set.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/assistant/runner.h"
#include "internal/base/context.h"
#include "internal/base/files.h"
#include "internal/base/process.h"

namespace {

using namespace tavoro;

constexpr int kCumulativeLines = 5000;
constexpr size_t kCumulativeStep = 200;  // the answer reaches 1 MB on the last line
constexpr int kDeltas = 100000;

void put(const std::string& text) { (void)base::WriteAll(1, text, "stdout"); }

// Cumulative full texts: every line repeats the whole answer so far, grown by one step; escaped,
// each step holds line feeds and quotes as JSON escapes.
void emitCumulative(bool escaped) {
  std::string answer;
  for (int i = 0; i < kCumulativeLines; ++i) {
    std::string step(kCumulativeStep, static_cast<char>('a' + i % 26));
    if (escaped) step.replace(0, 10, "\\n\\\"q\\\" \\n");
    answer += step;
    put(R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + answer + "\"}]}}\n");
  }
}

void emitDeltas() {
  const std::string line = R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"xxxxxxxxxxxxxxxx"}}})" "\n";
  std::string batch;
  for (int i = 0; i < kDeltas; ++i) {
    batch += line;
    if (batch.size() > 65536) {
      put(batch);
      batch.clear();
    }
  }
  put(batch);
}

std::string self() { return base::ExecutablePath().value_or(""); }

void setMode(const benchmark::State& state) {
  const char* modes[] = {"cumulative", "deltas", "escaped"};
  setenv("TAVORO_BENCH_EMIT", modes[state.range(0)], 1);
}

void BM_PipeOnly(benchmark::State& state) {
  setMode(state);
  int64_t bytes = 0;
  for (auto _ : state) {
    base::StreamingOptions options;
    options.argv = {self()};
    options.on_stdout = [&](std::string_view piece) { bytes += static_cast<int64_t>(piece.size()); };
    auto result = base::RunStreaming(base::Context::Background(), options);
    if (!result || !result->Success()) state.SkipWithError("emitter failed");
  }
  state.SetBytesProcessed(bytes);
}

void BM_RunnerAndParser(benchmark::State& state) {
  setMode(state);
  char pattern[] = "/tmp/assistant_bench.XXXXXX";
  const std::string home = mkdtemp(pattern);
  assistant::Runner runner;
  size_t text = 0;
  for (auto _ : state) {
    assistant::RunRequest request;
    request.Engine = "claude-code";
    request.BinaryPath = self();
    request.Permission = "full";
    request.HomeDir = home;
    request.UserHome = home;
    assistant::RunOutcome outcome = runner.Run(base::Context::Background(), request);
    if (outcome.Err) state.SkipWithError(outcome.Err->message().c_str());
    text = outcome.Result.FinalText.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(text);
  (void)base::RemoveAll(home);
}

// 0: cumulative full texts, 1: small deltas, 2: cumulative full texts with escapes.
BENCHMARK(BM_PipeOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerAndParser)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string emit = base::Getenv("TAVORO_BENCH_EMIT");
  if (emit == "cumulative" || emit == "escaped") {
    emitCumulative(emit == "escaped");
    return 0;
  }
  if (emit == "deltas") {
    emitDeltas();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
