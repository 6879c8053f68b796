// An opt-in channel for process tests, on when TAVORO_SHELL_TEST_CHANNEL=1: stdin lines ask the running
// shell about its windows and the pages in them, and the answers are JSON lines on stdout:
//   visible ID main|consent      -> {"event":"visible","id":ID,"visible":true|false}
//   frame ID main|consent        -> {"event":"frame","id":ID,"x":..,"y":..,"width":..,"height":..}
//   place ID main|consent X Y W H -> moves and resizes the window as a user would, then answers as frame
//   eval ID main|consent SCRIPT  -> {"event":"eval","id":ID,"result":<the script's value as JSON text>|null}
// The end of input (the test has gone) quits the shell.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "appshell/gtk/gtk_platform.h"

namespace tavoro::appshell {

class TestChannel {
 public:
  // quit runs on the main thread at the end of input.
  TestChannel(GtkPlatform& platform, std::function<void()> quit);
  ~TestChannel();  // stops reading and joins the reader
  TestChannel(const TestChannel&) = delete;
  TestChannel& operator=(const TestChannel&) = delete;

 private:
  void read();
  GtkPlatform& platform_;
  std::function<void()> quit_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

}  // namespace tavoro::appshell
