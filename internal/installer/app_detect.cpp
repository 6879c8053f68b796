#include "internal/installer/app_detect.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::installer {

const std::vector<std::string_view>& targetBinaryNames(std::string_view target) {
  static const std::vector<std::string_view> kClaude = {"claude"}, kCodex = {"codex"},
                                             kAntigravity = {"agy", "antigravity"},
                                             kWorkBuddy = {"workbuddy-ai", "workbuddy", "codebuddy"},
                                             kCursor = {"cursor"}, kNone = {};
  if (target == "claude-code") return kClaude;
  if (target == "codex") return kCodex;
  if (target == "antigravity") return kAntigravity;
  if (target == "workbuddy") return kWorkBuddy;
  if (target == "cursor") return kCursor;
  return kNone;
}

namespace {

const std::vector<std::string_view>& appKeywords(std::string_view target) {
  static const std::vector<std::string_view> kClaude = {"claude code", "claude"}, kCodex = {"codex"},
                                             kAntigravity = {"antigravity"},
                                             kWorkBuddy = {"workbuddy ai", "workbuddy-ai", "workbuddy", "codebuddy"},
                                             kCursor = {"cursor"}, kNone = {};
  if (target == "claude-code") return kClaude;
  if (target == "codex") return kCodex;
  if (target == "antigravity") return kAntigravity;
  if (target == "workbuddy") return kWorkBuddy;
  if (target == "cursor") return kCursor;
  return kNone;
}

std::string_view extensionPrefix(std::string_view target) {
  if (target == "codex") return "openai.chatgpt-";
  if (target == "claude-code") return "anthropic.claude-code-";
  return "";
}

std::string underRoot(std::string_view root, std::string_view absolute) {
  return root.empty() ? std::string(absolute) : base::Join({root, absolute});
}

using Listing = std::shared_ptr<const std::vector<base::DirEntry>>;

// Detection looks into the same few folders (/usr/bin among them) for every agent and every status
// request. A listing is kept for a few seconds and only while the folder's own stat (inode and
// change times) is the same, so a program added or removed since is seen at once.
class ListingCache {
 public:
  Listing Get(const std::string& dir) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return empty();
    const Stamp stamp{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec};
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(dir);
      if (it != entries_.end() && it->second.stamp == stamp && now - it->second.listed_at < kKeepFor) {
        return it->second.listing;
      }
    }
    auto listed = base::ListDir(dir);
    Listing listing = listed ? std::make_shared<const std::vector<base::DirEntry>>(std::move(*listed)) : empty();
    std::lock_guard lock(mu_);
    if (entries_.size() > kMaxFolders) entries_.clear();
    entries_[dir] = Entry{stamp, now, listing};
    return listing;
  }

 private:
  static constexpr auto kKeepFor = std::chrono::seconds(5);
  static constexpr size_t kMaxFolders = 256;
  struct Stamp {
    dev_t dev;
    ino_t ino;
    int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::chrono::steady_clock::time_point listed_at;
    Listing listing;
  };
  static Listing empty() {
    static const Listing none = std::make_shared<const std::vector<base::DirEntry>>();
    return none;
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

const std::vector<base::DirEntry>& listOrEmpty(const std::string& dir, Listing& hold) {
  static ListingCache& cache = *new ListingCache();
  hold = cache.Get(dir);
  return *hold;
}

bool isExistingNonDir(const std::string& path) {
  auto info = base::Stat(path);
  return info && !info->is_dir;
}

}  // namespace

bool isDir(std::string_view path) {
  if (base::TrimSpace(path).empty()) return false;
  auto info = base::Stat(std::string(path));
  return info && info->is_dir;
}

bool pathExists(std::string_view path) {
  if (base::TrimSpace(path).empty()) return false;
  return base::Stat(std::string(path)).has_value();
}

bool sameLocalPath(std::string_view a, std::string_view b) {
  return base::Clean(base::TrimSpace(a)) == base::Clean(base::TrimSpace(b));
}

