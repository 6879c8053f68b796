/*
 * Gathers the files that a set of sessions left on this machine into a ranked, capped list of
 * candidates. Hints come from the request and the local session scan, and from the server only if
 * those yield no workspace and no touched file. From them the workspace roots and session folders
 * are settled, and then the folders are walked and the touched paths checked. Both kinds of file
 * must pass offerRules before they are offered, and they meet in one map keyed by path, so a path
 * appears once.
 */
#include "internal/relay/artifact_discovery.h"

#include <algorithm>
#include <map>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/relay/artifact_mime.h"
#include "internal/relay/artifact_paths.h"
#include "internal/i18n/i18n.h"
#include "internal/policy/policy.h"
#include "internal/sync/session_list.h"
#include "internal/sync/scan_window.h"

namespace tavoro::relay {

namespace {

constexpr std::string_view kSessionArtifact = "session_artifact";
constexpr std::string_view kTouchedFile = "touched_file";
constexpr std::string_view kTranscriptTail = "/.system_generated/logs/transcript.jsonl";
constexpr std::chrono::seconds kServerLookupTimeout{3};

bool isDir(const std::string& path) {
  auto info = base::Stat(path);
  return info && info->is_dir;
}

// A regular file (not through a final link) with content.
std::optional<base::FileInfo> regularNonEmpty(const std::string& path) {
  auto info = base::Lstat(path);
  if (!info || !info->is_regular || info->size <= 0) return std::nullopt;
  return *info;
}

LocalArtifactCandidate makeCandidate(const std::string& path, const base::FileInfo& info, std::string rel,
                                     std::string_view source) {
  LocalArtifactCandidate c;
  c.Path = path;
  c.Name = base::Base(path);
  c.RelPath = std::move(rel);
  c.Size = info.size;
  c.MimeType = detectArtifactMimeType(path);
  c.Source = std::string(source);
  c.SourceLabel = source == kSessionArtifact ? i18n::Pick("会话产物", "Session Artifact")
                                             : i18n::Pick("变更文件", "Modified File");
  c.ModTime = base::FormatRFC3339UTC(info.mtime);
  // An oversized file is still listed, only marked.
  c.TooLarge = info.size > kArtifactMaxBytes;
  // Keeps the clock's full resolution, because ModTime holds whole seconds and would tie files
  // written within the same one.
  c.modTimeNanos = info.mtime.time_since_epoch().count();
  return c;
}

// The first candidate for a path stays, except that a session artifact displaces one from another
// source. The outcome therefore does not depend on whether the walk or the touched files come
// first.
void addCandidate(std::map<std::string, LocalArtifactCandidate>& found, LocalArtifactCandidate c) {
  auto it = found.find(c.Path);
  if (it == found.end()) {
    found.emplace(c.Path, std::move(c));
  } else if (it->second.Source != kSessionArtifact && c.Source == kSessionArtifact) {
    it->second = std::move(c);
  }
}

// Which files may be offered: inside a root or session folder by their path and by their real path,
// and not sensitive by either.
class offerRules {
 public:
  // Resolves the folders once, so that allows can compare real path with real path. A folder that
  // does not resolve stands in for itself, which keeps each real list as long as its plain one.
  offerRules(const std::string& data_home, std::vector<std::string> folders, std::vector<std::string> session_folders)
      : data_home_(cleanAbsKey(data_home)),
        real_data_home_(base::RealPath(data_home_).value_or(data_home_)),
        folders_(std::move(folders)),
        session_folders_(std::move(session_folders)) {
    for (const std::string& folder : folders_) real_folders_.push_back(base::RealPath(folder).value_or(folder));
    for (const std::string& folder : session_folders_) {
      real_session_folders_.push_back(base::RealPath(folder).value_or(folder));
    }
  }

  bool allows(const std::string& path) const {
    // The check on the path as written comes first and needs no link resolved by this class; a
    // path that fails it is never passed to RealPath.
    if (!inside(folders_, path) || isSensitiveOrForbiddenArtifactPath(path, data_home_, session_folders_)) return false;
    auto real = base::RealPath(path);
    // A link inside a workspace that leads to a file outside every folder stops here, as does a
    // path that cannot be resolved.
    if (!real || !inside(real_folders_, *real)) return false;
    // The real path is tested against both spellings of the data home, because a data home reached
    // through a link has a real location that differs from its configured one.
    return !isSensitiveOrForbiddenArtifactPath(*real, data_home_, real_session_folders_) &&
           !isSensitiveOrForbiddenArtifactPath(*real, real_data_home_, real_session_folders_);
  }

