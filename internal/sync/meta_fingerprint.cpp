/*
 * Reduces the state of the metadata files kept beside three agents' transcripts to one comparable
 * digest. Each compute function settles its list of folders, returns an empty fingerprint when
 * there are none, feeds paths to an fpBuilder and ends with sum(). The builder gathers one line
 * per path, and the order of the lines is part of the digest, so the same files visited in another
 * order give another value.
 */
#include "internal/sync/meta_fingerprint.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/parser/codex_meta.h"

namespace tavoro::sync {

namespace {

// Cleaned, blanks and repeats dropped, first seen kept.
std::vector<std::string> cleanFolders(const std::vector<std::string>& candidates) {
  std::vector<std::string> folders;
  for (const std::string& candidate : candidates) {
    std::string_view trimmed = base::TrimSpace(candidate);
    if (trimmed.empty()) continue;
    std::string folder = base::Clean(trimmed);
    // Compared after cleaning, so two spellings that clean to the same text count once. Order is
    // kept because callers let earlier folders win.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  return folders;
}

// The custom folder goes first and the home folders follow even when it is given: home "/h",
// custom "/c" and {".codex"} give "/c", "/h/.codex". With both blank the list is empty, which
// callers take as nothing to examine.
std::vector<std::string> candidates(std::string_view user_home, std::string_view custom_dir,
                                    std::initializer_list<std::string_view> home_folders) {
  std::vector<std::string> out;
  if (!base::TrimSpace(custom_dir).empty()) out.emplace_back(custom_dir);
  if (!base::TrimSpace(user_home).empty()) {
    for (std::string_view folder : home_folders) out.push_back(base::Join({user_home, folder}));
  }
  return out;
}

bool isDir(const std::string& path) {
  auto info = base::Stat(path);
  return info && info->is_dir;
}

// The suffix test is case-sensitive: "a.JSON" is passed over.
bool endsWithJSON(const base::DirEntry& entry) { return !entry.is_dir && entry.name.ends_with(".json"); }

}  // namespace

// With now at 10.0 s the threshold is 9.0 s: a file modified at 9.4 s makes the result unstable,
// one modified at exactly 9.0 s does not.
fpBuilder::fpBuilder(base::Time now) : threshold_(now - std::chrono::seconds(1)) {}

void fpBuilder::recordStat(const std::string& path, const base::Result<base::FileInfo>& info) {
  // A path that cannot be examined still gets a line, so its later appearance changes the digest.
  // It leaves stable_ as it was.
  if (!info) {
    lines_.push_back(path + "|missing");
    return;
  }
  // One recent file is enough, and nothing sets the flag back to true. A modification time in the
  // future counts as recent too.
  if (info->mtime > threshold_) stable_ = false;
  lines_.push_back(fmt::format("{}|{}|{}|{}", path, info->size, base::UnixNano(info->mtime), info->is_dir));
}

void fpBuilder::statPath(const std::string& path) { recordStat(path, base::Stat(path)); }

// In SQLite's write-ahead mode a commit goes to the "-wal" file first and the database file may
// stay untouched until a checkpoint, so watching the database alone would miss new rows.
void fpBuilder::statWithWAL(const std::string& path) {
  statPath(path);
  statPath(path + "-wal");
}

// The builder is left unchanged. The newline keeps neighbouring lines apart in the hashed text.
metaFingerprint fpBuilder::sum() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return metaFingerprint{base::Sha256Hex(text), stable_};
}

std::vector<std::string> antigravityGeminiRootsForCache(std::string_view user_home, std::string_view custom_dir) {
  std::vector<std::string> roots;
  if (std::string_view custom = base::TrimSpace(custom_dir); !custom.empty()) {
    std::string root = base::Clean(custom);
    // The callers append "config" themselves, so "/x/.gemini/config" has to become "/x/.gemini" or
    // they would look in "config/config".
    if (base::EqualFold(base::Base(root), "config")) root = base::Dir(root);
    roots.push_back(std::move(root));
  }
  if (!base::TrimSpace(user_home).empty()) roots.push_back(base::Join({user_home, ".gemini"}));
  return cleanFolders(roots);
}

metaFingerprint computeAntigravityMetaFingerprint(std::string_view user_home, std::string_view custom_dir,
                                                  base::Time now) {
  const std::vector<std::string> roots = antigravityGeminiRootsForCache(user_home, custom_dir);
  if (roots.empty()) return {};
  fpBuilder fp(now);
  // The fallback when no root has a projects folder: the first root's path is then recorded as
  // missing, and creating it later changes the digest.
  std::string projects = base::Join({roots.front(), "config", "projects"});
  for (const std::string& root : roots) {
    if (std::string candidate = base::Join({root, "config", "projects"}); base::Exists(candidate)) {
      projects = std::move(candidate);
      break;
    }
  }
  // The folder and its files are both recorded, because editing a file in place does not normally
  // alter the modification time of the folder holding it.
  fp.statPath(projects);
  if (auto entries = base::ListDir(projects)) {
    for (const base::DirEntry& entry : *entries) {
      if (endsWithJSON(entry)) fp.statPath(base::Join({projects, entry.name}));
    }
  }
  for (const std::string& root : roots) {
    for (std::string_view variant : {"antigravity", "antigravity-cli", "antigravity-ide"}) {
      const std::string folder = base::Join({root, variant});
      fp.statWithWAL(base::Join({folder, "conversation_summaries.db"}));
      const std::string brain = base::Join({folder, "brain"});
      fp.statPath(brain);
      auto conversations = base::ListDir(brain);
      // Nothing is lost by moving on: the line for the brain folder has already been recorded.
      if (!conversations) continue;
      for (const base::DirEntry& conversation : *conversations) {
        // A symbolic link may lead to a conversation folder, so links pass here and the isDir
        // check on the path beneath them decides.
        if (!conversation.is_dir && !conversation.is_symlink) continue;
        const std::string subagents = base::Join({brain, conversation.name, ".system_generated", "subagents"});
        if (!isDir(subagents)) continue;
        fp.statPath(subagents);
        if (auto descriptors = base::ListDir(subagents)) {
          for (const base::DirEntry& descriptor : *descriptors) {
            if (endsWithJSON(descriptor)) fp.statPath(base::Join({subagents, descriptor.name}));
          }
        }
      }
    }
  }
  return fp.sum();
}

metaFingerprint computeCodexMetaFingerprint(std::string_view user_home, std::string_view custom_dir, base::Time now) {
  const std::vector<std::string> folders = cleanFolders(candidates(user_home, custom_dir, {".codex"}));
  if (folders.empty()) return {};
  std::string state_db;
  std::string history_db;
  for (const std::string& folder : folders) {
    // The two searches are independent: each stops at the first folder that yields a name, so the
    // databases may come from different folders.
    if (state_db.empty()) state_db = parser::findLatestVersionedSQLite(folder, "state_");
    if (history_db.empty()) history_db = parser::findLatestVersionedSQLite(folder, "thread_history_");
  }
  // The loader's choice: the first folder holding a global state file, else the first folder.
  std::string global = folders.front();
  for (const std::string& folder : folders) {
    if (base::Exists(base::Join({folder, ".codex-global-state.json"}))) {
      global = folder;
      break;
    }
  }
  fpBuilder fp(now);
  fp.statPath(base::Join({global, ".codex-global-state.json"}));
  fp.statPath(base::Join({global, "session_index.jsonl"}));
  // Unlike the two files above, a database that was not found adds no line. Once one is found, its
  // two lines change the digest.
  if (!state_db.empty()) fp.statWithWAL(state_db);
  if (!history_db.empty()) fp.statWithWAL(history_db);
  return fp.sum();
}

metaFingerprint computeWorkBuddyMetaFingerprint(std::string_view user_home, std::string_view custom_dir,
                                                base::Time now) {
  const std::vector<std::string> folders =
      cleanFolders(candidates(user_home, custom_dir, {".workbuddy-ai", ".workbuddy", ".codebuddy"}));
  if (folders.empty()) return {};
  fpBuilder fp(now);
  // Every folder is recorded, not just the first that exists. A custom folder plus the three in
  // the home give up to 4 x 3 = 12 lines.
  for (const std::string& folder : folders) {
    fp.statPath(base::Join({folder, "workspace-display-names.json"}));
    fp.statWithWAL(base::Join({folder, "workbuddy.db"}));
  }
  return fp.sum();
}

}  // namespace tavoro::sync