std::string findMatchingBinaryInDir(std::string_view target, const std::string& dir) {
  const auto& names = targetBinaryNames(target);
  for (std::string_view name : names) {
    const std::string path = base::Join({dir, name});
    if (isExistingNonDir(path)) return path;
  }
  Listing hold;
  for (const base::DirEntry& entry : listOrEmpty(dir, hold)) {
    if (entry.is_dir) continue;
    for (std::string_view name : names) {
      if (base::EqualFold(entry.name, name)) return base::Join({dir, entry.name});
    }
  }
  return "";
}

std::string findAppInDirectory(std::string_view target, const std::string& dir) {
  if (!isDir(dir)) return "";
  if (std::string binary = findMatchingBinaryInDir(target, dir); !binary.empty()) return binary;
  Listing hold;
  const std::vector<base::DirEntry>& entries = listOrEmpty(dir, hold);
  for (std::string_view keyword : appKeywords(target)) {
    for (const base::DirEntry& entry : entries) {
      const std::string lower = base::ToLower(entry.name);
      if (lower.find(keyword) == std::string::npos) continue;
      const std::string path = base::Join({dir, entry.name});
      if (entry.is_dir && lower.ends_with(".app")) return path;
      if (!entry.is_dir) {
        if (lower.ends_with(".exe") || base::EqualFold(entry.name, keyword)) return path;
        continue;
      }
      if (std::string binary = findMatchingBinaryInDir(target, path); !binary.empty()) return binary;
    }
  }
  return "";
}

std::string detectOSApp(std::string_view target, std::string_view user_home, std::string_view system_root) {
  std::vector<std::string> folders = {underRoot(system_root, "/Applications"),
                                      underRoot(system_root, "/Applications/Utilities")};
  if (!user_home.empty()) folders.push_back(base::Join({user_home, "Applications"}));
  for (const std::string& folder : folders) {
    if (std::string found = findAppInDirectory(target, folder); !found.empty()) return found;
  }
  return "";
}

std::string detectCLIBinary(std::string_view target, std::string_view user_home, std::string_view system_root) {
  for (std::string_view name : targetBinaryNames(target)) {
    if (auto found = base::LookPath(name); found && pathExists(*found)) return *found;
  }
  std::vector<std::string> folders;
  if (!user_home.empty()) {
    for (std::string_view rel : {".local/bin", ".cargo/bin", ".claude/local", ".antigravity/antigravity/bin",
                                 ".npm-global/bin", ".nvm/current/bin"}) {
      folders.push_back(base::Join({user_home, rel}));
    }
  }
  for (std::string_view absolute : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
    folders.push_back(underRoot(system_root, absolute));
  }
  for (const std::string& folder : folders) {
    if (std::string found = findMatchingBinaryInDir(target, folder); !found.empty()) return found;
  }
  return "";
}

std::string detectIDEExtension(std::string_view target, std::string_view user_home) {
  const std::string_view prefix = extensionPrefix(target);
  if (user_home.empty() || prefix.empty()) return "";
  for (std::string_view rel :
       {".vscode/extensions", ".vscode-insiders/extensions", ".cursor/extensions", ".antigravity/extensions"}) {
    const std::string folder = base::Join({user_home, rel});
    Listing hold;
    for (const base::DirEntry& entry : listOrEmpty(folder, hold)) {
      if (entry.is_dir && base::ToLower(entry.name).starts_with(prefix)) return base::Join({folder, entry.name});
    }
  }
  return "";
}

std::string detectAppPath(std::string_view user_home, const targetProfile& profile, const InstallerOptions& options) {
  for (const std::string& dir : options.AppSearchDirs) {
    if (std::string found = findAppInDirectory(profile.Name, dir); !found.empty()) return found;
  }
  if (!options.EnableSystemDiscovery || options.SkipAppSearch) return "";
  if (std::string found = detectOSApp(profile.Name, user_home, options.SystemRoot); !found.empty()) return found;
  if (std::string found = detectCLIBinary(profile.Name, user_home, options.SystemRoot); !found.empty()) return found;
  return detectIDEExtension(profile.Name, user_home);
}

}  // namespace tavoro::installer
