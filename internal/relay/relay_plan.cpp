/*
 * Turns the engine's free text into a plan and decides for a single path whether it may be handed
 * over. Parsing collects possible JSON pieces, fenced blocks first and bracketed text after them,
 * and returns the first that decodes as a plan. Resolving is a separate step that the caller runs
 * for each item: it makes the path absolute, judges it as text, and then judges it again by what
 * the disk says. The parser does not check paths, so a parsed plan is still unchecked input.
 */
#include "internal/relay/relay_plan.h"

#include <optional>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/relay/artifact_paths.h"
#include "internal/i18n/i18n.h"

namespace tavoro::relay {

namespace {

namespace json = base::json;

// The json (or untagged) fenced blocks in order of appearance.
std::vector<std::string> jsonFences(std::string_view text) {
  // For "```\n{}\n```" the opening is at 0, the line end at 3 and the closing at 7, so the block
  // is the three characters from 4, trimmed to "{}". A fence without a line end or a closing ends
  // the search, and the blocks found before it are kept.
  std::vector<std::string> blocks;
  size_t from = 0;
  for (;;) {
    const size_t open = text.find("```", from);
    if (open == std::string_view::npos) break;
    const size_t line_end = text.find('\n', open + 3);
    if (line_end == std::string_view::npos) break;
    const std::string lang = base::ToLower(base::TrimSpace(text.substr(open + 3, line_end - open - 3)));
    const size_t close = text.find("```", line_end + 1);
    if (close == std::string_view::npos) break;
    if (lang.empty() || lang == "json" || lang == "jsonc") {
      blocks.emplace_back(base::TrimSpace(text.substr(line_end + 1, close - line_end - 1)));
    }
    // Blocks in other languages are stepped over whole as well; otherwise their closing marks
    // would be taken for the next opening.
    from = close + 3;
  }
  return blocks;
}

base::Status decodeItem(const json::Value& v, relayArtifactPlanItem& item) {
  return json::ObjectReader(v, "artifact plan item")
      .String("path", item.path)
      .String("note", item.note)
      .String("reason", item.reason)
      .status();
}

// One bad element fails the whole list. The elements before it are already in items by then, so
// the caller must drop them on failure.
base::Status decodeItems(const json::Value& v, std::vector<relayArtifactPlanItem>& items) {
  if (!v.IsArray()) return base::Fail(base::Error("artifact plan: artifacts is not a list"));
  for (const json::Value& element : v.AsArray()) {
    relayArtifactPlanItem item;
    if (auto st = decodeItem(element, item); !st) return st;
    items.push_back(std::move(item));
  }
  return {};
}

}  // namespace

// Makes one pass with a depth counter and remembers the latest block that closed at depth zero. In
// "} {a} }" the first and last brackets are ignored because nothing is open, and positions 2 to 4
// give "{a}". Going byte by byte is fine for UTF-8, since the brackets and quotes are ASCII and do
// not occur inside longer characters.
std::string lastBalancedBlock(std::string_view text, char open, char close) {
  std::optional<std::pair<size_t, size_t>> last;
  bool in_string = false;
  bool escaped = false;
  int depth = 0;
  size_t opened_at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == open) {
      // Only the outermost opening is recorded, so a nested block is returned as part of the one
      // around it.
      if (depth == 0) opened_at = i;
      ++depth;
    } else if (c == close && depth > 0) {
      if (--depth == 0) last = std::pair{opened_at, i};
    }
  }
  if (!last) return "";
  return std::string(text.substr(last->first, last->second - last->first + 1));
}

base::Result<relayArtifactPlan> parseRelayArtifactPlan(std::string_view text) {
  if (base::TrimSpace(text).empty()) return base::Fail(base::Error("empty agent output"));
  std::vector<std::string> candidates;
  const std::vector<std::string> fences = jsonFences(text);
  candidates.insert(candidates.end(), fences.rbegin(), fences.rend());
  candidates.push_back(lastBalancedBlock(text, '{', '}'));
  candidates.push_back(lastBalancedBlock(text, '[', ']'));

  // Kept for the case that no piece works, when the latest failure is a better message than the
  // general one.
  std::optional<base::Error> last_error;
  for (const std::string& candidate : candidates) {
    if (base::TrimSpace(candidate).empty()) continue;
    auto value = json::Parse(candidate);
    if (!value) {
      last_error = value.error();
      continue;
    }
    relayArtifactPlan plan;
    // Points into value, so it is valid only within this round of the loop.
    const json::Value* artifacts = value->IsObject() ? value->Get("artifacts") : nullptr;
    base::Status decoded = json::ObjectReader(*value, "artifact plan").String("summary", plan.summary).status();
    if (decoded && artifacts != nullptr) decoded = decodeItems(*artifacts, plan.artifacts);
    if (decoded) {
      // Decoding alone is not enough: {"other":1} reads without an error but is no plan. An empty
      // artifacts list does count, as the answer that there is nothing to hand over.
      if (artifacts != nullptr || !base::TrimSpace(plan.summary).empty()) return plan;
    } else {
      last_error = decoded.error();
    }
    // A list starts from a fresh plan, so nothing half-decoded above gets into it.
    relayArtifactPlan bare;
    if (value->IsArray() && decodeItems(*value, bare.artifacts)) return bare;
  }
  if (last_error) return base::Fail(*last_error);
  return base::Fail(base::Error("no valid JSON artifact plan found in agent output"));
}

