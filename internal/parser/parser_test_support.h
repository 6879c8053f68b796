// Temporary directories and file helpers for the parser's tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/time.h"
#include "internal/parser/parse.h"
#include "internal/state/state.h"

namespace tavoro::parser::testing {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/parser_test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) (void)base::RemoveAll(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(std::string_view rel) const { return base::Join({path_, rel}); }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0600) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  ASSERT_TRUE(base::WriteFileAtomic(path, content, {.mode = mode}));
}

// Appends as an agent writing its transcript does.
inline void AppendFile(const std::string& path, std::string_view content) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  auto fd = base::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(fd) << fd.error().message();
  ASSERT_TRUE(base::WriteAll(fd->get(), content, path));
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A JSON object's text from members given in order.
inline std::string JSONText(std::initializer_list<std::pair<std::string, base::json::Value>> members) {
  base::json::Object obj;
  for (const auto& [key, value] : members) obj.Set(key, value);
  return base::json::Write(base::json::Value(std::move(obj)));
}

// Hook calls against a temporary HOME, state directory and a clock the test moves.
class HookTest : public ::testing::Test {
 protected:
  ParseResult call(std::string_view agent, std::string_view event, std::string_view payload) {
    ParseInput input;
    input.Agent = std::string(agent);
    input.EventName = std::string(event);
    input.Stdin = std::string(payload);
    input.Config = settings_;
    input.Store = &store_;
    input.Now = [this] { return now_; };
    auto [result, status] = Parse(input);
    EXPECT_TRUE(status) << status.error().message();
    return std::move(result);
  }
  state::SessionState savedState(std::string_view agent, std::string_view key) {
    auto loaded = store_.Load(agent, key);
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : state::SessionState{};
  }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.at("home")};
  state::Store store_{dir_.at("state")};
  config::Config settings_;
  base::Time now_ = base::FromUnix(1767225600);  // 2026-01-01T00:00:00Z
};

}  // namespace tavoro::parser::testing
