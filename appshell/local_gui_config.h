// The shell's reading of the console discovery file gui.json.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/files.h"

namespace tavoro::appshell {

// The four keys the shell reads; every other key of the file is ignored, and null counts as absent.
struct LocalGUIConfig {
  std::optional<std::string> url;
  std::optional<std::string> local_url;  // used only when "url" is absent
  std::optional<std::string> token;
  std::optional<std::string> local_token;  // used only when "token" is absent

  // The base address: trimmed, then every "/" at both ends removed; none when empty.
  std::optional<std::string> resolvedURL() const;
  std::optional<std::string> resolvedToken() const;
};

// Fails for text that is not a JSON object or one of the four keys holding neither string nor null.
base::Result<LocalGUIConfig> DecodeLocalGUIConfig(std::string_view text);

// The data home: CORVANE_HOME trimmed, else ".corvane" in the home folder.
std::string ShellDataHome(const std::function<std::string(const char*)>& getenv);
std::string GUIConfigPath(const std::function<std::string(const char*)>& getenv);

// A console address the shell may send its token to: http:// on a loopback host. Any other address
// counts as no console at all.
bool IsAcceptedConsoleURL(std::string_view url);

// Whoever may write gui.json chooses the page the shell's window shows, token included: only a file of
// the user's own that neither group nor others may write counts.
bool IsTrustedGUIConfig(const base::FileInfo& info, uid_t user);

// Fills url and token from the file, each only while still empty. A missing, untrusted or undecodable
// file, or an address that is not accepted, changes nothing.
void LoadGUIConfigInto(const std::string& path, std::string& url, std::string& token);

}  // namespace tavoro::appshell