// The checks run from text to disk, and their order decides which reason the user sees: sensitive
// comes before outside, and outside before the file's type and size. The path returned is the
// lexical one, not the one its links lead to.
std::expected<resolvedArtifactPath, std::string> resolveAndValidateRelayArtifactPath(
    std::string_view raw_path, std::string_view workspace_path, const std::vector<LocalArtifactCandidate>& candidates,
    std::string_view forbidden_root, const std::vector<std::string>& session_folders) {
  const std::string path(base::TrimSpace(raw_path));
  if (path.empty()) return std::unexpected(i18n::Pick("路径为空", "Path is empty"));
  const std::string workspace = cleanAbsKey(workspace_path);

  std::string abs;
  std::string rel;
  const LocalArtifactCandidate* matched = nullptr;
  bool looked_up = false;  // a relative path named the candidate
  if (path.starts_with('/')) {
    abs = base::Clean(path);
    for (const LocalArtifactCandidate& c : candidates) {
      if (cleanAbsKey(c.Path) == abs) {
        matched = &c;
        break;
      }
    }
  } else {
    std::string_view lookup = path;
    if (lookup.starts_with("./")) lookup.remove_prefix(2);
    for (const LocalArtifactCandidate& c : candidates) {
      // Letter case is ignored and the first match wins, so a bare name shared by two candidates
      // means the earlier one. The candidate's own spelling is used from here on: "./docs/prd.md"
      // becomes its "/ws/docs/PRD.md".
      if (base::EqualFold(c.RelPath, lookup) || base::EqualFold(c.Name, path)) {
        matched = &c;
        looked_up = true;
        abs = base::Clean(c.Path);
        break;
      }
    }
    if (matched == nullptr && !workspace.empty()) abs = base::Join({workspace, lookup});
  }
  if (abs.empty() || !abs.starts_with('/')) {
    return std::unexpected(i18n::Pick("无法解析为有效本地路径", "Cannot resolve to a valid local path"));
  }
  const std::string blocked = i18n::Pick("已拦截敏感或受限路径", "Blocked sensitive or restricted path");
  if (isSensitiveOrForbiddenArtifactPath(abs, forbidden_root, session_folders)) return std::unexpected(blocked);
  // Only the user's own work files: a discovered candidate or a file inside the workspace, also by
  // the path the links lead to.
  auto inside = [](const std::string& root, const std::string& p) {
    return !root.empty() && pathInside(root, p);
  };
  const std::string outside =
      i18n::Pick("不在会话工作区或已发现的产物中", "Outside the session's workspace and discovered artifacts");
  // Being a candidate replaces lying in the workspace, but it does not lift the sensitive-path
  // check above.
  if (matched == nullptr && !inside(workspace, abs)) return std::unexpected(outside);

  // Lstat describes the link itself and not its target, which the is_symlink test below depends
  // on.
  auto info = base::Lstat(abs);
  if (!info) {
    if (base::Is(info.error(), base::ErrNotExist())) return std::unexpected(i18n::Pick("文件不存在", "File does not exist"));
    return std::unexpected(info.error().message());
  }
  auto real = base::RealPath(abs);
  if (!real) return std::unexpected(real.error().message());
  // The data home may itself be reached through a link. If /data leads to /mnt/d, a file's real
  // path starts with /mnt/d, and only the root's real form would match it.
  const std::string real_root = base::RealPath(cleanAbsKey(forbidden_root)).value_or(std::string(forbidden_root));
  if (isSensitiveOrForbiddenArtifactPath(*real, forbidden_root, session_folders) ||
      isSensitiveOrForbiddenArtifactPath(*real, real_root, session_folders)) {
    return std::unexpected(blocked);
  }
  // Real path is compared with real path, so a workspace opened through a link does not push its
  // own files outside.
  const std::string real_workspace = workspace.empty() ? "" : base::RealPath(workspace).value_or(workspace);
  if (matched == nullptr && !inside(real_workspace, *real)) return std::unexpected(outside);
  if (info->is_symlink || !info->is_regular) return std::unexpected(i18n::Pick("非普通文件", "Not a regular file"));
  if (info->size <= 0) return std::unexpected(i18n::Pick("文件为空", "File is empty"));
  if (info->size > kArtifactMaxBytes) return std::unexpected(i18n::Pick("超过 50MB 大小限制", "Exceeds 50MB size limit"));

  // The candidate's relative path is used only when a relative path found it; an absolute one is
  // measured from the workspace.
  if (looked_up && !matched->RelPath.empty()) {
    rel = matched->RelPath;
  } else if (!workspace.empty()) {
    auto r = base::Rel(workspace, abs);
    // A candidate may lie outside the workspace: /w/other/x.md seen from /w/app gives
    // "../other/x.md", which is shortened to "x.md".
    rel = r && !r->starts_with("..") ? *r : base::Base(abs);
  } else {
    rel = base::Base(abs);
  }
  return resolvedArtifactPath{abs, rel};
}

}  // namespace tavoro::relay
