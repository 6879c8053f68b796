/*
 * Works out which project a workspace directory belongs to: a stable key, a display name, and the
 * git repository and branch. Three sources are read from disk by walking up from the workspace:
 * the git directory, package manifests and an override file, whose values take precedence. A
 * source that is absent or malformed yields nothing, and the next candidate is used, down to the
 * directory name and finally the general project. The cache in front of this keeps one result per
 * cleaned path and can be used from several threads.
 */
#include "internal/project/project.h"

#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>

#include <pugixml.hpp>
#include <re2/re2.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::project {
namespace {

namespace json = base::json;

constexpr std::string_view kOverrideFile = ".corvane.json";
// A line of up to 65536 bytes is accepted. A longer one ends the parsing, and remotes found before
// it still count.
constexpr size_t kMaxGitConfigLine = 64 * 1024;
// Counts the workspace itself, so at most three of its parents are searched.
constexpr int kManifestLevels = 4;

bool isBlank(std::string_view s) { return base::TrimSpace(s).empty(); }

// Removes the suffix once at most: "a.git.git" becomes "a.git".
std::string_view trimSuffix(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string_view trimOnePrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// Only regular files are read: a FIFO or device named like a manifest must not block detection.
std::optional<std::string> readRegularFile(const std::string& path) {
  // Missing, special and unreadable files all come back as nullopt, so callers treat them alike.
  auto info = base::Stat(path);
  if (!info || !info->is_regular) return std::nullopt;
  auto data = base::ReadFile(path);
  if (!data) return std::nullopt;
  return std::move(*data);
}

bool isRootPath(std::string_view p) {
  if (p == "." || p == "/") return true;
  // Matches a drive root written with its separator, such as "C:\"; "C:" alone has two characters
  // and does not match.
  return p.size() == 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// Returns the first candidate that is not blank, trimmed. The result is an owned copy, since the
// views passed in may point into locals of the caller.
std::string firstNonEmpty(std::initializer_list<std::string_view> candidates) {
  for (std::string_view c : candidates) {
    std::string_view t = base::TrimSpace(c);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string_view repoBaseName(std::string_view repo) {
  size_t slash = repo.rfind('/');
  // Without a slash, or with one at the very end, the whole text is returned, so a non-empty input
  // never gives an empty name. "github.com/o/r" gives "r".
  if (slash == std::string_view::npos || slash + 1 == repo.size()) return repo;
  return repo.substr(slash + 1);
}

std::string dirBaseName(std::string_view dir) {
  std::string name = base::Base(dir);
  if (name.empty() || name == "." || name == "/") return "";
  return name;
}

// Lines split at '\n', each trimmed of white space.
std::vector<std::string_view> trimmedLines(std::string_view content) {
  // The views point into the content, which must outlive them. Trimming also takes off the '\r' of
  // files with Windows line ends.
  std::vector<std::string_view> lines = base::Split(content, "\n");
  for (std::string_view& line : lines) line = base::TrimSpace(line);
  return lines;
}

// Credentials in whatever is left of an address that did not parse: "scheme://user:pw@host/..." or
// "user:pw@host...". The user information ends at the last "@" before the first "/" of the authority.
std::string stripUserInfo(std::string_view s) {
  size_t authority = 0;
  if (size_t scheme_end = s.find("://"); scheme_end != std::string_view::npos) authority = scheme_end + 3;
  size_t authority_end = s.find('/', authority);
  if (authority_end == std::string_view::npos) authority_end = s.size();
  size_t at = s.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, authority));
  out += s.substr(authority + at + 1);
  return out;
}

// --- git ---------------------------------------------------------------------------------------

std::string findGitDir(const std::string& workspace) {
  std::string dir = workspace;
  for (;;) {
    std::string dot_git = base::Join({dir, ".git"});
    if (auto info = base::Stat(dot_git); info) {
      if (info->is_dir) return dot_git;
      // In a linked worktree or a submodule, .git is a text file of the form "gitdir: <path>" that
      // names the real directory.
      if (info->is_regular) {
        if (auto content = base::ReadFile(dot_git); content) {
          std::string_view text = base::TrimSpace(*content);
          if (text.starts_with("gitdir:")) {
            std::string_view target = base::TrimSpace(text.substr(7));
            if (target.starts_with("/")) return base::Clean(target);
            // A relative target counts from the directory that holds the .git file, which may be a
            // parent of the workspace.
            return base::Join({dir, target});
          }
        }
      }
    }
    // Reached also when .git exists but cannot be used; the search then goes on in the parent.
    std::string parent = base::Dir(dir);
    if (parent == dir) return "";
    dir = std::move(parent);
  }
}

// A linked worktree's git dir keeps HEAD but shares config with the main checkout, named by its
// "commondir" file (relative to the git dir unless absolute).
std::string gitConfigPath(const std::string& git_dir) {
  // For a git dir "/r/.git/worktrees/w" the file holds "../..", which leads to "/r/.git/config".
  if (auto common = readRegularFile(base::Join({git_dir, "commondir"})); common) {
    std::string_view dir = base::TrimSpace(*common);
    if (!dir.empty()) {
      if (dir.starts_with("/")) return base::Join({dir, "config"});
      return base::Join({git_dir, dir, "config"});
    }
  }
  return base::Join({git_dir, "config"});
}

// The URL of "origin" wins wherever it stands in the file; otherwise the first remote with a
// non-empty URL is taken.
std::string parseGitRemote(const std::string& config_path) {
  auto content = readRegularFile(config_path);
  if (!content) return "";
  std::string section;
  std::string origin;
  std::string first_other;
  std::string_view rest = *content;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // On a last line without a newline, nl is npos and substr takes everything that is left; the
    // next statement then empties rest and ends the loop.
    std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (raw.size() > kMaxGitConfigLine) break;
    std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = std::string(base::TrimSpace(line.substr(1, line.size() - 2)));
      continue;
    }
    // The trailing space limits this to sections that name a remote, such as [remote "upstream"].
    if (!section.starts_with("remote ")) continue;
    size_t eq = line.find('=');
    // The key must be exactly "url", so "pushurl" is passed over. Splitting at the first '=' keeps
    // any later '=' as part of the address.
    if (eq == std::string_view::npos || base::TrimSpace(line.substr(0, eq)) != "url") continue;
    std::string_view url = base::TrimSpace(line.substr(eq + 1));
    if (section == "remote \"origin\"") {
      origin = std::string(url);
      break;
    }
    if (first_other.empty() && !url.empty()) first_other = std::string(url);
  }
  if (!origin.empty()) return normalizeGitURL(origin);
  if (!first_other.empty()) return normalizeGitURL(first_other);
  return "";
}

std::string parseGitBranch(const std::string& head_path) {
  auto content = readRegularFile(head_path);
  if (!content) return "";
  std::string_view head = base::TrimSpace(*content);
  // "ref: refs/heads/feature/x" gives "feature/x", slash included. A ref outside refs/heads/ is
  // returned in full.
  if (head.starts_with("ref:")) {
    std::string_view ref = base::TrimSpace(head.substr(4));
    return std::string(trimOnePrefix(ref, "refs/heads/"));
  }
  // A detached head: the abbreviated commit.
  return std::string(base::CutRunes(head, 12));
}

// --- manifests -------------------------------------------------------------------------------

std::string packageJSONName(std::string_view content) {
  auto doc = json::Parse(content);
  if (!doc || !doc->IsObject()) return "";
  const std::string* raw = doc->GetString("name");
  if (raw == nullptr) return "";
  std::string_view name = base::TrimSpace(*raw);
  // A scoped name loses its scope: "@scope/pkg" gives "pkg". "@scope/" has nothing after the slash
  // and is kept as it is.
  if (name.starts_with("@")) {
    size_t slash = name.find('/');
    if (slash != std::string_view::npos && slash + 1 < name.size()) {
      return std::string(base::TrimSpace(name.substr(slash + 1)));
    }
  }
  return std::string(name);
}

bool isMajorVersionElement(std::string_view s) {
  // At least one digit is required: "v2" matches, while "v" and "v2beta" do not.
  if (s.size() < 2 || s[0] != 'v') return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string goModuleName(std::string_view content) {
  for (std::string_view line : trimmedLines(content)) {
    if (line.starts_with("//")) continue;
    // The character after "module" must be a space or tab, so a longer word that merely starts
    // with it is not taken for the directive.
    if (line.size() <= 6 || !line.starts_with("module") || (line[6] != ' ' && line[6] != '\t')) continue;
    std::string_view module = base::TrimSpace(line.substr(6));
    // The comment goes first, since quotes can be trimmed only at the ends of the text. "module
    // example.com/o/tool/v2 // note" ends up as "tool".
    if (size_t comment = module.find("//"); comment != std::string_view::npos) {
      module = base::TrimSpace(module.substr(0, comment));
    }
    module = base::TrimChars(module, "\"'");
    if (module.empty()) return "";
    std::vector<std::string_view> elements = base::Split(module, "/");
    std::string_view last = base::TrimSpace(elements.back());
    // A major version suffix is not a name, so the element before it is used. A module called just
    // "v2" has no such element and keeps its name.
    if (isMajorVersionElement(last) && elements.size() > 1) {
      return std::string(base::TrimSpace(elements[elements.size() - 2]));
    }
    return std::string(last);
  }
  return "";
}

std::string parseTomlSectionName(std::string_view content, std::initializer_list<std::string_view> sections) {
  bool wanted = false;
  for (std::string_view line : trimmedLines(content)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string_view section = base::TrimSpace(line.substr(1, line.size() - 2));
      // Every header ends the previous section, so a "name" in a later section is not picked up.
      // For "[[bin]]" one pair of brackets is removed, and the remaining "[bin]" matches no
      // requested section.
      wanted = false;
      for (std::string_view s : sections) wanted = wanted || s == section;
      continue;
    }
    if (!wanted) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || base::TrimSpace(line.substr(0, eq)) != "name") continue;
    std::string_view value = base::TrimSpace(line.substr(eq + 1));
    // A comment needs a space before the '#', so a value such as "a#b" stays whole.
    if (size_t comment = value.find(" #"); comment != std::string_view::npos) value = value.substr(0, comment);
    value = base::TrimChars(base::TrimSpace(value), "\"'");
    if (!value.empty()) return std::string(value);
  }
  return "";
}

