// The console's status route against its ping route, side by side on the loopback interface: the
// status reply gathers settings, queue and held counts and every agent's detection and hook state.
// The user home is an empty folder, so detection finds no agent after looking through the user's
// and the system's folders (/usr/bin among them) and every folder of PATH.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/gui/server.h"

namespace {

namespace gui = tavoro::gui;
namespace base = tavoro::base;

const std::string kToken(64, 'c');

class Console {
 public:
  Console() {
    char pattern[] = "/tmp/status_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    // The console's user home is the process's own, as for a real user: system discovery is on.
    setenv("HOME", root_.c_str(), 1);
    gui::ServerOptions options;
    options.HomeDir = root_ + "/data";
    options.UserHome = root_;
    options.Token = kToken;
    options.SkipPersist = true;
    options.Language = "en";
    auto made = gui::NewServer(options);
    if (!made || !(*made)->Start(base::Context::Background())) return;
    server_ = *made;
  }
  ~Console() {
    if (server_) (void)server_->Shutdown(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(3)));
    if (!root_.empty()) (void)base::RemoveAll(root_);
  }
  bool ok() const { return server_ != nullptr; }
  std::string url(std::string_view path) const { return server_->URL() + std::string(path); }

 private:
  std::string root_;
  std::shared_ptr<gui::Server> server_;
};

void timeRoute(benchmark::State& state, std::string_view path) {
  Console console;
  if (!console.ok()) {
    state.SkipWithError("console did not start");
    return;
  }
  base::HttpRequest request;
  request.url = console.url(path);
  request.headers = {{"X-Local-Token", kToken}};
  request.timeout = std::chrono::seconds(10);
  for (auto _ : state) {
    auto reply = base::DoHTTP(request);
    if (!reply || reply->status != 200) {
      state.SkipWithError("request failed");
      return;
    }
    benchmark::DoNotOptimize(reply->body.data());
  }
}

void BM_Ping(benchmark::State& state) { timeRoute(state, "/api/local/ping"); }
void BM_Status(benchmark::State& state) { timeRoute(state, "/api/local/status"); }

BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Status)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
