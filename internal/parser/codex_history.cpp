/*
 * Thread ids are cut into batches, each batch becomes an IN list, and the sqlite3 program is asked
 * first for the turns of that batch and then for their items. Turn rows create one aggregate per
 * thread and turn, and item rows are folded into these in row order, so the ordering of the item
 * query decides which prompt and which answer win. The response is chosen only after the last
 * item, when the turn is appended to its thread's list. A failed query costs only its own batch:
 * without turns the batch adds nothing, without items its turns keep only their own columns.
 */
#include "internal/parser/codex_history.h"

#include <utility>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/parser/codex_sqlite_rows.h"
#include "internal/parser/codex_text.h"
#include "internal/parser/extract.h"
#include "internal/parser/sqlite.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

// Pasted into the IN list of the item query, hence the inner quotes. A type missing here never
// leaves the database; a type added here without a branch in consumeCodexSQLiteItem is recorded as
// a tool under its own name.
constexpr std::string_view kItemTypes =
    "'userMessage','agentMessage','commandExecution','fileChange','mcpToolCall','webSearch',"
    "'collabAgentToolCall','dynamicToolCall','imageGeneration','imageView'";

// Tool arguments longer than this stay in the database; only the paths they name come across.
constexpr int kMaxArgumentsChars = 8192;

// COALESCE skips NULL but not 0, so a row with completed_at 0 and started_at 1000 is compared as 0
// and fails a bound of 500. The ordinal order asked for here is the order in which callers get the
// turns.
std::string turnQuery(std::string_view in_list, int64_t since) {
  return fmt::format(
      "SELECT thread_id, turn_id, ifnull(rollout_ordinal,0) AS rollout_ordinal, ifnull(status,'') AS status, "
      "ifnull(started_at,0) AS started_at, ifnull(completed_at,0) AS completed_at, "
      "ifnull(duration_ms,0) AS duration_ms FROM thread_turns "
      "WHERE thread_id IN ({}) AND COALESCE(completed_at, started_at, 0) >= {} "
      "ORDER BY thread_id ASC, rollout_ordinal ASC",
      in_list, since);
}

// The column argument is an SQL expression over the alias ti. EXISTS repeats the time bound of
// turnQuery, so items of turns left out there are not transferred. Ordering by ordinal within a
// thread is what gives "first prompt" and "last answer" their meaning in the fold.
std::string itemQuery(std::string_view item_json_column, std::string_view in_list, int64_t since) {
  return fmt::format(
      "SELECT ti.thread_id AS thread_id, ti.turn_id AS turn_id, ti.item_type AS item_type, {} AS item_json "
      "FROM thread_items ti WHERE ti.thread_id IN ({}) AND ti.item_type IN ({}) "
      "AND EXISTS (SELECT 1 FROM thread_turns tt WHERE tt.thread_id = ti.thread_id AND tt.turn_id = ti.turn_id "
      "AND COALESCE(tt.completed_at, tt.started_at, 0) >= {}) "
      "ORDER BY ti.thread_id ASC, ti.rollout_ordinal ASC",
      item_json_column, in_list, kItemTypes, since);
}