std::string pomName(std::string_view content) {
  pugi::xml_document doc;
  if (!doc.load_buffer(content.data(), content.size())) return "";
  pugi::xml_node root = doc.document_element();
  // Only direct children of the root are examined, so an artifactId nested in the parent element
  // is not mistaken for the project's. Values with "${" are unresolved placeholders and are
  // skipped.
  for (const char* child : {"name", "artifactId"}) {
    std::string_view value = base::TrimSpace(root.child(child).text().get());
    if (!value.empty() && value.find("${") == std::string_view::npos) return std::string(value);
  }
  return "";
}

std::string gradleRootProjectName(std::string_view content) {
  // Compiled once, on first use. Initialization of a local static is thread-safe, which matters
  // because detections can run at the same time.
  static const RE2 kRootProjectName(R"re(rootProject\.name\s*=\s*["']([^"']+)["'])re");
  std::string name;
  if (!RE2::PartialMatch(content, kRootProjectName, &name)) return "";
  return std::string(base::TrimSpace(name));
}

std::string readManifestNameInDir(const std::string& dir) {
  using Reader = std::string (*)(std::string_view);
  // The order is the precedence. A manifest that exists but gives no name does not end the search;
  // the next one in the same directory is tried.
  static const std::pair<std::string_view, Reader> kManifests[] = {
      {"package.json", packageJSONName},
      {"go.mod", goModuleName},
      {"pyproject.toml",
       [](std::string_view c) { return parseTomlSectionName(c, {"project", "tool.poetry"}); }},
      {"Cargo.toml", [](std::string_view c) { return parseTomlSectionName(c, {"package"}); }},
      {"pom.xml", pomName},
      {"settings.gradle.kts", gradleRootProjectName},
      {"settings.gradle", gradleRootProjectName},
  };
  for (const auto& [file, read] : kManifests) {
    auto content = readRegularFile(base::Join({dir, file}));
    if (!content) continue;
    std::string name = read(*content);
    if (!name.empty()) return name;
  }
  return "";
}