 private:
  static bool inside(const std::vector<std::string>& folders, const std::string& path) {
    for (const std::string& folder : folders) {
      if (pathInside(folder, path)) return true;
    }
    return false;
  }

  // data_home_ has to stay declared before real_data_home_: members are initialized in declaration
  // order, and the second is computed from the first.
  std::string data_home_, real_data_home_;
  std::vector<std::string> folders_, real_folders_;
  std::vector<std::string> session_folders_, real_session_folders_;
};

// Files to depth 3, folders entered below depth 3, hidden folders and ".system_generated" skipped;
// links are neither entered nor taken.
void walkSessionFolder(const base::Context& ctx, const offerRules& rules, const std::string& root,
                       const std::string& dir, int depth, std::map<std::string, LocalArtifactCandidate>& found) {
  auto entries = base::ListDir(dir);
  // An unreadable folder ends only its own branch of the walk; the caller goes on with the next
  // entry.
  if (!entries) return;
  for (const base::DirEntry& entry : *entries) {
    if (ctx.Done()) return;
    const std::string path = dir + "/" + entry.name;
    const int entry_depth = depth + 1;
    if (entry.is_dir) {
      // For a/b/c.md, the folders a (depth 1) and b (depth 2) are entered and the file at depth 3
      // is taken. A folder at depth 3 is not entered, so a/b/c/d.md is never seen.
      if (entry_depth < 3 && entry.name != ".system_generated" && !entry.name.starts_with('.')) {
        walkSessionFolder(ctx, rules, root, path, entry_depth, found);
      }
      continue;
    }
    if (!entry.is_regular || entry_depth > 3 || shouldSkipBrainArtifactName(entry.name)) continue;
    if (!rules.allows(path)) continue;
    auto info = regularNonEmpty(path);
    if (!info) continue;
    addCandidate(found, makeCandidate(path, *info, base::Rel(root, path).value_or(entry.name), kSessionArtifact));
  }
}

// Below the user's home (never the home itself), by its path and by its real path.
bool namedRootInsideHome(const std::string& root, std::string_view user_home) {
  const std::string home = cleanAbsKey(user_home);
  // Without an absolute home nothing can lie below it, so the answer is no and only recorded
  // workspaces can vouch for a root.
  if (home.empty() || !home.starts_with('/')) return false;
  const std::string real_home = base::RealPath(home).value_or(home);
  auto below = [](const std::string& folder, const std::string& h) { return folder != h && pathInside(h, folder); };
  // The root may be spelled through the plain or the resolved home; either will do at this step.
  if (!below(root, home) && !below(root, real_home)) return false;
  // A link in the home folder to /etc is no folder of the user's.
  auto real = base::RealPath(root);
  // A root that does not resolve passes on its path alone. offerRules still refuses a file whose
  // own path does not resolve.
  return !real || below(*real, real_home) || below(*real, home);
}

std::optional<std::string> relInside(std::string_view root, std::string_view path) {
  auto rel = base::Rel(root, path);
  // The slash in "../" matters: an entry named "..notes" lies inside the root and must not be
  // taken for a step upwards.
  if (!rel || *rel == ".." || rel->starts_with("../")) return std::nullopt;
  return *rel;
}

}  // namespace

base::json::Value LocalArtifactCandidateToJSON(const LocalArtifactCandidate& c) {
  return base::json::ObjectWriter()
      .String("path", c.Path)
      .String("name", c.Name)
      .String("rel_path", c.RelPath)
      .Int64("size", c.Size)
      .String("mime_type", c.MimeType)
      .String("source", c.Source)
      .String("source_label", c.SourceLabel)
      .String("mod_time", c.ModTime)
      .Bool("too_large", c.TooLarge)
      .Build();
}

// Asks whether the home lies in the folder, the reverse of namedRootInsideHome. With the home
// /home/u, both /home and /home/u are refused while /home/u/ws passes. With an empty home only "/"
// and relative paths are ruled out.
bool usableArtifactRoot(std::string_view folder, std::string_view user_home) {
  const std::string path = cleanAbsKey(folder);
  if (!path.starts_with('/') || path == "/") return false;
  const std::string home = cleanAbsKey(user_home);
  const std::string real_home = home.empty() ? "" : base::RealPath(home).value_or(home);
  const std::string real = base::RealPath(path).value_or(path);
  // Catches a link whose target is the file system root, which the check on the plain path cannot
  // see.
  if (real == "/") return false;
  for (const std::string& h : {home, real_home}) {
    if (!h.empty() && (pathInside(path, h) || pathInside(real, h))) return false;
  }
  return true;
}

// The id becomes a single path element below a brain folder, so separators and dot names are
// refused. Any ".." is enough to refuse it, even within a name such as x..y.
bool isValidSessionDirID(std::string_view id) {
  id = base::TrimSpace(id);
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos;
}

bool shouldSkipBrainArtifactName(std::string_view name) {
  if (name.empty() || name.starts_with('.')) return true;
  const std::string lower = base::ToLower(name);
  // The last test catches numbered copies such as plan.md.resolved.0. The leading dot keeps a file
  // called resolved.md eligible.
  return lower.ends_with(".metadata.json") || lower.ends_with(".resolved") ||
         lower.find(".resolved.") != std::string::npos;
}

bool hasNoisePathSegment(std::string_view path) {
  const std::string lower = base::ToLower(base::TrimSpace(path));
  if (lower.empty()) return true;
  // Whole segments are compared, in lower case: src/Node_Modules/x.js is noise, but a file named
  // .gitignore is not.
  for (std::string_view part : base::Split(lower, "/")) {
    if (part == ".git" || part == "node_modules" || part == ".system_generated") return true;
  }
  return false;
}

void appendUniqueOrdered(std::vector<std::string>& list, std::set<std::string>& seen, std::string_view text) {
  const std::string trimmed(base::TrimSpace(text));
  // The insert both tests and records the text, so duplicates are dropped while the list keeps the
  // order of first appearance, which later decides between roots.
  if (trimmed.empty() || !seen.insert(trimmed).second) return;
  list.push_back(trimmed);
}

// Override folders are listed ahead of those below the user's home. When the policy cannot be
// loaded, only the latter remain.
std::vector<std::string> resolveAntigravityBrainRoots(std::string_view data_home, std::string_view user_home) {
  std::vector<std::string> candidates;
  const policy::LoadResult loaded = policy::LoadFrom(data_home);
  if (loaded.status) {
    auto it = loaded.policy.AgentOverrides.find("antigravity");
    if (it != loaded.policy.AgentOverrides.end() && !base::TrimSpace(it->second.ConfigPath).empty()) {
      std::string d = base::Clean(base::TrimSpace(it->second.ConfigPath));
      // The configured path may name a settings file, its config folder or the folder above. For
      // example /x/agent/config/s.json is cut to /x/agent/config and then to /x/agent, below which
      // the known subfolders are tried.
      if (base::ToLowerASCII(d).ends_with(".json")) d = base::Dir(d);
      if (base::ToLowerASCII(base::Base(d)) == "config") d = base::Dir(d);
      if (base::ToLowerASCII(base::Base(d)) == "brain") {
        candidates.push_back(d);
      } else {
        for (std::string_view sub : {"brain", "antigravity/brain", "antigravity-cli/brain", "antigravity-ide/brain"}) {
          candidates.push_back(base::Join({d, sub}));
        }
        candidates.push_back(d);
      }
    }
  }
  if (!base::TrimSpace(user_home).empty()) {
    for (std::string_view sub : {".gemini/antigravity/brain", ".gemini/antigravity-cli/brain", ".gemini/antigravity-ide/brain"}) {
      candidates.push_back(base::Join({base::TrimSpace(user_home), sub}));
    }
  }
  std::vector<std::string> roots;
  std::set<std::string> seen;
  for (const std::string& raw : candidates) {
    const std::string c = base::Clean(base::TrimSpace(raw));
    // Most candidates are guesses, so only folders that exist are kept. Cleaning before the
    // duplicate check lets two spellings of one folder count once.
    if (c.empty() || c == "." || !isDir(c)) continue;
    appendUniqueOrdered(roots, seen, c);
  }
  return roots;
}

discoveredArtifactsResult discoverSessionLocalArtifacts(const base::Context& ctx, const discoveryInput& input) {
  std::vector<std::string> ids;
  std::set<std::string> seen_ids;
  for (const std::string& id : input.session_ids) appendUniqueOrdered(ids, seen_ids, id);
  // The page passes on what the server says; only the local scan's roots are this machine's own.
  const std::string named_root =
      base::TrimSpace(input.workspace_path).empty() ? "" : base::Clean(base::TrimSpace(input.workspace_path));
  std::vector<std::string> local_roots;
  std::set<std::string> seen_roots;
  // Holds the workspaces of all scanned sessions, not just the requested ones; counts consults it
  // to vouch for a root named by the request or the server.
  std::set<std::string> recorded_workspaces;
  std::vector<std::string> touched;
  std::set<std::string> seen_touched;
  for (const std::string& file : input.files_touched) appendUniqueOrdered(touched, seen_touched, file);
  std::vector<std::string> folder_candidates;

  // The scan serves to match ids and to vouch for the named root, so it is skipped when there is
  // neither. A failed scan simply leaves its lists empty.
  if (!ids.empty() || !named_root.empty()) {
    sync::ScanOptions options;
    options.HomeDir = input.data_home;
    options.UserHome = input.user_home;
    options.Config = input.settings;
    options.Days = sync::kAnyAgeDays;
    options.Now = input.now;
    if (auto scan = sync::ScanLocalSessions(options)) {
      for (const sync::LocalSessionItem& item : scan->Sessions) {
        const std::string workspace =
            base::TrimSpace(item.WorkspacePath).empty() ? "" : base::Clean(base::TrimSpace(item.WorkspacePath));
        // Must come before the id filter below, or a workspace known only from another session
        // would not be recorded.
        if (!workspace.empty()) recorded_workspaces.insert(workspace);
        if (seen_ids.count(item.SessionID) == 0) continue;
        if (!workspace.empty()) appendUniqueOrdered(local_roots, seen_roots, workspace);
        for (const std::string& file : item.FilesTouched) appendUniqueOrdered(touched, seen_touched, file);
        const std::string transcript(base::TrimSpace(item.TranscriptPath));
        if (transcript.ends_with(kTranscriptTail)) {
          // Three steps up lead from <folder>/.system_generated/logs/transcript.jsonl to <folder>,
          // the session's own folder.
          folder_candidates.push_back(base::Dir(base::Dir(base::Dir(transcript))));
        }
      }
    }
  }

  std::string server_root;
  // One touched file, local workspace or named root is enough to keep the server out of it.
  // Otherwise only the first id is looked up, under a short timeout, and a failed lookup adds
  // nothing.
  if (touched.empty() && local_roots.empty() && named_root.empty() && input.client != nullptr && !ids.empty() &&
      !ctx.Done()) {
    const base::Context lookup = base::Context::WithTimeout(ctx, kServerLookupTimeout);
    if (auto detail = input.client->GetSessionDetail(lookup, ids.front(), 1)) {
      if (!base::TrimSpace(detail->Session.WorkspacePath).empty()) {
        server_root = base::Clean(base::TrimSpace(detail->Session.WorkspacePath));
      }
      for (const remote::RemoteFileTouch& file : detail->FilesTouched.value_or(std::vector<remote::RemoteFileTouch>{})) {
        appendUniqueOrdered(touched, seen_touched, file.Path);
      }
    }
  }

  // A root only the server names may be any folder of this machine (/etc, another user's home): it
  // counts when a session recorded here worked in it, or when it lies inside the user's home.
  auto counts = [&](const std::string& root) {
    return recorded_workspaces.count(root) != 0 || namedRootInsideHome(root, input.user_home);
  };
  std::vector<std::string> roots;
  std::set<std::string> seen_counted;
  // The order sets priority: the first root is the one reported, and the first that holds a
  // relative file decides about it. Local roots need no counts check, as they come from sessions
  // recorded here.
  if (!named_root.empty() && counts(named_root)) appendUniqueOrdered(roots, seen_counted, named_root);
  for (const std::string& root : local_roots) appendUniqueOrdered(roots, seen_counted, root);
  if (!server_root.empty() && counts(server_root)) appendUniqueOrdered(roots, seen_counted, server_root);

  std::vector<std::string> folders;
  std::set<std::string> seen_folders;
  for (const std::string& folder : folder_candidates) {
    if (isDir(folder)) appendUniqueOrdered(folders, seen_folders, base::Clean(folder));
  }
  const std::vector<std::string> brain_roots = resolveAntigravityBrainRoots(input.data_home, input.user_home);
  for (const std::string& id : ids) {
    if (!isValidSessionDirID(id)) continue;
    for (const std::string& brain : brain_roots) {
      const std::string folder = base::Join({brain, id});
      if (isDir(folder)) appendUniqueOrdered(folders, seen_folders, folder);
    }
  }

  // Only usable folders hold offered files; the workspace path reported stays the first root.
  std::vector<std::string> usable_roots;
  std::vector<std::string> usable_folders;
  for (const std::string& root : roots) {
    if (usableArtifactRoot(root, input.user_home)) usable_roots.push_back(root);
  }
  for (const std::string& folder : folders) {
    if (usableArtifactRoot(folder, input.user_home)) usable_folders.push_back(folder);
  }
  // Session folders belong to the allowed folders too, so a touched file inside one can be offered
  // even without a workspace.
  std::vector<std::string> all_folders = usable_roots;
  all_folders.insert(all_folders.end(), usable_folders.begin(), usable_folders.end());
  // The rules take their own copies of the lists, which leaves the originals free to be moved into
  // the result at the end.
  const offerRules rules(input.data_home, all_folders, usable_folders);

  std::map<std::string, LocalArtifactCandidate> found;
  for (const std::string& folder : usable_folders) {
    if (ctx.Done()) break;
    walkSessionFolder(ctx, rules, folder, folder, 0, found);
  }
  for (const std::string& file : touched) {
    if (ctx.Done()) break;
    if (hasNoisePathSegment(file)) continue;
    if (file.starts_with('/')) {
      const std::string path = base::Clean(file);
      if (!rules.allows(path)) continue;
      auto info = regularNonEmpty(path);
      if (!info) continue;
      // The bare name remains when no workspace root holds the file, as with one that lies only in
      // a session folder.
      std::string rel = base::Base(path);
      for (const std::string& root : usable_roots) {
        if (auto inside = relInside(root, path)) {
          rel = *inside;
          break;
        }
      }
      addCandidate(found, makeCandidate(path, *info, rel, kTouchedFile));
      continue;
    }
    // A relative path is tried against each root in turn. Roots where the file is missing, empty
    // or not regular are passed over.
    for (const std::string& root : usable_roots) {
      const std::string path = base::Join({root, file});
      auto info = regularNonEmpty(path);
      if (!info) continue;
      // The first root that has the file decides; one that it escapes offers nothing.
      if (rules.allows(path)) {
        addCandidate(found, makeCandidate(path, *info, relInside(root, path).value_or(base::Base(path)), kTouchedFile));
      }
      break;
    }
  }

  discoveredArtifactsResult result;
  for (auto& [path, candidate] : found) result.items.push_back(std::move(candidate));
  // Paths are unique map keys, so the final comparison leaves no ties and the order is the same
  // from run to run.
  std::sort(result.items.begin(), result.items.end(), [](const LocalArtifactCandidate& a, const LocalArtifactCandidate& b) {
    const bool a_session = a.Source == kSessionArtifact;
    const bool b_session = b.Source == kSessionArtifact;
    if (a_session != b_session) return a_session;
    if (a.modTimeNanos != b.modTimeNanos) return a.modTimeNanos > b.modTimeNanos;
    return a.Path < b.Path;
  });
  // Cutting after the sort drops touched files before session artifacts and older files before
  // newer ones.
  if (result.items.size() > kMaxDiscoveredArtifacts) result.items.resize(kMaxDiscoveredArtifacts);
  // Taken from roots rather than usable_roots, so a workspace may be reported although no file in
  // it is offered.
  result.workspace_path = roots.empty() ? "" : roots.front();
  result.roots = std::move(all_folders);
  result.session_folders = std::move(usable_folders);
  return result;
}

}  // namespace tavoro::relay