// The item documents cut down inside the database to the members that the turn is built from.
std::string shapedItemJSON() {
  const std::string args = "json_extract(ti.item_json,'$.arguments')";
  const std::string args_type = "json_type(ti.item_json,'$.arguments')";
  std::string paths = "json_object(";
  bool first = true;
  for (std::string_view key :
       {"file_path", "filePath", "path", "TargetFile", "target_file", "AbsolutePath", "notebook_path", "file"}) {
    if (!first) paths += ", ";
    first = false;
    // json_extract returns an object as its JSON text, so the same expression serves arguments
    // stored as an object and arguments stored as a string that holds JSON. The json_valid guard
    // matters because json_extract raises an error on malformed text, which would fail the whole
    // query and not just this row.
    paths += fmt::format("'{0}', CASE WHEN json_valid({1}) THEN json_extract({1},'$.{0}') END", key, args);
  }
  paths += ")";
  // A short object or array is embedded as JSON, a short string stays a string, and everything
  // else is reduced to the path members. Arguments with a 9000 character blob and a file_path
  // exceed 8192 and arrive as an object where file_path is set and the absent keys are null.
  const std::string arguments = fmt::format(
      "CASE WHEN {0} IN ('object','array') AND length({1}) <= {2} THEN json({1}) "
      "WHEN {0} = 'text' AND length({1}) <= {2} THEN {1} ELSE {3} END",
      args_type, args, kMaxArgumentsChars, paths);
  const std::string mcp = fmt::format(
      "CASE WHEN json_valid(ti.item_json) THEN json_object('server', json_extract(ti.item_json,'$.server'), "
      "'tool', json_extract(ti.item_json,'$.tool'), 'name', json_extract(ti.item_json,'$.name'), "
      "'arguments', {}) ELSE '' END",
      arguments);
  // Elements that are not objects become an object with two nulls, so json_extract is not applied
  // to a bare string. The outer json() makes json_object embed the aggregate as an array instead
  // of a quoted string.
  const std::string changes =
      "CASE WHEN json_valid(ti.item_json) AND json_type(ti.item_json,'$.changes') = 'array' THEN "
      "json_object('changes', json((SELECT json_group_array(CASE WHEN c.type = 'object' THEN "
      "json_object('path', json_extract(c.value,'$.path'), 'file_path', json_extract(c.value,'$.file_path')) "
      "ELSE json_object('path', NULL, 'file_path', NULL) END) FROM json_each(ti.item_json,'$.changes') AS c))) "
      "ELSE '' END";
  return fmt::format(
      "CASE WHEN ti.item_type IN ('userMessage','agentMessage') THEN ifnull(ti.item_json,'') "
      "WHEN ti.item_type = 'mcpToolCall' THEN {} WHEN ti.item_type = 'fileChange' THEN {} ELSE '' END",
      mcp, changes);
}

// For a sqlite3 built without the JSON functions: the stored documents of the four types whose
// documents matter, nothing for the others.
constexpr std::string_view kPlainItemJSON =
    "CASE WHEN ti.item_type IN ('userMessage','agentMessage','fileChange','mcpToolCall') "
    "THEN ifnull(ti.item_json,'') ELSE '' END";

// The NUL keeps the two parts apart: without it the pairs "ab","c" and "a","bc" would share the
// key "abc".
std::string turnKey(std::string_view thread_id, std::string_view turn_id) {
  std::string key(thread_id);
  key += '\0';
  key += turn_id;
  return key;
}

// Zero and negative values count as unknown here, so 0 and 1000 give the start time 1000.
base::Time turnTime(int64_t completed_at, int64_t started_at) {
  if (completed_at > 0) return base::FromUnix(completed_at);
  if (started_at > 0) return base::FromUnix(started_at);
  return base::Time{};
}

// decodeTurnRows fills this by position. Reordering the fields, above all the four integers, would
// still compile and put values in the wrong place.
struct TurnRow {
  std::string thread_id, turn_id, status;
  int64_t ordinal = 0, started_at = 0, completed_at = 0, duration_ms = 0;
};

struct ItemRow {
  std::string thread_id, turn_id, item_type, item_json;
};

