// The console under load on the loopback interface: 50 event-stream clients stay connected and
// receive a steady flow of events while workers send status requests (the ping route) as fast as
// they are answered. Reports requests per second and latency percentiles; a request that fails or
// waits longer than kStarvedAfter fails the run, since no request may starve behind the streams.
// Bounded: a fixed number of requests per iteration and a fixed number of iterations.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/gui/server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace gui = tavoro::gui;
namespace base = tavoro::base;

constexpr int kStreamClients = 50;
constexpr int kWorkers = 8;
// Eight workers with 250 requests each make 2000 requests per iteration. The three iterations
// registered below give 6000 latency samples, failed requests included, so about 60 samples still
// lie above p99.
constexpr int kRequestsPerWorker = 250;
constexpr auto kEventEvery = std::chrono::milliseconds(5);
// Kept below the ten-second timeout the workers set: a request answered after three seconds is
// still measured, and so counts as starved rather than as failed.
constexpr auto kStarvedAfter = std::chrono::seconds(2);
const std::string kToken(64, 'b');

// An event-stream client that reads and discards everything until it is closed.
class StreamClient {
 public:
  // Connects and sends the request on the caller's thread, then leaves the socket to the reader
  // thread. After a failed connect no reader is started, which the destructor allows for, and the
  // count stays 0.
  explicit StreamClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string hello =
        "GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Local-Token: " + kToken + "\r\n\r\n";
    (void)::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL);
    // The thread holds the this pointer, so a client must keep its address while it runs; the
    // benchmark keeps clients behind unique_ptr. received_ counts recv calls that returned data,
    // not events, since one read may carry several events or part of one.
    reader_ = std::thread([this] {
      char buf[16 << 10];
      while (::recv(fd_, buf, sizeof buf, 0) > 0) received_ += 1;
    });
  }
  ~StreamClient() {
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above makes a recv blocked in the reader return, which ends its loop and lets
    // join finish. The descriptor is closed afterwards, because a number closed earlier could be
    // given to another socket while the reader still uses it.
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  int64_t reads() const { return received_.load(); }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::atomic<int64_t> received_{0};
};

void BM_StatusRequestsBeside50Streams(benchmark::State& state) {
  char pattern[] = "/tmp/console_load_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  gui::ServerOptions options;
  options.HomeDir = pattern;
  options.UserHome = pattern;
  options.Token = kToken;
  options.SkipPersist = true;
  options.Language = "en";
  auto made = gui::NewServer(options);
  if (!made || !(*made)->Start(base::Context::Background())) {
    state.SkipWithError("console did not start");
    return;
  }
  std::shared_ptr<gui::Server> server = *made;
  const std::string ping_url = server->URL() + "/api/local/ping";

  std::vector<std::unique_ptr<StreamClient>> streams;
  for (int i = 0; i < kStreamClients; ++i) streams.push_back(std::make_unique<StreamClient>(server->Port()));
  const auto registered_by = Clock::now() + std::chrono::seconds(10);
  // A connect that succeeded does not mean the server has registered the stream yet, so the count
  // is polled every 5 ms for at most ten seconds. Measuring earlier could put fewer than 50
  // streams beside the first requests.
  while (server->Events().ClientCount() < kStreamClients && Clock::now() < registered_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (server->Events().ClientCount() < kStreamClients) {
    state.SkipWithError("stream clients did not connect");
    return;
  }
  std::atomic<bool> flowing{true};
  std::thread events([&] {
    while (flowing) {
      server->notifyStateChanged();
      std::this_thread::sleep_for(kEventEvery);
    }
  });

  std::vector<double> latencies_ms;
  int64_t failures = 0;
  double busy_seconds = 0;
  for (auto _ : state) {
    // The lists exist before the threads start, and worker w appends to list w alone, so the
    // samples need no lock; they are merged after the joins.
    std::vector<std::vector<double>> per_worker(kWorkers);
    std::atomic<int64_t> failed{0};
    const auto started = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        base::HttpRequest request;
        request.url = ping_url;
        request.headers = {{"X-Local-Token", kToken}};
        request.timeout = std::chrono::seconds(10);
        for (int i = 0; i < kRequestsPerWorker; ++i) {
          const auto sent = Clock::now();
          auto reply = base::DoHTTP(request);
          const auto took = Clock::now() - sent;
          if (!reply || reply->status != 200) failed++;
          per_worker[w].push_back(std::chrono::duration<double, std::milli>(took).count());
        }
      });
    }
    for (auto& worker : workers) worker.join();
    busy_seconds += std::chrono::duration<double>(Clock::now() - started).count();
    failures += failed.load();
    for (const auto& list : per_worker) latencies_ms.insert(latencies_ms.end(), list.begin(), list.end());
  }
  flowing = false;
  // The event thread uses server and flowing by reference, so it has to end before the shutdown
  // and before these locals go away.
  events.join();
  int64_t stream_reads = 0;
  for (const auto& stream : streams) stream_reads += stream->reads();
  streams.clear();
  (void)server->Shutdown(base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(3)));
  (void)base::RemoveAll(pattern);

  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) {
    if (latencies_ms.empty()) return 0.0;
    // The index is p times the count, rounded down: with 6000 samples p50 reads index 3000 and p99
    // index 5940. The cap would keep p = 1.0 on the last sample.
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<size_t>(p * latencies_ms.size()))];
  };
  state.counters["requests_per_s"] = busy_seconds > 0 ? latencies_ms.size() / busy_seconds : 0;
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p99_ms"] = percentile(0.99);
  state.counters["max_ms"] = latencies_ms.empty() ? 0 : latencies_ms.back();
  state.counters["stream_reads"] = static_cast<double>(stream_reads);
  if (failures > 0) {
    state.SkipWithError("some status requests failed");
  } else if (!latencies_ms.empty() &&
             latencies_ms.back() > std::chrono::duration<double, std::milli>(kStarvedAfter).count()) {
    state.SkipWithError("a status request starved behind the event streams");
  }
}
// Real time is used because the requests run in worker threads while the benchmark's own thread
// mostly waits in join, so its processor time would show little of the work.
BENCHMARK(BM_StatusRequestsBeside50Streams)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
