#include "internal/i18n/i18n.h"

#include <mutex>
#include <shared_mutex>

#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/system_language.h"

namespace tavoro::i18n {

namespace {

std::shared_mutex& preferenceMutex() {
  static std::shared_mutex mu;
  return mu;
}

std::string& preferenceValue() {
  static std::string value;
  return value;
}

// Asked at most once per process; concurrent first callers wait for the one query.
const std::string& cachedOSLanguage() {
  static const std::string language = QueryOSLanguage();
  return language;
}

std::string normalizeEnv(const char* name) { return Normalize(base::Getenv(name)); }

std::string fromLanguageList(std::string_view list) {
  list = base::TrimSpace(list);
  if (list.empty()) return {};
  for (std::string_view item : base::Split(list, ":")) {
    if (std::string code = Normalize(item); !code.empty()) return code;
  }
  return {};
}

base::Error unsupportedLanguage(std::string_view value) {
  return base::Error(Pickf("不支持的语言 {}（支持: auto, zh-CN, en）", "unsupported language {} (supported: auto, zh-CN, en)",
                           base::Quote(value)));
}

}  // namespace

std::string Normalize(std::string_view value) {
  value = base::TrimSpace(value);
  if (value.empty()) return {};
  value = value.substr(0, value.find_first_of(".@"));
  std::string dashed(value);
  for (char& c : dashed) {
    if (c == '_') c = '-';
  }
  const std::string v = base::ToLower(base::TrimSpace(dashed));
  if (v == "c" || v == "posix" || v == "auto" || base::RuneCount(v) <= 1) return {};
  if (v == "zh" || v.starts_with("zh-") || v.starts_with("chinese")) return std::string(kChinese);
  if (v == "en" || v.starts_with("en-") || v.starts_with("english")) return std::string(kEnglish);
  return {};
}

Preference ParsePreference(std::string_view value) {
  value = base::TrimSpace(value);
  if (value.empty() || base::EqualFold(value, "auto")) return {.language = "", .accepted = true};
  std::string code = Normalize(value);
  if (code.empty()) return {};
  return {.language = std::move(code), .accepted = true};
}

void SetPreference(std::string_view value) {
  std::string code = Normalize(value);
  std::unique_lock lock(preferenceMutex());
  preferenceValue() = std::move(code);
}

std::string ConfiguredLanguage() {
  std::shared_lock lock(preferenceMutex());
  return preferenceValue();
}

void LangRestore::Restore() {
  if (!previous_) return;
  std::unique_lock lock(preferenceMutex());
  preferenceValue() = std::move(*previous_);
  previous_.reset();
}

LangRestore WithLang(std::string_view value) {
  std::string code = Normalize(value);
  std::unique_lock lock(preferenceMutex());
  return LangRestore(std::exchange(preferenceValue(), std::move(code)));
}

std::string DetectSystemLang() {
  for (const char* name : {"CORVANE_LANG", "LC_ALL", "LC_MESSAGES"}) {
    if (std::string code = normalizeEnv(name); !code.empty()) return code;
  }
  if (std::string code = fromLanguageList(base::Getenv("LANGUAGE")); !code.empty()) return code;
  if (std::string code = normalizeEnv("LANG"); !code.empty()) return code;
  if (const std::string& code = cachedOSLanguage(); !code.empty()) return code;
  return std::string(kChinese);
}

std::string Current() {
  if (std::string preference = ConfiguredLanguage(); !preference.empty()) return preference;
  return DetectSystemLang();
}

bool IsEnglish() { return Current() == kEnglish; }

std::string Pick(std::string_view chinese, std::string_view english) {
  return std::string(IsEnglish() ? english : chinese);
}

void SyncFromConfig(std::string_view language) { SetPreference(language); }

base::Result<CLILang> ExtractCLILangFlag(const std::vector<std::string>& args) {
  CLILang result;
  result.remaining.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      result.remaining.insert(result.remaining.end(), args.begin() + static_cast<ptrdiff_t>(i), args.end());
      break;
    }
    std::string value;
    if (arg == "--lang" || arg == "-lang") {
      if (i + 1 >= args.size()) {
        return base::Fail(base::Error(Pick("--lang 缺少语言参数（支持: auto, zh-CN, en）",
                                           "--lang requires a value (supported: auto, zh-CN, en)")));
      }
      value = args[++i];
    } else if (arg.starts_with("--lang=") || arg.starts_with("-lang=")) {
      value = arg.substr(arg.find('=') + 1);
    } else {
      result.remaining.push_back(arg);
      continue;
    }
    Preference preference = ParsePreference(value);
    if (!preference.accepted) return base::Fail(unsupportedLanguage(value));
    result.language = std::move(preference.language);
    result.found = true;
  }
  return result;
}

}  // namespace tavoro::i18n
