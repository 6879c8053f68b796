/*
 * Turns one line of text into a call on the shell's event interface, so a test can act as the
 * user, a page or the system. RunHeadlessCommand splits off the command name, looks it up in a
 * table and hands the rest to that command's function through a Context. The functions parse their
 * own arguments and report bad ones with fail, in which case the event is not delivered. Replies
 * and errors leave through the platform's Emit.
 */
#include "appshell/headless_commands.h"

#include <array>
#include <string>
#include <vector>

#include "internal/base/text.h"

namespace tavoro::appshell {
namespace {

using base::json::ObjectWriter;

struct Context {
  HeadlessPlatform& platform;
  ShellEvents& events;
  // A view into the command line, valid only while the command runs; whatever must live longer has
  // to be copied out of it.
  std::string_view args;
};

// Puts the fields beside "event" in one flat object instead of nesting them: fail(c, "x") gives
// {"event":"error","message":"x"}.
void emit(Context& c, std::string_view event, ObjectWriter fields) {
  base::json::Object object;
  object.Set("event", std::string(event));
  base::json::Value rest = fields.Build();
  for (auto& member : rest.AsObject().members) object.Set(std::move(member.first), std::move(member.second));
  c.platform.Emit(base::json::Value(std::move(object)));
}

void fail(Context& c, std::string_view message) {
  emit(c, "error", ObjectWriter().String("message", std::string(message)));
}

std::optional<Window> windowArg(std::string_view word) {
  if (word == "main") return Window::kMain;
  if (word == "consent") return Window::kConsent;
  return std::nullopt;
}

// The first word and the rest, trimmed.
std::pair<std::string_view, std::string_view> firstWord(std::string_view s) {
  // Trimming first means leading blanks never yield an empty word: "  menu   quitApp " gives
  // "menu" and "quitApp". The word is empty only for a blank line. Words are split at a space, not
  // at a tab.
  s = base::TrimSpace(s);
  const size_t space = s.find(' ');
  if (space == std::string_view::npos) return {s, {}};
  return {s.substr(0, space), base::TrimSpace(s.substr(space + 1))};
}

void postMessage(Context& c, std::string frame_url, bool main_frame, std::string_view json, Window from = Window::kMain) {
  auto body = base::json::Parse(json);
  if (!body) return fail(c, "invalid JSON: " + body.error().message());
  c.events.OnScriptMessage(from, {.handler = "tavoro",
                                           .frame_url = std::move(frame_url),
                                           .main_frame = main_frame,
                                           .body = std::move(*body)});
}

// The sender's address is asked of the platform when the command runs, so it does not appear in
// the command line.
void scriptMessage(Context& c) { return postMessage(c, c.platform.PageURL(Window::kMain), true, c.args); }

void consentMessage(Context& c) {
  postMessage(c, c.platform.PageURL(Window::kConsent), true, c.args, Window::kConsent);
}

void scriptMessageFrom(Context& c) {
  auto [url, json] = firstWord(c.args);
  return postMessage(c, std::string(url), true, json);
}

// Keeps the main window's page address and changes only main_frame, so a test can tell whether the
// handler looks at that flag.
void scriptMessageSubframe(Context& c) { return postMessage(c, c.platform.PageURL(Window::kMain), false, c.args); }

void openURL(Context& c) {
  std::vector<std::string> urls;
  for (std::string_view word : base::Fields(c.args)) urls.emplace_back(word);
  c.events.OnOpenURLs(urls);
}

void navigation(Context& c, bool link_click) {
  const std::string url(base::TrimSpace(c.args));
  // The handler's verdict is only reported here; this function loads nothing itself, even when the
  // answer is yes.
  const bool allowed = c.events.OnNavigation(Window::kMain, {.url = url, .link_click = link_click, .main_frame = true});
  emit(c, "navigation", ObjectWriter().String("url", url).Bool("allowed", allowed));
}

void linkClick(Context& c) { return navigation(c, true); }
void navigate(Context& c) { return navigation(c, false); }

void newWindow(Context& c) {
  c.events.OnNewWindowRequest(Window::kMain, std::string(base::TrimSpace(c.args)));
}

void closeWindow(Context& c) {
  auto window = windowArg(base::TrimSpace(c.args));
  if (!window) return fail(c, "expected main or consent");
  c.events.OnWindowCloseRequest(*window);
}

void pageClose(Context& c) {
  auto window = windowArg(base::TrimSpace(c.args));
  if (!window) return fail(c, "expected main or consent");
  c.events.OnPageClosed(*window);
}

void fileChooser(Context& c) {
  auto [name, rest] = firstWord(c.args);
  auto window = windowArg(name);
  if (!window) return fail(c, "expected main or consent");
  HeadlessPlatform& platform = c.platform;
  // The callback may run during a later choose-files or cancel-files command, when this Context is
  // gone. It therefore captures the platform, which outlives the command, and builds its reply
  // without emit. An argument other than exactly "multiple" asks for a single choice.
  c.events.OnFileChooser(*window, rest == "multiple", [&platform](std::optional<std::vector<std::string>> files) {
    ObjectWriter fields;
    fields.Bool("cancelled", !files.has_value());
    fields.StringList("files", files);
    base::json::Object object;
    object.Set("event", "files");
    for (auto& member : fields.Build().AsObject().members) object.Set(std::move(member.first), std::move(member.second));
    platform.Emit(base::json::Value(std::move(object)));
  });
}

void chooseFiles(Context& c) {
  std::vector<std::string> files;
  // With no paths the list is empty but present, which is a different answer from the nullopt that
  // cancel-files gives. Paths are split at blanks, so one path cannot contain a space.
  for (std::string_view word : base::Fields(c.args)) files.emplace_back(word);
  if (!c.platform.AnswerFileChooser(std::move(files))) return fail(c, "no file chooser is open");
}

void cancelFiles(Context& c) {
  if (!c.platform.AnswerFileChooser(std::nullopt)) return fail(c, "no file chooser is open");
}

void notificationClick(Context& c) {
  auto user_info = base::json::Parse(c.args);
  if (!user_info) return fail(c, "invalid JSON: " + user_info.error().message());
  c.events.OnNotificationClicked(*user_info);
}

void reopen(Context& c) {
  c.events.OnReopen();
}

void menu(Context& c) {
  c.events.OnMenuAction(base::TrimSpace(c.args));
}

void quit(Context& c) {
  // Takes the same way as "menu quitApp", so quitting goes through the shell's own menu handling
  // and not straight to the platform's Terminate.
  c.events.OnMenuAction("quitApp");
}

// Each function has the same signature, so adding a command takes a function and a row in
// kCommands.
struct Command {
  std::string_view name;
  void (*run)(Context&);
};

constexpr std::array kCommands = {
    Command{"script-message", scriptMessage},
    Command{"script-message-from", scriptMessageFrom},
    Command{"consent-message", consentMessage},
    Command{"script-message-subframe", scriptMessageSubframe},
    Command{"open-url", openURL},
    Command{"link-click", linkClick},
    Command{"navigate", navigate},
    Command{"new-window", newWindow},
    Command{"close-window", closeWindow},
    Command{"page-close", pageClose},
    Command{"file-chooser", fileChooser},
    Command{"choose-files", chooseFiles},
    Command{"cancel-files", cancelFiles},
    Command{"notification-click", notificationClick},
    Command{"reopen", reopen},
    Command{"menu", menu},
    Command{"quit", quit},
};

}  // namespace

void RunHeadlessCommand(std::string_view line, HeadlessPlatform& platform, ShellEvents& events) {
  auto [name, args] = firstWord(line);
  // A blank line is ignored without a reply, unlike an unknown name, which gets an error line.
  if (name.empty()) return;
  Context c{platform, events, args};
  for (const Command& command : kCommands) {
    // Names are compared whole and with case, so "script-message" does not catch
    // "script-message-from" and the order of the table does not matter.
    if (command.name == name) {
      command.run(c);
      return;
    }
  }
  fail(c, "unknown command: " + std::string(name));
}

}  // namespace tavoro::appshell
