// Start-up cost of the built program: `tavoro version` against a bare process (/bin/true), each started
// and reaped the same way. One iteration starts the two in turn 101 times each and keeps their medians,
// so a burst of load on the machine moves both alike and single slow runs do not count; `extra_us` is
// the median of `tavoro version` less the median of the bare process (goal: at most 500 us).
// Run: startup_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
// TAVORO_BINARY names another build of the program to time instead of this tree's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/base/files.h"

extern char** environ;

namespace {

constexpr int kPairs = 101;

// Microseconds from starting argv to reaping it, its output sent to /dev/null.
double runOnce(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double>& values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_VersionOverBareProcess(benchmark::State& state) {
  tavoro::base::Result<std::string> home = tavoro::base::MakeTempDir("/tmp", "startup_bench");
  if (!home) {
    state.SkipWithError(home.error().message().c_str());
    return;
  }
  setenv("CORVANE_HOME", home->c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::vector<std::string> bare = {"/bin/true"};
  const char* binary = getenv("TAVORO_BINARY");
  const std::vector<std::string> version = {binary != nullptr && *binary != '\0' ? binary : TAVORO_BINARY, "version"};
  for (int i = 0; i < 20; ++i) runOnce(i % 2 ? bare : version, actions);  // warm the page cache
  double bare_sum = 0, version_sum = 0, extra_sum = 0;
  for (auto _ : state) {
    std::vector<double> bare_us, version_us;
    for (int i = 0; i < kPairs; ++i) {
      bare_us.push_back(runOnce(bare, actions));
      version_us.push_back(runOnce(version, actions));
    }
    const double b = median(bare_us), v = median(version_us);
    bare_sum += b;
    version_sum += v;
    extra_sum += v - b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_us"] = bare_sum / n;
  state.counters["version_us"] = version_sum / n;
  state.counters["extra_us"] = extra_sum / n;
  posix_spawn_file_actions_destroy(&actions);
  (void)tavoro::base::RemoveAll(*home);
}
BENCHMARK(BM_VersionOverBareProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
