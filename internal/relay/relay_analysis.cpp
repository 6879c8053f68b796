/*
 * Runs one analysis from start to end on the calling thread: discovery and the workspace scan give
 * the candidates, turn snippets give the context, both go into a prompt, and the engine's answer
 * is decoded and filtered into recommended and skipped files. One outcome object is filled along
 * the way and returned from every exit, so a failed or cancelled run still carries what was
 * gathered before it. The filter reads the candidates, session folders and plan items from that
 * object, so it must come last. Cancellation is polled between the steps.
 */
#include "internal/relay/relay_analysis.h"

#include <map>
#include <mutex>
#include <set>

#include "internal/assistant/workspace.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/relay/artifact_mime.h"
#include "internal/relay/artifact_paths.h"
#include "internal/i18n/i18n.h"

namespace tavoro::relay {

namespace json = base::json;

namespace {

std::string cancelledText() {
  return i18n::Pick("已取消本地 Agent 产物分析", "Local agent artifact analysis canceled");
}

// Takes the outcome by value so that callers can move in what they have gathered so far. Both the
// flag and the error are set, so a caller that looks at the error alone also sees that the run did
// not succeed.
relayAnalysisOutcome cancelledOutcome(relayAnalysisOutcome out) {
  out.cancelled = true;
  out.error = cancelledText();
  return out;
}

json::Value toolsJSON(const std::vector<assistant::ToolEvent>& tools) {
  json::Array out;
  for (const auto& t : tools) out.push_back(assistant::ToolEventJSON(t));
  return json::Value(std::move(out));
}

std::string aiDiscoveredLabel() { return i18n::Pick("AI 发现产物", "AI Discovered"); }

// The plan's items checked in order against the candidates, the uploaded paths and each other.
void selectRecommended(relayAnalysisOutcome& out, const relayAutoArtifactsRequest& request,
                       const std::string& workspace, const std::string& data_home, const std::string& engine_name) {
  // Session folders hold both lexical and real paths, so either form of a path finds its folder.
  std::vector<std::string> session_folders = out.session_folders;
  // The loop walks the outcome's list and appends to the copy, so growing the copy cannot
  // invalidate the iteration. A folder whose real path cannot be found keeps its lexical form
  // only.
  for (const std::string& folder : out.session_folders) {
    if (auto real = base::RealPath(folder)) session_folders.push_back(*real);
  }
  std::set<std::string> uploaded;
  for (const std::string& p : request.already_uploaded_paths) {
    if (std::string key = cleanAbsKey(p); !key.empty()) uploaded.insert(key);
  }
  // The pointers lead into out.candidates, which must not change while this map is in use. When
  // two candidates share a key, emplace keeps the first.
  std::map<std::string, const LocalArtifactCandidate*> by_path;
  for (const LocalArtifactCandidate& c : out.candidates) by_path.emplace(cleanAbsKey(c.Path), &c);
  std::set<std::string> taken;
  for (const relayArtifactPlanItem& item : out.items) {
    // Refused items do not use up the limit: with 12 items of which the first two are refused, the
    // other ten are still recommended. Once the limit is reached, the rest are listed under the
    // path as the engine wrote it, without being resolved.
    if (out.recommended.size() >= kMaxRelayRecommended) {
      out.skipped.push_back(
          {item.path, i18n::Pickf("超过单轮自动识别数量上限（{} 个）",
                                  "Exceeded per-round auto-selection limit ({} files)", kMaxRelayRecommended)});
      continue;
    }
    auto resolved = resolveAndValidateRelayArtifactPath(item.path, workspace, out.candidates, data_home, session_folders);
    if (!resolved) {
      out.skipped.push_back({item.path, resolved.error()});
      continue;
    }
    // The key comes from the resolved path, so "docs/a.md" and "/w/docs/a.md" in workspace /w
    // count as one file and the second is skipped.
    const std::string key = cleanAbsKey(resolved->abs_path);
    if (uploaded.contains(key) || taken.contains(key)) {
      out.skipped.push_back({resolved->abs_path, i18n::Pick("已上传或重复文件", "Already uploaded or duplicate file")});
      continue;
    }
    taken.insert(key);

    // The engine's note comes first, then its reason, then a generic sentence, so a recommendation
    // does not go out with a blank note.
    std::string note(base::TrimSpace(item.note));
    if (note.empty()) note = std::string(base::TrimSpace(item.reason));
    if (note.empty()) {
      note =
          i18n::Pickf("由本地 {} 自动识别为本轮交付产物", "Auto-identified as a deliverable by local {}", engine_name);
    }
    relayAnalyzedArtifact a;
    a.note = cutSnippetText(note, 200);
    LocalArtifactCandidate& f = a.file;
    f.Path = resolved->abs_path;
    // A known candidate keeps the size, time and origin found at discovery. A file only the engine
    // named is looked up on disk, and if that lookup fails it is still recommended, with its size
    // and time left unset.
    if (auto it = by_path.find(key); it != by_path.end()) {
      const LocalArtifactCandidate& c = *it->second;
      f.Size = c.Size;
      f.ModTime = c.ModTime;
      f.Source = c.Source.empty() ? "agent_discovered" : c.Source;
      f.SourceLabel = c.SourceLabel.empty() ? aiDiscoveredLabel() : c.SourceLabel;
      f.MimeType = c.MimeType;
    } else {
      if (auto info = base::Stat(resolved->abs_path)) {
        f.Size = info->size;
        f.ModTime = base::FormatRFC3339UTC(info->mtime);
      }
      f.Source = "agent_discovered";
      f.SourceLabel = aiDiscoveredLabel();
    }
    // Covers both branches: a candidate that came without a type and a file that was no candidate.
    if (f.MimeType.empty()) f.MimeType = detectArtifactMimeType(f.Path);
    f.Name = base::Base(f.Path);
    f.RelPath = resolved->rel_path;
    // The resolver has already refused files above the size limit, so nothing that gets here needs
    // the mark.
    f.TooLarge = false;
    out.recommended.push_back(std::move(a));
  }
}

}  // namespace

// Extends the candidate's own JSON, which therefore has to be an object, with the two members that
// set a recommendation apart.
json::Value relayAnalyzedArtifactJSON(const relayAnalyzedArtifact& artifact) {
  json::Value v = LocalArtifactCandidateToJSON(artifact.file);
  v.AsObject().Set("note", artifact.note);
  v.AsObject().Set("ai_recommended", true);
  return v;
}

json::Value skippedArtifactsJSON(const std::vector<relayAutoSkippedArtifact>& skipped) {
  if (skipped.empty()) return json::Value();
  json::Array out;
  for (const auto& s : skipped)
    out.push_back(json::ObjectWriter().String("path", s.path).String("reason", s.reason).Build());
  return json::Value(std::move(out));
}

// progress, env.now and env.runner are used without a check and must be set; env.client may be
// null. A missing login, a failed run and an unreadable answer come back in the outcome's error,
// the first also in auth.
relayAnalysisOutcome executeRelayArtifactAnalysis(const base::Context& ctx, const relayAnalysisEnv& env,
                                                  const relayProgressFunc& progress,
                                                  const relayAutoArtifactsRequest& request,
                                                  const assistant::EngineInfo& engine) {
  relayAnalysisOutcome out;
  progress(
      "collecting",
      i18n::Pick("正在收集本轮会话上下文与本地候选文件...", "Collecting session context and local candidate files..."),
      {});
  if (ctx.Done()) return cancelledOutcome(std::move(out));
  // Discovery and both snippet sources use this same list, so files and context come from the same
  // sessions.
  const std::vector<std::string> ids = collectUniqueSessionIDs(request.session_id, request.session_ids);

  discoveryInput input;
  input.data_home = env.data_home;
  input.user_home = env.user_home;
  input.settings = env.settings;
  input.now = env.now;
  input.session_ids = ids;
  input.workspace_path = request.workspace_path;
  input.files_touched = request.files_touched;
  input.client = env.client;
  const discoveredArtifactsResult found = discoverSessionLocalArtifacts(ctx, input);
  if (ctx.Done()) return cancelledOutcome(std::move(out));

  // Discovery reports a workspace only when it counts as one: a folder only the server named may be
  // any folder of this machine, and the engine never runs there.
  std::string workspace(base::TrimSpace(found.workspace_path));
  // Empty stands for "no workspace" in the steps below, so an empty value is left as it is.
  if (!workspace.empty()) workspace = base::Clean(workspace);

  // "/" or the home folder as workspace is never scanned, nor are plan paths taken from it unchecked.
  const std::string offer_root = usableArtifactRoot(workspace, env.user_home) ? workspace : "";
  out.session_folders = found.session_folders;
  out.candidates = mergeRecentWorkspaceDeliverables(ctx, found.items, offer_root, env.now(), out.session_folders);
  if (ctx.Done()) return cancelledOutcome(std::move(out));

  std::vector<relayTurnSnippet> snippets = fetchSessionTurnSnippets(ctx, env.client, ids);
  // The local transcripts step in when the server gave nothing, which includes running without a
  // client. Without session ids there is nothing to look up.
  if (snippets.empty() && !ids.empty()) {
    snippets = collectLocalSessionTurnSnippets(ctx, env.data_home, env.user_home, env.now, env.settings, ids);
  }
  if (ctx.Done()) return cancelledOutcome(std::move(out));

  json::Object counted;
  counted.Set("candidate_count", static_cast<int64_t>(out.candidates.size()));
  progress("analyzing",
           i18n::Pickf("正在调用本地 {} 分析本轮移交产物...", "Analyzing handoff deliverables with local {}...",
                       engine.Name),
           std::move(counted));
  const std::string prompt = buildRelayArtifactAnalysisPrompt(workspace, snippets, out.candidates, request);
  if (ctx.Done()) return cancelledOutcome(std::move(out));

  assistant::RunRequest run;
  run.Engine = engine.ID;
  run.BinaryPath = engine.BinaryPath;
  run.Prompt = prompt;
  run.Permission = std::string(assistant::kPermissionReadOnly);
  run.IsScheduled = false;
  // Having no workspace is turned into a failed result, so the next line covers three cases with
  // one test: no workspace, a missing one and one that is not a folder. Each falls back to the
  // assistant's own folder.
  auto dir = workspace.empty() ? base::Result<base::FileInfo>(base::Fail(base::Error("none"))) : base::Stat(workspace);
  run.WorkspaceDir = dir && dir->is_dir ? workspace : assistant::AssistantWorkspaceDir(env.data_home);
  run.UserHome = env.user_home;
  run.HomeDir = env.data_home;
  run.MCP = env.mcp;
  run.AutoSyncMCP = env.auto_sync_mcp;
  std::mutex tools_mu;
  std::vector<assistant::ToolEvent> tools;
  // The callback refers to locals of this call, so it must not be invoked after Run has returned.
  run.OnEvent = [&](const assistant::StreamEvent& e) {
    if (!e.Tool) return;
    json::Value copy;
    {
      // The list is updated and copied under the lock, but progress is called after its release,
      // so a slow receiver does not hold up another event. Each report carries the whole tool
      // list, not just the change.
      std::lock_guard lock(tools_mu);
      assistant::appendOrUpdateTool(tools, *e.Tool);
      copy = toolsJSON(tools);
    }
    std::string name(base::TrimSpace(e.Tool->Name));
    if (name.empty()) name = i18n::Pick("分析文件", "Inspecting file");
    json::Object extra;
    extra.Set("tool_calls", std::move(copy));
    progress("analyzing", i18n::Pickf("本地 {} 正在检查：{}", "Local {} inspecting: {}", engine.Name, name),
             std::move(extra));
  };
  const assistant::RunOutcome result = env.runner->Run(ctx, run);

  // Cancellation is checked before the run's own error, because a stopped run may also report a
  // failure and would otherwise be shown as one.
  if (auto err = ctx.Err(); err && base::Is(*err, base::ErrCanceled())) return cancelledOutcome(std::move(out));
  const std::string run_error = result.Err ? result.Err->message() : "";
  // The login check comes before the general error and also looks at the final text and stderr, so
  // it can apply to a run that reported no error.
  out.auth = assistant::DetectAuthRequired(engine.ID, run_error, result.Result.FinalText, result.Result.Stderr);
  if (out.auth.Required) {
    out.error = out.auth.Reason;
    return out;
  }
  if (result.Err) {
    // The deadline matters only for a run that failed; an answer that arrived is still parsed even
    // if the time has run out since.
    if (auto err = ctx.Err(); err && base::Is(*err, base::ErrDeadlineExceeded())) {
      out.error = i18n::Pick("本地 Agent 产物分析超时，请稍后重试或手动选择文件上传",
                             "Local agent artifact analysis timed out. Please retry or select files manually.");
    } else {
      out.error = run_error;
    }
    return out;
  }
  auto plan = parseRelayArtifactPlan(result.Result.FinalText);
  if (!plan) {
    out.error = i18n::Pickf("未能从 {} 返回中解析出产物清单：{}", "failed to parse artifact list from {} output: {}",
                            engine.Name, plan.error().message());
    return out;
  }
  out.summary = plan->summary;
  out.items = std::move(plan->artifacts);
  // The filter gets offer_root, not workspace, so with an unusable workspace a plan path must
  // match a candidate.
  selectRecommended(out, request, offer_root, env.data_home, engine.Name);
  return out;
}

}  // namespace tavoro::relay