// All or nothing: a single row that cannot be read discards the whole result, and the caller then
// skips the batch. ok() is asked after the last column, so it covers every read of the row.
std::optional<std::vector<TurnRow>> decodeTurnRows(const std::vector<json::Object>& rows) {
  std::vector<TurnRow> out;
  out.reserve(rows.size());
  for (const json::Object& object : rows) {
    CodexRow row(object);
    TurnRow t{row.text("thread_id"), row.text("turn_id"),        row.text("status"),
              row.integer("rollout_ordinal"), row.integer("started_at"), row.integer("completed_at"),
              row.integer("duration_ms")};
    if (!row.ok()) return std::nullopt;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::vector<ItemRow>> decodeItemRows(const std::vector<json::Object>& rows) {
  std::vector<ItemRow> out;
  out.reserve(rows.size());
  for (const json::Object& object : rows) {
    CodexRow row(object);
    ItemRow item{row.text("thread_id"), row.text("turn_id"), row.text("item_type"), row.text("item_json")};
    if (!row.ok()) return std::nullopt;
    out.push_back(std::move(item));
  }
  return out;
}

// The plain query runs after any failure of the shaped one, not just for missing JSON functions,
// so a batch can wait for the history timeout twice here. Rows that arrive but do not decode do
// not trigger the second query.
std::optional<std::vector<ItemRow>> loadItems(const std::string& sqlite, const std::string& db,
                                              std::string_view in_list, int64_t since) {
  auto rows = queryCodexRows(sqlite, db, itemQuery(shapedItemJSON(), in_list, since), kSQLiteHistoryTimeout);
  if (!rows) rows = queryCodexRows(sqlite, db, itemQuery(kPlainItemJSON, in_list, since), kSQLiteHistoryTimeout);
  if (!rows) return std::nullopt;
  return decodeItemRows(*rows);
}

void loadCodexHistoryBatch(const std::string& sqlite, const std::string& db, std::string_view in_list,
                           int64_t since, CodexHistory& result) {
  auto rows = queryCodexRows(sqlite, db, turnQuery(in_list, since), kSQLiteHistoryTimeout);
  if (!rows || rows->empty()) return;
  auto turns = decodeTurnRows(*rows);
  if (!turns) return;

  std::map<std::string, codexTurnAgg, std::less<>> by_key;
  std::vector<std::string> order;
  for (TurnRow& row : *turns) {
    if (row.thread_id.empty() || row.turn_id.empty()) continue;
    codexTurnAgg agg;
    agg.threadID = row.thread_id;
    agg.turn.TurnID = row.turn_id;
    agg.turn.Ordinal = row.ordinal;
    agg.turn.Status = std::string(base::TrimSpace(row.status));
    if (agg.turn.Status.empty()) agg.turn.Status = "completed";
    agg.turn.Timestamp = turnTime(row.completed_at, row.started_at);
    agg.turn.DurationMs = row.duration_ms > 0 ? row.duration_ms : 0;
    std::string key = turnKey(row.thread_id, row.turn_id);
    by_key.insert_or_assign(key, std::move(agg));
    // The map sorts by key text, which would put "turn-10" before "turn-2"; this list keeps the
    // ordinal order of the query. The key is moved only now because the map needed its own copy
    // first.
    order.push_back(std::move(key));
  }

  if (auto items = loadItems(sqlite, db, in_list, since)) {
    for (const ItemRow& item : *items) {
      auto it = by_key.find(turnKey(item.thread_id, item.turn_id));
      // Turns and items come from two separate reads, so an item may name a turn that the first
      // one did not return. Such an item is skipped.
      if (it != by_key.end()) consumeCodexSQLiteItem(it->second, item.item_type, item.item_json);
    }
  }

  for (const std::string& key : order) {
    codexTurnAgg& agg = by_key.at(key);
    // A final answer wins even when commentary follows it. With neither, the response stays empty.
    if (!agg.finalAnswer.empty()) {
      agg.turn.Response = agg.finalAnswer;
    } else if (!agg.lastCommentary.empty()) {
      agg.turn.Response = agg.lastCommentary;
    }
    result[agg.threadID].push_back(agg.turn);
  }
}

// The returned pointer refers into holder, so holder must stay alive and unchanged while it is
// used. Blank text, malformed JSON and documents that are not objects, such as [1], give null.
const json::Object* decodedObject(std::string_view item_json, std::optional<json::Value>& holder) {
  std::string_view trimmed = base::TrimSpace(item_json);
  if (trimmed.empty()) return nullptr;
  auto value = json::Parse(trimmed);
  if (!value || !value->IsObject()) return nullptr;
  holder = std::move(*value);
  return &holder->AsObject();
}

// Server "fs" with tool "read" is recorded as "fs:read"; when only one of the two is present, it
// stands alone without a colon.
void consumeMcpToolCall(codexTurnAgg& agg, const json::Object& call) {
  std::string server = FirstStr(&call, {"server"});
  std::string tool = FirstStr(&call, {"tool", "name"});
  std::string name;
  if (!server.empty() && !tool.empty()) {
    name = server + ":" + tool;
  } else {
    name = server.empty() ? tool : server;
  }
  AddUnique(agg.turn.ToolsUsed, name);
  if (const json::Value* arguments = call.Find("arguments")) ExtractFilesFromValue(*arguments, agg.turn.FilesTouched);
}

}  // namespace

std::string buildSQLInClause(const std::vector<std::string>& thread_ids) {
  std::string body;
  for (const std::string& id : thread_ids) {
    std::string_view trimmed = base::TrimSpace(id);
    if (trimmed.empty()) continue;
    auto literal = sqlQuote(trimmed);
    if (!literal) continue;
    // The comma depends on what has been written, not on the position, so skipped ids leave no
    // gap: " a ", "it's" and "" give 'a','it''s'.
    if (!body.empty()) body += ',';
    body += *literal;
  }
  return body;
}

// Items must come in order, because the prompt is set once while answer and commentary are
// overwritten. Types that need no document are handled before parsing, so a webSearch with a
// broken document still counts as a tool.
void consumeCodexSQLiteItem(codexTurnAgg& agg, std::string_view item_type, std::string_view item_json) {
  if (item_type == "webSearch") {
    AddUnique(agg.turn.ToolsUsed, "web_search");
    return;
  }
  if (item_type == "commandExecution") {
    AddUnique(agg.turn.ToolsUsed, "shell");
    return;
  }
  const bool needs_document = item_type == "mcpToolCall" || item_type == "userMessage" ||
                              item_type == "agentMessage" || item_type == "fileChange";
  if (!needs_document) {
    AddUnique(agg.turn.ToolsUsed, item_type);
    return;
  }
  std::optional<json::Value> holder;
  const json::Object* obj = decodedObject(item_json, holder);
  // For the types that need a document, an unreadable one drops the item altogether: neither a
  // tool nor a file is recorded.
  if (obj == nullptr) return;

  if (item_type == "mcpToolCall") {
    consumeMcpToolCall(agg, *obj);
  } else if (item_type == "userMessage") {
    std::string text = ExtractCodexMessageText(obj->Find("content"));
    if (text.empty()) text = FirstStr(obj, {"text", "message"});
    // Injected text is rejected before the prompt is taken, so a turn that opens with it still
    // gets the user's first own message.
    if (!text.empty() && !IsCodexInjectedBoilerplate(text) && agg.turn.Prompt.empty()) agg.turn.Prompt = std::move(text);
  } else if (item_type == "agentMessage") {
    std::string text = FirstStr(obj, {"text", "message"});
    if (text.empty()) text = ExtractCodexMessageText(obj->Find("content"));
    if (text.empty()) return;
    // The comparison ignores case, and a message in any other phase replaces the final answer.
    if (base::ToLower(strVal(obj->Find("phase"))) == "commentary") {
      agg.lastCommentary = std::move(text);
    } else {
      agg.finalAnswer = std::move(text);
    }
  } else {
    AddUnique(agg.turn.ToolsUsed, "fileChange");
    const json::Value* changes = obj->Find("changes");
    if (changes == nullptr || !changes->IsArray()) return;
    for (const json::Value& change : changes->AsArray()) {
      if (change.IsObject()) AddUnique(agg.turn.FilesTouched, FirstStr(&change.AsObject(), {"path", "file_path"}));
    }
  }
}

CodexHistory LoadCodexHistoryTurns(std::string_view db_path, const std::vector<std::string>& thread_ids,
                                   int64_t since_unix) {
  CodexHistory result;
  const std::string db(base::TrimSpace(db_path));
  if (db.empty() || thread_ids.empty() || !base::Exists(db)) return result;
  auto sqlite = base::LookPath("sqlite3");
  if (!sqlite) return result;
  for (size_t start = 0; start < thread_ids.size(); start += kCodexHistoryBatch) {
    // With 250 ids the batches are 0 to 99, 100 to 199 and 200 to 249; min keeps the last one
    // inside the vector.
    const size_t end = std::min(thread_ids.size(), start + kCodexHistoryBatch);
    const std::vector<std::string> batch(thread_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                         thread_ids.begin() + static_cast<std::ptrdiff_t>(end));
    const std::string in_list = buildSQLInClause(batch);
    // A batch of blank ids starts no process, and the batches after it still run.
    if (in_list.empty()) continue;
    loadCodexHistoryBatch(*sqlite, db, in_list, since_unix, result);
  }
  return result;
}

}  // namespace tavoro::parser
