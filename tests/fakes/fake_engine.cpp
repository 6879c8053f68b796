// Stands in for every engine program (claude, codex, agy, cursor-agent, agent, codebuddy): the build
// links it under each of those names into one folder that tests put first on PATH.
//
// It appends one JSON line to $FAKE_ENGINE_RECORD with the name it was started under, its process id,
// its arguments, its environment, its working folder and what it read on stdin. Then it replays the script named by
// $FAKE_ENGINE_SCRIPT_<NAME> (the name upper-cased, "-" as "_") or else $FAKE_ENGINE_SCRIPT: one JSON
// object per line, each one step:
//   {"stdout": "text"}            the text and a line feed on stdout ("raw": true: no line feed)
//   {"stderr": "text"}            the same on stderr
//   {"sleep_ms": 20}              a pause
//   {"pid": true}                 its process id and a line feed on stdout
//   {"cumulative": 5000, "step": 200}  that many assistant lines, each repeating the whole answer so
//                                 far grown by step bytes
//   {"deltas": 100000, "size": 16}     that many small text increments
//   {"grandchild": true}          a child of its own that keeps stdout and stderr open for 60 s
//   {"hang": true}                waits until killed
//   {"mark": "/path"}             creates that file: the script got this far
//   {"exit": 3}                   ends with that code
// Without a script, or at its end, it exits 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace json = tavoro::base::json;
namespace base = tavoro::base;

extern char** environ;

namespace {

std::string readStdin() {
  std::string data;
  char buf[65536];
  for (ssize_t n; (n = read(0, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void record(const std::string& name, int argc, char** argv, const std::string& input) {
  const std::string path = base::Getenv("FAKE_ENGINE_RECORD");
  if (path.empty()) return;
  json::Array args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  json::Object env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view e = *entry;
    const size_t eq = e.find('=');
    if (eq != std::string_view::npos) env.Set(std::string(e.substr(0, eq)), json::Value(e.substr(eq + 1)));
  }
  char cwd[4096] = {0};
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  json::Value line = json::ObjectWriter()
                         .String("command", name)
                         .Int64("pid", getpid())
                         .Field("argv", json::Value(std::move(args)))
                         .Field("env", json::Value(std::move(env)))
                         .String("cwd", cwd)
                         .String("stdin", input)
                         .Build();
  auto fd = base::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd) (void)base::WriteAll(fd->get(), json::Write(line) + "\n", path);
}

void put(int fd, const std::string& text) { (void)base::WriteAll(fd, text, "stdio"); }

std::string scriptPath(const std::string& name) {
  std::string key = "FAKE_ENGINE_SCRIPT_" + base::ToUpperASCII(name);
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  std::string path = base::Getenv(key.c_str());
  return path.empty() ? base::Getenv("FAKE_ENGINE_SCRIPT") : path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = base::Base(argv[0]);
  record(name, argc, argv, readStdin());
  const std::string path = scriptPath(name);
  if (path.empty()) return 0;
  auto script = base::ReadFile(path);
  if (!script) return 0;
  for (std::string_view line : base::Split(*script, "\n")) {
    if (base::TrimSpace(line).empty()) continue;
    auto step = json::Parse(line);
    if (!step || !step->IsObject()) continue;
    const bool raw = step->Get("raw") != nullptr && step->Get("raw")->IsBool() && step->Get("raw")->AsBool();
    if (const std::string* out = step->GetString("stdout")) put(1, raw ? *out : *out + "\n");
    if (const std::string* err = step->GetString("stderr")) put(2, raw ? *err : *err + "\n");
    if (const json::Value* ms = step->Get("sleep_ms"); ms != nullptr && ms->IsNumber()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms->Int64().value_or(0)));
    }
    if (step->Get("pid") != nullptr) put(1, std::to_string(getpid()) + "\n");
    if (const json::Value* n = step->Get("cumulative"); n != nullptr && n->IsNumber()) {
      const int64_t grow = step->Get("step") ? step->Get("step")->Int64().value_or(100) : 100;
      std::string answer;
      for (int64_t i = 0; i < n->Int64().value_or(0); ++i) {
        answer.append(static_cast<size_t>(grow), static_cast<char>('a' + i % 26));
        std::string out = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
        out += answer;
        out += "\"}]}}\n";
        put(1, out);
      }
    }
    if (const json::Value* n = step->Get("deltas"); n != nullptr && n->IsNumber()) {
      const int64_t size = step->Get("size") ? step->Get("size")->Int64().value_or(16) : 16;
      const std::string out = R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":")" +
                              std::string(static_cast<size_t>(size), 'x') + "\"}}}\n";
      std::string batch;
      for (int64_t i = 0; i < n->Int64().value_or(0); ++i) {
        batch += out;
        if (batch.size() > 65536) {
          put(1, batch);
          batch.clear();
        }
      }
      put(1, batch);
    }
    if (step->Get("grandchild") != nullptr && fork() == 0) {
      sleep(60);
      _exit(0);
    }
    if (const std::string* mark = step->GetString("mark")) {
      (void)base::OpenFile(*mark, O_WRONLY | O_CREAT, 0600);
    }
    if (step->Get("hang") != nullptr) {
      while (true) pause();
    }
    if (const json::Value* code = step->Get("exit"); code != nullptr && code->IsNumber()) {
      return static_cast<int>(code->Int64().value_or(1));
    }
  }
  return 0;
}
