// The relay analysis job (recommendations for the share wizard) and the automatic artifact job
// (recommendations uploaded to an existing relay): a 202 at once, then progress and done events.
// Both are engine runs of the assistant's registry, so the abort routes and shutdown end them.
#include <algorithm>
#include <chrono>
#include <functional>

#include "internal/assistant/engines.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/relay/artifact_file.h"
#include "internal/relay/artifact_mime.h"
#include "internal/gui/assistant_manager.h"
#include "internal/relay/relay_analysis.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/relay/share_prompt.h"
#include "internal/i18n/i18n.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

constexpr std::chrono::seconds kRelayJobDeadline{180};

// What a job names itself by in every event.
struct relayJobHeader {
  std::string job_id;
  std::string share_id;  // the automatic job's only
  bool automatic = false;
  assistant::EngineInfo engine;

  json::Object start() const {
    json::Object o;
    o.Set("job_id", job_id);
    if (automatic) o.Set("share_id", share_id);
    o.Set("engine", engine.ID);
    o.Set("engine_name", engine.Name);
    return o;
  }
};

void setDoneOutcome(json::Object& done, const relay::relayAnalysisOutcome& outcome) {
  if (outcome.cancelled) {
    done.Set("status", "aborted");
  } else {
    done.Set("status", "error");
    if (outcome.auth.Required) {
      done.Set("auth_required", true);
      done.Set("login_cmd", outcome.auth.LoginCmd);
      done.Set("login_url", outcome.auth.LoginURL);
    }
  }
  done.Set("error", outcome.error.value_or(""));
}

struct uploadedArtifact {
  std::string artifact_id, name, path, rel_path, note;
  int64_t size = 0;
};

json::Value uploadedJSON(const std::vector<uploadedArtifact>& uploaded) {
  json::Array out;
  for (const uploadedArtifact& u : uploaded) {
    out.push_back(json::ObjectWriter()
                      .String("artifact_id", u.artifact_id, true)
                      .String("name", u.name)
                      .String("path", u.path)
                      .String("rel_path", u.rel_path, true)
                      .String("note", u.note, true)
                      .Int64("size", u.size)
                      .Build());
  }
  return json::Value(std::move(out));
}

