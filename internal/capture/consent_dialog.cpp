#include "internal/capture/consent_dialog.h"

#include <langinfo.h>
#include <locale.h>

#include <chrono>

#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/tray/linux_notify.h"

namespace tavoro::capture {

namespace {

constexpr size_t kPreviewRunes = 180;

// The user may leave the dialog open for as long as they like; a day later it counts as "later"
// and the session stays held.
constexpr std::chrono::hours kDialogPatience{24};

// zenity reads its arguments, UTF-8 like every text here, in its locale's character set.
constexpr const char* kUTF8Locale = "C.UTF-8";

// Shows an alert with the texts of argv (title, message, buttons left to right) and returns the
// pressed button's text; the leftmost button cancels (error -128). A standard dialog offers at most
// three buttons, so the alert is built with AppKit.
constexpr std::string_view kDialogScript = R"(use AppleScript version "2.4"
use framework "Foundation"
use framework "AppKit"
use scripting additions

on run argv
	set dialogTitle to item 1 of argv
	set dialogMessage to item 2 of argv
	set buttonTexts to items 3 thru -1 of argv
	set buttonCount to count of buttonTexts
	activate
	current application's NSApplication's sharedApplication()'s activateIgnoringOtherApps:true
	set theAlert to current application's NSAlert's alloc()'s init()
	theAlert's setMessageText:dialogTitle
	theAlert's setInformativeText:dialogMessage
	-- The first button added sits rightmost and answers Return.
	repeat with i from buttonCount to 1 by -1
		set theButton to (theAlert's addButtonWithTitle:(item i of buttonTexts))
		if i is 1 then (theButton's setKeyEquivalent:(character id 27))
	end repeat
	set pressed to buttonCount - (((theAlert's runModal()) as integer) - 1000)
	if pressed < 2 or pressed > buttonCount then error number -128
	return item pressed of buttonTexts
end run)";

std::string laterText() { return i18n::Pick("稍后决定", "Later"); }
std::string ignoreText() { return i18n::Pick("忽略此项目", "Ignore Project"); }
std::string allowProjectText() { return i18n::Pick("同步并允许本项目", "Sync & Allow Project"); }
std::string onceText() { return i18n::Pick("仅同步本次", "Sync Once"); }

// A Windows line end shows as one line break, as a lone line feed does.
std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

bool isBoundDialogProject(const policy::PendingSession& session) {
  if (policy::IsTemporaryProjectKey(session.ProjectKey)) return false;
  return !base::TrimSpace(session.WorkspacePath).empty() || !base::TrimSpace(session.ProjectKey).empty();
}

std::string resolveDialogPrompt(const policy::PendingSession& session) {
  for (const std::string* candidate : {&session.LatestPrompt, &session.FirstPrompt, &session.Title}) {
    std::string_view text = base::TrimSpace(*candidate);
    if (!text.empty()) return std::string(base::CutRunes(text, kPreviewRunes));
  }
  return i18n::Pick("（无提示词预览内容）", "(No prompt preview available)");
}

std::string formatDialogProject(const policy::PendingSession& session) {
  if (!isBoundDialogProject(session)) return i18n::Pick("未绑定目录（临时会话）", "Unbound Folder (Temporary Session)");
  std::string name(base::TrimSpace(session.ProjectName));
  if (name.empty() && !base::TrimSpace(session.WorkspacePath).empty()) name = base::Base(session.WorkspacePath);
  if (name.empty()) name = base::TrimSpace(session.ProjectKey);
  if (name.empty()) name = i18n::Pick("未命名项目", "Untitled Project");
  if (session.WorkspacePath.empty()) return name;
  return name + " (" + session.WorkspacePath + ")";
}

ConsentDialog buildConsentDialog(const policy::PendingSession& session, const policy::Policy& policy) {
  ConsentDialog dialog;
  dialog.Title = i18n::Pick("Tavoro · 会话同步确认", "Tavoro · Session Sync Consent");
  dialog.Message = i18n::Pickf("AI 工具：{}\n项目目录：{}\n\n提示词预览（已脱敏）：\n{}",
                               "AI Tool: {}\nProject Directory: {}\n\nPrompt Preview (Redacted):\n{}",
                               normalizeLineEnds(session.AgentType), normalizeLineEnds(formatDialogProject(session)),
                               normalizeLineEnds(resolveDialogPrompt(session)));
  dialog.Buttons = {laterText(), ignoreText()};
  if (isBoundDialogProject(session) && policy.DefaultAllowProjectBox) {
    dialog.Buttons.push_back(onceText());
    dialog.Buttons.push_back(allowProjectText());
  } else {
    dialog.Buttons.push_back(allowProjectText());
    dialog.Buttons.push_back(onceText());
  }
  return dialog;
}

std::vector<std::string> consentDialogArgv(const ConsentDialog& dialog) {
  std::vector<std::string> argv = {"osascript", "-e", std::string(kDialogScript), dialog.Title, dialog.Message};
  argv.insert(argv.end(), dialog.Buttons.begin(), dialog.Buttons.end());
  return argv;
}

std::string consentAnswerFor(std::string_view pressed) {
  pressed = base::TrimSpace(pressed);
  if (pressed == allowProjectText()) return std::string(kAnswerAllowProject);
  if (pressed == onceText()) return std::string(kAnswerAllowOnce);
  if (pressed == ignoreText()) return std::string(kAnswerDenyProject);
  return std::string(kAnswerLater);
}

std::vector<std::string> zenityConsentArgv(const ConsentDialog& dialog) {
  // Buttons: the first cancels (Escape), the last is the default (Return), the ones between print
  // their text. --no-markup keeps a prompt that looks like markup as plain text.
  std::vector<std::string> argv = {"zenity", "--question", "--no-markup", "--title=" + dialog.Title,
                                   "--text=" + dialog.Message};
  if (dialog.Buttons.empty()) return argv;
  argv.push_back("--ok-label=" + dialog.Buttons.back());
  argv.push_back("--cancel-label=" + dialog.Buttons.front());
  for (size_t i = 1; i + 1 < dialog.Buttons.size(); ++i) argv.push_back("--extra-button=" + dialog.Buttons[i]);
  return argv;
}

std::vector<std::string> zenityEnvironment() {
  locale_t wanted = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  const bool utf8 = wanted != static_cast<locale_t>(0) && std::string_view(nl_langinfo_l(CODESET, wanted)) == "UTF-8";
  if (wanted != static_cast<locale_t>(0)) freelocale(wanted);
  if (utf8) return {};
  return {std::string("LC_ALL=") + kUTF8Locale};
}

std::string runZenityDialog(const policy::PendingSession& session, const policy::Policy& policy) {
  const ConsentDialog dialog = buildConsentDialog(session, policy);
  base::ProcessOptions options;
  options.argv = zenityConsentArgv(dialog);
  options.env_set = zenityEnvironment();
  options.timeout = kDialogPatience;
  auto shown = base::RunProcess(options);
  // Left open for a day: the user saw it and let it be.
  if (shown && shown->timed_out) return std::string(kAnswerLater);
  // The default button exits 0 and prints nothing; a button between prints its text and exits 1;
  // the cancel button and a closed window exit 1 with nothing printed.
  if (shown && shown->exit_code == 0) return consentAnswerFor(dialog.Buttons.back());
  if (shown && shown->exit_code == 1) return consentAnswerFor(shown->out);
  // No zenity, or one that could not show the dialog: nobody was asked, so a notification says a
  // session waits and the session stays held for the console.
  tray::showLinuxNotification("Tavoro", tray::consentNotificationBody(session.Title, session.WorkspacePath));
  return std::string(kAnswerLater);
}

std::string runDarwinDialog(const policy::PendingSession& session, const policy::Policy& policy) {
  base::ProcessOptions options;
  options.argv = consentDialogArgv(buildConsentDialog(session, policy));
  options.timeout = kDialogPatience;
  auto shown = base::RunProcess(options);
  // The later button ends the script with the user-cancelled error and prints nothing.
  if (!shown) return std::string(kAnswerLater);
  return consentAnswerFor(shown->out);
}

base::Result<std::string> runNativeConsentDialog(const base::Context&, const policy::PendingSession& session,
                                                 const policy::Policy& policy) {
  if constexpr (base::kHostSystem == base::HostSystem::kDarwin) return runDarwinDialog(session, policy);
  return runZenityDialog(session, policy);
}

}  // namespace tavoro::capture
