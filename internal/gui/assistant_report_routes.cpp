// The assistant's work reports: list, show, export, delete and start, the report runs and the
// scheduler's executor.
#include <charconv>

#include "internal/assistant/auth_required.h"
#include "internal/assistant/workspace.h"
#include "internal/base/text.h"
#include "internal/gui/assistant_manager.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

// The kind "manual" takes the daily title, since only "weekly" is singled out.
std::string buildReportTitle(const std::string& kind, const std::string& period_key, bool is_admin) {
  const std::string scope = is_admin ? i18n::Pick("个人 + 团队", "Personal + Team") : i18n::Pick("个人", "Personal");
  if (kind == "weekly") return i18n::Pickf("工作周报（{} · {}）", "Weekly Work Report ({} · {})", period_key, scope);
  return i18n::Pickf("工作日报（{} · {}）", "Daily Work Report ({} · {})", period_key, scope);
}

std::string queryID(const base::HttpServerRequest& request) {
  return std::string(base::TrimSpace(request.Query("id")));
}

int parseLimit(std::string_view text) {
  // Whole positive integers are accepted: " 20 " gives 20, while "", "20x", "0", "-3" and a number
  // too large for int all give 50.
  text = base::TrimSpace(text);
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v <= 0) return 50;
  return v;
}

// Marks the schedule of a daily or weekly report with the outcome of its period.
void markSchedule(assistant::Store& store, const std::string& kind, const std::string& period_key,
                  const std::string& at, const std::string& status, const std::string& error) {
  // A "manual" report belongs to no schedule, so there is nothing to mark.
  if (kind != "daily" && kind != "weekly") return;
  (void)store.UpdateSettings([&](assistant::AssistantSettings& s) {
    // Only the four outcome fields change; the user's own choices, such as time, engine and
    // prompt, stay as they are.
    assistant::ReportSchedule& schedule = kind == "daily" ? s.DailyReport : s.WeeklyReport;
    schedule.LastRunPeriod = period_key;
    schedule.LastRunAt = at;
    schedule.LastStatus = status;
    schedule.LastError = error;
  });
}

}  // namespace

