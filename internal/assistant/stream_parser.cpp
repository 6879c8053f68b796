#include "internal/assistant/stream_parser.h"

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;

// Types and statuses are ASCII in practice: those skip the Unicode case mapping.
std::string lower(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return base::ToLower(text);
  }
  return base::ToLowerASCII(text);
}

std::string lowerType(const json::Value& obj) { return lower(firstNonEmptyStr(obj, {"type"})); }

bool isTrue(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Get(key);
  return v != nullptr && v->IsBool() && v->AsBool();
}

StreamEvent toolEvent(std::string name, std::string status, std::string server = "", std::string summary = "") {
  StreamEvent e;
  e.Tool = ToolEvent{std::move(name), std::move(server), std::move(status), std::move(summary)};
  return e;
}

std::string cursorToolName(const json::Value& line) {
  std::string name = firstNonEmptyStr(line, {"name", "tool_name", "tool"});
  if (!name.empty()) return name;
  const json::Value* call = line.Get("tool_call");
  if (call == nullptr || !call->IsObject()) return "";
  name = firstNonEmptyStr(*call, {"name", "tool_name", "tool"});
  if (!name.empty()) return name;
  // The object carries one key named after the tool; with several, the first one counts.
  for (const auto& [key, value] : call->AsObject().members) {
    if (key != "id" && key != "status") return key;
  }
  return "";
}

std::string errorMessage(const json::Value& line) {
  std::string message = firstNonEmptyStr(line, {"message", "error"});
  if (message.empty()) {
    if (const json::Value* err = line.Get("error"); err != nullptr && err->IsObject()) {
      message = firstNonEmptyStr(*err, {"message", "error"});
    }
  }
  return message;
}

}  // namespace

json::Value ToolEventJSON(const ToolEvent& tool) {
  return json::ObjectWriter()
      .String("name", tool.Name)
      .String("server", tool.Server, true)
      .String("status", tool.Status)
      .String("summary", tool.Summary, true)
      .Build();
}

base::Status DecodeToolEvent(const json::Value& value, ToolEvent& tool) {
  return json::ObjectReader(value, "ToolEvent")
      .String("name", tool.Name)
      .String("server", tool.Server)
      .String("status", tool.Status)
      .String("summary", tool.Summary)
      .status();
}

std::string firstNonEmptyStr(const json::Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const std::string* s = obj.GetString(key);
    if (s != nullptr && !base::TrimSpace(*s).empty()) return *s;
  }
  return "";
}

std::string StreamParser::applyTextCandidate(std::string_view candidate, bool append_allowed) {
  if (candidate.empty()) return "";
  if (emitted_.empty()) {
    emitted_ = candidate;
    return emitted_;
  }
  // Equality and extension cost the candidate's own length; only a candidate shorter than the
  // answer that may open a new paragraph is searched for inside it.
  if (candidate.size() >= emitted_.size() && candidate.starts_with(emitted_)) {
    if (candidate.size() == emitted_.size()) return "";
    std::string rest(candidate.substr(emitted_.size()));
    emitted_.append(rest);
    return rest;
  }
  if (!append_allowed) return "";
  if (candidate.size() < emitted_.size() && std::string_view(emitted_).find(candidate) != std::string_view::npos) {
    return "";
  }
  std::string delta = (emitted_.ends_with('\n') || candidate.starts_with('\n')) ? "" : "\n\n";
  delta.append(candidate);
  emitted_.append(delta);
  return delta;
}

void StreamParser::pushText(std::vector<StreamEvent>& events, std::string text) {
  if (text.empty()) return;
  StreamEvent e;
  e.DeltaText = std::move(text);
  events.push_back(std::move(e));
}

void StreamParser::appendDelta(std::vector<StreamEvent>& events, std::string_view text) {
  emitted_.append(text);
  pushText(events, std::string(text));
}

std::vector<StreamEvent> StreamParser::ParseLine(std::string_view line) {
  std::vector<StreamEvent> events;
  std::string_view trimmed = base::TrimSpace(line);
  if (trimmed.empty()) return events;
  std::optional<json::Value> obj;
  if (trimmed.starts_with('{')) {
    if (auto parsed = json::Parse(trimmed); parsed && parsed->IsObject()) obj = std::move(*parsed);
  }
  if (!obj) {
    std::string text(line);
    if (!text.ends_with('\n')) text += '\n';
    appendDelta(events, text);
    return events;
  }
  parseObject(*obj, events);
  return events;
}

