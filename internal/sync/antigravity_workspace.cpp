#include "internal/sync/antigravity_workspace.h"

#include <array>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/parser/antigravity.h"
#include "internal/parser/extract.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

constexpr std::array<std::string_view, 9> kPathArgumentKeys = {
    "Cwd", "cwd", "DirectoryPath", "SearchPath", "Path", "TargetFile", "AbsolutePath", "path", "file_path"};

// Inside these a path tells nothing about the user's project.
constexpr std::array<std::string_view, 7> kAgentFolderMarks = {
    "/.gemini/", "/.claude/", "/.codex/", "/.cursor/", "/.workbuddy/", "/.workbuddy-ai/", "/.codebuddy/"};

bool isRefusedPath(const std::string& path) {
  const std::string lower = base::ToLower(path);
  for (std::string_view mark : kAgentFolderMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return lower == "/tmp" || lower.starts_with("/tmp/") || lower.starts_with("/var/folders/") ||
         lower.starts_with("/private/var/folders/");
}

std::string explicitIn(const json::Object* obj) {
  std::string found = parser::FirstStr(obj, {"cwd", "workspacePath", "workspace_path"});
  if (found.empty()) {
    std::vector<std::string> list = parser::FirstSliceStr(obj, {"workspacePaths", "workspace_paths", "workspaceRoots"});
    if (!list.empty()) found = std::move(list.front());
  }
  return found;
}

std::string pathArgumentOf(const json::Object* arguments, scanParseContext* ctx) {
  if (arguments == nullptr) return "";
  for (std::string_view key : kPathArgumentKeys) {
    const json::Value* value = arguments->Find(key);
    if (value == nullptr || !value->IsString() || base::TrimSpace(value->AsString()).empty()) continue;
    if (std::string workspace = normalizeAntigravityCandidatePathWithContext(value->AsString(), ctx);
        !workspace.empty()) {
      return workspace;
    }
  }
  return "";
}

std::string workspaceFromCalls(const json::Value& calls, scanParseContext* ctx) {
  if (calls.IsArray()) {
    for (const json::Value& call : calls.AsArray()) {
      if (!call.IsObject()) continue;
      const json::Object& object = call.AsObject();
      for (std::string_view key : {"args", "arguments", "input", "parameters"}) {
        if (std::string found = pathArgumentOf(parser::MapVal(&object, {key}), ctx); !found.empty()) return found;
      }
      const json::Object* function = parser::MapVal(&object, {"function"});
      if (std::string found = pathArgumentOf(parser::MapVal(function, {"arguments"}), ctx); !found.empty()) {
        return found;
      }
    }
  }
  std::vector<std::string> tools;
  std::vector<std::string> files;
  parser::ExtractAntigravityToolCalls(calls, tools, files);
  for (const std::string& file : files) {
    if (std::string found = normalizeAntigravityCandidatePathWithContext(file, ctx); !found.empty()) return found;
  }
  return "";
}

}  // namespace

std::string extractExplicitAntigravityWorkspace(const json::Object& record) {
  std::string found = explicitIn(&record);
  if (found.empty()) found = explicitIn(parser::MapVal(&record, {"payload"}));
  return found.empty() ? "" : base::Clean(found);
}

std::string extractAntigravityWorkspaceFromPlanner(const json::Object& body, scanParseContext* ctx) {
  for (std::string_view key : {"tool_calls", "toolCalls"}) {
    const json::Value* calls = body.Find(key);
    if (calls == nullptr) continue;
    if (std::string found = workspaceFromCalls(*calls, ctx); !found.empty()) return found;
  }
  return "";
}

std::string normalizeAntigravityCandidatePathWithContext(std::string_view candidate, scanParseContext* ctx) {
  std::string text(base::TrimSpace(candidate));
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    // A path written as a quoted literal, escapes and all.
    if (auto decoded = json::Parse(text); decoded && decoded->IsString()) {
      text = std::string(base::TrimSpace(decoded->AsString()));
    }
  }
  text = std::string(base::TrimSpace(base::TrimChars(text, "\"'")));
  if (!text.starts_with("/")) return "";
  const std::string path = base::Clean(text);
  if (isRefusedPath(path)) return "";
  auto info = base::Stat(path);
  if (info && info->is_dir) return resolveInferredRepoRootWithContext(path, ctx);
  return resolveInferredRepoRootWithContext(base::Dir(path), ctx);
}

std::string resolveInferredRepoRootWithContext(std::string_view folder, scanParseContext* ctx) {
  const std::string start = base::Clean(folder);
  if (folder.empty() || start == ".") return "";
  if (ctx != nullptr) {
    if (auto cached = ctx->cachedRepoRoot(start)) return *cached;
  }
  std::string home = ctx != nullptr ? ctx->homeDir : "";
  if (home.empty()) {
    if (auto user_home = base::UserHomeDir(); user_home && !base::TrimSpace(*user_home).empty()) {
      home = base::Clean(*user_home);
    }
  }
  std::string answer = start;
  std::string current = start;
  while (!current.empty() && current != ".") {
    if (!home.empty() && base::EqualFold(current, home)) break;
    if (base::Lstat(base::Join({current, ".corvane.json"})) || base::Lstat(base::Join({current, ".git"}))) {
      answer = current;
      break;
    }
    std::string parent = base::Dir(current);
    if (parent == current) break;
    current = std::move(parent);
  }
  if (ctx != nullptr) ctx->storeRepoRoot(start, answer);
  return answer;
}

}  // namespace tavoro::sync
