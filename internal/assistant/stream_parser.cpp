#include "internal/assistant/stream_parser.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;

// Keys are short and often of equal length ("type", "text"): the first byte settles most.
bool sameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a.substr(1) == b.substr(1)));
}

// Whether text holds more than white space; most texts start with a printable ASCII byte.
bool notBlank(std::string_view text) {
  if (text.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c > ' ' && c < 0x80) return true;
  return !base::TrimSpace(text).empty();
}

// A member or element as the line rules read it, over the full reader's tree.
class treeNode {
 public:
  explicit treeNode(const json::Value* value) : v_(value) {}
  bool IsObject() const { return v_ != nullptr && v_->IsObject(); }
  bool IsArray() const { return v_ != nullptr && v_->IsArray(); }
  bool IsTrue() const { return v_ != nullptr && v_->IsBool() && v_->AsBool(); }
  std::optional<std::string_view> Text() const {
    if (v_ == nullptr || !v_->IsString()) return std::nullopt;
    return v_->AsString();
  }
  std::optional<std::string_view> DeltaText() const { return Text(); }
  // Missing when this is not an object or has no such member.
  treeNode Get(std::string_view key) const { return treeNode(v_ != nullptr ? v_->Get(key) : nullptr); }
  template <class F>
  void ForEachElement(F&& f) const {
    for (const json::Value& element : v_->AsArray()) f(treeNode(&element));
  }
  // The first key, in member order, that keep accepts; "" when none.
  template <class P>
  std::string_view FirstKey(P&& keep) const {
    for (const auto& member : v_->AsObject().members) {
      if (keep(std::string_view(member.first))) return member.first;
    }
    return {};
  }
  // The first listed member that is a text not blank after trimming, untrimmed; "" when none.
  template <size_t N>
  std::string_view FirstNonEmpty(const std::string_view (&keys)[N], bool /*delta*/ = false) const {
    for (std::string_view key : keys) {
      if (std::optional<std::string_view> s = Get(key).Text(); s && notBlank(*s)) return *s;
    }
    return {};
  }

 private:
  const json::Value* v_;
};

// The same over a LineIndex, noting in the memo which values' texts are read. A key given twice
// counts with its last value, as the reader keeps it.
class indexNode {
 public:
  indexNode(const LineIndex& line, uint32_t i, lineMemo& memo) : line_(&line), i_(i), memo_(&memo) {}
  bool IsObject() const { return is(LineIndex::Kind::kObject); }
  bool IsArray() const { return is(LineIndex::Kind::kArray); }
  bool IsTrue() const { return is(LineIndex::Kind::kTrue); }
  std::optional<std::string_view> Text() const {
    if (!is(LineIndex::Kind::kString)) return std::nullopt;
    memo_->read.push_back(i_);
    return line_->text(i_);
  }
  // A text to be handed out as a delta when it is not empty.
  std::optional<std::string_view> DeltaText() const {
    std::optional<std::string_view> text = Text();
    if (text) candidate(*text);
    return text;
  }
  indexNode Get(std::string_view key) const {
    uint32_t found = LineIndex::kNone;
    if (IsObject()) {
      for (uint32_t k = i_ + 1; k < line_->next(i_); k = line_->next(k + 1)) {
        if (sameKey(line_->text(k), key)) found = k + 1;
      }
    }
    return indexNode(*line_, found, *memo_);
  }
  template <class F>
  void ForEachElement(F&& f) const {
    for (uint32_t k = i_ + 1; k < line_->next(i_); k = line_->next(k)) f(indexNode(*line_, k, *memo_));
  }
  template <class P>
  std::string_view FirstKey(P&& keep) const {
    for (uint32_t k = i_ + 1; k < line_->next(i_); k = line_->next(k + 1)) {
      if (std::string_view key = line_->text(k); keep(key)) return key;
    }
    return {};
  }
  // As treeNode's, in one walk over the members; with delta, the text found is to be handed out as
  // a delta.
  template <size_t N>
  std::string_view FirstNonEmpty(const std::string_view (&keys)[N], bool delta = false) const {
    if (!IsObject()) return {};
    uint32_t found[N];
    std::fill_n(found, N, LineIndex::kNone);
    for (uint32_t k = i_ + 1; k < line_->next(i_); k = line_->next(k + 1)) {
      const std::string_view key = line_->text(k);
      for (size_t n = 0; n < N; ++n) {
        if (sameKey(key, keys[n])) found[n] = k + 1;
      }
    }
    for (uint32_t value : found) {
      const indexNode node(*line_, value, *memo_);
      if (std::optional<std::string_view> s = node.Text(); s && notBlank(*s)) {
        if (delta) node.candidate(*s);
        return *s;
      }
    }
    return {};
  }

