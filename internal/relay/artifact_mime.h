// The MIME type the console reports and uploads for a local file, and the small fixed tables the
// relay code judges files by.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::relay {

// The project's table by lower-cased extension, then the system's table (/etc/mime.types), then
// content sniffing of the first 512 bytes; "application/octet-stream" when none decides. Never empty.
std::string detectArtifactMimeType(const std::string& path);

// The type that content sniffing gives for the first bytes of a file (without parameters).
std::string sniffContentType(std::string_view head);

// Extensions (lower case, with the dot) that count as deliverables of a round.
bool isDeliverableExtension(std::string_view ext);
// Folder names never entered when a workspace is searched.
bool isIgnoredWorkspaceDir(std::string_view lower_name);
// Generated files that are never deliverables.
bool isIgnoredLockFile(std::string_view lower_name);

}  // namespace tavoro::relay
