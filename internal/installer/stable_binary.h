// The stable copy of the executable that hook entries name: the program often runs from places that
// do not last (an application bundle, a translocated or downloaded copy, a temporary folder).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tavoro::installer {

// The given home trimmed and cleaned, else the operating system's; "" when neither is known.
std::string resolveUserHomeOrOS(std::string_view user_home);
// The given data home cleaned, else ".corvane" in the home, else the relative ".corvane".
std::string cvHomeOrDefault(std::string_view user_home, std::string_view data_home);

// ~/.local/bin/tavoro; without a home, the data home's bin/tavoro.
std::string StableBinaryPath(std::string_view user_home, std::string_view data_home);
std::string FallbackStableBinaryPath(std::string_view user_home, std::string_view data_home);
std::string StableGUIBinaryPath(std::string_view user_home, std::string_view data_home);

// A test build's path ends in ".test" or its file name contains ".test" (never staged, healed or
// registered at login).
bool isTestBuild(std::string_view executable_path);

// A path the system may move or distrust (translocation, temporary folders, bundles, Downloads), a
// missing path or a directory; a bare program name is stable.
bool IsUnstableBinaryPath(std::string_view path);
bool IsAppTranslocationOrBundlePath(std::string_view path);

// The executables named in doctor details "(binary: a, b)" and their warning and Chinese forms.
std::vector<std::string> ExtractBinaryPathsFromDetail(std::string_view detail);

// Stages source at StableBinaryPath, else at FallbackStableBinaryPath; returns the path used. An
// identical copy without the quarantine attribute is reused; otherwise a fresh copy (mode 0755)
// replaces the destination atomically.
base::Result<std::string> EnsureStableBinary(std::string_view user_home, std::string_view data_home,
                                             std::string_view source);
// The same at StableGUIBinaryPath only, without the console conversion.
base::Result<std::string> EnsureStableGUIBinary(std::string_view user_home, std::string_view data_home,
                                                std::string_view source);

// The first candidate that takes the copy (or already holds it). convert: ".exe" destinations get
// the Windows console subsystem. Missing folders are created 0755, those at or below data_home 0700.
base::Result<std::string> stageStableExecutable(const std::vector<std::string>& candidates, std::string_view source,
                                                bool convert, std::string_view data_home = "");

// `xattr -p com.apple.quarantine <path>` exits 0 within 2 seconds; false otherwise (no xattr included).
bool hasQuarantineXattr(const std::string& path);
// Through ".tavoro-bin-<random>.tmp" beside the destination, mode 0755, renamed into place; the
// temporary is removed on failure.
base::Status atomicWriteExecutable(std::string_view content, const std::string& destination);
base::Status atomicCopyExecutable(const std::string& source, const std::string& destination);

}  // namespace tavoro::installer