 private:
  bool is(LineIndex::Kind kind) const { return i_ != LineIndex::kNone && line_->kind(i_) == kind; }
  void candidate(std::string_view text) const {
    memo_->candidate = i_;
    memo_->candidateText = text;
  }

  const LineIndex* line_;
  uint32_t i_;
  lineMemo* memo_;
};

// Types and statuses are ASCII in practice: those skip the Unicode case mapping.
std::string lower(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return base::ToLower(text);
  }
  return base::ToLowerASCII(text);
}

// The first listed member that is a text not blank after trimming, untrimmed; "" when none.
template <class Node, size_t N>
std::string_view firstNonEmptyStr(const Node& obj, const std::string_view (&keys)[N]) {
  return obj.FirstNonEmpty(keys);
}

// The same for a text to be handed out as a delta.
template <class Node, size_t N>
std::string_view firstNonEmptyDelta(const Node& obj, const std::string_view (&keys)[N]) {
  return obj.FirstNonEmpty(keys, true);
}

// A text in lower case; one already in lower-case ASCII, as types and statuses are, is not copied.
class lowered {
 public:
  explicit lowered(std::string_view text) : view_(text) {
    for (char c : text) {
      if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
        copy_ = lower(text);
        view_ = copy_;
        return;
      }
    }
  }
  lowered(const lowered&) = delete;  // the view may point into the copy
  lowered& operator=(const lowered&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

template <class Node>
lowered lowerType(const Node& obj) {
  return lowered(firstNonEmptyStr(obj, {"type"}));
}

template <class Node>
std::string_view cursorToolName(const Node& line) {
  std::string_view name = firstNonEmptyStr(line, {"name", "tool_name", "tool"});
  if (!name.empty()) return name;
  const Node call = line.Get("tool_call");
  if (!call.IsObject()) return "";
  name = firstNonEmptyStr(call, {"name", "tool_name", "tool"});
  if (!name.empty()) return name;
  // The object carries one key named after the tool; with several, the first one counts.
  return call.FirstKey([](std::string_view key) { return key != "id" && key != "status"; });
}

template <class Node>
std::string_view errorMessage(const Node& line) {
  std::string_view message = firstNonEmptyStr(line, {"message", "error"});
  if (message.empty()) {
    if (const Node err = line.Get("error"); err.IsObject()) message = firstNonEmptyStr(err, {"message", "error"});
  }
  return message;
}

// Texts joined with nothing between them; a single text is not copied.
class textJoin {
 public:
  void Add(std::string_view text) {
    if (count_++ == 0) {
      view_ = text;
      return;
    }
    if (count_ == 2) joined_.assign(view_);
    joined_.append(text);
    view_ = joined_;
  }
  std::string_view View() const { return view_; }

 private:
  int count_ = 0;
  std::string_view view_;
  std::string joined_;
};

// The length of text without an unfinished UTF-8 sequence at its end.
size_t wholeSequences(std::string_view text) {
  size_t end = text.size();
  size_t back = 0;
  while (back < 3 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == end) return end;
  const unsigned char lead = static_cast<unsigned char>(text[end - 1 - back]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > back + 1 ? end - 1 - back : end;
}

// The JSON object that the head of a cut line begins, closed where it was cut: a string value cut
// short ends there (an unfinished escape or UTF-8 sequence dropped), a member or element cut before
// its value ends is left out, and the open arrays and objects are closed. Empty when the head does
// not begin an object.
std::string closeCutObject(std::string_view head) {
  head = base::TrimLeftSpace(head);
  if (!head.starts_with('{')) return "";
  std::string open;        // the containers open at this point, outermost first
  std::string clean_open;  // those open at `clean`
  size_t clean = 0;        // the head up to here, closed as clean_open says, is whole JSON
  bool in_string = false, is_key = false, expect_key = false;
  size_t escape_at = std::string_view::npos;  // where an unfinished escape began
  int hex_left = 0;
  auto markClean = [&](size_t at) {
    clean = at;
    clean_open = open;
  };
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (in_string) {
      if (hex_left > 0) {
        if (--hex_left == 0) escape_at = std::string_view::npos;
      } else if (escape_at != std::string_view::npos) {
        if (c == 'u') {
          hex_left = 4;
        } else {
          escape_at = std::string_view::npos;
        }
      } else if (c == '\\') {
        escape_at = i;
      } else if (c == '"') {
        in_string = false;
        if (!is_key) markClean(i + 1);
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        is_key = expect_key;
        expect_key = false;
        break;
      case '{':
      case '[':
        open.push_back(c);
        expect_key = c == '{';
        markClean(i + 1);
        break;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        expect_key = false;
        markClean(i + 1);
        break;
      case ',':
        markClean(i);
        expect_key = !open.empty() && open.back() == '{';
        break;
      case ':':
        expect_key = false;
        break;
      default:
        break;
    }
  }
  std::string closed;
  if (in_string && !is_key) {
    size_t end = escape_at != std::string_view::npos ? escape_at : head.size();
    end = wholeSequences(head.substr(0, end));
    closed.reserve(end + open.size() + 1);
    closed.append(head.substr(0, end)).push_back('"');
  } else {
    closed.assign(head.substr(0, clean));
    open = clean_open;
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) closed.push_back(*it == '{' ? '}' : ']');
  return closed;
}

}  // namespace

void appendOrUpdateTool(std::vector<ToolEvent>& tools, const ToolEvent& event) {
  if (event.Name.empty() && !event.Status.empty()) {
    for (auto it = tools.rbegin(); it != tools.rend(); ++it) {
      if (it->Status == "running") {
        it->Status = event.Status;
        return;
      }
    }
    return;
  }
  if (event.Status != "running") {
    for (auto it = tools.rbegin(); it != tools.rend(); ++it) {
      if (it->Name == event.Name && it->Status == "running") {
        it->Status = event.Status;
        return;
      }
    }
  }
  tools.push_back(event);
}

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

std::string_view StreamParser::applyTextCandidate(std::string_view candidate, bool append_allowed) {
  memo_.replayable = false;  // it depends on the text so far
  if (candidate.empty()) return "";
  if (emitted_.empty()) {
    emitted_ = candidate;
    return emitted_;
  }
  const size_t before = emitted_.size();
  // Equality and extension cost the candidate's own length; only a candidate shorter than the
  // answer that may open a new paragraph is searched for inside it.
  if (candidate.size() >= emitted_.size() && candidate.starts_with(emitted_)) {
    if (candidate.size() == emitted_.size()) return "";
    emitted_.append(candidate.substr(before));
    return std::string_view(emitted_).substr(before);
  }
  if (!append_allowed) return "";
  if (candidate.size() < emitted_.size() && std::string_view(emitted_).find(candidate) != std::string_view::npos) {
    return "";
  }
  if (!emitted_.ends_with('\n') && !candidate.starts_with('\n')) emitted_.append("\n\n");
  emitted_.append(candidate);
  return std::string_view(emitted_).substr(before);
}

// An event slot for this line, cleared; the strings keep their buffers for the next lines.
StreamEvent& StreamParser::addEvent() {
  if (used_ == events_.size()) {
    ++used_;
    return events_.emplace_back();
  }
  StreamEvent& e = events_[used_++];
  e.DeltaText.clear();
  e.SessionID.clear();
  e.Tool.reset();
  e.Error.clear();
  e.Done = false;
  return e;
}

void StreamParser::addTool(std::string_view name, std::string_view status, std::string_view server,
                           std::string_view summary) {
  addEvent().Tool = ToolEvent{std::string(name), std::string(server), std::string(status), std::string(summary)};
}

void StreamParser::pushText(std::string_view text) {
  if (!text.empty()) addEvent().DeltaText.assign(text);
}

void StreamParser::appendDelta(std::string_view text) {
  // The delta is the text last read for one, which the rules then asked only whether it was empty
  // or blank: that read counts for nothing else.
  if (memo_.delta == LineIndex::kNone && memo_.candidate != LineIndex::kNone && text.data() == memo_.candidateText.data() &&
      text.size() == memo_.candidateText.size() && !memo_.read.empty() && memo_.read.back() == memo_.candidate) {
    memo_.read.pop_back();
    memo_.delta = memo_.candidate;
    memo_.deltaEvent = used_;
  } else {
    memo_.replayable = false;
  }
  emitted_.append(text);
  pushText(text);
}

bool StreamParser::replay() {
  if (!memo_.replayable) return false;
  std::optional<std::string_view> new_delta;
  for (uint32_t i : index_.Changed()) {
    if (index_.IsKey(i) || std::find(memo_.read.begin(), memo_.read.end(), i) != memo_.read.end()) return false;
    if (i != memo_.delta) continue;  // read by no rule
    // The rules handed it out because it was not blank (or not empty): so must this one be.
    new_delta = index_.text(i);
    if (!notBlank(*new_delta)) return false;
  }
  if (memo_.delta != LineIndex::kNone) {
    std::string& text = events_[memo_.deltaEvent].DeltaText;
    if (new_delta) text.assign(*new_delta);
    emitted_.append(text);
  }
  return true;
}

std::span<const StreamEvent> StreamParser::ParseLine(std::string_view line) {
  // Engine lines rarely carry white space around the object.
  std::string_view trimmed = line.starts_with('{') && line.ends_with('}') ? line : base::TrimSpace(line);
  // A line that starts with a brace and is valid JSON is an object.
  if (trimmed.starts_with('{') && !fullReader_ && index_.Read(trimmed)) {
    if (!index_.Reused() || !replay()) parseIndexed();
  } else {
    parseUnindexed(line, trimmed);
  }
  capAnswer();
  return {events_.data(), used_};
}

std::span<const StreamEvent> StreamParser::ParseCutLine(std::string_view head) {
  used_ = 0;
  memo_.replayable = false;
  const size_t before = emitted_.size();
  if (const std::string closed = closeCutObject(head); !closed.empty()) {
    if (auto parsed = json::Parse(closed); parsed && parsed->IsObject()) parseObject(treeNode(&*parsed));
  }
  capAnswer();
  // The text it gave was cut short: nothing may follow it.
  if (emitted_.size() > before && !cut_) {
    cut_ = true;
    cutAt_ = emitted_.size();
  }
  return {events_.data(), used_};
}

// What this line's deltas added lies at the end of the answer; past the limit it is taken back from
// the end of those deltas, so the page never gets more than the answer keeps.
void StreamParser::capAnswer() {
  if (cut_ ? emitted_.size() == cutAt_ : emitted_.size() <= kMaxAnswer) return;
  size_t keep = cutAt_;
  if (!cut_) {
    // Never split a UTF-8 sequence: step back over continuation bytes.
    keep = kMaxAnswer;
    while (keep > 0 && (static_cast<unsigned char>(emitted_[keep]) & 0xC0) == 0x80) --keep;
  }
  size_t excess = emitted_.size() - keep;
  for (size_t i = used_; i > 0 && excess > 0; --i) {
    std::string& text = events_[i - 1].DeltaText;
    const size_t take = std::min(excess, text.size());
    text.resize(text.size() - take);
    excess -= take;
  }
  emitted_.resize(keep);
  cutAt_ = keep;
  cut_ = true;
  memo_.replayable = false;  // its events were changed
}

void StreamParser::parseIndexed() {
  used_ = 0;
  memo_.replayable = true;
  memo_.read.clear();
  memo_.delta = memo_.candidate = LineIndex::kNone;
  parseObject(indexNode(index_, 0, memo_));
}

void StreamParser::parseUnindexed(std::string_view line, std::string_view trimmed) {
  used_ = 0;
  memo_.replayable = false;
  if (trimmed.empty()) return;
  if (trimmed.starts_with('{')) {
    if (auto parsed = json::Parse(trimmed); parsed && parsed->IsObject()) {
      parseObject(treeNode(&*parsed));
      return;
    }
  }
  // Any other line is text of its own, ending in a line feed.
  std::string& text = addEvent().DeltaText;
  text.assign(line);
  if (!text.ends_with('\n')) text += '\n';
  emitted_.append(text);
}

template <class Node>
void StreamParser::parseObject(const Node& obj) {
  if (std::string_view session = firstNonEmptyStr(obj, {"session_id", "conversation_id", "thread_id", "chat_id"});
      !session.empty()) {
    addEvent().SessionID.assign(session);
  }
  // Compared as views: many comparisons per line, most settled by the length.
  const lowered type_text = lowerType(obj);
  const std::string_view type = type_text.view();

  if (type == "system" || type == "thread.started") return;

  if (type == "user") {
    const Node content = obj.Get("message").Get("content");
    if (!content.IsArray()) return;
    content.ForEachElement([&](const Node& item) {
      if (!item.IsObject()) return;
      const std::optional<std::string_view> item_type = item.Get("type").Text();
      if (!item_type || !base::EqualFold(*item_type, "tool_result")) return;
      addTool(firstNonEmptyStr(item, {"tool_name", "name"}), item.Get("is_error").IsTrue() ? "error" : "done");
    });
    return;
  }

  if (type == "assistant") {
    const Node message = obj.Get("message");
    if (message.IsObject()) {
      textJoin buffer;
      const Node content = message.Get("content");
      if (content.IsArray()) {
        content.ForEachElement([&](const Node& item) {
          if (!item.IsObject()) return;
          const lowered item_type_text(item.Get("type").Text().value_or(""));
          const std::string_view item_type = item_type_text.view();
          if (item_type == "tool_use") {
            if (std::string_view name = firstNonEmptyStr(item, {"name"}); !name.empty()) {
              addTool(name, "running");
            }
          } else if (base::TrimSpace(item_type).empty() || item_type == "text") {
            if (std::optional<std::string_view> text = item.Get("text").Text()) buffer.Add(*text);
          }
        });
      } else if (std::optional<std::string_view> text = content.Text()) {
        buffer.Add(*text);
      }
      if (!buffer.View().empty()) pushText(applyTextCandidate(buffer.View(), true));
      return;
    }
    if (std::string_view candidate = firstNonEmptyStr(obj, {"text", "content"}); !candidate.empty()) {
      pushText(applyTextCandidate(candidate, true));
    }
    return;
  }

  if (type == "result") {
    if (obj.Get("is_error").IsTrue()) {
      StreamEvent& e = addEvent();
      e.Error.assign(firstNonEmptyStr(obj, {"result", "error", "message"}));
      if (e.Error.empty()) {
        e.Error = i18n::Pick("CLI 执行返回错误", "CLI returned an error");
        memo_.replayable = false;  // it depends on the language
      }
      e.Done = true;
      return;
    }
    if (std::string_view candidate = firstNonEmptyStr(obj, {"result", "text", "content"}); !candidate.empty()) {
      pushText(applyTextCandidate(candidate, false));
    }
    addEvent().Done = true;
    return;
  }

  if (type == "tool_call") {
    std::string_view name = cursorToolName(obj);
    if (name.empty()) return;
    const lowered state_text(firstNonEmptyStr(obj, {"subtype", "status"}));
    const std::string_view state = state_text.view();
    std::string_view status = "running";
    if (state == "done" || state == "success" || state == "completed") status = "done";
    if (state == "error" || state == "failed") status = "error";
    addTool(name, status, firstNonEmptyStr(obj, {"server"}));
    return;
  }

  if (type == "error" || type == "turn.failed") {
    if (std::string_view message = errorMessage(obj); !message.empty()) {
      addEvent().Error.assign(message);
    }
    return;
  }

  if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    const Node item = obj.Get("item");
    if (!item.IsObject()) return;
    const lowered item_type_text = lowerType(item);
    const std::string_view item_type = item_type_text.view();
    const bool completed = type == "item.completed";
    if (item_type == "agent_message") {
      if (std::string_view candidate = firstNonEmptyStr(item, {"text", "message"}); !candidate.empty()) {
        pushText(applyTextCandidate(candidate, !completed));
      }
    } else if (item_type == "mcp_tool_call") {
      std::string status = lower(item.Get("status").Text().value_or(""));
      if (status == "completed") {
        status = "done";
      } else if (status == "failed") {
        status = "error";
      } else if (base::TrimSpace(status).empty()) {
        status = completed ? "done" : "running";
      }
      addTool(firstNonEmptyStr(item, {"tool", "name"}), status, firstNonEmptyStr(item, {"server"}));
    } else if (item_type == "command_execution") {
      if (type == "item.started") addTool("shell", "running", "", firstNonEmptyStr(item, {"command"}));
      if (completed) addTool("shell", "done");
    }
    return;
  }

  if (type == "turn.completed") {
    addEvent().Done = true;
    return;
  }

  if (type == "stream_event") {
    const Node event = obj.Get("event");
    if (!event.IsObject()) return;
    if (const Node delta = event.Get("delta"); delta.IsObject()) {
      const lowered delta_type_text = lowerType(delta);
      const std::string_view delta_type = delta_type_text.view();
      if (base::TrimSpace(delta_type).empty() || delta_type == "text_delta") {
        if (std::string_view text = firstNonEmptyDelta(delta, {"text"}); !text.empty()) appendDelta(text);
      }
    }
    if (const Node block = event.Get("content_block"); block.IsObject()) {
      const std::optional<std::string_view> block_type = block.Get("type").Text();
      if (block_type && base::EqualFold(*block_type, "tool_use")) {
        if (std::string_view name = firstNonEmptyStr(block, {"name"}); !name.empty()) {
          addTool(name, "running");
        }
      }
    }
    return;
  }

  // Generic rule.
  const Node delta = obj.Get("delta");
  if (std::optional<std::string_view> text = delta.DeltaText(); text && !text->empty()) {
    appendDelta(*text);
    return;
  }
  if (delta.IsObject()) {
    if (std::string_view text = firstNonEmptyDelta(delta, {"text", "content"}); !text.empty()) {
      appendDelta(text);
      return;
    }
  }
  if (std::string_view candidate = firstNonEmptyStr(obj, {"text", "content", "result"}); !candidate.empty()) {
    pushText(applyTextCandidate(candidate, false));
  }
}

}  // namespace tavoro::assistant
