// The shell's language: the console's resolved language once a status has said it, before that the
// system's. The shell keeps no preference of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavoro::appshell {

// "zh-CN" or "en" for a language value ("en_US.UTF-8", "zh_TW", "english"); none for blank, "auto",
// "C", "POSIX" and other languages.
std::optional<std::string> NormalizeLanguage(std::optional<std::string_view> value);

struct LanguageSources {
  std::function<std::string(const char*)> getenv;  // "" when unset
  std::vector<std::string> preferred_languages;     // the system's list, most preferred first
};

// CORVANE_LANG, LC_ALL, LC_MESSAGES, LANGUAGE (a ":" list), LANG, then the first preferred
// language; "zh-CN" when none of them names a supported language.
std::string DetectSystemLanguage(const LanguageSources& sources);

// The language labels use: the resolved language when it normalizes, else the system's.
std::string ShellLanguage(std::string_view resolved_language, const LanguageSources& sources);

// The shell's texts, each in both languages.
enum class Label {
  kOpenControlCenter,
  kQuit,
  kCloseWindow,
  kQuitTavoro,
  kEdit,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kMainWindowTitle,
  kConsentPanelTitle,
  kPaused,
  kOnline,
  kOffline,
  kPendingPiece,
  kQueuePiece,
  kServiceNotFound,
};

// The English text when language is "en", else the Chinese one.
std::string_view Text(Label label, std::string_view language);

}  // namespace tavoro::appshell
