// Which local paths the relay code may ever offer or upload: secrets, keys, credentials, version
// control and dependency folders and the data home are never handed to a colleague.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::relay {

// The trimmed, cleaned path; "" for a blank one. Paths are compared under this key.
std::string cleanAbsKey(std::string_view path);

// True when the path (trimmed, cleaned, lower-cased) is empty or ".", lies in or is the forbidden
// root, names an environment file (not its example, sample or template), a key or credential file,
// a key or certificate store by its extension, or has a folder element like ".ssh", ".git" or
// "node_modules".
bool isSensitiveOrForbiddenArtifactPath(std::string_view path, std::string_view forbidden_root);

}  // namespace tavoro::relay
