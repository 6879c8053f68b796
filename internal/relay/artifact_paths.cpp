/*
 * Decides from a path's text alone whether a file may be offered as an artifact; nothing here
 * touches the disk, so links have to be resolved by the caller. Paths are first brought to one
 * cleaned form, then compared as whole elements. Names, extensions and most folders refuse a path
 * outright, while the agents' own folders refuse it only if no session folder covers it.
 */
#include "internal/relay/artifact_paths.h"

#include <array>

#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::relay {

namespace {

// MCP configurations hold the servers' tokens (Tavoro's own key among them).
constexpr std::array<std::string_view, 22> kSecretNames = {
    "id_rsa",       "id_dsa",       "id_ecdsa",         "id_ed25519",       ".netrc",            ".npmrc",
    ".pypirc",      ".dockercfg",   "credentials",      "credentials.json", "known_hosts",       "authorized_keys",
    "secrets.yml",  "secrets.yaml", "secrets.json",     ".git-credentials", ".credentials.json", "auth.json",
    "mcp.json",     ".mcp.json",    "mcp_config.json",  "oauth_creds.json"};
constexpr std::array<std::string_view, 7> kSecretExtensions = {".pem", ".key", ".p12", ".pfx",
                                                               ".jks", ".keystore", ".kdbx"};
constexpr std::array<std::string_view, 10> kForbiddenFolders = {
    ".ssh", ".aws", ".git", ".kube", ".gnupg", "node_modules", ".corvane", ".system_generated", ".docker", ".azure"};
// Folders of ".config" where command-line tools keep their logins.
constexpr std::array<std::string_view, 2> kConfigLoginFolders = {"gh", "gcloud"};
// The agents' own folders: logins and settings, apart from the session artifacts they write.
constexpr std::array<std::string_view, 4> kAgentFolders = {".codex", ".claude", ".cursor", ".gemini"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

// Matches ".env", ".env.local" and "prod.env", but not the three template names, which are tested
// first because ".env." would cover them too.
bool isEnvFile(std::string_view name) {
  if (name == ".env.example" || name == ".env.sample" || name == ".env.template") return false;
  return name == ".env" || name.starts_with(".env.") || name.ends_with(".env");
}

}  // namespace

// Cleans but does not make absolute: a relative path stays relative, so callers test for a leading
// slash themselves.
std::string cleanAbsKey(std::string_view path) {
  const std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return "";
  return base::Clean(trimmed);
}

// Both paths must be cleaned. The slash test keeps /ws from covering /ws2/a, and "/" needs its own
// case because no second slash follows it.
bool pathInside(std::string_view root, std::string_view path) {
  if (path == root) return true;
  if (root == "/") return path.starts_with('/');
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

bool isSensitiveOrForbiddenArtifactPath(std::string_view path, std::string_view forbidden_root,
                                        std::span<const std::string> session_folders) {
  // Lowered so that /u/.SSH/config is caught as well.
  const std::string p = base::ToLower(cleanAbsKey(path));
  if (p.empty() || p == ".") return true;
  const std::string root = base::ToLower(cleanAbsKey(forbidden_root));
  if (!root.empty() && pathInside(root, p)) return true;
  const std::string name = base::Base(p);
  if (isEnvFile(name)) return true;
  if (oneOf(kSecretNames, name)) return true;
  if (oneOf(kSecretExtensions, base::Ext(name))) return true;
  const std::vector<std::string_view> elements = base::Split(p, "/");
  // The last element is the file itself; only the folders above it count.
  bool agent_folder = false;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    if (oneOf(kForbiddenFolders, elements[i])) return true;
    // The login folder must itself stand above the file: /u/.config/gh/hosts.yml is refused here,
    // /u/.config/gh is not.
    if (elements[i] == ".config" && i + 2 < elements.size() && oneOf(kConfigLoginFolders, elements[i + 1])) return true;
    // Only noted, since a session folder can still lift this one rule; the others return at once.
    if (oneOf(kAgentFolders, elements[i])) agent_folder = true;
  }
  // Catches a path that names such a folder itself, like /ws/.git.
  if (!elements.empty() && oneOf(kForbiddenFolders, elements.back())) return true;
  if (!agent_folder) return false;
  // Session folders keep their case, so they are compared with the path before lowering. With
  // /u/.claude/s1 as session folder, /u/.claude/s1/plan.md passes, but auth.json beside it was
  // already refused by name.
  const std::string lexical = cleanAbsKey(path);
  for (const std::string& folder : session_folders) {
    if (const std::string key = cleanAbsKey(folder); key.starts_with('/') && key != "/" && pathInside(key, lexical)) {
      return false;
    }
  }
  return true;
}

}  // namespace tavoro::relay
