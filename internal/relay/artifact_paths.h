// Which local paths the relay code may ever offer or upload: secrets, keys, credentials, version
// control and dependency folders and the data home are never handed to a colleague.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavoro::relay {

// The trimmed, cleaned path; "" for a blank one. Paths are compared under this key.
std::string cleanAbsKey(std::string_view path);

// True when the path (trimmed, cleaned, lower-cased) is empty or ".", lies in or is the forbidden
// root, names an environment file (not its example, sample or template), a key or credential file,
// a key or certificate store by its extension, has a folder element like ".ssh", ".git" or
// "node_modules", or lies in a folder where tools keep their logins (".docker", ".config/gh", the
// agents' own ".codex", ".claude", ".cursor" and ".gemini"). The agents' folders still pass for a path inside one of
// `session_folders`: those hold the session artifacts an agent writes for its user.
bool isSensitiveOrForbiddenArtifactPath(std::string_view path, std::string_view forbidden_root,
                                        std::span<const std::string> session_folders = {});

// True when `path` is `root` or lies below it; both cleaned and absolute.
bool pathInside(std::string_view root, std::string_view path);

}  // namespace tavoro::relay
