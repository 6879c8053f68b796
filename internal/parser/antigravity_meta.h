// What Antigravity keeps about projects, conversations and sub-agents below its configuration root:
// one JSON file per project, one descriptor per sub-agent in the parent conversation's "brain"
// folder, and a SQLite database of conversation summaries, read into one index.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/model/event.h"
#include "internal/project/project.h"

namespace tavoro::parser {

struct AntigravityProject {
  std::string ID;
  std::string Name;
  std::vector<std::string> WorkspacePaths;  // decoded, cleaned, in file order, no duplicates
  bool IsSidecar = false;

  bool operator==(const AntigravityProject&) const = default;
};

struct AntigravityConversationMeta {
  std::string ConversationID;
  std::string Title;
  std::string ProjectID;
  std::string ProjectName;
  std::string WorkspacePath;
  std::string ParentConversationID;
  int64_t NestingDepth = 0;
  std::string AgentName;

  bool operator==(const AntigravityConversationMeta&) const = default;
};

struct AntigravityMetadata {
  std::map<std::string, AntigravityProject, std::less<>> ProjectsByID;
  // Never holds a sidecar or a generic project.
  std::map<std::string, AntigravityProject, std::less<>> ProjectsByPath;
  std::map<std::string, AntigravityConversationMeta, std::less<>> Conversations;
  // Shared detections of a scan (not owned); nullptr: detect afresh.
  project::Cache* ProjectCache = nullptr;
};

// The project files only.
AntigravityMetadata LoadAntigravityProjects(std::string_view home, const std::vector<std::string>& override_dirs);

// Projects, every sub-agent descriptor and every database row, after inheritance.
AntigravityMetadata LoadAntigravityMetadata(std::string_view home, const std::vector<std::string>& override_dirs);

// Projects and the records of one conversation and at most seven ancestors, after inheritance: what
// a hook call needs, without reading the whole database.
AntigravityMetadata LoadAntigravityConversationByID(std::string_view home, std::string_view conversation_id,
                                                    const std::vector<std::string>& override_dirs);

// The project that owns the path or its nearest enclosing folder; nullptr when none (or no index).
const AntigravityProject* MatchProjectByPath(const AntigravityMetadata* md, std::string_view path);

// The event project of a conversation and workspace (either may be empty), and the conversation's
// record. `md` may be null.
std::pair<model::Project, AntigravityConversationMeta> ResolveProject(const AntigravityMetadata* md,
                                                                      std::string_view conversation_id,
                                                                      std::string_view workspace_path);

// The conversation at the top of the sub-agent chain (at most 8 links; a cycle ends at the second
// visit). `md` may be null.
std::string ResolveRootConversationID(const AntigravityMetadata* md, std::string_view conversation_id);

// Override directories first, then "<home>/.gemini"; a trailing "config" element means its parent;
// blanks and duplicates (ignoring case) dropped.
std::vector<std::string> antigravityGeminiRoots(std::string_view home, const std::vector<std::string>& override_dirs);

// "default-cli-project" and "outside-of-project", or a project named "cli project", say nothing about
// where a conversation belongs.
bool isGenericAntigravityProject(std::string_view id, std::string_view name);

}  // namespace tavoro::parser
