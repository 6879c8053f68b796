#include "internal/i18n/system_language.h"

#include <chrono>
#include <vector>

#include "internal/base/host.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::i18n {

namespace {

constexpr std::chrono::milliseconds kQueryTimeout{1200};

// Standard output of `defaults read -g <key>`; empty when the program is missing, fails or hangs.
std::string readGlobalDefault(const char* key) {
  base::ProcessOptions options;
  options.argv = {"defaults", "read", "-g", key};
  options.timeout = kQueryTimeout;
  auto result = base::RunProcess(options);
  if (!result || result->timed_out || result->exit_code != 0) return {};
  return std::move(result->out);
}

}  // namespace

std::string FirstAppleLanguage(std::string_view output) {
  for (std::string_view line : base::Split(output, "\n")) {
    line = base::TrimSpace(base::TrimChars(base::TrimSpace(line), "(),\""));
    if (!line.empty()) return Normalize(line);
  }
  return {};
}

std::string QueryOSLanguage() {
  // Elsewhere the environment's locale variables are the system's language, read before this.
  if constexpr (base::kHostSystem != base::HostSystem::kDarwin) return {};
  return queryDarwinLanguage();
}

std::string queryDarwinLanguage() {
  if (std::string code = FirstAppleLanguage(readGlobalDefault("AppleLanguages")); !code.empty()) return code;
  return Normalize(readGlobalDefault("AppleLocale"));
}

}  // namespace tavoro::i18n
