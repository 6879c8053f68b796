/*
 * Answers text commands from stdin with JSON lines on stdout. A reader thread cuts the input into
 * lines and posts each one with PostToMain, so runLine and its platform calls run as posted tasks,
 * not on the reader. The channel and its tasks hold the platform by reference, so the platform
 * must outlive both.
 */
#include "appshell/gtk/test_channel.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tavoro::appshell {
namespace {

std::mutex out_mu;

void emit(const base::json::Value& line) {
  std::lock_guard lock(out_mu);
  std::cout << base::json::Write(line) << '\n' << std::flush;
}

std::optional<Window> windowNamed(std::string_view name) {
  if (name == "main") return Window::kMain;
  if (name == "consent") return Window::kConsent;
  return std::nullopt;
}

// Splits off the first space-separated word of rest.
std::string_view nextWord(std::string_view& rest) {
  const size_t space = rest.find(' ');
  std::string_view word = rest.substr(0, space);
  // Drops a single space, so the tail keeps its own spacing, as an eval script needs. Two spaces
  // in a row therefore give an empty word.
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return word;
}

void runLine(GtkPlatform& platform, const std::string& line) {
  std::string_view rest = line;
  const std::string command(nextWord(rest));
  const std::string id(nextWord(rest));
  const auto window = windowNamed(nextWord(rest));
  if (!window) {
    emit(base::json::ObjectWriter().String("event", "error").String("line", line).Build());
  } else if (command == "visible") {
    emit(base::json::ObjectWriter()
             .String("event", "visible")
             .String("id", id)
             .Bool("visible", platform.IsWindowVisible(*window))
             .Build());
  } else if (command == "frame" || command == "place") {
    if (command == "place") {
      double x = 0, y = 0, width = 0, height = 0;
      // sscanf needs a terminated string, which a string_view does not promise, hence the copy.
      // Fewer than four numbers, as in "10 20 300", end the command before the window is touched.
      if (std::sscanf(std::string(rest).c_str(), "%lf %lf %lf %lf", &x, &y, &width, &height) != 4) {
        emit(base::json::ObjectWriter().String("event", "error").String("line", line).Build());
        return;
      }
      platform.SetWindowFrame(*window, {x, y, width, height});
    }
    const Rect frame = platform.WindowFrame(*window);
    emit(base::json::ObjectWriter()
             .String("event", command)
             .String("id", id)
             .Int64("x", static_cast<int64_t>(frame.x))
             .Int64("y", static_cast<int64_t>(frame.y))
             .Int64("width", static_cast<int64_t>(frame.width))
             .Int64("height", static_cast<int64_t>(frame.height))
             .Build());
  } else if (command == "eval") {
    // The id is copied into the callback, because the result may arrive after runLine has returned
    // and its locals are gone.
    platform.EvaluateForResult(*window, std::string(rest), [id](std::optional<std::string> result) {
      base::json::ObjectWriter reply;
      reply.String("event", "eval").String("id", id);
      if (result) reply.String("result", *result);
      emit(reply.Build());
    });
  } else {
    emit(base::json::ObjectWriter().String("event", "error").String("line", line).Build());
  }
}

}  // namespace

// The thread starts running read() here. reader_ is declared last, so platform_, quit_ and done_
// are ready before the thread uses them.
TestChannel::TestChannel(GtkPlatform& platform, std::function<void()> quit)
    : platform_(platform), quit_(std::move(quit)), reader_([this] { read(); }) {}

TestChannel::~TestChannel() {
  // Must come before the join: with stdin silent, read() sees the flag after its 100 ms poll times
  // out.
  done_ = true;
  reader_.join();
}

void TestChannel::read() {
  std::string pending;
  char buf[4096];
  while (!done_) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      platform_.PostToMain([&platform = platform_, line] { runLine(platform, line); });
    }
  }
  // A stop asked for by the destructor posts no quit; input that ended or failed by itself does.
  if (!done_) platform_.PostToMain(quit_);
}

}  // namespace tavoro::appshell
