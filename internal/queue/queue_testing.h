// Helpers for the queue's process tests: a scratch data home and waits on other processes.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/text.h"

namespace tavoro::queue::testing {

class DataHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/queue_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    ASSERT_TRUE(base::MkdirAll(home_).has_value());
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  std::string root_;
  std::string home_;
};

// Polls until done() holds; false after a generous limit, so a slow machine does not fail the test
// while a process that never gets there still does.
inline bool WaitUntil(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A file another process writes whole (written beside it, then moved into place).
inline std::string WaitForFile(const std::string& path) {
  std::string content;
  bool found = WaitUntil([&] {
    auto data = base::ReadFile(path);
    if (data) content = std::move(*data);
    return data.has_value();
  });
  EXPECT_TRUE(found) << path << " never appeared";
  return content;
}

// Dead: no longer in the process table or only its exit status is left.
inline bool ProcessGone(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z';
}

inline void KillAndWait(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); })) << "pid " << pid;
}

// The value of "key=value" lines written by the probe script below.
inline std::string ReportValue(const std::string& report, std::string_view key) {
  for (std::string_view line : base::Split(report, "\n")) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return "<missing>";
}

// A stand-in for the uploader: writes how it was started (arguments, session, standard streams,
// data home, open descriptors) to "report" beside itself, then sleeps until killed.
inline std::string WriteProbeScript(const std::string& dir) {
  std::string path = dir + "/flushprobe";
  std::string script = R"sh(#!/bin/sh
d=$(dirname "$0")
streams=$(for n in 0 1 2; do echo "fd$n=$(readlink /proc/$$/fd/$n)"; done)
{
  echo "args=$*"
  echo "pid=$$"
  echo "sid=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "$streams"
  echo "home=$CORVANE_HOME"
  for f in /proc/$$/fd/*; do echo "open=$(readlink "$f")"; done
} > "$d/report.tmp"
mv "$d/report.tmp" "$d/report"
exec sleep 60
)sh";
  EXPECT_TRUE(base::WriteFileAtomic(path, script, base::WriteOptions{.mode = 0700}).has_value());
  return path;
}

}  // namespace tavoro::queue::testing
