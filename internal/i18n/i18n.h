// The interface language: the process-wide preference, system detection, the global --lang option
// and picking one text of a Chinese/English pair.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/error.h"

namespace tavoro::i18n {

inline constexpr std::string_view kChinese = "zh-CN";
inline constexpr std::string_view kEnglish = "en";

// "zh-CN", "en", or empty when the value names no supported language.
std::string Normalize(std::string_view value);

struct Preference {
  std::string language;  // empty: follow the system
  bool accepted = false;
};
// Blank and "auto" (any case) are accepted as no preference; a supported language as its code.
Preference ParsePreference(std::string_view value);

void SetPreference(std::string_view value);
std::string ConfiguredLanguage();

// Puts the previous preference back when restored or destroyed, whichever comes first.
class [[nodiscard]] LangRestore {
 public:
  explicit LangRestore(std::string previous) : previous_(std::move(previous)) {}
  LangRestore(LangRestore&& other) noexcept : previous_(std::exchange(other.previous_, std::nullopt)) {}
  LangRestore& operator=(LangRestore&&) = delete;
  ~LangRestore() { Restore(); }
  void Restore();

 private:
  std::optional<std::string> previous_;
};
LangRestore WithLang(std::string_view value);

// The language of the environment or, failing that, of the operating system; "zh-CN" when nothing
// names a supported one.
std::string DetectSystemLang();
// The preference when set, else the system language.
std::string Current();
bool IsEnglish();

std::string Pick(std::string_view chinese, std::string_view english);

template <class... Args>
std::string Pickf(fmt::format_string<Args...> chinese, fmt::format_string<Args...> english, Args&&... args) {
  return IsEnglish() ? fmt::format(english, std::forward<Args>(args)...)
                     : fmt::format(chinese, std::forward<Args>(args)...);
}

// Applies the settings file's language value as the preference.
void SyncFromConfig(std::string_view language);

struct CLILang {
  std::string language;  // empty with found: follow the system
  bool found = false;
  std::vector<std::string> remaining;
};
// Takes every --lang/-lang option (value next or after "=") out of the arguments before a "--";
// the last one wins.
base::Result<CLILang> ExtractCLILangFlag(const std::vector<std::string>& args);

}  // namespace tavoro::i18n