void StreamParser::parseObject(const json::Value& obj, std::vector<StreamEvent>& events) {
  if (std::string session = firstNonEmptyStr(obj, {"session_id", "conversation_id", "thread_id", "chat_id"});
      !session.empty()) {
    StreamEvent e;
    e.SessionID = std::move(session);
    events.push_back(std::move(e));
  }
  const std::string type = lowerType(obj);

  if (type == "system" || type == "thread.started") return;

  if (type == "user") {
    const json::Value* message = obj.Get("message");
    if (message == nullptr || !message->IsObject()) return;
    const json::Value* content = message->Get("content");
    if (content == nullptr || !content->IsArray()) return;
    for (const json::Value& item : content->AsArray()) {
      if (!item.IsObject()) continue;
      const std::string* item_type = item.GetString("type");
      if (item_type == nullptr || !base::EqualFold(*item_type, "tool_result")) continue;
      events.push_back(toolEvent(firstNonEmptyStr(item, {"tool_name", "name"}), isTrue(item, "is_error") ? "error" : "done"));
    }
    return;
  }

  if (type == "assistant") {
    const json::Value* message = obj.Get("message");
    if (message != nullptr && message->IsObject()) {
      std::string buffer;
      const json::Value* content = message->Get("content");
      if (content != nullptr && content->IsArray()) {
        for (const json::Value& item : content->AsArray()) {
          if (!item.IsObject()) continue;
          const std::string item_type = lower(item.GetString("type") ? *item.GetString("type") : "");
          if (item_type == "tool_use") {
            if (std::string name = firstNonEmptyStr(item, {"name"}); !name.empty()) {
              events.push_back(toolEvent(std::move(name), "running"));
            }
          } else if (base::TrimSpace(item_type).empty() || item_type == "text") {
            if (const std::string* text = item.GetString("text")) buffer += *text;
          }
        }
      } else if (content != nullptr && content->IsString()) {
        buffer = content->AsString();
      }
      if (!buffer.empty()) pushText(events, applyTextCandidate(buffer, true));
      return;
    }
    if (std::string candidate = firstNonEmptyStr(obj, {"text", "content"}); !candidate.empty()) {
      pushText(events, applyTextCandidate(candidate, true));
    }
    return;
  }

  if (type == "result") {
    if (isTrue(obj, "is_error")) {
      StreamEvent e;
      e.Error = firstNonEmptyStr(obj, {"result", "error", "message"});
      if (e.Error.empty()) e.Error = i18n::Pick("CLI 执行返回错误", "CLI returned an error");
      e.Done = true;
      events.push_back(std::move(e));
      return;
    }
    if (std::string candidate = firstNonEmptyStr(obj, {"result", "text", "content"}); !candidate.empty()) {
      pushText(events, applyTextCandidate(candidate, false));
    }
    StreamEvent done;
    done.Done = true;
    events.push_back(std::move(done));
    return;
  }

  if (type == "tool_call") {
    std::string name = cursorToolName(obj);
    if (name.empty()) return;
    const std::string state = lower(firstNonEmptyStr(obj, {"subtype", "status"}));
    std::string status = "running";
    if (state == "done" || state == "success" || state == "completed") status = "done";
    if (state == "error" || state == "failed") status = "error";
    events.push_back(toolEvent(std::move(name), std::move(status), firstNonEmptyStr(obj, {"server"})));
    return;
  }

  if (type == "error" || type == "turn.failed") {
    if (std::string message = errorMessage(obj); !message.empty()) {
      StreamEvent e;
      e.Error = std::move(message);
      events.push_back(std::move(e));
    }
    return;
  }

  if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    const json::Value* item = obj.Get("item");
    if (item == nullptr || !item->IsObject()) return;
    const std::string item_type = lowerType(*item);
    const bool completed = type == "item.completed";
    if (item_type == "agent_message") {
      if (std::string candidate = firstNonEmptyStr(*item, {"text", "message"}); !candidate.empty()) {
        pushText(events, applyTextCandidate(candidate, !completed));
      }
    } else if (item_type == "mcp_tool_call") {
      const std::string* raw = item->GetString("status");
      std::string status = lower(raw ? *raw : "");
      if (status == "completed") {
        status = "done";
      } else if (status == "failed") {
        status = "error";
      } else if (base::TrimSpace(status).empty()) {
        status = completed ? "done" : "running";
      }
      events.push_back(toolEvent(firstNonEmptyStr(*item, {"tool", "name"}), std::move(status),
                                 firstNonEmptyStr(*item, {"server"})));
    } else if (item_type == "command_execution") {
      if (type == "item.started") events.push_back(toolEvent("shell", "running", "", firstNonEmptyStr(*item, {"command"})));
      if (completed) events.push_back(toolEvent("shell", "done"));
    }
    return;
  }

  if (type == "turn.completed") {
    StreamEvent done;
    done.Done = true;
    events.push_back(std::move(done));
    return;
  }

  if (type == "stream_event") {
    const json::Value* event = obj.Get("event");
    if (event == nullptr || !event->IsObject()) return;
    if (const json::Value* delta = event->Get("delta"); delta != nullptr && delta->IsObject()) {
      const std::string delta_type = lowerType(*delta);
      if (base::TrimSpace(delta_type).empty() || delta_type == "text_delta") {
        if (std::string text = firstNonEmptyStr(*delta, {"text"}); !text.empty()) appendDelta(events, text);
      }
    }
    if (const json::Value* block = event->Get("content_block"); block != nullptr && block->IsObject()) {
      const std::string* block_type = block->GetString("type");
      if (block_type != nullptr && base::EqualFold(*block_type, "tool_use")) {
        if (std::string name = firstNonEmptyStr(*block, {"name"}); !name.empty()) {
          events.push_back(toolEvent(std::move(name), "running"));
        }
      }
    }
    return;
  }

  // Generic rule.
  if (const json::Value* delta = obj.Get("delta"); delta != nullptr) {
    if (delta->IsString() && !delta->AsString().empty()) {
      appendDelta(events, delta->AsString());
      return;
    }
    if (delta->IsObject()) {
      if (std::string text = firstNonEmptyStr(*delta, {"text", "content"}); !text.empty()) {
        appendDelta(events, text);
        return;
      }
    }
  }
  if (std::string candidate = firstNonEmptyStr(obj, {"text", "content", "result"}); !candidate.empty()) {
    pushText(events, applyTextCandidate(candidate, false));
  }
}

}  // namespace tavoro::assistant
