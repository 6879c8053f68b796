// Putting a downloaded program file in place of the installed one: always through a temporary file
// beside the target that is renamed over it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::updater {

// The running executable with symbolic links resolved; `what` prefixes the error
// ("cannot locate current executable").
base::Result<std::string> runningExecutable(std::string_view what);

// A non-blank path cleaned, else the running executable, symbolic links resolved.
base::Result<std::string> resolveDesktopBinaryTarget(std::string_view path);

// Copies the downloaded file into a temporary beside target, hashing the bytes as they are written;
// when expected_sha256 is given only a matching copy (mode 0755) is moved over the target. The
// downloaded file stays where it is.
base::Status installBinaryFromDownloadedFile(const std::string& downloaded, const std::string& target,
                                             std::string_view os, std::string_view expected_sha256);

// Moves a prepared file (already synced by the caller) over target and syncs the folder; on Windows
// the old file is moved aside to "<target>.old" first.
base::Status replaceBinary(const std::string& prepared, const std::string& target, std::string_view os);

}  // namespace tavoro::updater
