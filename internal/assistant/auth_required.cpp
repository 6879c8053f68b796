#include "internal/assistant/auth_required.h"

#include <array>

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

constexpr std::array<std::string_view, 44> kAuthStrongHints = {
    "not logged in", "please log in", "please login", "please sign in", "must be logged in", "login required",
    "authentication required", "not authenticated", "unauthenticated", "please run /login", "run /login",
    "claude login", "claude auth login", "codex login", "cursor-agent login", "agent login", "agy login",
    "codebuddy login", "invalid api key", "invalid_api_key", "missing api key", "no api key", "api key not set",
    "api_key_invalid", "anthropic_api_key", "openai_api_key", "cursor_api_key", "oauth token has expired",
    "token has expired", "token expired", "session expired", "credentials expired", "authentication_error",
    "401 unauthorized", "status 401", "http 401", "请先登录", "未登录", "需要登录", "登录已过期", "登录失效",
    "重新登录", "授权已过期", "请完成登录"};

constexpr std::array<std::string_view, 24> kAuthOutputHints = {
    "please run /login", "not logged in", "please log in", "please login", "please sign in", "must be logged in",
    "login required", "authentication required", "invalid api key", "oauth token has expired", "token has expired",
    "please run 'codex login'", "please run `codex login`", "run `codex login`", "cursor-agent login",
    "claude auth login", "agy login", "codebuddy login", "请先登录", "未登录", "需要登录", "登录已过期", "登录失效",
    "请完成登录"};

template <size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& hints) {
  for (std::string_view hint : hints) {
    if (text.find(hint) != std::string_view::npos) return true;
  }
  return false;
}

bool urlChar(char c) {
  return std::string_view(" \t\n\f\r\"'<>)]").find(c) == std::string_view::npos;
}

}  // namespace

base::json::Value AuthRequirementJSON(const AuthRequirement& auth) {
  return base::json::ObjectWriter()
      .Bool("required", auth.Required)
      .String("engine", auth.Engine, true)
      .String("reason", auth.Reason, true)
      .String("login_cmd", auth.LoginCmd, true)
      .String("login_url", auth.LoginURL, true)
      .Build();
}

std::string extractFirstHTTPSURL(const std::vector<std::string_view>& texts) {
  constexpr std::string_view kScheme = "https://";
  for (std::string_view text : texts) {
    for (size_t at = text.find(kScheme); at != std::string_view::npos; at = text.find(kScheme, at + 1)) {
      size_t end = at + kScheme.size();
      while (end < text.size() && urlChar(text[end])) ++end;
      if (end == at + kScheme.size()) continue;
      std::string_view url = text.substr(at, end - at);
      while (!url.empty() && std::string_view(".,;:!?").find(url.back()) != std::string_view::npos) {
        url.remove_suffix(1);
      }
      if (url.starts_with(kScheme)) return std::string(url);
      return "";
    }
  }
  return "";
}

AuthRequirement DetectAuthRequired(std::string_view engine, std::string_view err, std::string_view output,
                                   std::string_view stderr_tail) {
  const EngineID id = NormalizeEngineID(engine);
  err = base::TrimSpace(err);
  output = base::TrimSpace(output);
  stderr_tail = base::TrimSpace(stderr_tail);

  const std::string strong = base::ToLower(base::TrimSpace(std::string(err) + "\n" + std::string(stderr_tail)));
  bool hit = !strong.empty() && containsAny(strong, kAuthStrongHints);
  if (!hit && !output.empty() && base::RuneCount(output) <= 400) {
    const std::string lower = base::ToLower(output);
    hit = (!err.empty() || !stderr_tail.empty()) ? containsAny(lower, kAuthStrongHints)
                                                  : containsAny(lower, kAuthOutputHints);
  }
  if (!hit) return {};

  AuthRequirement auth;
  auth.Required = true;
  auth.Engine = id;
  auth.LoginCmd = EngineLoginSpec(id).Cmd;
  std::string name = EngineDisplayName(id);
  if (base::TrimSpace(name).empty()) name = "AI CLI";
  auth.Reason = i18n::Pickf("本地 {} 尚未登录或授权已过期，请在终端完成登录后重试",
                            "Local {} is not signed in or authorization has expired. Please sign in via terminal and retry.",
                            name);
  auth.LoginURL = extractFirstHTTPSURL({err, stderr_tail, output});
  return auth;
}

}  // namespace tavoro::assistant
