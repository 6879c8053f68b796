// The assistant's chats: list, create, show, delete, send (a background engine run streamed to the
// page as assistant_chat_delta events) and abort.
#include <mutex>
#include <thread>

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

// The send handler compares a stored title with both of these literals to decide whether a chat is
// still unnamed, so a change to either wording has to be made there too.
std::string newChatTitle() { return i18n::Pick("新对话", "New Chat"); }

// Whitespace is collapsed before counting, so a prompt of several lines gives a one-line title.
// The limit counts runes, not bytes: 26 runes stay whole, while 27 become the first 26 plus three
// dots.
std::string truncateTitle(std::string_view prompt) {
  std::string title = base::CollapseSpace(base::TrimSpace(prompt));
  if (base::RuneCount(title) > 26) title = std::string(base::CutRunes(title, 26)) + "...";
  return title;
}

// The cut is at 79 rather than 80 because the one-character ellipsis takes the last place, which
// keeps the body within 80 runes.
std::string notificationBody(std::string_view text) {
  std::string body = base::CollapseSpace(base::TrimSpace(text));
  if (base::RuneCount(body) > 80) body = std::string(base::CutRunes(body, 79)) + "…";
  return body;
}

json::Value toolsJSON(const std::vector<assistant::ToolEvent>& tools) {
  json::Array out;
  for (const auto& t : tools) out.push_back(assistant::ToolEventJSON(t));
  return json::Value(std::move(out));
}

// The prompt of one send: the bare question when the engine resumes its own session, else the
// preamble, up to six earlier messages and the question.
std::string buildEffectiveChatPrompt(const assistant::ChatSession& chat, const std::string& prompt,
                                     const std::string& permission, const assistant::RoleContext& role,
                                     const assistant::MCPConfig& mcp) {
  // This relies on the send handler having cleared the id whenever the chosen engine cannot resume
  // it. With a stale id left in place, the engine would get the bare question and none of the
  // context.
  if (!base::TrimSpace(chat.ExternalSessionID).empty()) return prompt;
  std::string out = assistant::BuildChatSystemPreamble(permission, mcp, role);
  // The send handler has already appended the new question and its empty answer, so the last two
  // messages are not history. Without the subtraction the question would appear twice. A new chat
  // holds exactly two messages, which gives 0 and no summary.
  const size_t earlier = chat.Messages.size() >= 2 ? chat.Messages.size() - 2 : 0;
  if (earlier > 0) {
    out += "\n" + i18n::Pick("【此前对话摘要】", "[Previous Conversation Summary]") + "\n";
    // With 12 messages, earlier is 10 and the loop takes indexes 4 to 9. The comparison comes
    // before the subtraction because size_t would wrap around for fewer than six.
    for (size_t i = earlier > 6 ? earlier - 6 : 0; i < earlier; ++i) {
      const assistant::ChatMessage& m = chat.Messages[i];
      std::string content(base::TrimSpace(m.Content));
      // An answer that ended without text is left out here, but it still uses up one of the six
      // places.
      if (content.empty()) continue;
      if (base::RuneCount(content) > 400) content = std::string(base::CutRunes(content, 400)) + "...";
      const std::string label = m.Role == "assistant" ? i18n::Pick("助手", "Assistant") : i18n::Pick("用户", "User");
      out += label + ": " + content + "\n";
    }
  }
  out += "\n" + i18n::Pick("【用户提问】", "[User Question]") + "\n" + prompt;
  return out;
}

std::string queryID(const base::HttpServerRequest& request) {
  return std::string(base::TrimSpace(request.Query("id")));
}

}  // namespace

