// Redaction throughput: clean prose and code (the common case, no pattern should run) and JSON
// dense with secret-looking members (every stage's pattern runs and replaces).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/redact/redact.h"

namespace {

constexpr size_t kTextSize = 10 << 20;

std::string fillTo(size_t size, const char* const* pieces, size_t piece_count) {
  std::string out;
  out.reserve(size + 256);
  for (size_t i = 0; out.size() < size; ++i) {
    out += pieces[(i * 7 + i / piece_count) % piece_count];
  }
  return out;
}

const std::string& cleanText() {
  static const char* const kPieces[] = {
      "Please refactor the session parser so that it reads the offset before the lines. ",
      "The build fails on macOS because the bundle identifier is missing; fix it and rerun. ",
      "int count = tokens.size(); // keep the key order stable\n",
      "for (const auto& item : items) { total += item.weight * 2; }\n",
      "See docs/getting-started.md, section \"Install\", and run `make test -j8` afterwards.\n",
      "We talked about the roadmap: A/B tests, the keyboard shortcuts and monkey patches.\n",
      "修复登录问题之后再提交代码，并更新变更日志。\n",
      "config: { \"name\": \"tavoro\", \"version\": \"0.2.32\", \"private\": true }\n",
  };
  static const std::string text = fillTo(kTextSize, kPieces, std::size(kPieces));
  return text;
}

const std::string& secretJSON() {
  static const char* const kPieces[] = {
      R"({"user":"bob","password":"hunter2","api_key":"abc123def456","note":"deploy"},)"
      "\n",
      R"({"access_token":"ya29.a0AfH6SMBx","refresh_token":"1//0gLx","client_secret":"GOCSPX-1x"},)"
      "\n",
      R"({"Authorization":"Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc","secret":"s3cr3t"},)"
      "\n",
      R"({"openai":"sk-proj-abcdefghijklmnopqrstuv","github":"ghp_abcdefghijklmnopqrstuvwxyz12"},)"
      "\n",
      R"({"aws":"AKIAIOSFODNN7EXAMPLE","slack":"xoxb-1234567890-abcdef","token":""},)"
      "\n",
      R"({"env":"DB_PASSWORD=pa55word; API_TOKEN='t0k3n'","google":"AIzaSyA1234567890abcdefghij"},)"
      "\n",
  };
  static const std::string text = fillTo(kTextSize, kPieces, std::size(kPieces));
  return text;
}

void run(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    std::string out = tavoro::redact::Text(input);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_TextClean(benchmark::State& state) { run(state, cleanText()); }
void BM_TextSecretJSON(benchmark::State& state) { run(state, secretJSON()); }

BENCHMARK(BM_TextClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSecretJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
