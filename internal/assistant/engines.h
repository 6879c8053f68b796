// The five agent command-line programs the assistant drives ("engines"): the fixed catalogue, the
// normalisation of engine names and the texts shown to the user about installing and signing in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavoro::assistant {

using EngineID = std::string;

inline constexpr std::string_view kMCPEphemeral = "ephemeral";
inline constexpr std::string_view kMCPManaged = "managed";

// One fixed catalogue row.
struct engineSpec {
  std::string_view ID;
  std::string_view Name;
  std::string_view Command;
  std::string_view MCPMode;
  bool SupportsResume = false;
  std::string_view InstallHintZh, InstallHintEn;
  std::string_view InstallCmd;
  std::string_view InstallURL;
  std::vector<std::string_view> InstallStepsZh, InstallStepsEn;
  std::vector<std::string_view> LoginArgs;
  std::string_view LoginCmd;
  bool LoginInteractiveFallback = false;
  std::vector<std::string_view> LoginStepsZh, LoginStepsEn;
};

// claude-code, codex, antigravity, cursor, workbuddy: every list built from it keeps this order.
const std::vector<engineSpec>& EngineCatalogue();
// The row of an exact catalogue identifier, or nullptr.
const engineSpec* FindEngineRow(std::string_view id);

// Trimmed, lower-cased, aliases mapped (claude -> claude-code, agent -> cursor, codebuddy -> workbuddy...).
EngineID NormalizeEngineID(std::string_view raw);

// The catalogue name of an identifier as given; an unknown one is shown as it is.
std::string EngineDisplayName(std::string_view id);

// InstallCmd when there is one, else the hint in the interface language.
std::string resolvedInstallHint(const engineSpec& row);

struct EngineLogin {
  std::string Cmd;
  std::vector<std::string> Args;
  bool InteractiveFallback = false;
  std::vector<std::string> Steps;  // in the interface language
  bool Found = false;
};
EngineLogin EngineLoginSpec(std::string_view engine);

// The install and sign-in steps of a row in the interface language.
std::vector<std::string> InstallSteps(const engineSpec& row);
std::vector<std::string> LoginSteps(const engineSpec& row);

}  // namespace tavoro::assistant