std::string homeDirOrEmpty() {
  auto home = base::UserHomeDir();
  if (!home || isBlank(*home)) return "";
  return base::Clean(*home);
}

std::string detectManifestProjectName(const std::string& workspace, std::string_view home) {
  // If the home directory is unknown, stop is empty and only the root and the level limit end the
  // walk.
  std::string stop = isBlank(home) ? homeDirOrEmpty() : base::Clean(home);
  std::string dir = workspace;
  for (int level = 0; level < kManifestLevels; ++level) {
    // Tested before reading, so a manifest in the home directory itself never names a project.
    // With home "/home/u" and workspace "/home/u/a/b", only b and a are searched.
    if (isRootPath(dir) || dir == stop) break;
    if (std::string name = readManifestNameInDir(dir); !name.empty()) return name;
    std::string parent = base::Dir(dir);
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return "";
}

// --- override ------------------------------------------------------------------------------

struct OverrideConfig {
  // key and project_key are alternatives, as are name and project_name; when both are filled, the
  // first of the pair wins.
  std::string key, project_key, name, project_name, git_repo, git_branch;
};

std::optional<OverrideConfig> decodeOverride(std::string_view content) {
  auto doc = json::Parse(content);
  if (!doc || !doc->IsObject()) return std::nullopt;
  OverrideConfig o;
  json::ObjectReader reader(*doc, "overrideConfig");
  reader.String("key", o.key)
      .String("project_key", o.project_key)
      .String("name", o.name)
      .String("project_name", o.project_name)
      .String("git_repo", o.git_repo)
      .String("git_branch", o.git_branch);
  // A reader error discards the whole file, including members that were already read.
  if (!reader.status()) return std::nullopt;
  return o;
}

std::optional<OverrideConfig> loadOverride(const std::string& workspace) {
  std::string dir = workspace;
  for (;;) {
    if (auto content = readRegularFile(base::Join({dir, kOverrideFile})); content) {
      // The nearest file that decodes wins, and a malformed one does not hide a good one further
      // up. Unlike the manifest search, this walk passes the home directory and goes on up to the
      // root.
      if (auto o = decodeOverride(*content); o) return o;
    }
    std::string parent = base::Dir(dir);
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

// Also supplies the project's WorkspacePath, so the cache key and the reported path agree.
std::string cacheKey(std::string_view workspace_path) {
  std::string_view trimmed = base::TrimSpace(workspace_path);
  if (trimmed.empty()) return "";
  return base::Clean(trimmed);
}

}  // namespace

std::string normalizeGitURL(std::string_view raw) {
  std::string_view url = base::TrimSpace(raw);
  if (url.empty()) return "";

  if (url.find("://") == std::string_view::npos && url.find(':') != std::string_view::npos) {
    std::string_view rest = url;
    if (size_t at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    size_t colon = rest.find(':');
    std::string_view host = rest.substr(0, colon);
    // A slash before the colon means that the colon belongs to a path, as in "./a:b", and there is
    // no host.
    if (!host.empty() && host.find_first_of("/\\") == std::string_view::npos) {
      std::string_view path = trimSuffix(trimOnePrefix(rest.substr(colon + 1), "/"), ".git");
      return std::string(host) + "/" + std::string(path);
    }
  }

  if (auto parsed = base::ParseURL(url); parsed) {
    std::string host = parsed->HostPort();
    if (!host.empty()) {
      std::string_view path = trimSuffix(trimOnePrefix(parsed->path, "/"), ".git");
      if (path.empty()) return host;
      return host + "/" + std::string(path);
    }
  }

  // What remains includes local paths: "/srv/r.git" becomes "/srv/r".
  return stripUserInfo(trimSuffix(url, ".git"));
}

model::Project detectWithHome(std::string_view workspace_path, std::string_view home) {
  model::Project project;
  project.WorkspacePath = cacheKey(workspace_path);
  const std::string& workspace = project.WorkspacePath;
  // An empty path or a root stands for no particular project, and no file is read for it.
  if (workspace.empty() || isRootPath(workspace)) {
    project.Key = project.Name = std::string(kGeneralProject);
    return project;
  }

  if (std::string git_dir = findGitDir(workspace); !git_dir.empty()) {
    project.GitRepo = parseGitRemote(gitConfigPath(git_dir));
    project.GitBranch = parseGitBranch(base::Join({git_dir, "HEAD"}));
  }
  // Found before the override is looked at, because both branches below fall back on these two
  // names.
  const std::string manifest = detectManifestProjectName(workspace, home);
  const std::string dir_base = dirBaseName(workspace);

  if (auto o = loadOverride(workspace); o) {
    std::string key = firstNonEmpty({o->key, o->project_key});
    std::string name = firstNonEmpty({o->name, o->project_name});
    // Must come before the name and key are chosen, since both fall back on the repository. With
    // only a name "App" in the override and the repository "github.com/o/r", the key is
    // "github.com/o/r" and the name "App".
    if (!o->git_repo.empty()) project.GitRepo = normalizeGitURL(o->git_repo);
    if (!o->git_branch.empty()) project.GitBranch = o->git_branch;
    project.Name = firstNonEmpty({name, repoBaseName(project.GitRepo), manifest, dir_base, kGeneralProject});
    project.Key = firstNonEmpty({key, project.GitRepo, project.Name, kGeneralProject});
    return project;
  }

  if (!project.GitRepo.empty()) {
    project.Key = project.GitRepo;
    project.Name = firstNonEmpty({repoBaseName(project.GitRepo), manifest, dir_base, kGeneralProject});
    return project;
  }
  project.Key = project.Name = firstNonEmpty({manifest, dir_base, kGeneralProject});
  return project;
}

// The empty home makes the manifest search look up the user's home directory on each call.
model::Project Detect(std::string_view workspace_path) { return detectWithHome(workspace_path, ""); }

Cache::Cache(std::string_view home_dir) : home_dir_(isBlank(home_dir) ? "" : base::Clean(home_dir)) {}

// The home directory is looked up once here instead of during each detection.
Cache NewCache() { return Cache(homeDirOrEmpty()); }

model::Project Cache::Detect(std::string_view workspace_path) {
  std::string key = cacheKey(workspace_path);
  {
    std::shared_lock lock(mu_);
    // The entry is copied into the return value while the shared lock is still held. A hit is
    // returned as stored, without another look at the disk.
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  }
  // Detection reads files: it runs unlocked so one slow workspace never blocks the others.
  model::Project detected = detectWithHome(key, home_dir_);
  std::unique_lock lock(mu_);
  // Two threads may have detected the same path at once. try_emplace keeps the entry that came
  // first, so both callers get the same project.
  return entries_.try_emplace(key, std::move(detected)).first->second;
}

}  // namespace tavoro::project
