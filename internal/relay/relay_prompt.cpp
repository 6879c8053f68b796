/*
 * Gathers the material for a relay analysis and renders it as one prompt, in English or Chinese by
 * the current language. Turn snippets come either from the server or from a local scan, and both
 * ways pass through snippetOf and share the same limits. Candidate files are merged with recent
 * workspace files found by walkWorkspace, then ranked and capped. buildRelayArtifactAnalysisPrompt
 * only formats what it is given: it reads no files and applies no cap of its own. Failed requests,
 * scans and folder listings lead to less material, not to an error.
 */
#include "internal/relay/relay_prompt.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/relay/artifact_mime.h"
#include "internal/relay/artifact_paths.h"
#include "internal/i18n/i18n.h"
#include "internal/sync/preview.h"
#include "internal/sync/session_list.h"
#include "internal/sync/scan_window.h"

namespace tavoro::relay {

namespace {

// A name holding a line break or another control character would write lines of its own into the
// prompt; such a name is shown as a JSON string, escapes and all.
std::string promptName(std::string_view name) {
  bool control = name.find("\u2028") != std::string_view::npos || name.find("\u2029") != std::string_view::npos;
  // The unsigned type matters: as signed char, the UTF-8 bytes of non-ASCII names would be
  // negative and pass the test for values under 0x20.
  for (unsigned char c : name) control = control || c < 0x20 || c == 0x7F;
  if (!control) return std::string(name);
  std::string out;
  base::json::AppendString(out, name);
  return out;
}

constexpr size_t kPromptCut = 240;
constexpr size_t kSummaryCut = 320;
constexpr size_t kTurnsPerSession = 12;
// Counts the sessions tried, in both the server and the local collector, whether or not they yield
// a snippet.
constexpr size_t kSessionsAsked = 3;
constexpr std::chrono::seconds kSnippetTimeout{4};
constexpr size_t kMaxRecentWorkspaceFiles = 40;
constexpr int kMaxWorkspaceDepth = 4;
constexpr auto kRecentWindow = std::chrono::hours(24 * 14);

// Both collectors build their snippets here. The work summary wins, and the response summary only
// fills in when it is blank. With no text at all nothing is returned, so blank turns don't use up
// the snippet limit.
std::optional<relayTurnSnippet> snippetOf(const std::string& session_id, std::string_view prompt,
                                          std::string_view work_summary, std::string_view response_summary) {
  relayTurnSnippet s;
  s.SessionID = session_id;
  s.Prompt = cutSnippetText(base::TrimSpace(prompt), kPromptCut);
  std::string_view summary = base::TrimSpace(work_summary);
  if (summary.empty()) summary = base::TrimSpace(response_summary);
  s.Summary = cutSnippetText(summary, kSummaryCut);
  if (s.Prompt.empty() && s.Summary.empty()) return std::nullopt;
  return s;
}

// Lower ranks come first in the merged list; workspace_recent and unknown sources share the last
// rank.
int sourceRank(std::string_view source) {
  if (source == "session_artifact") return 0;
  if (source == "touched_file") return 1;
  return 2;
}

// Equal times fall back to the path, so the order, and with it the set that survives a cut, does
// not depend on the listing order.
bool newerFirst(const LocalArtifactCandidate& a, const LocalArtifactCandidate& b) {
  if (a.modTimeNanos != b.modTimeNanos) return a.modTimeNanos > b.modTimeNanos;
  return a.Path < b.Path;
}

// Files to depth 4, ignored and hidden folders skipped, links neither entered nor taken.
void walkWorkspace(const base::Context& ctx, const std::string& root, const std::string& dir, int depth,
                   base::Time cutoff, const std::map<std::string, LocalArtifactCandidate>& known,
                   std::vector<LocalArtifactCandidate>& out) {
  auto entries = base::ListDir(dir);
  if (!entries) return;
  for (const base::DirEntry& entry : *entries) {
    // Ending the context stops the walk but keeps what out already holds.
    if (ctx.Done()) return;
    const std::string path = dir + "/" + entry.name;
    const int entry_depth = depth + 1;
    const std::string lower = base::ToLower(entry.name);
    if (entry.is_dir) {
      // The root has depth 0 and its entries depth 1. A folder at depth 3 is still entered and its
      // files have depth 4, so a/b/c/x.md can be found while a/b/c/d/x.md cannot.
      if (!isIgnoredWorkspaceDir(lower) && !entry.name.starts_with('.') && entry_depth < kMaxWorkspaceDepth) {
        walkWorkspace(ctx, root, path, entry_depth, cutoff, known, out);
      }
      continue;
    }
    if (!entry.is_regular || entry_depth > kMaxWorkspaceDepth || entry.name.starts_with('.')) continue;
    if (isIgnoredLockFile(lower) || !isDeliverableExtension(base::ToLowerASCII(base::Ext(lower)))) continue;
    const std::string clean = base::Clean(path);
    // Paths already among the given candidates are skipped, so they don't take up one of the 40
    // places kept for new finds.
    if (known.count(clean) != 0 || isSensitiveOrForbiddenArtifactPath(clean, "")) continue;
    // Lstat looks at the entry itself, so a file replaced by a link since the listing is not
    // taken.
    auto info = base::Lstat(clean);
    if (!info || !info->is_regular || info->size <= 0 || info->size > kArtifactMaxBytes || info->mtime < cutoff) continue;
    LocalArtifactCandidate c;
    c.Path = clean;
    c.Name = entry.name;
    c.RelPath = base::Rel(root, clean).value_or(entry.name);
    c.Size = info->size;
    c.MimeType = detectArtifactMimeType(clean);
    c.Source = "workspace_recent";
    c.SourceLabel = i18n::Pick("工作区近期文档/产物", "Recent Workspace Doc/Artifact");
    c.ModTime = base::FormatRFC3339UTC(info->mtime);
    c.modTimeNanos = info->mtime.time_since_epoch().count();
    out.push_back(std::move(c));
  }
}

}  // namespace

// Unlike in truncateNotifyBody, the ellipsis comes on top of the n kept code points: with n = 3,
// abcd becomes abc plus the ellipsis.
std::string cutSnippetText(std::string_view text, size_t n) {
  if (base::RuneCount(text) <= n) return std::string(text);
  return std::string(base::CutRunes(text, n)) + "…";
}

// Matches after trimming but with case kept, so Dev is not taken for dev. An unlisted stage is
// returned trimmed as its own description.
std::string resolveRelayStageDescription(std::string_view raw) {
  const std::string stage(base::TrimSpace(raw));
  if (stage.empty() || stage == "general") return i18n::Pick("通用协作 (general)", "General Collaboration (general)");
  if (stage == "product") {
    return i18n::Pick("产品规划 / 需求移交 (product)", "Product Planning / Requirements Handoff (product)");
  }
  if (stage == "design") return i18n::Pick("设计出图 / 交互视觉移交 (design)", "Design / UX Visual Handoff (design)");
  if (stage == "dev") return i18n::Pick("开发实现 / 技术移交 (dev)", "Engineering / Technical Handoff (dev)");
  if (stage == "qa") return i18n::Pick("测试验收 / 质量移交 (qa)", "QA / Acceptance Handoff (qa)");
  if (stage == "ops") return i18n::Pick("发布运维 / 上线移交 (ops)", "Release / Ops Handoff (ops)");
  return stage;
}

// Order matters to fetchSessionTurnSnippets, which asks only about the first three ids, so the
// single id keeps its place there.
std::vector<std::string> collectUniqueSessionIDs(std::string_view session_id, const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  appendUniqueOrdered(out, seen, session_id);
  for (const std::string& id : ids) appendUniqueOrdered(out, seen, id);
  return out;
}

// Takes turns session by session until the total cap is met. If the first two sessions each have
// 12 usable turns, the first gives 12, the second 6, and the third is not asked.
std::vector<relayTurnSnippet> fetchSessionTurnSnippets(const base::Context& ctx, const remote::Client* client,
                                                       const std::vector<std::string>& session_ids) {
  std::vector<relayTurnSnippet> out;
  if (client == nullptr) return out;
  for (size_t i = 0; i < session_ids.size() && i < kSessionsAsked; ++i) {
    if (ctx.Done() || out.size() >= kMaxRelaySnippets) break;
    // The timeout is renewed for each session, so three slow ones can take about 12 seconds in
    // all.
    const base::Context limited = base::Context::WithTimeout(ctx, kSnippetTimeout);
    auto detail = client->GetSessionDetail(limited, session_ids[i], static_cast<int64_t>(kTurnsPerSession));
    // A failed request still uses one of the three tries: with four ids, the fourth is not asked
    // even if the first fails.
    if (!detail) continue;
    const std::vector<remote::RemoteEvent> events = detail->Events.value_or(std::vector<remote::RemoteEvent>{});
    // Keeps the last 12 even if the server sends more: with 15 events, reading starts at index 3.
    const size_t first = events.size() > kTurnsPerSession ? events.size() - kTurnsPerSession : 0;
    for (size_t k = first; k < events.size() && out.size() < kMaxRelaySnippets; ++k) {
      const remote::RemoteEvent& e = events[k];
      if (auto s = snippetOf(session_ids[i], e.Prompt, e.WorkSummary, e.ResponseSummary)) out.push_back(std::move(*s));
    }
  }
  return out;
}

// Sessions are taken in the order the scan lists them, not in the order of session_ids, so with
// more than three matches the scan decides which are used.
std::vector<relayTurnSnippet> collectLocalSessionTurnSnippets(const base::Context& ctx, std::string_view data_home,
                                                              std::string_view user_home,
                                                              const std::function<base::Time()>& now,
                                                              const config::Config& settings,
                                                              const std::vector<std::string>& session_ids) {
  std::vector<relayTurnSnippet> out;
  std::set<std::string> wanted;
  for (const std::string& id : session_ids) {
    if (!base::TrimSpace(id).empty()) wanted.emplace(base::TrimSpace(id));
  }
  if (wanted.empty() || ctx.Done()) return out;
  sync::ScanOptions options;
  options.HomeDir = std::string(data_home);
  options.UserHome = std::string(user_home);
  options.Config = settings;
  options.Days = sync::kAnyAgeDays;
  options.Now = now;
  auto scan = sync::ScanLocalSessions(options);
  if (!scan) return out;
  size_t sessions = 0;
  for (const sync::LocalSessionItem& item : scan->Sessions) {
    if (ctx.Done()) break;
    if (wanted.count(item.SessionID) == 0) continue;
    // The fourth match ends the loop. Past this line there is room for at least one snippet, which
    // is why the fallback below can add one without checking the cap.
    if (++sessions > kSessionsAsked || out.size() >= kMaxRelaySnippets) break;
    const size_t before = out.size();
    if (auto preview = sync::PreviewLocalSession(item.SessionKey, std::nullopt, options)) {
      const auto& turns = preview->Turns;
      const size_t first = turns.size() > kTurnsPerSession ? turns.size() - kTurnsPerSession : 0;
      for (size_t k = first; k < turns.size() && out.size() < kMaxRelaySnippets; ++k) {
        const model::Event& e = turns[k];
        if (auto s = snippetOf(item.SessionID, e.Prompt, e.WorkSummary, e.ResponseSummary)) out.push_back(std::move(*s));
      }
    }
    // No preview, or only blank turns: the list entry's first prompt and latest summary stand in
    // for the turns.
    if (out.size() == before) {
      if (auto s = snippetOf(item.SessionID, item.FirstPrompt, item.LatestSummary, "")) out.push_back(std::move(*s));
    }
  }
  return out;
}

std::vector<LocalArtifactCandidate> mergeRecentWorkspaceDeliverables(const base::Context& ctx,
                                                                     const std::vector<LocalArtifactCandidate>& candidates,
                                                                     std::string_view workspace_path, base::Time now,
                                                                     const std::vector<std::string>& session_folders) {
  std::map<std::string, LocalArtifactCandidate> merged;
  for (const LocalArtifactCandidate& c : candidates) {
    const std::string key = cleanAbsKey(c.Path);
    // emplace keeps the first entry for a key, so of repeated candidates the earlier one stays.
    if (!isSensitiveOrForbiddenArtifactPath(key, "", session_folders)) merged.emplace(key, c);
  }
  const std::string workspace(base::TrimSpace(workspace_path));
  // Once the context has ended the walk is skipped, yet the given candidates are still ranked and
  // returned.
  if (!workspace.empty() && !ctx.Done()) {
    auto info = base::Stat(workspace);
    if (info && info->is_dir) {
      std::vector<LocalArtifactCandidate> recent;
      const std::string root = base::Clean(workspace);
      walkWorkspace(ctx, root, root, 0, now - kRecentWindow, merged, recent);
      std::sort(recent.begin(), recent.end(), newerFirst);
      if (recent.size() > kMaxRecentWorkspaceFiles) recent.resize(kMaxRecentWorkspaceFiles);
      for (LocalArtifactCandidate& c : recent) merged.emplace(c.Path, std::move(c));
    }
  }
  std::vector<LocalArtifactCandidate> out;
  for (auto& [path, c] : merged) {
    // Too large candidates are dropped only here; until then their keys keep the walk from taking
    // up the same path again.
    if (!c.TooLarge) out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(), [](const LocalArtifactCandidate& a, const LocalArtifactCandidate& b) {
    if (sourceRank(a.Source) != sourceRank(b.Source)) return sourceRank(a.Source) < sourceRank(b.Source);
    return newerFirst(a, b);
  });
  // The cut follows the ranking, so workspace finds go first: 10 artifacts, 20 touched files and
  // 40 finds make 70, and the 10 oldest finds are dropped.
  if (out.size() > kMaxRelayPromptCandidates) out.resize(kMaxRelayPromptCandidates);
  return out;
}

std::string buildRelayArtifactAnalysisPrompt(std::string_view workspace_path, const std::vector<relayTurnSnippet>& snippets,
                                             const std::vector<LocalArtifactCandidate>& candidates,
                                             const relayAutoArtifactsRequest& request) {
  // Chooses between the two sets of fixed texts below; any value other than en gives the Chinese
  // one.
  const bool en = i18n::Current() == "en";
  std::string out;
  out += en ? "You are executing the 'Auto-Identify Round Deliverables' task for Tavoro team relay (READ-ONLY analysis "
              "mode; do not modify any local files).\n"
            : "你正在执行 Tavoro 团队接力的「自动识别本轮交付产物」任务（只读分析模式，禁止修改任何本地文件）。\n";
  out += en ? "Based on the relay info, the session context and the local candidate files below, decide which local "
              "files are the key deliverables to upload for the downstream teammate.\n\n"
            : "请根据下面的流转信息、会话上下文与本地候选文件，判断哪些本地文件是需要上传给下游同事的关键交付产物。\n\n";

  out += en ? "## Relay Info\n" : "## 本轮流转信息\n";
  out += (en ? "- Handoff Stage: " : "- 交接阶段：") + resolveRelayStageDescription(request.stage) + "\n";
  if (auto title = base::TrimSpace(request.title); !title.empty()) {
    out += (en ? "- Relay Title: " : "- 流转标题：") + std::string(title) + "\n";
  }
  if (auto note = base::TrimSpace(request.handoff_note); !note.empty()) {
    out += (en ? "- Handoff Note: " : "- 交接说明：") + std::string(note) + "\n";
  }
  if (!workspace_path.empty()) out += (en ? "- Workspace Path: " : "- 工作区路径：") + promptName(workspace_path) + "\n";
  if (!request.already_uploaded_paths.empty()) {
    std::vector<std::string> uploaded;
    for (const std::string& p : request.already_uploaded_paths) uploaded.push_back(promptName(p));
    out += (en ? "- Already Uploaded (skip): " : "- 用户已手动上传的文件（无需重复选择）：") + base::Join(uploaded, ", ") + "\n";
  }

  if (!snippets.empty()) {
    out += en ? "\n## Related Session Summary (Recent Turns)\n" : "\n## 本轮关联会话摘要（近期对话）\n";
    for (size_t i = 0; i < snippets.size(); ++i) {
      const relayTurnSnippet& s = snippets[i];
      out += fmt::format("{}. ", i + 1);
      if (!s.Prompt.empty()) out += (en ? "User: " : "用户：") + s.Prompt;
      if (!s.Prompt.empty() && !s.Summary.empty()) out += " | ";
      if (!s.Summary.empty()) out += (en ? "Progress/Reply: " : "进展/回复：") + s.Summary;
      out += "\n";
    }
  }

  out += en ? "\n## Local Candidate Files\n" : "\n## 本地候选文件清单\n";
  // The heading is written even with no candidates, and this text then lets the engine look
  // through the workspace by itself.
  if (candidates.empty()) {
    out += en ? "(No candidate files were found automatically. If a workspace path is given, you may inspect it "
                "read-only to find the key deliverables created in this round.)\n"
              : "（未自动发现候选文件。如提供了工作区路径，可只读查看该目录，找出本轮产生的关键交付产物。）\n";
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const LocalArtifactCandidate& c = candidates[i];
    // Numbers count from 1. The absolute path stands beside the relative one because the answer
    // must name files by absolute path.
    out += en ? fmt::format("{}. [{}] {} | Abs Path: {} | Size: {} bytes | Modified: {}\n", i + 1, c.SourceLabel,
                            promptName(c.RelPath), promptName(c.Path), c.Size, c.ModTime)
              : fmt::format("{}. [{}] {} | 绝对路径: {} | 大小: {} bytes | 修改时间: {}\n", i + 1, c.SourceLabel,
                            promptName(c.RelPath), promptName(c.Path), c.Size, c.ModTime);
  }

  // Principle 5 allows paths that are not in the candidate list, so code reading the answer can't
  // assume that it names only listed files.
  out += en ? "\n## Selection Principles\n"
              "1. Focus on high-value handoff deliverables rather than scattered source code edits.\n"
              "2. Prefer files that match the stage, title, handoff note or session outcome (for example product and "
              "design documents, prototypes, designs, screenshots, flow charts and slides; architecture and design "
              "documents, API specifications, database migration scripts, test reports, acceptance checklists, "
              "troubleshooting write-ups and files named in the change or handoff note).\n"
              "3. Never select sensitive or noisy files (.env, keys and certificates such as .pem and .key, credential "
              "configurations, .git, node_modules, lock files such as package-lock.json and go.sum, build output).\n"
              "4. Select at most 10 files ordered by importance; return an empty artifacts list when this round has no "
              "standalone deliverable.\n"
              "5. Key files found by read-only inspection of the workspace that are missing from the list may be given "
              "by their real absolute path.\n"
              "6. Write a short note for each file on its role in the handoff (15 to 40 words).\n"
            : "\n## 选择原则\n"
              "1. 聚焦高价值的交接产物，而不是零散的源码改动。\n"
              "2. 优先选择与交接阶段、标题、交接说明或会话成果相符的文件（如产品与设计文档、原型、设计稿、截图、流程图与"
              "演示文稿；架构与设计文档、接口规范、数据库迁移脚本、测试报告、验收清单、问题排查记录，以及变更或交接说明中"
              "提到的文件）。\n"
              "3. 绝不选择敏感或噪音文件（.env、.pem 与 .key 等密钥与证书、凭据配置、.git、node_modules、package-lock.json "
              "与 go.sum 等锁文件、构建产物）。\n"
              "4. 最多选择 10 个文件并按重要性排序；本轮没有独立交付产物时返回空的 artifacts 列表。\n"
              "5. 只读查看工作区时发现的、列表中缺失的关键文件，可以用其真实绝对路径给出。\n"
              "6. 为每个文件写一句简短说明，描述它在交接中的作用（15 到 40 个字）。\n";

  // Appended directly and not through fmt::format, so the braces of the JSON sample stand as
  // written. The JSON keys are the same in both languages, which lets one reader handle either
  // answer.
  out += en ? "\n## Output Format\n"
              "At the end of your reply, output exactly one valid JSON code block fenced as json, without comments or "
              "extra fields:\n"
              "```json\n"
              "{\"summary\":\"one sentence on the deliverables found\",\"artifacts\":[{\"path\":\"an existing absolute "
              "local path\",\"note\":\"the file's role in the handoff\"}]}\n"
              "```\n"
            : "\n## 输出格式\n"
              "请在回复末尾输出且仅输出一个合法的 json 代码块，不要注释或多余字段：\n"
              "```json\n"
              "{\"summary\":\"一句话说明识别到的交付产物\",\"artifacts\":[{\"path\":\"存在的本地绝对路径\",\"note\":\"该文件在"
              "交接中的作用\"}]}\n"
              "```\n";
  return out;
}

}  // namespace tavoro::relay
