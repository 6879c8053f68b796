// Where an Antigravity conversation worked, when its metadata does not say: a folder that a record
// names, else one inferred from the paths in the planner's tool calls, lifted to the enclosing
// repository root.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/sync/parse_context.h"

namespace tavoro::sync {

// "cwd", "workspacePath", "workspace_path", else the first of "workspacePaths", "workspace_paths",
// "workspaceRoots", in the record or else its "payload" object; cleaned, "" when none.
std::string extractExplicitAntigravityWorkspace(const base::json::Object& record);

// The first path argument of the planner body's tool calls that normalises to a workspace, else the
// first such file path named by the calls; "" when none.
std::string extractAntigravityWorkspaceFromPlanner(const base::json::Object& body, scanParseContext* ctx);

// An absolute candidate path (possibly quoted) outside temporary folders and the agents' own folders,
// turned into the repository root of the folder it names or lies in; "" when refused.
std::string normalizeAntigravityCandidatePathWithContext(std::string_view candidate, scanParseContext* ctx);

// The nearest folder from `folder` upwards, below the home folder, that holds ".corvane.json" or
// ".git"; else `folder` itself ("" for an empty folder). Answers are cached in the context.
std::string resolveInferredRepoRootWithContext(std::string_view folder, scanParseContext* ctx);

}  // namespace tavoro::sync