// Returns as soon as the report is stored as "running"; the engine works on in a counted task,
// which later stores the outcome and broadcasts it. An error from here means that no run was
// started, so the caller has to deal with it.
base::Result<assistant::ReportRecord> Server::startReportGeneration(const base::Context& ctx, const std::string& kind,
                                                                    const std::string& period_key,
                                                                    const std::string& trigger,
                                                                    const std::string& engine,
                                                                    const std::string& prompt) {
  assistantManager& mgr = assistant();
  assistant::Store* store = mgr.store();
  if (store == nullptr) return base::Fail(base::Error("assistant store unavailable"));
  const assistantBundle bundle = assistantContext(ctx);
  const assistant::AssistantSettings settings = store->LoadSettings().first;

  std::string chosen;
  // An engine named by the user is used or refused, never silently swapped for another one.
  if (trigger == "manual" && !engine.empty()) {
    const auto info = findEngineInfo(bundle.Engines, engine);
    if (!info || !info->Available) return base::Fail(newEngineNotInstalledError(engine, info));
    chosen = engine;
  } else {
    // Otherwise the preference falls through: the engine passed in, the schedule's engine for this
    // kind, then the general default. It is only a wish, and PickDefaultEngine may settle on
    // another available engine.
    std::string preferred = engine;
    if (preferred.empty() && kind == "weekly") preferred = settings.WeeklyReport.Engine;
    if (preferred.empty() && kind == "daily") preferred = settings.DailyReport.Engine;
    if (preferred.empty()) preferred = settings.DefaultEngine;
    chosen = PickDefaultEngine(bundle.Engines, preferred);
    // If no preference was found either, the error carries an empty id and gets the general "no
    // tool found" text.
    if (chosen.empty()) return base::Fail(newEngineNotInstalledError(preferred, findEngineInfo(bundle.Engines, preferred)));
  }
  const auto info = findEngineInfo(bundle.Engines, chosen);

  // A prompt of blanks counts as none, so the schedule's saved prompt steps in. For the kind
  // "manual" there is no saved prompt, and the instruction may stay empty when passed to
  // BuildReportPrompt.
  std::string instruction(base::TrimSpace(prompt));
  if (instruction.empty() && kind == "weekly") instruction = settings.WeeklyReport.Prompt;
  if (instruction.empty() && kind == "daily") instruction = settings.DailyReport.Prompt;
  // One reading of the clock serves both the prompt's date and CreatedAt, so the two can't fall on
  // different days around midnight.
  const base::Time now = now_();
  const std::string run_prompt = assistant::BuildReportPrompt(kind, instruction, base::LocalDate(now), bundle.Role);

  assistant::ReportRecord record;
  record.ID = assistant::NewID("rep");
  record.Kind = kind;
  record.PeriodKey = period_key;
  record.Title = buildReportTitle(kind, period_key, bundle.Role.IsAdmin);
  record.Role = bundle.Role.Role;
  record.ScopeLabel = bundle.Role.ScopeLabel;
  record.IncludesTeamScope = bundle.Role.IsAdmin;
  record.Engine = chosen;
  record.Prompt = instruction;
  // The record is saved before the engine starts. Should the process die midway, the next
  // assistantManager finds it still "running" and closes it as interrupted.
  record.Status = "running";
  record.TriggeredBy = trigger;
  record.CreatedAt = base::FormatRFC3339Local(now);
  if (auto st = store->SaveReport(record); !st) return base::Fail(st.error());

  base::Context run_ctx = mgr.newRunContext();
  // Registration has to precede both the task and the return: executeScheduledReport waits on this
  // id and would take a run not yet registered for a finished one. The abort route also finds the
  // run from here on.
  mgr.registerRun(record.ID, run_ctx);
  Broadcast("assistant_report_progress", json::ObjectWriter()
                                             .String("report_id", record.ID)
                                             .String("kind", kind)
                                             .String("period_key", period_key)
                                             .String("title", record.Title)
                                             .String("status", "running")
                                             .String("triggered_by", trigger)
                                             .Build());

  assistant::RunRequest run;
  run.Engine = chosen;
  // The path comes from the same detection pass that chose the engine, so the two belong together.
  run.BinaryPath = info ? info->BinaryPath : "";
  run.Prompt = run_prompt;
  run.Permission = "read-only";  // every report, manual ones included
  run.IsScheduled = true;
  run.WorkspaceDir = assistant::AssistantWorkspaceDir(mgr.dataHome());
  run.UserHome = user_home_;
  run.HomeDir = mgr.dataHome();
  run.MCP = bundle.MCP;
  run.AutoSyncMCP = settings.AutoSyncMCP;
  // The request, context and record are captured by value because this function returns while the
  // task is still running. The lambda is mutable since it fills in its own copy of the record.
  startCountedTask([this, run, run_ctx, record](const base::Context&) mutable {
    assistantManager& mgr = assistant();
    assistant::RunOutcome outcome = mgr.runner().Run(run_ctx, run);
    // Text and duration are kept whatever the outcome, so a failed run still stores what the
    // engine had produced.
    record.Content = outcome.Result.FinalText;
    record.DurationMs = outcome.Result.DurationMs;
    // A cancellation comes either from a user's abort or from the console's shutdown; the next
    // step separates the two.
    const bool cancelled = outcome.Err && base::Is(*outcome.Err, base::ErrCanceled());
    // The console's own shutdown is no outcome of the period: it stays due and the next start catches it up.
    const bool cut_by_shutdown = cancelled && mgr.stopping();
    // An engine error decides the status even when some text arrived. Without an error, text of
    // nothing but blanks still counts as a failure.
    if (outcome.Err) {
      record.Status = "error";
      record.Error = cut_by_shutdown ? reportInterruptedMessage() : outcome.Err->message();
    } else if (!base::TrimSpace(outcome.Result.FinalText).empty()) {
      record.Status = "done";
    } else {
      record.Status = "error";
      record.Error = i18n::Pick("本地 CLI 未返回报告内容", "Local CLI returned empty report content");
    }
    assistant::AuthRequirement auth;
    // A cancelled run is not examined for a sign-in problem, as its partial output says nothing
    // reliable about one.
    if (!cancelled) {
      auth = assistant::DetectAuthRequired(run.Engine, outcome.Err ? outcome.Err->message() : "",
                                           outcome.Result.FinalText, outcome.Result.Stderr);
      if (auth.Required) {
        record.AuthRequired = true;
        // This overrides "done": an engine may end without an error and print a request to sign
        // in, which must not pass for a report.
        record.Status = "error";
        // An error already set is kept. Otherwise the engine's own words explain the failure, and
        // the detected reason serves when there are none.
        if (base::TrimSpace(record.Error).empty()) {
          record.Error = std::string(base::TrimSpace(outcome.Result.FinalText));
          if (record.Error.empty()) record.Error = auth.Reason;
        }
      }
    }
    (void)mgr.store()->SaveReport(record);
    // A user's abort does reach the schedule, as an "error" for that period; only a shutdown
    // leaves it unmarked.
    if (!cut_by_shutdown) {
      markSchedule(*mgr.store(), record.Kind, record.PeriodKey, base::FormatRFC3339Local(now_()), record.Status,
                   record.Error);
    }
    json::ObjectWriter done;
    done.String("report_id", record.ID).String("kind", record.Kind).String("period_key", record.PeriodKey);
    done.String("title", record.Title).String("engine", record.Engine).String("status", record.Status);
    done.String("error", record.Error).Bool("auth_required", record.AuthRequired).String("triggered_by", record.TriggeredBy);
    // The hint is sent only with a detected sign-in problem, so listeners must treat the field as
    // optional.
    if (auth.Required) done.Field("auth_hint", assistant::AuthRequirementJSON(auth));
    Broadcast("assistant_report_done", done.Build());
    const bool ok = record.Status == "done";
    // A failed report is announced too, with its error as the body. The attached subtab and report
    // id identify the report concerned.
    sendDesktopNotification(i18n::Pick("Tavoro AI 助手", "Tavoro AI Assistant"),
                            ok ? record.Title : i18n::Pickf("{} 生成失败", "{} Generation Failed", record.Title),
                            ok ? i18n::Pick("报告已生成，点击客户端查看或导出 Markdown。",
                                            "Report generated. Click to view or export Markdown.")
                               : record.Error,
                            "assistant", {{"subtab", "reports"}, {"report_id", record.ID}});
    // Unregistering comes after the saving, marking and broadcasting, so whoever waits in
    // waitRunEnded for this to happen finds the final record in the store.
    mgr.unregisterRun(record.ID);
    run_ctx.Cancel();
  });
  // This is the record as it stood at the start, with the status "running"; the task changes a
  // separate copy. Later states have to be read from the store or the broadcast.
  return record;
}

