// Applying an update patch to a 10 MB and a 100 MB program-like file with a few percent changed and
// blocks moved: our applier against Debian's bspatch on the same change (its patch made by its own
// bsdiff). Each side runs as a fresh process so its peak resident memory is its own; the goal is to
// be faster than bspatch and to stay within old + new + patch + 16 MiB.
//
// Usage: delta_apply_bench [benchmark flags]. Files are kept in $TMPDIR/tavoro-delta-bench (the peer's
// bsdiff is slow and is run once per size). After the runs it applies both sides in 9 alternating
// rounds per size, so a change in the machine's load touches both alike, and prints the ratio of our
// median time to bspatch's (below 1.0: faster than bspatch).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/delta/patch.h"
#include "tests/support/patch_encoder.h"

extern char** environ;

namespace {

constexpr int64_t kMiB = 1 << 20;

std::string workDir() {
  const std::string tmp = tavoro::base::Getenv("TMPDIR");
  return (tmp.empty() ? std::string("/tmp") : tmp) + "/tavoro-delta-bench";
}

uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// A program-like file: "functions" built from a small vocabulary of instruction-like words, with
// tables of addresses between them, so it compresses about as well as a real executable.
std::string makeOld(int64_t size) {
  uint64_t s = 0x9e3779b97f4a7c15ULL;
  std::vector<uint32_t> words(4096);
  for (auto& w : words) w = static_cast<uint32_t>(next(s));
  std::string out;
  out.reserve(static_cast<size_t>(size));
  while (static_cast<int64_t>(out.size()) < size) {
    const uint64_t r = next(s);
    if (r % 5 == 0) {
      uint32_t addr = static_cast<uint32_t>(r >> 20);
      for (int i = 0; i < 32; ++i, addr += 16) out.append(reinterpret_cast<const char*>(&addr), 4);
    } else {
      for (int i = 0; i < 64; ++i) {
        const uint32_t w = words[next(s) % (i % 3 == 0 ? 4096 : 256)];
        out.append(reinterpret_cast<const char*>(&w), 4);
      }
    }
  }
  out.resize(static_cast<size_t>(size));
  return out;
}

// A next release: a few percent of bytes shifted (relocated addresses), two large blocks swapped and
// some new code inserted.
std::string makeNew(const std::string& old) {
  uint64_t s = 0x243f6a8885a308d3ULL;
  std::string out = old;
  const size_t n = out.size();
  for (size_t i = 0; i < n / 40; ++i) {
    const size_t at = next(s) % n;
    out[at] = static_cast<char>(out[at] + 1 + static_cast<char>(next(s) % 7));
  }
  const size_t a = n / 5, b = n / 2, len = n / 10;
  std::string first = out.substr(a, len), second = out.substr(b, len);
  out.replace(a, len, second);
  out.replace(b, len, first);
  std::string inserted = makeOld(static_cast<int64_t>(n / 100));
  out.insert(n * 3 / 4, inserted);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct ProcessRun {
  double seconds = 0;
  int64_t max_rss = 0;  // bytes
  int status = 0;
};

// Runs argv to its end and measures it. A child's peak resident size includes what its parent held
// when it was started, so a large parent would be counted for every child: the measurement is made by
// a small helper (this program in --measure mode, started before it allocates anything).
ProcessRun measureHere(char** argv) {
  ProcessRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
    run.status = -1;
    return run;
  }
  struct rusage usage {};
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.max_rss = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  run.status = status;
  return run;
}

ProcessRun runMeasured(const std::vector<std::string>& argv) {
  const std::string self = tavoro::base::ExecutablePath().value_or("");
  const std::string report = workDir() + "/measure.txt";
  std::vector<std::string> full = {self, "--measure", report};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ProcessRun helper = measureHere(args.data());
  ProcessRun run;
  run.status = helper.status == 0 ? 0 : -1;
  FILE* f = std::fopen(report.c_str(), "r");
  int child_status = -1;
  long long rss = 0;
  if (f == nullptr || std::fscanf(f, "%lf %lld %d", &run.seconds, &rss, &child_status) != 3) run.status = -1;
  if (f != nullptr) std::fclose(f);
  run.max_rss = rss;
  if (child_status != 0) run.status = child_status;
  return run;
}

struct Case {
  std::string old_path, new_path, ours, peer, ours_out, peer_out;
  int64_t old_size = 0, new_size = 0, ours_size = 0, peer_size = 0;
};

void writeOrDie(const std::string& path, const std::string& data) {
  if (!tavoro::base::WriteFileAtomic(path, data)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

const Case& prepare(int64_t mb) {
  static Case cases[2];
  Case& c = cases[mb == 10 ? 0 : 1];
  if (!c.old_path.empty()) return c;
  const std::string dir = workDir();
  (void)tavoro::base::MkdirAll(dir);
  const std::string stem = dir + "/" + std::to_string(mb) + "mb";
  c = Case{stem + ".old", stem + ".new", stem + ".tvpatch", stem + ".bsdiff", stem + ".ours.out", stem + ".peer.out"};
  if (!tavoro::base::Exists(c.ours)) {
    const std::string old = makeOld(mb * 1000 * 1000);
    const std::string nw = makeNew(old);
    writeOrDie(c.old_path, old);
    writeOrDie(c.new_path, nw);
    writeOrDie(c.ours, tavoro::testing::MakePatch(old, nw));
    (void)tavoro::base::Remove(c.peer);
  }
  if (!tavoro::base::Exists(c.peer)) {
    ProcessRun made = runMeasured({"bsdiff", c.old_path, c.new_path, c.peer});
    if (made.status != 0) {
      std::fprintf(stderr, "bsdiff failed; install Debian's bsdiff package\n");
      std::exit(1);
    }
  }
  c.old_size = tavoro::base::Stat(c.old_path)->size;
  c.new_size = tavoro::base::Stat(c.new_path)->size;
  c.ours_size = tavoro::base::Stat(c.ours)->size;
  c.peer_size = tavoro::base::Stat(c.peer)->size;
  return c;
}

void report(benchmark::State& state, const Case& c, int64_t patch_size, int64_t peak) {
  state.counters["patch_MiB"] = static_cast<double>(patch_size) / kMiB;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["budget_MiB"] = static_cast<double>(c.old_size + c.new_size + patch_size + 16 * kMiB) / kMiB;
  state.SetBytesProcessed(state.iterations() * c.new_size);
}

bool sameFile(const std::string& a, const std::string& b) {
  auto x = tavoro::base::ReadFile(a), y = tavoro::base::ReadFile(b);
  return x && y && *x == *y;
}

// Our applier in a fresh process (this program with --apply).
void BM_ApplyTVD1(benchmark::State& state) {
  const Case& c = prepare(state.range(0));
  const std::string self = tavoro::base::ExecutablePath().value_or("");
  int64_t peak = 0;
  for (auto _ : state) {
    ProcessRun run = runMeasured({self, "--apply", c.old_path, c.ours, c.ours_out});
    if (run.status != 0) state.SkipWithError("apply failed");
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.max_rss);
  }
  if (!sameFile(c.ours_out, c.new_path)) state.SkipWithError("output differs from the new file");
  report(state, c, c.ours_size, peak);
}

// Debian's bspatch on the same change.
void BM_Bspatch(benchmark::State& state) {
  const Case& c = prepare(state.range(0));
  int64_t peak = 0;
  for (auto _ : state) {
    ProcessRun run = runMeasured({"bspatch", c.old_path, c.peer_out, c.peer});
    if (run.status != 0) state.SkipWithError("bspatch failed");
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.max_rss);
  }
  if (!sameFile(c.peer_out, c.new_path)) state.SkipWithError("output differs from the new file");
  report(state, c, c.peer_size, peak);
}

BENCHMARK(BM_ApplyTVD1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Bspatch)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Our applier and bspatch in turns; the medians and their ratio per size.
int printRatios() {
  constexpr int kRounds = 9;
  const std::string self = tavoro::base::ExecutablePath().value_or("");
  for (int64_t mb : {10, 100}) {
    const Case& c = prepare(mb);
    std::vector<double> ours, peer;
    for (int i = 0; i < kRounds; ++i) {
      const ProcessRun a = runMeasured({self, "--apply", c.old_path, c.ours, c.ours_out});
      const ProcessRun b = runMeasured({"bspatch", c.old_path, c.peer_out, c.peer});
      if (a.status != 0 || b.status != 0) {
        std::fprintf(stderr, "a run failed at %lld MB\n", static_cast<long long>(mb));
        return 1;
      }
      ours.push_back(a.seconds);
      peer.push_back(b.seconds);
    }
    const double a = median(ours), b = median(peer);
    std::printf("%lld MB, %d alternating rounds: ours %.3f s, bspatch %.3f s (medians), ratio %.2f%s\n",
                static_cast<long long>(mb), kRounds, a, b, a / b, a < b ? "" : "  (goal: below 1.0)");
  }
  return 0;
}

// The child side of BM_ApplyTVD1: old and patch read whole, the new file written.
int applyFiles(const char* old_path, const char* patch_path, const char* out_path) {
  auto old = tavoro::base::ReadFile(old_path);
  auto patch = tavoro::base::ReadFile(patch_path);
  if (!old || !patch) return 2;
  auto out = tavoro::delta::Apply(*old, *patch);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().message().c_str());
    return 1;
  }
  return tavoro::base::WriteFileAtomic(out_path, out->view()) ? 0 : 3;
}

}  // namespace

// The helper side of runMeasured: "<seconds> <peak bytes> <wait status>" into the report file.
int measure(const char* report, char** argv) {
  const ProcessRun run = measureHere(argv);
  FILE* f = std::fopen(report, "w");
  if (f == nullptr) return 2;
  std::fprintf(f, "%.6f %lld %d\n", run.seconds, static_cast<long long>(run.max_rss), run.status);
  return std::fclose(f) == 0 ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv + 3);
  if (argc == 5 && std::strcmp(argv[1], "--apply") == 0) return applyFiles(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return printRatios();
}
