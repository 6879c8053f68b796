// The command line's update: compares the program file's SHA-256 with the release manifest and puts
// the full package over it when they differ. Single program files only (Linux, Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace tavoro::updater {

struct UpdateOptions {
  std::string ServerURL;
  std::string BinaryPath;  // blank: the running executable
  std::string CurrentVersion;
  std::string OS;    // blank: the build's own
  std::string Arch;  // blank: the build's own
  bool CheckOnly = false;
  bool Force = false;
  std::chrono::milliseconds HTTPTimeout{0};  // zero: 60 seconds
};

struct UpdateResult {
  std::string CurrentVersion;
  std::string RemoteVersion;
  std::string Platform;
  std::string FileName;
  std::string TargetPath;
  std::string DownloadURL;
  std::string LocalSHA256;
  std::string RemoteSHA256;
  bool Updated = false;
  bool UpToDate = false;
  int64_t BytesWritten = 0;
};

struct RunOutcome {
  UpdateResult result;
  base::Status status;
};

// Nothing is installed without a published SHA-256 that the downloaded bytes match; the target is
// replaced by one rename. The result is filled as far as the run got, also on error.
RunOutcome Run(const base::Context& ctx, const UpdateOptions& options);

}  // namespace tavoro::updater