// Blocks until the run has ended, so a scheduled job lasts as long as its report. Success means
// only that the run was started: a report that failed later has its error in its record and in the
// schedule, both written by the task.
base::Status Server::executeScheduledReport(const base::Context& ctx, const assistant::DueJob& job) {
  auto started = startReportGeneration(ctx, job.Kind, job.PeriodKey, job.TriggeredBy, "", "");
  if (started) {
    assistant().waitRunEnded(started->ID, ctx);
    return {};
  }
  // A start cut short by the shutdown leaves the period to the next start.
  if (assistant().stopping()) return base::Fail(started.error());
  // A failed start leaves no task behind to record the outcome, so the period is marked here.
  if (assistant::Store* store = assistant().store()) {
    markSchedule(*store, job.Kind, job.PeriodKey, base::FormatRFC3339Local(now_()), "error", started.error().message());
  }
  return base::Fail(started.error());
}

// DELETE removes one report by id; any other method that reaches this handler gets the list.
void Server::handleAssistantReports(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistant::Store* store = assistant().store();
  if (store == nullptr) return writeError(w, 500, "assistant store unavailable");
  if (request.method == "DELETE") {
    const std::string id = queryID(request);
    if (id.empty()) return writeError(w, 400, "id is required");
    if (auto st = store->DeleteReport(id); !st) return writeError(w, 500, st.error().message());
    return writeJSON(w, 200, json::ObjectWriter().Bool("ok", true).Build());
  }
  // The kind is passed on trimmed but otherwise unchecked, and a missing or malformed limit means
  // 50.
  auto reports = store->ListReports(base::TrimSpace(request.Query("kind")), parseLimit(request.Query("limit")));
  if (!reports) return writeError(w, 500, reports.error().message());
  json::Array list;
  for (const auto& r : *reports) list.push_back(assistant::ReportJSON(r));
  json::Object reply;
  reply.Set("reports", json::Value(std::move(list)));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleAssistantReportDetail(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistant::Store* store = assistant().store();
  if (store == nullptr) return writeError(w, 500, "assistant store unavailable");
  const std::string id = queryID(request);
  if (id.empty()) return writeError(w, 400, "id is required");
  auto report = store->GetReport(id);
  if (!report) {
    // Only a report that does not exist gives 404; other store errors give 500 with their own
    // message.
    if (base::Is(report.error(), base::ErrNotExist())) return writeError(w, 404, "report not found");
    return writeError(w, 500, report.error().message());
  }
  json::Object reply;
  reply.Set("report", assistant::ReportJSON(*report));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

// Answers with the stored text itself as a download, not wrapped in JSON. Errors still go out as
// JSON replies, because the attachment headers are set only once the report has been read.
void Server::handleAssistantReportExport(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistant::Store* store = assistant().store();
  if (store == nullptr) return writeError(w, 500, "assistant store unavailable");
  const std::string id = queryID(request);
  if (id.empty()) return writeError(w, 400, "id is required");
  auto report = store->GetReport(id);
  if (!report) {
    if (base::Is(report.error(), base::ErrNotExist())) return writeError(w, 404, "report not found");
    return writeError(w, 500, report.error().message());
  }
  // Kind, period key and id come from the stored record: only file-name characters are kept.
  const std::string name = report->PeriodKey.empty()
                               ? fmt::format("tavoro-{}.md", assistant::sanitizeID(report->ID))
                               : fmt::format("tavoro-{}-{}.md", assistant::sanitizeID(report->Kind),
                                             assistant::sanitizeID(report->PeriodKey));
  w.SetStatus(200);
  w.SetHeader("Content-Type", "text/markdown; charset=utf-8");
  w.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.SetHeader("Cache-Control", "no-store");
  w.Write(report->Content);
}

void Server::handleAssistantReportGenerate(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string kind, engine, prompt;
  (void)decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "report request").String("kind", kind).String("engine", engine).String("prompt", prompt).status();
  });
  kind = base::ToLower(base::TrimSpace(kind));
  if (kind != "daily" && kind != "weekly" && kind != "manual") kind = "daily";
  const base::Date today = base::LocalDate(now_());
  // A "manual" report shares the daily period key. Started by hand, a "daily" or "weekly" one
  // still marks its schedule for the current period when it ends.
  const std::string period = kind == "weekly" ? assistant::WeeklyPeriodKey(today) : assistant::DailyPeriodKey(today);
  // The request context lives only for the start, and its scope closes before a reply is written.
  // The run itself hangs on the manager's context, so it goes on after this request is over.
  base::Result<assistant::ReportRecord> started = [&] {
    RequestContext request_ctx(w);
    return startReportGeneration(request_ctx.ctx(), kind, period, "manual", assistant::NormalizeEngineID(engine), prompt);
  }();
  if (!started) {
    // The missing engine has its own reply with a code and engine details; other start errors get
    // a plain 400.
    if (base::As<engineNotInstalled>(started.error())) return writeEngineNotInstalledError(w, started.error());
    return writeError(w, 400, started.error().message());
  }
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("report", assistant::ReportJSON(*started));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
