/*
 * Fills the server's MCP address into a relay prompt and puts a placeholder where the API key
 * belongs. enrichShareMCPPrompt first works out the endpoint and key text from the address and the
 * interface language. It then either puts a new configuration block ahead of the prompt or
 * replaces placeholders inside a block that is already there.
 */
#include "internal/relay/share_prompt.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::relay {

namespace {

// Looked for whatever the interface language is. The headings written by configurationBlock must
// stay in this list, or enriching a prompt twice would add a second block.
constexpr std::array<std::string_view, 3> kBlockHeadings = {"【Tavoro MCP 调用配置】", "【Mirevo MCP 调用配置】",
                                                            "[Tavoro MCP Configuration]"};
constexpr std::array<std::string_view, 3> kAddressPlaceholders = {"<Tavoro 服务地址>", "<Mirevo 服务地址>",
                                                                  "<Tavoro Server URL>"};

std::string keyPlaceholderZh() { return fmt::format("<你的个人 API Key ({}...)>", kPersonalTokenPrefix); }
std::string keyPlaceholderEn() { return fmt::format("<Your Personal API Key ({}...)>", kPersonalTokenPrefix); }

// Any language other than "en" gets the Chinese block.
std::string configurationBlock(const std::string& endpoint, const std::string& key) {
  if (i18n::Current() == "en") {
    return "[Tavoro MCP Configuration]\n- MCP Endpoint (Streamable HTTP): " + endpoint +
           "\n- Authorization Header: Authorization: Bearer " + key +
           "\n- Usage: Prefer your configured tavoro MCP tools. Otherwise send a POST request to the MCP endpoint "
           "above (JSON-RPC 2.0 tools/call with Authorization: Bearer " +
           key + " and Content-Type: application/json), or add that serverUrl and auth header to your MCP config.";
  }
  return "【Tavoro MCP 调用配置】\n- MCP 地址（Streamable HTTP）：" + endpoint + "\n- 认证请求头：Authorization: Bearer " + key +
         "\n- 调用方式：优先使用已配置的 tavoro MCP 工具；若未配置，请直接向上述 MCP 地址发送 POST 请求（JSON-RPC 2.0 "
         "tools/call，携带 Authorization: Bearer " +
         key + " 与 Content-Type: application/json），或在 MCP 配置中添加该 serverUrl 与认证头。";
}

}  // namespace

std::string enrichShareMCPPrompt(std::string_view prompt, std::string_view server_url) {
  const std::string_view trimmed = base::TrimSpace(prompt);
  if (trimmed.empty()) return std::string(prompt);
  std::string_view base_url = base::TrimSpace(server_url);
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  const bool english = i18n::Current() == "en";
  const std::string endpoint = base_url.empty()
                                   ? std::string(english ? "<Tavoro Server URL>/mcp" : "<Tavoro 服务地址>/mcp")
                                   : std::string(base_url) + "/mcp";
  const std::string key = english ? keyPlaceholderEn() : keyPlaceholderZh();

  bool has_block = false;
  for (std::string_view heading : kBlockHeadings) has_block = has_block || trimmed.find(heading) != std::string_view::npos;
  if (!has_block) return configurationBlock(endpoint, key) + "\n\n" + std::string(trimmed);

  // Starts from the untrimmed prompt, so outer whitespace survives here, unlike in the branch
  // above.
  std::string out(prompt);
  // Runs even without an address. The endpoint is then itself a placeholder, so this only turns
  // the text into the interface language's form.
  for (std::string_view placeholder : kAddressPlaceholders) {
    out = base::ReplaceAll(out, std::string(placeholder) + "/mcp", endpoint);
  }
  // With an empty address this replacement would erase the placeholders.
  if (!base_url.empty()) {
    for (std::string_view placeholder : kAddressPlaceholders) out = base::ReplaceAll(out, placeholder, base_url);
  }
  // One of these two calls replaces a placeholder with itself, the other translates it. A real key
  // already in the text matches neither and stays.
  out = base::ReplaceAll(out, keyPlaceholderZh(), key);
  return base::ReplaceAll(out, keyPlaceholderEn(), key);
}

}  // namespace tavoro::relay
