#include "appshell/shell_language.h"

#include <array>

#include "internal/base/text.h"

namespace tavoro::appshell {
namespace {

struct Pair {
  Label label;
  std::string_view en;
  std::string_view zh;
};

constexpr std::array kTexts = {
    Pair{Label::kOpenControlCenter, "Open Control Center", "打开控制台"},
    Pair{Label::kQuit, "Quit", "退出"},
    Pair{Label::kCloseWindow, "Close Window", "隐藏窗口"},
    Pair{Label::kQuitTavoro, "Quit Tavoro", "退出 Tavoro"},
    Pair{Label::kEdit, "Edit", "编辑"},
    Pair{Label::kUndo, "Undo", "撤销"},
    Pair{Label::kRedo, "Redo", "重做"},
    Pair{Label::kCut, "Cut", "剪切"},
    Pair{Label::kCopy, "Copy", "拷贝"},
    Pair{Label::kPaste, "Paste", "粘贴"},
    Pair{Label::kSelectAll, "Select All", "全选"},
    Pair{Label::kMainWindowTitle, "Tavoro Control Center", "Tavoro 控制中心"},
    Pair{Label::kConsentPanelTitle, "Tavoro · Session Sync Consent", "Tavoro · 会话同步确认"},
    Pair{Label::kPaused, "Paused", "已暂停"},
    Pair{Label::kOnline, "Online", "在线"},
    Pair{Label::kOffline, "Offline", "离线"},
    Pair{Label::kPendingPiece, ") · Pending ", ") · 待确认 "},
    Pair{Label::kQueuePiece, " · Queue ", " · 队列 "},
    Pair{Label::kServiceNotFound, "Local tavoro service not found", "未找到 tavoro 本地服务"},
};

}  // namespace

std::optional<std::string> NormalizeLanguage(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = base::TrimSpace(*value);
  if (trimmed.empty()) return std::nullopt;
  trimmed = trimmed.substr(0, trimmed.find_first_of(".@"));
  std::string lang(trimmed);
  for (char& c : lang) {
    if (c == '_') c = '-';
  }
  lang = base::ToLower(lang);
  if (lang.empty() || lang == "auto" || lang == "c" || lang == "posix") return std::nullopt;
  if (lang == "zh" || lang.starts_with("zh-") || lang.starts_with("chinese")) return "zh-CN";
  if (lang == "en" || lang.starts_with("en-") || lang.starts_with("english")) return "en";
  return std::nullopt;
}

std::string DetectSystemLanguage(const LanguageSources& sources) {
  for (const char* name : {"CORVANE_LANG", "LC_ALL", "LC_MESSAGES"}) {
    if (auto code = NormalizeLanguage(sources.getenv(name))) return *code;
  }
  const std::string language_list = sources.getenv("LANGUAGE");
  for (std::string_view part : base::Split(language_list, ":")) {
    if (part.empty()) continue;
    if (auto code = NormalizeLanguage(part)) return *code;
  }
  if (auto code = NormalizeLanguage(sources.getenv("LANG"))) return *code;
  if (!sources.preferred_languages.empty()) {
    if (auto code = NormalizeLanguage(sources.preferred_languages.front())) return *code;
  }
  return "zh-CN";
}

std::string ShellLanguage(std::string_view resolved_language, const LanguageSources& sources) {
  if (auto code = NormalizeLanguage(resolved_language)) return *code;
  return DetectSystemLanguage(sources);
}

std::string_view Text(Label label, std::string_view language) {
  for (const Pair& pair : kTexts) {
    if (pair.label == label) return language == "en" ? pair.en : pair.zh;
  }
  return {};
}

}  // namespace tavoro::appshell
