// The hook's transcript read: +1 MB appended to a 200 MB transcript must cost what 1 MB costs, and
// memory must stay near the longest line, however large the file.
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/base/files.h"
#include "internal/parser/delta.h"

namespace {

// Heap bytes in use and their peak, counted by the replaced global allocation functions below.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void noteAlloc(void* p) {
  if (p == nullptr) return;
  int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                 static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

constexpr int64_t kMB = 1 << 20;
constexpr int64_t kLongestLine = 256 * 1024;

// One agent-like transcript line of about `size` bytes.
std::string line(int64_t size, int64_t n) {
  std::string head = R"({"type":"assistant","uuid":")" + std::to_string(n) +
                     R"(","message":{"id":"msg_)" + std::to_string(n) +
                     R"(","model":"claude-x","content":[{"type":"text","text":")";
  std::string tail = R"("}],"usage":{"input_tokens":12,"output_tokens":34}}})";
  int64_t fill = size - static_cast<int64_t>(head.size() + tail.size()) - 1;
  return head + std::string(static_cast<size_t>(fill > 0 ? fill : 0), 'w') + tail + "\n";
}

// Appends lines until the file has grown by `bytes`; every 500th line is the longest one.
void grow(const std::string& path, int64_t bytes, int64_t& n) {
  auto fd = tavoro::base::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!fd) abort();
  std::string batch;
  for (int64_t written = 0; written < bytes; ++n) {
    std::string l = line(n % 500 == 0 ? kLongestLine : 1500, n);
    written += static_cast<int64_t>(l.size());
    batch += l;
    if (batch.size() > static_cast<size_t>(4 * kMB)) {
      if (!tavoro::base::WriteAll(fd->get(), batch, path)) abort();
      batch.clear();
    }
  }
  if (!tavoro::base::WriteAll(fd->get(), batch, path)) abort();
}

struct Transcript {
  std::string path;
  int64_t base_size = 0;  // where the appended megabyte starts
  int64_t size = 0;
};

Transcript makeTranscript(const std::string& name, int64_t base_bytes) {
  Transcript t;
  t.path = "/tmp/tavoro_delta_bench_" + std::to_string(getpid()) + "_" + name + ".jsonl";
  int64_t n = 0;
  if (base_bytes > 0) grow(t.path, base_bytes, n);
  t.base_size = tavoro::base::Stat(t.path).value_or(tavoro::base::FileInfo{}).size;
  grow(t.path, kMB, n);
  t.size = tavoro::base::Stat(t.path).value_or(tavoro::base::FileInfo{}).size;
  return t;
}

void readDelta(benchmark::State& state, const Transcript& t, int64_t from) {
  int64_t lines = 0;
  int64_t peak_growth = 0;
  for (auto _ : state) {
    lines = 0;
    int64_t before = g_live.load();
    g_peak.store(before);
    auto offset = tavoro::parser::readTranscriptDelta(t.path, from, [&](std::string_view l) {
      benchmark::DoNotOptimize(l.data());
      ++lines;
    });
    if (!offset || *offset != t.size) state.SkipWithError("delta read did not reach the end");
    peak_growth = std::max(peak_growth, g_peak.load() - before);
  }
  state.SetBytesProcessed(state.iterations() * (t.size - from));
  state.counters["file_MB"] = static_cast<double>(t.size) / kMB;
  state.counters["read_MB"] = static_cast<double>(t.size - from) / kMB;
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["longest_line_KB"] = static_cast<double>(kLongestLine) / 1024;
  state.counters["peak_heap_KB"] = static_cast<double>(peak_growth) / 1024;
}

const Transcript& bigTranscript() {
  static const Transcript t = makeTranscript("200mb", 200 * kMB);
  return t;
}

// +1 MB at the end of a 200 MB transcript: the hook's common case.
void BM_DeltaOneMBOn200MB(benchmark::State& state) {
  const Transcript& t = bigTranscript();
  readDelta(state, t, t.base_size);
}

// The same megabyte as a file of its own: the cost the call above should match.
void BM_WholeOneMBFile(benchmark::State& state) {
  static const Transcript t = makeTranscript("1mb", 0);
  readDelta(state, t, 0);
}

// The whole 200 MB file from offset 0 (a first sync, or a reset offset), for scale.
void BM_Whole200MBFile(benchmark::State& state) { readDelta(state, bigTranscript(), 0); }

BENCHMARK(BM_DeltaOneMBOn200MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeOneMBFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Whole200MBFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

void* operator new(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  noteAlloc(p);
  return p;
}
// g++ takes the free() inside this replacement for a mismatch with operator new; here it is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"200mb", "1mb"}) {
    (void)tavoro::base::Remove("/tmp/tavoro_delta_bench_" + std::to_string(getpid()) + "_" + name + ".jsonl");
  }
  return 0;
}
