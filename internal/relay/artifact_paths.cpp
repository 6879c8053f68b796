#include "internal/relay/artifact_paths.h"

#include <array>

#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::relay {

namespace {

constexpr std::array<std::string_view, 16> kSecretNames = {
    "id_rsa",       "id_dsa",       "id_ecdsa",         "id_ed25519",      ".netrc",        ".npmrc",
    ".pypirc",      ".dockercfg",   "credentials",      "credentials.json", "known_hosts",  "authorized_keys",
    "secrets.yml",  "secrets.yaml", "secrets.json",     ".git-credentials"};
constexpr std::array<std::string_view, 7> kSecretExtensions = {".pem", ".key", ".p12", ".pfx",
                                                               ".jks", ".keystore", ".kdbx"};
constexpr std::array<std::string_view, 8> kForbiddenFolders = {".ssh", ".aws", ".git", ".kube", ".gnupg",
                                                               "node_modules", ".corvane", ".system_generated"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

bool isEnvFile(std::string_view name) {
  if (name == ".env.example" || name == ".env.sample" || name == ".env.template") return false;
  return name == ".env" || name.starts_with(".env.") || name.ends_with(".env");
}

}  // namespace

std::string cleanAbsKey(std::string_view path) {
  const std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return "";
  return base::Clean(trimmed);
}

bool isSensitiveOrForbiddenArtifactPath(std::string_view path, std::string_view forbidden_root) {
  const std::string p = base::ToLower(cleanAbsKey(path));
  if (p.empty() || p == ".") return true;
  const std::string root = base::ToLower(cleanAbsKey(forbidden_root));
  if (!root.empty() && (p == root || p.starts_with(root == "/" ? root : root + "/"))) return true;
  const std::string name = base::Base(p);
  if (isEnvFile(name)) return true;
  if (oneOf(kSecretNames, name)) return true;
  if (oneOf(kSecretExtensions, base::Ext(name))) return true;
  for (std::string_view element : base::Split(p, "/")) {
    if (oneOf(kForbiddenFolders, element)) return true;
  }
  return false;
}

}  // namespace tavoro::relay
