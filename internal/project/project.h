// Project identity of a workspace: key, name, workspace path, git repository and branch, derived from
// an optional .corvane.json override, the git metadata and the usual build manifests.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/model/event.h"

namespace tavoro::project {

// The key and name of a workspace without an identifiable project.
inline constexpr std::string_view kGeneralProject = "general";

// Detected projects by cleaned workspace path, so a scan over many sessions walks the file system once
// per workspace. Safe to share between threads; entries are never replaced, the first stored wins.
class Cache {
 public:
  // home_dir bounds the manifest search; it is cleaned here (empty: no bound but the root).
  explicit Cache(std::string_view home_dir);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  model::Project Detect(std::string_view workspace_path);

 private:
  std::shared_mutex mu_;
  std::string home_dir_;
  std::unordered_map<std::string, model::Project> entries_;
};

// A cache whose manifest search stops at the user's home directory.
Cache NewCache();

// Detects afresh on every call, with the user's home directory as the manifest stop.
model::Project Detect(std::string_view workspace_path);

// Detection with an explicit manifest stop; a blank home means the user's home directory.
model::Project detectWithHome(std::string_view workspace_path, std::string_view home);

// "host/owner/repo" for the https, ssh-URL and scp-like forms of one repository; credentials dropped.
std::string normalizeGitURL(std::string_view raw);

}  // namespace tavoro::project
