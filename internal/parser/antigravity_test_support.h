// Fixtures of the Antigravity and WorkBuddy tests: databases built by the real sqlite3, and stand-ins
// for it on PATH.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser::testing {

// Runs the SQL script against a new database file with the sqlite3 found on PATH.
inline void CreateDatabase(const std::string& path, std::string_view script) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  base::ProcessOptions options;
  options.argv = {"sqlite3", "-init", "/dev/null", path};
  options.stdin_data = std::string(script);
  options.timeout = std::chrono::seconds(60);  // a loaded machine only waits longer
  auto run = base::RunProcess(options);
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_EQ(run->exit_code, 0) << run->err;
}

// Puts `dir` in front of PATH for the life of the object, so programs written there are found first.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& dir) : env_("PATH", dir + ":" + base::Getenv("PATH")) {}

 private:
  ScopedEnv env_;
};

// A sqlite3 stand-in that appends a line to `log` on every run and then runs `body` (sh).
inline void WriteFakeSQLite(const std::string& bin_dir, const std::string& log, std::string_view body) {
  WriteFile(base::Join({bin_dir, "sqlite3"}),
            "#!/bin/sh\necho run >> '" + log + "'\n" + std::string(body) + "\n", 0700);
}

inline int CountLines(const std::string& path) {
  auto content = base::ReadFile(path);
  if (!content) return 0;
  int n = 0;
  for (char c : *content) n += c == '\n';
  return n;
}

}  // namespace tavoro::parser::testing
