/*
 * Pins down the exact text of enriched prompts, both for a newly added block and for placeholders
 * replaced in an existing one. The language is set inside the tests, because it decides which
 * block and placeholders are expected.
 */
#include "internal/relay/share_prompt.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"

namespace tavoro::relay {
namespace {

class SharePromptTest : public ::testing::Test {
 protected:
  // Each test may change the global language preference, so the value found here is restored
  // afterwards.
  void SetUp() override { saved_ = i18n::ConfiguredLanguage(); }
  void TearDown() override { i18n::SetPreference(saved_); }
  std::string saved_;
};

TEST_F(SharePromptTest, APromptWithoutABlockGetsOneInTheInterfaceLanguage) {
  i18n::SetPreference("en");
  // Covers both clean-ups at once: blanks around the prompt, and a slash followed by a blank after
  // the address.
  const std::string out = enrichShareMCPPrompt("  请读取接力 shr_1  \n", "https://srv.example/ ");
  EXPECT_EQ(out,
            "[Tavoro MCP Configuration]\n"
            "- MCP Endpoint (Streamable HTTP): https://srv.example/mcp\n"
            "- Authorization Header: Authorization: Bearer <Your Personal API Key (tvk_...)>\n"
            "- Usage: Prefer your configured tavoro MCP tools. Otherwise send a POST request to the MCP endpoint above "
            "(JSON-RPC 2.0 tools/call with Authorization: Bearer <Your Personal API Key (tvk_...)> and Content-Type: "
            "application/json), or add that serverUrl and auth header to your MCP config.\n\n"
            "请读取接力 shr_1");

  i18n::SetPreference("zh-CN");
  // The block follows the interface language, not the prompt's, and an empty address leaves the
  // placeholder in the endpoint.
  const std::string zh = enrichShareMCPPrompt("read relay", "");
  EXPECT_EQ(zh.substr(0, zh.find('\n')), "【Tavoro MCP 调用配置】");
  EXPECT_NE(zh.find("- MCP 地址（Streamable HTTP）：<Tavoro 服务地址>/mcp\n"), std::string::npos);
  EXPECT_NE(zh.find("Bearer <你的个人 API Key (tvk_...)>"), std::string::npos);
  EXPECT_TRUE(zh.ends_with("\n\nread relay"));
}

TEST_F(SharePromptTest, AnExistingBlockOnlyGetsItsPlaceholdersFilled) {
  i18n::SetPreference("en");
  // Mixes languages and product names on purpose: placeholders are recognised in every listed
  // form, and the Chinese key placeholder becomes the English one.
  const std::string prompt =
      "[Tavoro MCP Configuration]\n- MCP Endpoint: <Tavoro Server URL>/mcp\n- Server: <Mirevo 服务地址>\n"
      "- Key: <你的个人 API Key (tvk_...)>\nFetch it.";
  EXPECT_EQ(enrichShareMCPPrompt(prompt, "http://h:9/"),
            "[Tavoro MCP Configuration]\n- MCP Endpoint: http://h:9/mcp\n- Server: http://h:9\n"
            "- Key: <Your Personal API Key (tvk_...)>\nFetch it.");
  // Without a server address the bare placeholders stay.
  EXPECT_EQ(enrichShareMCPPrompt("【Mirevo MCP 调用配置】 <Tavoro Server URL> <Tavoro Server URL>/mcp", ""),
            "【Mirevo MCP 调用配置】 <Tavoro Server URL> <Tavoro Server URL>/mcp");
}

TEST_F(SharePromptTest, BlankPromptsStayAsTheyAre) {
  EXPECT_EQ(enrichShareMCPPrompt("", "http://h"), "");
  // Whitespace comes back exactly as given, neither trimmed nor given a block.
  EXPECT_EQ(enrichShareMCPPrompt(" \n", "http://h"), " \n");
}

}  // namespace
}  // namespace tavoro::relay