// GET lists and DELETE removes; a request with any other method falls through to creating a chat.
void Server::handleAssistantChats(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistant::Store* store = assistant().store();
  if (store == nullptr) return writeError(w, 500, "assistant store unavailable");
  if (request.method == "GET") {
    auto chats = store->ListChats();
    if (!chats) return writeError(w, 500, chats.error().message());
    json::Array list;
    for (const auto& c : *chats) list.push_back(assistant::ChatSummaryJSON(c));
    json::Object reply;
    reply.Set("chats", json::Value(std::move(list)));
    return writeJSON(w, 200, json::Value(std::move(reply)));
  }
  if (request.method == "DELETE") {
    const std::string id = queryID(request);
    if (id.empty()) return writeError(w, 400, "id is required");
    if (auto st = store->DeleteChat(id); !st) return writeError(w, 500, st.error().message());
    return writeJSON(w, 200, json::ObjectWriter().Bool("ok", true).Build());
  }
  // The decode result is discarded, so a body that cannot be read does not stop the creation.
  // Fields that stay empty get the default engine, the placeholder title and read-only permission.
  std::string title, engine, permission;
  (void)decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "chat")
        .String("title", title)
        .String("engine", engine)
        .String("permission_mode", permission)
        .status();
  });
  RequestContext request_ctx(w);
  const assistantBundle bundle = assistantContext(request_ctx.ctx());
  const assistant::AssistantSettings settings = store->LoadSettings().first;
  std::string chosen = assistant::NormalizeEngineID(engine);
  // An unknown engine id is replaced by the default instead of being refused. Whether the engine
  // is installed is not checked until a message is sent.
  if (assistant::FindEngineRow(chosen) == nullptr) chosen = PickDefaultEngine(bundle.Engines, settings.DefaultEngine);
  assistant::ChatSession chat;
  chat.ID = assistant::NewID("chat");
  chat.Title = base::TrimSpace(title).empty() ? newChatTitle() : std::string(base::TrimSpace(title));
  chat.Engine = chosen;
  // Only the exact word "full" grants full permission; an empty, misspelt or differently cased
  // value such as "Full" ends as read-only.
  chat.PermissionMode = base::TrimSpace(permission) == "full" ? "full" : "read-only";
  chat.WorkspacePath = assistant::AssistantWorkspaceDir(assistant().dataHome());
  chat.CreatedAt = chat.UpdatedAt = base::FormatRFC3339Local(now_());
  if (auto st = store->SaveChat(chat); !st) return writeError(w, 500, st.error().message());
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("chat", assistant::ChatJSON(chat));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleAssistantChatDetail(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistant::Store* store = assistant().store();
  if (store == nullptr) return writeError(w, 500, "assistant store unavailable");
  const std::string id = queryID(request);
  if (id.empty()) return writeError(w, 400, "id is required");
  auto chat = store->GetChat(id);
  if (!chat) {
    // A missing chat is told apart from a store failure, so the page can tell a deleted chat (404)
    // from a read error (500).
    if (base::Is(chat.error(), base::ErrNotExist())) return writeError(w, 404, "chat not found");
    return writeError(w, 500, chat.error().message());
  }
  json::Object reply;
  reply.Set("chat", assistant::ChatJSON(*chat));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

// Checks the input, stores the question with an empty answer, starts the engine in a background
// task and replies at once with the ids. The answer text reaches the page through broadcast events
// carrying those ids, not through this response.
void Server::handleAssistantChatSend(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistantManager& mgr = assistant();
  assistant::Store* store = mgr.store();
  if (store == nullptr) return writeError(w, 500, "assistant store unavailable");
  std::string chat_id, prompt, engine, permission_text;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "chat send")
        .String("chat_id", chat_id)
        .String("prompt", prompt)
        .String("engine", engine)
        .String("permission_mode", permission_text)
        .status();
  });
  if (!decoded) return writeError(w, 400, "invalid JSON body");
  prompt = std::string(base::TrimSpace(prompt));
  if (prompt.empty()) return writeError(w, 400, i18n::Pick("请输入对话内容", "Please enter a message."));

  assistantBundle bundle;
  {
    // The request context lives only in this block, and the bundle is declared outside so that it
    // outlasts it. The engine run takes its own context from the manager further down, so it is
    // not bound to this request.
    RequestContext request_ctx(w);
    bundle = assistantContext(request_ctx.ctx());
  }
  const assistant::AssistantSettings settings = store->LoadSettings().first;
  std::string chosen = assistant::NormalizeEngineID(engine);
  // Only an empty id falls back to the default here. An id that the bundle does not list ends in
  // the not-installed error below, unlike chat creation, which swaps it for the default.
  if (chosen.empty()) chosen = PickDefaultEngine(bundle.Engines, settings.DefaultEngine);
  const auto info = findEngineInfo(bundle.Engines, chosen);
  if (!info || !info->Available) return writeEngineNotInstalledError(w, newEngineNotInstalledError(chosen, info));
  const std::string permission = base::TrimSpace(permission_text) == "full" ? "full" : "read-only";
  const std::string now = base::FormatRFC3339Local(now_());

  assistant::ChatSession chat;
  // A blank id is turned into a made-up failure so that one test covers both cases. If the lookup
  // fails, the message goes into a new chat with a fresh id, which the page learns from chat_id in
  // the reply.
  auto existing = base::TrimSpace(chat_id).empty() ? base::Result<assistant::ChatSession>(base::Fail(base::Error("none")))
                                                   : store->GetChat(chat_id);
  if (existing) {
    chat = std::move(*existing);
    // A session id belongs to its engine; an engine that cannot resume never keeps one, and an id
    // the runner would not pass on is no session either.
    if (chat.Engine != chosen || !info->SupportsResume || !assistant::IsSafeSessionID(chat.ExternalSessionID)) {
      // An empty id makes buildEffectiveChatPrompt send the preamble and recent messages, so the
      // conversation carries on after a change of engine.
      chat.ExternalSessionID.clear();
    }
    // This assignment has to follow the test above, which compares the chat's previous engine with
    // the chosen one.
    chat.Engine = chosen;
    chat.PermissionMode = permission;
    // Both languages are checked because the interface language may have changed since the chat
    // was created. Any other title is kept.
    if (chat.Title.empty() || chat.Title == "新对话" || chat.Title == "New Chat") chat.Title = truncateTitle(prompt);
    chat.UpdatedAt = now;
  } else {
    chat.ID = assistant::NewID("chat");
    chat.Title = truncateTitle(prompt);
    chat.Engine = chosen;
    chat.PermissionMode = permission;
    chat.WorkspacePath = assistant::AssistantWorkspaceDir(mgr.dataHome());
    chat.CreatedAt = chat.UpdatedAt = now;
  }
  assistant::ChatMessage user;
  user.ID = assistant::NewID("msg");
  user.Role = "user";
  user.Content = prompt;
  user.CreatedAt = now;
  assistant::ChatMessage answer;
  answer.ID = assistant::NewID("msg");
  answer.Role = "assistant";
  answer.Engine = chosen;
  // This status is stored before the engine starts; the background task later finds the message by
  // its id and replaces the status with done, error or aborted.
  answer.Status = "streaming";
  answer.CreatedAt = now;
  chat.Messages.push_back(user);
  chat.Messages.push_back(answer);
  // Saving has to come before the task starts, because the task reloads the chat from the store
  // and writes the answer only if it finds this message there.
  if (auto st = store->SaveChat(chat); !st) return writeError(w, 500, st.error().message());

  const std::string effective = buildEffectiveChatPrompt(chat, prompt, permission, bundle.Role, bundle.MCP);
  const std::string run_id = assistant::NewID("run");
  base::Context run_ctx = mgr.newRunContext();
  // Registered before the task starts and before the page learns the run_id, so an abort sent
  // right after the reply can find the run.
  mgr.registerRun(run_id, run_ctx);

  assistant::RunRequest run;
  run.Engine = chosen;
  run.BinaryPath = info->BinaryPath;
  run.Prompt = effective;
  run.ExternalSessionID = chat.ExternalSessionID;
  run.Permission = permission;
  run.WorkspaceDir = assistant::AssistantWorkspaceDir(mgr.dataHome());
  run.UserHome = user_home_;
  run.HomeDir = mgr.dataHome();
  run.MCP = bundle.MCP;
  run.AutoSyncMCP = settings.AutoSyncMCP;
  // Everything is captured by value because the handler returns while the task is still running.
  // The lambda is mutable so that OnEvent can be set on its own copy of run. The context handed in
  // by startCountedTask is ignored; the run follows run_ctx.
  startCountedTask([this, run = std::move(run), run_ctx, run_id, chat_id = chat.ID, message_id = answer.ID,
                    supports_resume = info->SupportsResume](const base::Context&) mutable {
    assistantManager& mgr = assistant();
    // Guards tools, which the event callback fills and the final save reads. The callback holds
    // references to these locals, so it is valid only while this task body runs.
    std::mutex tools_mu;
    std::vector<assistant::ToolEvent> tools;
    run.OnEvent = [&](const assistant::StreamEvent& e) {
      if (e.DeltaText.empty() && !e.Tool) return;
      if (e.Tool) {
        // The lock covers just the list update and is released before the broadcast.
        std::lock_guard lock(tools_mu);
        assistant::appendOrUpdateTool(tools, *e.Tool);
      }
      Broadcast("assistant_chat_delta", json::ObjectWriter()
                                            .String("run_id", run_id)
                                            .String("chat_id", chat_id)
                                            .String("message_id", message_id)
                                            .String("delta", e.DeltaText)
                                            .Field("tool_event", e.Tool ? assistant::ToolEventJSON(*e.Tool) : json::Value())
                                            .Build());
    };
    assistant::RunOutcome outcome = mgr.runner().Run(run_ctx, run);
    // Only a session the next send can resume is kept; otherwise that send carries the preamble and history.
    const std::string session =
        supports_resume && assistant::IsSafeSessionID(outcome.Result.SessionID) ? outcome.Result.SessionID : "";
    // A cancelled run ends as aborted with no error text, any other failure as error with its
    // message, and a run that succeeds with blank text as error too.
    std::string status = "done", error;
    const bool no_answer = !outcome.Err && base::TrimSpace(outcome.Result.FinalText).empty();
    if (outcome.Err) {
      const bool aborted = base::Is(*outcome.Err, base::ErrCanceled());
      status = aborted ? "aborted" : "error";
      if (!aborted) error = outcome.Err->message();
    } else if (no_answer) {
      // As a report run: an engine that says nothing has not answered.
      status = "error";
      error = i18n::Pick("本地 CLI 未返回任何回答", "Local CLI returned no answer");
    }
    assistant::AuthRequirement auth;
    // Detection can overturn a run that looked successful: if the engine printed a sign-in notice
    // as its answer, the status becomes error and that text becomes the error. A run that failed
    // with its own message keeps it, and only the auth fields are added.
    if (status != "aborted") {
      auth = assistant::DetectAuthRequired(run.Engine, outcome.Err ? outcome.Err->message() : "",
                                           outcome.Result.FinalText, outcome.Result.Stderr);
      // Saying nothing because it is not signed in: the reason tells more than "no answer".
      if (auth.Required && (status == "done" || no_answer)) {
        status = "error";
        error = std::string(base::TrimSpace(outcome.Result.FinalText));
        if (error.empty()) error = auth.Reason;
      }
    }
    std::string title = i18n::Pick("AI 助手对话", "AI Assistant Chat");
    // The chat is loaded afresh, not taken from the copy made at send time, so changes stored
    // during the run are kept. If it was deleted meanwhile, nothing is written back, but the done
    // event still goes out.
    if (auto chat = mgr.store()->GetChat(chat_id)) {
      if (!base::TrimSpace(chat->Title).empty()) title = std::string(base::TrimSpace(chat->Title));
      // An empty session leaves the stored id as it is.
      if (!session.empty()) chat->ExternalSessionID = session;
      chat->UpdatedAt = base::FormatRFC3339Local(now_());
      // Matched by id, since another send may have appended messages after this answer; searching
      // from the end finds a recent one sooner.
      for (auto it = chat->Messages.rbegin(); it != chat->Messages.rend(); ++it) {
        if (it->ID != message_id) continue;
        it->Content = outcome.Result.FinalText;
        std::lock_guard lock(tools_mu);
        // The runner's final tool list wins; the list gathered from events is used only when the
        // runner returned none.
        if (!outcome.Result.ToolEvents.empty()) {
          it->ToolCalls = outcome.Result.ToolEvents;
        } else if (!tools.empty()) {
          it->ToolCalls = tools;
        }
        it->Status = status;
        it->Error = error;
        it->AuthRequired = auth.Required;
        it->DurationMs = outcome.Result.DurationMs;
        break;
      }
      (void)mgr.store()->SaveChat(*chat);
    }
    json::ObjectWriter done;
    done.String("run_id", run_id).String("chat_id", chat_id).String("message_id", message_id);
    done.String("engine", run.Engine).String("status", status).String("content", outcome.Result.FinalText);
    // Unlike the stored message, this event does not fall back to the streamed list, so an empty
    // result gives null here.
    done.Field("tool_calls", outcome.Result.ToolEvents.empty() ? json::Value() : toolsJSON(outcome.Result.ToolEvents));
    done.String("error", error).Bool("auth_required", auth.Required).Int64("duration_ms", outcome.Result.DurationMs);
    done.String("external_session_id", session);
    if (auth.Required) done.Field("auth_hint", assistant::AuthRequirementJSON(auth));
    Broadcast("assistant_chat_done", done.Build());
    // An aborted run raises no desktop notification, though the page still gets its done event.
    if (status != "aborted") {
      const bool ok = status == "done";
      sendDesktopNotification(i18n::Pick("Tavoro AI 助手", "Tavoro AI Assistant"),
                              ok ? i18n::Pickf("{} · 回答完毕", "{} · Response Ready", title)
                                 : i18n::Pickf("{} · 回答失败", "{} · Request Failed", title),
                              notificationBody(ok ? outcome.Result.FinalText : error), "assistant",
                              {{"subtab", "chat"}, {"chat_id", chat_id}});
    }
    // The run stays registered until its result is stored and announced. The Cancel that follows
    // cannot alter the status, because Run has already returned.
    mgr.unregisterRun(run_id);
    run_ctx.Cancel();
  });

  // The task may still be running at this point, and its first events can reach the page before
  // this reply. The chat sent here shows the answer as it was saved: empty and streaming.
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("run_id", run_id);
  reply.Set("chat_id", chat.ID);
  reply.Set("message_id", answer.ID);
  reply.Set("chat", assistant::ChatJSON(chat));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleAssistantChatAbort(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string run_id;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "chat abort").String("run_id", run_id).status();
  });
  if (!decoded) return writeError(w, 400, "invalid JSON body");
  run_id = std::string(base::TrimSpace(run_id));
  if (run_id.empty()) return writeError(w, 400, "run_id is required");
  // The reply is 200 with ok set whatever abortRun returns; only the aborted field carries its
  // result. The final status is not written here but by the background task, once the runner
  // returns.
  const bool aborted = assistant().abortRun(run_id);
  writeJSON(w, 200, json::ObjectWriter().Bool("ok", true).Bool("aborted", aborted).Build());
}

}  // namespace tavoro::gui
