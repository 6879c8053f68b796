/*
 * Builds the path of gui.json and takes a console address and token from such a file.
 * LoadGUIConfigInto checks owner and mode, reads, decodes and then checks the address, and returns
 * at the first step that fails with its outputs untouched. Choosing between alternative keys and
 * trimming happen when a value is resolved, not while decoding.
 */
#include "appshell/local_gui_config.h"

#include <unistd.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::appshell {
namespace {

std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

const std::optional<std::string>& preferred(const std::optional<std::string>& first,
                                            const std::optional<std::string>& second) {
  // Tests presence, not content: an empty "url" still wins over "local_url", and the result is
  // then no address at all.
  return first ? first : second;
}

}  // namespace

std::optional<std::string> LocalGUIConfig::resolvedURL() const {
  const auto& raw = preferred(url, local_url);
  // nonEmpty copies the text into its own string before the temporary made by value_or is gone.
  auto trimmed = nonEmpty(base::TrimSpace(raw.value_or("")));
  if (!trimmed) return std::nullopt;
  return std::string(base::TrimChars(*trimmed, "/"));
}

std::optional<std::string> LocalGUIConfig::resolvedToken() const {
  const auto& raw = preferred(token, local_token);
  return nonEmpty(base::TrimSpace(raw.value_or("")));
}

base::Result<LocalGUIConfig> DecodeLocalGUIConfig(std::string_view text) {
  auto value = base::json::Parse(text);
  if (!value) return base::Fail(value.error());
  if (!value->IsObject()) return base::Fail(base::Error("gui.json is not a JSON object"));
  LocalGUIConfig config;
  for (auto [key, field] : {std::pair{"url", &config.url}, std::pair{"local_url", &config.local_url},
                            std::pair{"token", &config.token}, std::pair{"local_token", &config.local_token}}) {
    const base::json::Value* member = value->Get(key);
    if (member == nullptr || member->IsNull()) continue;
    // One wrongly typed key fails the whole decode, so a good address beside a numeric token is
    // not used either.
    if (!member->IsString()) return base::Fail(base::Errorf("gui.json: {} is not a string", key));
    *field = member->AsString();
  }
  return config;
}

std::string ShellDataHome(const std::function<std::string(const char*)>& getenv) {
  const std::string data_home = getenv("CORVANE_HOME");
  // A value of blanks alone counts as unset and falls through to the home folder.
  if (std::string_view trimmed = base::TrimSpace(data_home); !trimmed.empty()) return std::string(trimmed);
  std::string home = getenv("HOME");
  if (home.empty()) home = base::UserHomeDir().value_or("");
  return base::Join({home, ".corvane"});
}

std::string GUIConfigPath(const std::function<std::string(const char*)>& getenv) {
  return base::Join({ShellDataHome(getenv), "gui.json"});
}

bool IsAcceptedConsoleURL(std::string_view url) { return base::IsLoopbackHTTPURL(url); }

bool IsTrustedGUIConfig(const base::FileInfo& info, uid_t user) {
  // 022 picks out the write bits of group and others: 0644 leaves 0 and passes, 0620 leaves 020
  // and does not.
  return info.owner == user && (info.mode & 022) == 0;
}

void LoadGUIConfigInto(const std::string& path, std::string& url, std::string& token) {
  auto info = base::Stat(path);
  if (!info || !IsTrustedGUIConfig(*info, geteuid())) return;
  auto text = base::ReadFile(path);
  if (!text) return;
  auto config = DecodeLocalGUIConfig(*text);
  if (!config) return;
  const auto resolved_url = config->resolvedURL();
  // Returns before the token is looked at, so a token that came with a refused address is not
  // taken over.
  if (resolved_url && !IsAcceptedConsoleURL(*resolved_url)) return;
  if (url.empty() && resolved_url) url = *resolved_url;
  if (token.empty()) {
    if (auto resolved = config->resolvedToken()) token = *resolved;
  }
}

}  // namespace tavoro::appshell