json::Value textsOrNull(const std::vector<std::string>& texts) {
  if (texts.empty()) return json::Value();
  json::Array out;
  for (const std::string& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

base::Status decodeRelayRequest(const base::HttpServerRequest& request, relay::relayAutoArtifactsRequest& body,
                                bool automatic) {
  return decodeJSONBody(request, [&](const json::Value& v) {
    json::ObjectReader r(v, "relay artifacts request");
    r.String("session_id", body.session_id)
        .StringList("session_ids", body.session_ids)
        .String("workspace_path", body.workspace_path)
        .StringList("files_touched", body.files_touched)
        .String("stage", body.stage)
        .String("title", body.title)
        .String("handoff_note", body.handoff_note)
        .String("mode", body.mode)
        .String("engine", body.engine);
    if (automatic) {
      r.String("share_id", body.share_id)
          .String("parent_share_id", body.parent_share_id)
          .StringList("already_uploaded_paths", body.already_uploaded_paths);
    }
    return r.status();
  });
}

// Uploads the recommended files one by one and fills the done event; failures do not stop the loop.
void uploadRecommendedArtifacts(const base::Context& ctx, const std::string& data_home, const std::string& share_id,
                                const relay::relayAutoArtifactsRequest& request, const relay::relayAnalysisOutcome& outcome,
                                const remote::Client& client,
                                const std::function<void(json::Object, const std::string&)>& progress,
                                json::Object& done) {
  std::vector<relay::relayAutoSkippedArtifact> skipped = outcome.skipped;
  std::vector<uploadedArtifact> uploaded;
  std::vector<std::string> upload_errors;
  std::string mcp_prompt;
  auto finish = [&](std::string status) {
    done.Set("status", std::move(status));
    done.Set("summary", outcome.summary);
    done.Set("uploaded", uploadedJSON(uploaded));
    done.Set("uploaded_count", static_cast<int64_t>(uploaded.size()));
    done.Set("skipped", relay::skippedArtifactsJSON(skipped));
  };
  // Only what the engine was shown as a candidate leaves this machine, never a path it named itself.
  relay::ArtifactGrants candidates;
  {
    std::vector<std::string> files;
    for (const relay::LocalArtifactCandidate& c : outcome.candidates) files.push_back(c.Path);
    candidates.Add({}, files, outcome.session_folders);
  }
  if (outcome.recommended.empty()) return finish("done");
  std::string stage(base::TrimSpace(request.stage));
  if (stage.empty()) stage = "general";
  const size_t total = std::min(outcome.recommended.size(), relay::kMaxRelayRecommended);
  for (size_t i = 0; i < total; ++i) {
    if (ctx.Done()) {
      finish("aborted");
      done.Set("error", i18n::Pick("上传过程已取消", "Upload canceled"));
      return;
    }
    const relay::relayAnalyzedArtifact& a = outcome.recommended[i];
    json::Object extra;
    extra.Set("uploaded_index", static_cast<int64_t>(i + 1));
    extra.Set("total_selected", static_cast<int64_t>(total));
    extra.Set("current_file", a.file.Name);
    progress(std::move(extra),
             i18n::Pickf("正在上传产物 ({}/{})：{}", "Uploading artifact ({}/{}): {}", i + 1, total, a.file.Name));
    auto file = relay::openValidatedArtifactFile(a.file.Path, data_home, candidates);
    if (!file) {
      skipped.push_back({a.file.Path, file.error().message});
      continue;
    }
    remote::ArtifactUpload upload;
    upload.FileName = a.file.Name;
    upload.MIMEType = relay::detectArtifactMimeType(file->path);
    upload.Size = file->size;
    upload.Stage = stage;
    upload.Note = a.note;
    upload.Reader = relay::limitArtifactReader(relay::fileReader(file->fd.get()), relay::kArtifactMaxBytes);
    auto sent = client.UploadShareArtifactDetailed(ctx, share_id, upload);
    if (!sent) {
      upload_errors.push_back(a.file.Name + ": " + sent.error().message());
      continue;
    }
    uploaded.push_back({sent->Artifact ? sent->Artifact->ID : "", a.file.Name, base::Clean(a.file.Path), a.file.RelPath,
                        a.note, file->size});
    if (!base::TrimSpace(sent->MCPPrompt).empty()) mcp_prompt = relay::enrichShareMCPPrompt(sent->MCPPrompt, client.ServerURL);
  }
  const bool ok = !uploaded.empty() || upload_errors.empty();
  finish(ok ? "done" : "error");
  done.Set("upload_errors", textsOrNull(upload_errors));
  if (!mcp_prompt.empty()) done.Set("mcp_prompt", mcp_prompt);
  if (!ok) done.Set("error", i18n::Pick("产物上传失败: ", "Artifact upload failed: ") + upload_errors.front());
}

}  // namespace

void Server::startRelayArtifactsJob(base::ResponseWriter& w, relay::relayAutoArtifactsRequest request, bool automatic,
                                    std::optional<remote::Client> client) {
  assistantManager& mgr = assistant();
  assistantBundle bundle;
  {
    RequestContext request_ctx(w);
    bundle = assistantContext(request_ctx.ctx());
  }
  assistant::AssistantSettings settings;
  if (mgr.store() != nullptr) {
    if (auto [stored, status] = mgr.store()->LoadSettings(); status) settings = std::move(stored);
  }
  std::string chosen = assistant::NormalizeEngineID(request.engine);
  if (chosen.empty()) {
    chosen =
        PickDefaultEngine(bundle.Engines, settings.RelayAutoAnalyzeEngine.empty() ? settings.DefaultEngine
                                                                                  : settings.RelayAutoAnalyzeEngine);
  }
  const auto info = findEngineInfo(bundle.Engines, chosen);
  if (!info || !info->Available) return writeEngineNotInstalledError(w, newEngineNotInstalledError(chosen, info));
  if (!automatic) {
    // The analysis goes on without the server when it cannot be reached.
    if (auto made = remoteClient()) client = std::move(*made);
  }

  relayJobHeader header;
  header.job_id = assistant::NewID(automatic ? "relay_art" : "relay_analyze");
  header.share_id = std::string(base::TrimSpace(request.share_id));
  header.automatic = automatic;
  header.engine = *info;
  base::Context job_ctx = mgr.newRunContext(kRelayJobDeadline);
  mgr.registerRun(header.job_id, job_ctx);

  relay::relayAnalysisEnv env;
  env.data_home = home_dir_;
  env.user_home = user_home_;
  env.settings = bundle.Settings;
  env.now = now_;
  env.runner = &mgr.runner();
  env.mcp = bundle.MCP;
  env.auto_sync_mcp = settings.AutoSyncMCP;
  startCountedTask([this, header, env = std::move(env), request = std::move(request), client = std::move(client),
                    job_ctx](const base::Context&) mutable {
    const auto started = std::chrono::steady_clock::now();
    const std::string progress_event = header.automatic ? "relay_artifacts_progress" : "relay_analyze_progress";
    const std::string done_event = header.automatic ? "relay_artifacts_done" : "relay_analyze_done";
    env.client = client ? &*client : nullptr;
    auto progress = [&](const std::string& phase, const std::string& message, json::Object extra) {
      json::Object event = header.start();
      event.Set("phase", phase);
      event.Set("message", message);
      for (auto& [key, value] : extra.members) event.Set(key, std::move(value));
      Broadcast(progress_event, json::Value(std::move(event)));
    };
    const relay::relayAnalysisOutcome outcome = relay::executeRelayArtifactAnalysis(job_ctx, env, progress, request, header.engine);
    json::Object done = header.start();
    if (outcome.error) {
      setDoneOutcome(done, outcome);
    } else if (!header.automatic) {
      json::Array recommended;
      std::vector<std::string> files;
      for (const relay::relayAnalyzedArtifact& a : outcome.recommended) {
        recommended.push_back(relay::relayAnalyzedArtifactJSON(a));
        files.push_back(a.file.Path);
      }
      // The page uploads what the user keeps through the from-path route; these passed its checks.
      artifact_grants_.Add({}, files, outcome.session_folders);
      done.Set("status", "done");
      done.Set("summary", outcome.summary);
      done.Set("recommended", json::Value(std::move(recommended)));
      done.Set("recommended_count", static_cast<int64_t>(outcome.recommended.size()));
      done.Set("skipped", relay::skippedArtifactsJSON(outcome.skipped));
    } else {
      uploadRecommendedArtifacts(
          job_ctx, home_dir_, header.share_id, request, outcome, *client,
          [&](json::Object extra, const std::string& message) { progress("uploading", message, std::move(extra)); },
          done);
    }
    done.Set(
        "duration_ms",
        static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    Broadcast(done_event, json::Value(std::move(done)));
    assistant().unregisterRun(header.job_id);
    job_ctx.Cancel();
  });

  json::Object reply;
  reply.Set("ok", true);
  reply.Set("job_id", header.job_id);
  if (automatic) reply.Set("share_id", header.share_id);
  reply.Set("engine", info->ID);
  reply.Set("engine_name", info->Name);
  reply.Set("hook_installed", info->HookInstalled);
  writeJSON(w, 202, json::Value(std::move(reply)));
}

void Server::handleRelayAnalyzeArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  relay::relayAutoArtifactsRequest body;
  if (!decodeRelayRequest(request, body, false)) return writeError(w, 400, "invalid JSON body");
  startRelayArtifactsJob(w, std::move(body), false, std::nullopt);
}

void Server::handleRemoteShareAutoArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  auto client = remoteClientOrReply(w);
  if (!client) return;
  relay::relayAutoArtifactsRequest body;
  if (!decodeRelayRequest(request, body, true)) return writeError(w, 400, "invalid JSON body");
  if (base::TrimSpace(body.share_id).empty()) return writeError(w, 400, "share_id is required");
  startRelayArtifactsJob(w, std::move(body), true, std::move(*client));
}

void Server::handleRelayArtifactsJobAbort(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string job_id;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "relay job abort").String("job_id", job_id).status();
  });
  if (!decoded) return writeError(w, 400, "invalid JSON body");
  job_id = std::string(base::TrimSpace(job_id));
  if (job_id.empty()) return writeError(w, 400, "job_id is required");
  const bool aborted = assistant().abortRun(job_id);
  writeJSON(w, 200, json::ObjectWriter().Bool("ok", true).Bool("aborted", aborted).Build());
}

}  // namespace tavoro::gui
