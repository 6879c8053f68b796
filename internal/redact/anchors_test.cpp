#include "internal/redact/anchors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/redact/ascii.h"
#include "internal/redact/builtin.h"
#include "internal/redact/redact.h"
#include "internal/redact/replace.h"

namespace tavoro::redact {
namespace {

TEST(RedactASCII, ContainsFoldASCII) {
  EXPECT_TRUE(ContainsFoldASCII("anything", ""));
  EXPECT_TRUE(ContainsFoldASCII("", ""));
  EXPECT_TRUE(ContainsFoldASCII("Hello ACME corp", "acme"));
  EXPECT_TRUE(ContainsFoldASCII("xAcMe", "acme"));
  EXPECT_FALSE(ContainsFoldASCII("acm", "acme"));
  EXPECT_FALSE(ContainsFoldASCII("a-b", "a.b"));
  // Only ASCII letters fold: the Kelvin sign is not a K here.
  EXPECT_FALSE(
      ContainsFoldASCII("\xE2\x84\xAA"
                        "ey",
                        "key"));
  EXPECT_TRUE(IsASCII("plain\x7f"));
  EXPECT_FALSE(IsASCII("caf\xC3\xA9"));
}

std::vector<Stage> stagesWithAnchors(std::string_view text) {
  const Anchors anchors = FindAnchors(text);
  std::vector<Stage> out;
  for (size_t s = 0; s < kStageCount; ++s) {
    if (!anchors[s].empty()) out.push_back(static_cast<Stage>(s));
  }
  return out;
}

TEST(RedactAnchors, StagesFound) {
  struct Case {
    const char* text;
    std::vector<Stage> want;
  };
  const Case cases[] = {
      {"no secrets here at all, just words", {}},
      {"-----BEGIN RSA PRIVATE KEY-----", {kStagePrivateKey}},
      {"BeArEr", {kStageBearer}},
      {"sk-ant-", {kStageAnthropic, kStageOpenAI}},
      {"AIza AKIA", {kStageGoogle, kStageAWS}},
      {"ghr_ github_pat_", {kStageGitHub}},
      {"xoxs-", {kStageSlack}},
      {"\"Client_Secret\" :", {kStageJSONMember}},
      {"PASSWD =", {kStageKeyValue}},
      {"api_key: privatekey=", {kStageKeyValue}},
      {"monkey= \"key\": token", {}},
      {"https://u eyJ", {kStageURLPassword, kStageJWT}},
      {"\"Secret_Key\": access_key=", {kStageKeyNameJSON, kStageKeyNamePair}},
      {"sk_live_ rk_live_ xk_live_", {kStageLiveKey}},
  };
  for (const Case& c : cases) EXPECT_EQ(stagesWithAnchors(c.text), c.want) << c.text;
}

TEST(RedactAnchors, MatchStart) {
  const std::string json = R"({"a": 1, "api_key" : "x"})";
  EXPECT_EQ(MatchStart(kStageJSONMember, json, json.find(" :") + 1), json.find("\"api_key\""));
  const std::string pair = "x-db_token \t= v";
  EXPECT_EQ(MatchStart(kStageKeyValue, pair, pair.find('=')), pair.find("db_token"));
  EXPECT_EQ(MatchStart(kStageKeyValue, "  =", 2), std::string_view::npos);
  EXPECT_EQ(MatchStart(kStageGitHub, "a github_pat_x", 8), 2u);
  EXPECT_EQ(MatchStart(kStageGitHub, "a ghp_x", 5), 2u);
  EXPECT_EQ(MatchStart(kStageSlack, "xoxb-", 4), 0u);
  EXPECT_EQ(MatchStart(kStageOpenAI, "-", 0), std::string_view::npos);
}

TEST(RedactAnchors, ShiftPositions) {
  // "aaXXXXbbYcc": XXXX (2..6) became 2 bytes, Y (8..9) became 3 bytes.
  std::vector<size_t> positions = {0, 1, 2, 5, 6, 7, 8, 9, 10};
  ShiftPositions(positions, {{2, 6, 2}, {8, 9, 3}});
  EXPECT_EQ(positions, (std::vector<size_t>{0, 1, 4, 5, 9, 10}));
}

// The same stages run over the whole text, without anchors: what Text must agree with.
std::string referenceText(std::string text) {
  std::string scratch;
  auto run = [&](const RE2& re, Stage stage) {
    ReplaceMatches(text, scratch, re,
                   [&](std::string_view m, std::string& out) { RewriteMatch(stage, m, out); });
  };
  run(BuiltinPattern(kStagePrivateKey), kStagePrivateKey);
  run(UnterminatedPrivateKeyPattern(), kStagePrivateKey);
  for (size_t s = kStageBearer; s < kStageCount; ++s)
    run(BuiltinPattern(static_cast<Stage>(s)), static_cast<Stage>(s));
  return text;
}

// Random texts built from secret shapes, separators, names and the replacement texts themselves,
// so stages run on each other's output.
TEST(RedactAnchors, AgreesWithWholeTextScan) {
  const std::vector<std::string> pieces = {"sk-ant-",
                                           "sk-",
                                           "AIza",
                                           "AKIA",
                                           "ghp_",
                                           "github_pat_",
                                           "xoxb-",
                                           "bearer ",
                                           "Bearer\t",
                                           "-----BEGIN PRIVATE KEY-----",
                                           "-----END EC PRIVATE KEY-----",
                                           "password",
                                           "api_key",
                                           "Token",
                                           "secret",
                                           "db_",
                                           "key",
                                           "\"",
                                           "'",
                                           ":",
                                           "=",
                                           " ",
                                           "\n",
                                           ",",
                                           ";",
                                           "_",
                                           "-",
                                           "abcdefgh",
                                           "ABCDEFGH12345678",
                                           "0123456789",
                                           "[REDACTED]",
                                           "\\\"",
                                           "https",
                                           "://",
                                           "@",
                                           "/",
                                           "eyJ",
                                           ".",
                                           "access_key",
                                           "SecretKey",
                                           "sk_live_",
                                           "x",
                                           "\xff",
                                           "é"};
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    ASSERT_EQ(Text(text), referenceText(text)) << "input: " << text;
  }
}

}  // namespace
}  // namespace tavoro::redact
