// The data home and the settings file config.json, with environment overrides layered on top.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/model/event.h"

namespace tavoro::config {

struct Config {
  std::string ServerURL;      // without trailing "/"
  std::string APIKey;         // omitted from the file when empty; never printed
  std::string Org;            // omitted when empty
  std::string InitialSyncAt;  // RFC 3339 UTC; omitted when empty
  std::string Language;       // "zh-CN", "en" or empty (follow the system); omitted when empty
  model::Employee Employee;

  bool operator==(const Config&) const = default;
};

// The built-in remote server, fixed when the program is built.
std::string_view DefaultServerURL();

// CORVANE_HOME (trimmed, cleaned) when set, else ".corvane" in the user's home directory.
base::Result<std::string> HomeDir();

// Paths inside the data home; an empty override means HomeDir().
base::Result<std::string> ConfigPath(std::string_view home_override);
base::Result<std::string> QueueDir(std::string_view home_override);
base::Result<std::string> StateDir(std::string_view home_override);
base::Result<std::string> LockFilePath(std::string_view home_override);

// A loaded record travels with the load's status: a malformed file still yields what was filled.
struct LoadResult {
  Config config;
  base::Status status;
};

// The file alone, normalised (server default filled in, language canonical); a missing or blank file
// is no error. On a decoding error the record is returned as far as it was filled, not normalised.
LoadResult LoadFileFrom(std::string_view home_override);

// The file, then the CORVANE_* environment overrides, normalised. On a file error the file's record
// and error come back unchanged, without overrides.
LoadResult LoadFrom(std::string_view home_override);
// What LoadFrom makes of a LoadFileFrom result, for a caller that already read the file.
LoadResult WithEnvOverrides(LoadResult file);

// Writes the whole record (server trimmed, language canonical; no default filled in) as a settings
// file: two-space indent, final newline, mode 0600, in a data home folder of mode 0700.
base::Status Save(std::string_view home_override, const Config& config);

}  // namespace tavoro::config
