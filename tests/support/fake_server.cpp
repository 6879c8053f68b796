/*
 * Runs an in-memory HTTP server that stands in for the real one in tests. For each request, handle
 * records it, counts it by method and path, and takes the answer from a test's override or else
 * from dispatch, which searches the routes() table. The endpoints read and change one State, so
 * what one request stores, a later one can list, fetch or delete. Setters and getters share that
 * State under its mutex, while the reply is written after the lock is released. Start must succeed
 * before URL() gives a usable address.
 */
#include "tests/support/fake_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::testing {

namespace json = base::json;

// Everything the fake remembers; guarded by mu.
struct FakeServer::State {
  // Uploads to shares and to links are kept in the same map; meta holds either "share_id" or
  // "link_id" to tell whose they are. The MIME type is kept beside meta so that a download can set
  // its header from it.
  struct Artifact {
    json::Value meta;
    std::string body;
    std::string mime_type;
  };
  struct Override {
    FakeReply reply;
    int64_t at_count = 0;  // 0: every request; else only the request with this count
  };

  std::mutex mu;
  // The same address as URL(), kept here because the endpoints are given the State and not the
  // server object.
  std::string url;
  std::vector<RecordedRequest> requests;
  std::map<std::string, int64_t> counts;  // "METHOD path" -> requests so far
  // Keyed like counts. Several entries may stand under one key, and handle takes the last one that
  // fits.
  std::map<std::string, std::vector<Override>> overrides;
  bool old_server = false;
  std::string required_key;
  FakeSignIn sign_in;
  // Progress of the one sign-in that can be under way: polls answered so far, and whether the
  // approval was already handed out. Both a new start request and SetSignIn reset them.
  int polls = 0;
  bool approved = false;
  std::map<std::string, std::pair<json::Value, bool>> exchange_codes;  // code -> (config, used)
  std::vector<json::Value> sessions;
  std::map<std::string, json::Array> session_events;
  std::vector<json::Value> uploaded_events;
  size_t max_batch_bytes = 0;
  int64_t slow_batches_from = 0;  // 0: none
  std::chrono::milliseconds batch_delay{0};
  bool stopping = false;
  std::condition_variable wake;  // ends a batch's wait when the server stops
  std::map<std::string, json::Value> shares;
  std::map<std::string, json::Value> links;
  std::map<std::string, Artifact> artifacts;
  std::map<std::string, std::string> downloads;  // path -> file
  // One counter serves shares, links and artifacts, so their numbers don't run separately: a first
  // share shr_1 is followed by an artifact art_2.
  int64_t next_id = 1;
};

namespace {

using State = FakeServer::State;
using Params = std::vector<std::string>;  // the route's "{}" segments, unescaped

// Dropping empty parts makes leading, trailing and doubled slashes irrelevant: "/api//health/"
// gives "api" and "health". The views point into path, which must outlive the result.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::string_view part : base::Split(path, "/")) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// The "{}" segments of path when it matches pattern.
std::optional<std::vector<std::string>> matchRoute(std::string_view pattern, const std::vector<std::string>& path) {
  // The number of segments must agree, so "{}" can't span a slash or match nothing. The pattern
  // "/api/v1/shares/{}/ack" against api, v1, shares, shr_1, ack gives the single parameter
  // "shr_1".
  const std::vector<std::string_view> want = splitPath(pattern);
  if (want.size() != path.size()) return std::nullopt;
  std::vector<std::string> params;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      params.push_back(path[i]);
    } else if (want[i] != path[i]) {
      return std::nullopt;
    }
  }
  return params;
}

json::Value errorBody(std::string_view message) {
  json::Object o;
  o.Set("error", json::Value(message));
  return json::Value(std::move(o));
}

// Malformed JSON and JSON that isn't an object both come out as an empty object, so the endpoints
// using this see missing members rather than a parse error.
json::Object parseObject(std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed || !parsed->IsObject()) return {};
  return std::move(parsed->AsObject());
}

// Returns an empty string when GetString finds nothing, so callers can compare the result without
// a null check; they can't tell a missing member from an empty one.
std::string stringMember(const json::Value& v, std::string_view key) {
  const std::string* s = v.GetString(key);
  return s == nullptr ? "" : *s;
}

// A received relay the user accepted, handed on or ignored; anything else waits.
bool isAnswered(std::string_view my_status) {
  // Case and surrounding blanks don't count: " Acknowledged " is answered, while an empty status
  // or "seen" still waits.
  const std::string status = base::ToLowerASCII(base::TrimSpace(my_status));
  return status == "acknowledged" || status == "handed_off" || status == "ignored";
}

// The members of an initializer list are const, so each value is copied into the object even when
// the caller moved it into the list. Callers therefore read sizes from an array before they move
// it in.
json::Value makeObject(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object o;
  for (const auto& [key, value] : members) o.Set(key, value);
  return json::Value(std::move(o));
}

json::Value defaultApprovedConfig(const std::string& url) {
  return makeObject({
      {"server_url", url},
      {"api_key", FakeServer::kAPIKey},
      {"org", FakeServer::kOrg},
      {"enterprise_name", FakeServer::kEnterpriseName},
      {"employee", makeObject({{"id", FakeServer::kEmployeeID},
                               {"name", FakeServer::kEmployeeName},
                               {"email", "dana@acme.test"},
                               {"department", "R&D"}})},
  });
}

// Every stored session, as the current list and the older server's list of own sessions give them.
FakeReply sessionList(const State& s, const RecordedRequest& request) {
  // No filter is applied: days and the two dates are echoed from the query, but the list and its
  // total cover all stored sessions. Without a days parameter the reply says 30.
  json::Array sessions(s.sessions.begin(), s.sessions.end());
  const std::string days = request.Query("days");
  const int64_t total = static_cast<int64_t>(sessions.size());
  return JSONReply(200, makeObject({{"days", days.empty() ? json::Value(int64_t{30}) : json::Value::Number(days)},
                                    {"start_date", request.Query("start_date")},
                                    {"end_date", request.Query("end_date")},
                                    {"total", total},
                                    {"sessions", std::move(sessions)}}));
}

// Keeps an uploaded artifact of a share or a link (`owner_key` names which).
FakeReply storeArtifact(State& s, const RecordedRequest& request, std::string_view owner_key,
                        const std::string& owner_id) {
  // The owner isn't checked for existence, so an upload to an unknown share or link id is stored
  // too. File name and MIME type come from the query, and the raw request body is the content.
  const std::string id = fmt::format("art_{}", s.next_id++);
  json::Object meta;
  meta.Set("id", json::Value(id));
  meta.Set(std::string(owner_key), json::Value(owner_id));
  meta.Set("file_name", json::Value(request.Query("filename")));
  meta.Set("mime_type", json::Value(request.Query("mime_type")));
  meta.Set("file_size", json::Value(static_cast<int64_t>(request.body.size())));
  meta.Set("can_delete", json::Value(true));
  // meta is copied here because it is moved into the reply on the next line.
  s.artifacts[id] = State::Artifact{json::Value(meta), request.body, request.Query("mime_type")};
  return JSONReply(201, makeObject({{"artifact", json::Value(std::move(meta))}, {"mcp_prompt", "fetch " + id}}));
}

// A file of the downloads area, or 404.
FakeReply downloadFile(const State& s, const RecordedRequest& request) {
  // The whole request path is the key, not the "{}" segment, so a test must register a file under
  // its full path, such as "/downloads/manifest.json".
  auto file = s.downloads.find(request.path);
  if (file == s.downloads.end()) return JSONReply(404, errorBody("not found"));
  const char* type = request.path.ends_with(".json") ? "application/json" : "application/octet-stream";
  return FakeReply{200, file->second, {{"Content-Type", type}}};
}

// One endpoint: method, path with "{}" for one segment, whether an older server (v0.1.0) has it,
// whether it needs the bearer key, and its answer (called with the state's lock held). Adding an
// endpoint is adding an entry.
struct Route {
  std::string_view method;
  std::string_view pattern;
  bool on_old_server;
  bool needs_key;
  std::function<FakeReply(State& s, const RecordedRequest& request, const Params& params)> answer;
};

// Fixed segments come before "{}" patterns that would also match them.
const std::vector<Route>& routes() {
  // Built once and shared by the servers of the process. That works because the handlers capture
  // nothing and get the State of their own server as an argument.
  static const std::vector<Route> table = {
      {"GET", "/downloads/patches/{}", true, false,
       [](State& s, const RecordedRequest& request, const Params&) { return downloadFile(s, request); }},
      {"GET", "/downloads/{}", true, false,
       [](State& s, const RecordedRequest& request, const Params&) { return downloadFile(s, request); }},
      // The MCP endpoint (JSON-RPC over HTTP): initialize hands out a session, tools/list needs it.
      {"POST", "/mcp", false, true,
       [](State&, const RecordedRequest& request, const Params&) -> FakeReply {
         // A body that can't be parsed has no method and so ends at the "method not found" answer
         // below. The id pointer points into body, which therefore has to stay alive until the
         // reply is built.
         const json::Value body(parseObject(request.body));
         const std::string method = stringMember(body, "method");
         const json::Value* id = body.Get("id");
         // JSON-RPC replies repeat the request's id; a request without one gets null.
         auto result = [&](json::Value value) {
           return makeObject({{"jsonrpc", "2.0"}, {"id", id ? *id : json::Value()}, {"result", std::move(value)}});
         };
         if (method == "initialize") {
           FakeReply reply = JSONReply(200, result(makeObject({{"protocolVersion", "2025-03-26"},
                                                               {"capabilities", json::Value(json::Object{})},
                                                               {"serverInfo", makeObject({{"name", "tavoro"}})}})));
           reply.headers.emplace_back("Mcp-Session-Id", std::string(FakeServer::kMCPSessionID));
           return reply;
         }
         if (method == "tools/list") {
           // The client must send back the session id it received from initialize. A mismatch is
           // refused at HTTP level with 400, not as a JSON-RPC error.
           if (request.Header("Mcp-Session-Id") != FakeServer::kMCPSessionID) {
             return JSONReply(400, errorBody("unknown MCP session"));
           }
           json::Array tools = {makeObject({{"name", "get_activity"}}), makeObject({{"name", "list_projects"}})};
           return JSONReply(200, result(makeObject({{"tools", json::Value(std::move(tools))}})));
         }
         // In contrast, an unknown method is a JSON-RPC error inside a 200 reply; -32601 is the
         // standard's code for it.
         return JSONReply(200, makeObject({{"jsonrpc", "2.0"},
                                           {"id", id ? *id : json::Value()},
                                           {"error", makeObject({{"code", int64_t{-32601}}, {"message", "method not found"}})}}));
       }},
      {"GET", "/api/health", true, false,
       [](State& s, const RecordedRequest&, const Params&) -> FakeReply {
         // Both flags about keys follow RequireAPIKey, and this route itself needs no key, so a
         // client can ask whether one is required before it has any.
         return JSONReply(200, makeObject({{"status", "ok"},
                                           {"version", s.old_server ? "0.1.0" : "0.3.0"},
                                           {"db_events", static_cast<int64_t>(s.uploaded_events.size())},
                                           {"auth_required", !s.required_key.empty()},
                                           {"ingest_auth_required", !s.required_key.empty()},
                                           {"admin_auth_required", false},
                                           {"login_required", false}}));
       }},
      // Not the server's: lets a test in another process read what the batch upload received.
      {"GET", "/fake/uploaded-events", true, false,
       [](State& s, const RecordedRequest&, const Params&) -> FakeReply {
         return JSONReply(200, makeObject({{"events", json::Array(s.uploaded_events.begin(), s.uploaded_events.end())}}));
       }},
      {"GET", "/api/auth/me", true, true,
       [](State&, const RecordedRequest&, const Params&) -> FakeReply {
         return JSONReply(200, makeObject({{"authenticated", true},
                                           {"login_required", false},
                                           {"auth_method", "api_key"},
                                           {"admin_api_key_configured", false},
                                           {"user", makeObject({{"id", int64_t{7}},
                                                                {"username", "dana"},
                                                                {"display_name", FakeServer::kEmployeeName},
                                                                {"role", "member"},
                                                                {"enterprise_id", "ent_1"},
                                                                {"employee_id", FakeServer::kEmployeeID}})}}));
       }},
      {"POST", "/api/auth/cli/start", true, false,
       [](State& s, const RecordedRequest&, const Params&) -> FakeReply {
         // Starting again begins a fresh countdown of pending answers and makes the approval
         // available once more, with the same request id and secret as configured.
         s.polls = 0;
         s.approved = false;
         std::string authorize_url = s.sign_in.authorize_url;
         // Uses the address stored by Start unless the test supplied its own URL.
         if (authorize_url.empty()) authorize_url = s.url + "/cli/authorize?request_id=" + s.sign_in.request_id;
         return JSONReply(200, makeObject({{"request_id", s.sign_in.request_id},
                                           {"poll_secret", s.sign_in.poll_secret},
                                           {"user_code", s.sign_in.user_code},
                                           {"authorize_url", authorize_url},
                                           {"expires_in", s.sign_in.expires_in},
                                           {"poll_interval_ms", s.sign_in.poll_interval_ms}}));
       }},
      {"POST", "/api/auth/cli/poll", true, false,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         const json::Value body(parseObject(request.body));
         // Checked before the counter moves, so a poll with the wrong secret or request id doesn't
         // use up one of the pending answers.
         if (stringMember(body, "poll_secret") != s.sign_in.poll_secret ||
             stringMember(body, "request_id") != s.sign_in.request_id) {
           return JSONReply(401, errorBody("unauthorized poll secret"));
         }
         // With pending_polls at 2, the first and second poll see the counter at 0 and 1 and get
         // "pending"; the third sees 2 and gets the outcome.
         if (s.polls++ < s.sign_in.pending_polls) return JSONReply(200, makeObject({{"status", "pending"}}));
         if (s.sign_in.outcome == "approved") {
           // The approved config is handed out once; later polls get "consumed" until the flow is
           // reset.
           if (s.approved) return JSONReply(200, makeObject({{"status", "consumed"}}));
           s.approved = true;
           // A null approved_config selects the default one, which points the client back at this
           // server.
           json::Value config =
               s.sign_in.approved_config.IsNull() ? defaultApprovedConfig(s.url) : s.sign_in.approved_config;
           return JSONReply(200, makeObject({{"status", "approved"}, {"config", std::move(config)}}));
         }
         // Any other outcome is passed on as the status text itself and, unlike an approval, is
         // repeated on each later poll.
         json::Object reply;
         reply.Set("status", json::Value(s.sign_in.outcome));
         if (!s.sign_in.outcome_error.empty()) reply.Set("error", json::Value(s.sign_in.outcome_error));
         return JSONReply(200, json::Value(std::move(reply)));
       }},
      {"POST", "/api/auth/cli/exchange", true, false,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         const std::string code = stringMember(json::Value(parseObject(request.body)), "exchange_code");
         auto it = s.exchange_codes.find(code);
         if (it == s.exchange_codes.end()) {
           return JSONReply(400, makeObject({{"status", "invalid"}, {"error", "invalid authorization code"}}));
         }
         // Bound by reference, so setting used marks the stored entry and the code works only
         // once: an unknown code gets 400, a second use 409.
         auto& [config, used] = it->second;
         if (used) return JSONReply(409, makeObject({{"status", "consumed"}}));
         used = true;
         return JSONReply(200, makeObject({{"status", "approved"},
                                           {"config", config.IsNull() ? defaultApprovedConfig(s.url) : config}}));
       }},
      {"POST", "/api/v1/events/batch", true, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         // A limit of 0 means none. A body of exactly the limit still passes, and a refused one
         // leaves no events behind, so the client can split the batch and send it again.
         if (s.max_batch_bytes > 0 && request.body.size() > s.max_batch_bytes) {
           return JSONReply(413, errorBody("request body too large"));
         }
         auto parsed = json::Parse(request.body);
         // events points into parsed, so parsed must live until the loop and the count below are
         // done.
         const json::Value* events = parsed ? parsed->Get("events") : nullptr;
         if (events == nullptr || !events->IsArray()) return JSONReply(400, errorBody("invalid batch body"));
         // Events are appended without looking for duplicates: a batch sent twice shows up twice
         // in UploadedEvents, which lets a test notice repeated uploads.
         for (const json::Value& event : events->AsArray()) s.uploaded_events.push_back(event);
         return JSONReply(200,
                          makeObject({{"ok", true}, {"accepted", static_cast<int64_t>(events->AsArray().size())}}));
       }},
      {"GET", "/api/v1/dashboard/overview", false, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         int64_t events = 0;
         int64_t tokens = 0;
         // The totals are sums of the stored sessions' own counters; a session lacking one, or
         // holding something that isn't an integer, adds 0. Events added through AddSessionEvent
         // don't enter into them.
         for (const json::Value& session : s.sessions) {
           if (const json::Value* n = session.Get("total_events")) events += n->Int64().value_or(0);
           if (const json::Value* n = session.Get("total_tokens")) tokens += n->Int64().value_or(0);
         }
         const std::string days = request.Query("days");
         return JSONReply(200, makeObject({{"days", days.empty() ? json::Value(int64_t{30}) : json::Value::Number(days)},
                                           {"mine_only", request.Query("mine_only") == "1"},
                                           {"total_sessions", static_cast<int64_t>(s.sessions.size())},
                                           {"total_events", events},
                                           {"total_tokens", tokens},
                                           {"daily", json::Array{}}}));
       }},
      {"GET", "/api/v1/sessions", false, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply { return sessionList(s, request); }},
      {"POST", "/api/v1/sessions/batch-delete", false, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         const json::Value body(parseObject(request.body));
         const json::Value* ids = body.Get("session_ids");
         if (ids == nullptr || !ids->IsArray()) return JSONReply(400, errorBody("session_ids must not be empty"));
         json::Array results;
         int64_t deleted = 0;
         for (const json::Value& id : ids->AsArray()) {
           const std::string session_id = id.IsString() ? id.AsString() : "";
           // Each id is removed as it is reached, so for ["a", "a"] the first result is ok, the
           // second says "session not found", and deleted_sessions is 1.
           const size_t removed = std::erase_if(s.sessions, [&](const json::Value& session) {
             return stringMember(session, "session_id") == session_id;
           });
           deleted += removed > 0 ? 1 : 0;
           json::Object result;
           result.Set("session_id", json::Value(session_id));
           result.Set("ok", json::Value(removed > 0));
           if (removed == 0) result.Set("error", json::Value("session not found"));
           results.emplace_back(std::move(result));
         }
         return JSONReply(200, makeObject({{"ok", true},
                                           {"deleted_sessions", deleted},
                                           {"deleted_events", int64_t{0}},
                                           {"results", std::move(results)}}));
       }},
      {"GET", "/api/v1/sessions/{}", false, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         for (const json::Value& session : s.sessions) {
           if (stringMember(session, "session_id") != params[0]) continue;
           // A copy, so moving it into the reply leaves the stored events as they were. The index
           // operator yields an empty list for a session that has none.
           json::Array events = s.session_events[params[0]];
           const int64_t total = static_cast<int64_t>(events.size());
           return JSONReply(200, makeObject({{"session", session},
                                             {"events", std::move(events)},
                                             {"total_events", total},
                                             {"files_touched", json::Array{}},
                                             {"shares", json::Array{}},
                                             {"share_links", json::Array{}}}));
         }
         return JSONReply(404, errorBody("session not found"));
       }},
      {"DELETE", "/api/v1/sessions/{}", false, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         const int64_t removed = static_cast<int64_t>(std::erase_if(
             s.sessions, [&](const json::Value& session) { return stringMember(session, "session_id") == params[0]; }));
         if (removed == 0) return JSONReply(404, errorBody("session not found"));
         // Counted before the erase on the next line, since the reply reports how many events went
         // with the session.
         const int64_t events = static_cast<int64_t>(s.session_events[params[0]].size());
         s.session_events.erase(params[0]);
         return JSONReply(200, makeObject({{"ok", true},
                                           {"session_id", params[0]},
                                           {"deleted_events", events},
                                           {"revoked_shares", int64_t{0}},
                                           {"revoked_links", int64_t{0}}}));
       }},
      {"GET", "/api/v1/shares/my-sessions", true, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply { return sessionList(s, request); }},
      {"GET", "/api/v1/projects/{}/timeline", true, true,
       [](State& s, const RecordedRequest& request, const Params& params) -> FakeReply {
         // The events are chosen by the session_id in the query alone; the project segment decides
         // only the workspace path.
         json::Array events = s.session_events[request.Query("session_id")];
         std::string workspace;
         for (const json::Value& session : s.sessions) {
           const std::string key = stringMember(session, "project_key");
           // A session without a project key belongs to "general". When several sessions match,
           // the workspace path of the last one is used.
           if (key == params[0] || (key.empty() && params[0] == "general")) {
             workspace = stringMember(session, "workspace_path");
           }
         }
         return JSONReply(200, makeObject({{"project", makeObject({{"workspace_path", workspace},
                                                                   {"git_repo", ""},
                                                                   {"git_branch", ""},
                                                                   {"total_events", int64_t{0}}})},
                                           {"files_touched", json::Array{}},
                                           {"events", std::move(events)}}));
       }},
      {"GET", "/api/v1/shares/colleagues", true, true,
       [](State&, const RecordedRequest&, const Params&) -> FakeReply {
         return JSONReply(200, makeObject({{"enterprise", makeObject({{"id", "ent_1"},
                                                                      {"name", FakeServer::kEnterpriseName},
                                                                      {"slug", FakeServer::kOrg}})},
                                           {"departments", json::Array{}},
                                           {"users", json::Array{}}}));
       }},
      {"GET", "/api/v1/shares/links", false, true,
       [](State& s, const RecordedRequest&, const Params&) -> FakeReply {
         json::Array links;
         // The map orders ids as text, so the list isn't in order of creation once numbers grow:
         // lnk_10 comes before lnk_2.
         for (const auto& [id, link] : s.links) links.push_back(link);
         const int64_t total = static_cast<int64_t>(links.size());
         return JSONReply(200, makeObject({{"total", total}, {"links", std::move(links)}}));
       }},
      {"POST", "/api/v1/shares/links", false, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         // The request's own members are kept and come back in the reply; the ones set below are
         // added to them. For the number 4 these are id lnk_4, token tok_lnk_4 and a share_url
         // ending in /s/tok_lnk_4.
         json::Object link = parseObject(request.body);
         const std::string id = fmt::format("lnk_{}", s.next_id++);
         link.Set("id", json::Value(id));
         link.Set("token", json::Value("tok_" + id));
         link.Set("status", json::Value("active"));
         link.Set("share_url", json::Value(s.url + "/s/tok_" + id));
         s.links[id] = json::Value(link);
         json::Object reply;
         reply.Set("link", json::Value(std::move(link)));
         return JSONReply(201, json::Value(std::move(reply)));
       }},
      {"DELETE", "/api/v1/shares/links/{}", false, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         if (s.links.erase(params[0]) == 0) return JSONReply(404, errorBody("link not found"));
         return JSONReply(200,
                          makeObject({{"ok", true}, {"id", params[0]}, {"status", "revoked"}, {"updated_at", ""}}));
       }},
      {"POST", "/api/v1/shares/links/{}/artifacts", false, true,
       [](State& s, const RecordedRequest& request, const Params& params) -> FakeReply {
         return storeArtifact(s, request, "link_id", params[0]);
       }},
      {"DELETE", "/api/v1/shares/links/{}/artifacts/{}", false, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         // Artifact ids are unique across shares and links, so the second parameter is enough to
         // find the entry.
         if (s.artifacts.erase(params[1]) == 0) return JSONReply(404, errorBody("artifact not found"));
         // The empty body also keeps handle from adding a Content-Type.
         return FakeReply{204, "", {}};
       }},
      {"GET", "/api/v1/shares", true, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         // A relay that says whether the user is a recipient is listed only in its own box.
         const std::string box = request.Query("box");
         json::Array shares;
         int64_t unacknowledged = 0;
         for (const auto& [id, share] : s.shares) {
           const json::Value* recipient = share.Get("is_recipient");
           // With is_recipient true a relay is skipped for box=sent; with false it is skipped for
           // any other box, including none. A relay without a boolean there is listed in both.
           if (recipient != nullptr && recipient->IsBool() && recipient->AsBool() != (box != "sent")) continue;
           shares.push_back(share);
           // Counts only relays that passed the box filter above; the reply shows the number for
           // received relays and puts 0 for the sent box.
           if (!isAnswered(stringMember(share, "my_status"))) ++unacknowledged;
         }
         const int64_t total = static_cast<int64_t>(shares.size());
         return JSONReply(200, makeObject({{"box", box},
                                           {"total", total},
                                           {"received_count", int64_t{0}},
                                           {"unacknowledged_count", box == "sent" ? int64_t{0} : unacknowledged},
                                           {"sent_count", total},
                                           {"shares", std::move(shares)}}));
       }},
      {"POST", "/api/v1/shares", true, true,
       [](State& s, const RecordedRequest& request, const Params&) -> FakeReply {
         // As with links, the body's members are stored as sent. A body that isn't an object still
         // creates a share, holding just the members set here.
         json::Object share = parseObject(request.body);
         const std::string id = fmt::format("shr_{}", s.next_id++);
         share.Set("id", json::Value(id));
         share.Set("status", json::Value("active"));
         share.Set("mcp_prompt", json::Value("Read relay " + id + " with the tavoro MCP tools."));
         s.shares[id] = json::Value(share);
         json::Object reply;
         reply.Set("share", json::Value(std::move(share)));
         return JSONReply(201, json::Value(std::move(reply)));
       }},
      {"GET", "/api/v1/shares/{}", true, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         auto it = s.shares.find(params[0]);
         if (it == s.shares.end()) return JSONReply(404, errorBody("share not found"));
         json::Array artifacts;
         for (const auto& [art_id, artifact] : s.artifacts) {
           // Artifacts of links carry "link_id" and so have an empty "share_id", which can't equal
           // a path segment, as those are never empty.
           if (stringMember(artifact.meta, "share_id") == params[0]) artifacts.push_back(artifact.meta);
         }
         return JSONReply(200, makeObject({{"share", it->second},
                                           {"artifacts", std::move(artifacts)},
                                           {"session", json::Object{}},
                                           {"events", json::Array{}},
                                           {"total_events_in_session", int64_t{0}},
                                           {"files_touched", json::Array{}},
                                           {"contributors", json::Array{}},
                                           {"relay_chain", json::Array{}},
                                           {"receipts", json::Array{}},
                                           {"memory_brief", ""},
                                           {"mcp_prompt", ""}}));
       }},
      {"DELETE", "/api/v1/shares/{}", true, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         if (s.shares.erase(params[0]) == 0) return JSONReply(404, errorBody("share not found"));
         return JSONReply(200,
                          makeObject({{"ok", true}, {"id", params[0]}, {"status", "revoked"}, {"updated_at", ""}}));
       }},
      {"POST", "/api/v1/shares/{}/ack", true, true,
       [](State& s, const RecordedRequest& request, const Params& params) -> FakeReply {
         auto it = s.shares.find(params[0]);
         if (it == s.shares.end()) return JSONReply(404, errorBody("share not found"));
         const std::string status = stringMember(json::Value(parseObject(request.body)), "status");
         // An ack without a status counts as "acknowledged". The text is stored as sent, and the
         // share list then uses isAnswered on it to decide whether the relay still waits.
         if (it->second.IsObject()) it->second.AsObject().Set("my_status", json::Value(status.empty() ? "acknowledged" : status));
         return JSONReply(200, makeObject({{"ok", true}, {"share_id", params[0]}}));
       }},
      {"POST", "/api/v1/shares/{}/artifacts", true, true,
       [](State& s, const RecordedRequest& request, const Params& params) -> FakeReply {
         return storeArtifact(s, request, "share_id", params[0]);
       }},
      {"GET", "/api/v1/shares/{}/artifacts/{}/download", true, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         auto it = s.artifacts.find(params[1]);
         if (it == s.artifacts.end()) return JSONReply(404, errorBody("artifact not found"));
         const std::string name = stringMember(it->second.meta, "file_name");
         // Returns the bytes exactly as uploaded, under the uploaded type; without one, the
         // generic binary type keeps handle from labelling the file as JSON.
         return FakeReply{
             200,
             it->second.body,
             {{"Content-Type", it->second.mime_type.empty() ? "application/octet-stream" : it->second.mime_type},
              {"Content-Disposition", fmt::format("attachment; filename=\"{}\"", name)}}};
       }},
      {"DELETE", "/api/v1/shares/{}/artifacts/{}", true, true,
       [](State& s, const RecordedRequest&, const Params& params) -> FakeReply {
         if (s.artifacts.erase(params[1]) == 0) return JSONReply(404, errorBody("artifact not found"));
         return FakeReply{204, "", {}};
       }},
  };
  return table;
}

}  // namespace

FakeReply JSONReply(int status, const json::Value& body) { return FakeReply{status, json::Write(body), {}}; }

// Gives an empty string for a missing header; HasHeader tells that apart from a header sent empty.
std::string RecordedRequest::Header(std::string_view name) const {
  const std::string* v = base::FindHeader(headers, name);
  return v == nullptr ? "" : *v;
}

bool RecordedRequest::HasHeader(std::string_view name) const { return base::FindHeader(headers, name) != nullptr; }

std::string RecordedRequest::Query(std::string_view key) const { return base::ParseQuery(raw_query).Get(key); }

bool RecordedRequest::HasQuery(std::string_view key) const { return base::ParseQuery(raw_query).Has(key); }

FakeServer::FakeServer() : state_(std::make_unique<State>()) {}

FakeServer::~FakeServer() { Stop(); }

// Returns the bind error and leaves port_ and the stored URL unset on failure. The port recorded
// is the one the server reports as bound, which may differ from the argument when that lets the
// system choose.
base::Status FakeServer::Start(int port) {
  base::HttpServerOptions options;
  options.port = port;
  auto bound = server_.Start(options, [this](const base::HttpServerRequest& request, base::ResponseWriter& writer) {
    handle(request, writer);
  });
  if (!bound) return base::Fail(bound.error());
  std::lock_guard lock(state_->mu);
  port_ = *bound;
  state_->url = fmt::format("http://127.0.0.1:{}", *bound);
  return {};
}

void FakeServer::Stop() {
  {
    // The flag is set under the mutex so that a batch just about to wait can't miss it. Waking the
    // waiters before Shutdown lets delayed batches finish at once instead of sitting out their
    // delay.
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  (void)server_.Shutdown();
}

std::string FakeServer::URL() const { return fmt::format("http://127.0.0.1:{}", port()); }

int FakeServer::port() const { return port_; }

// The path is compared with the request's path without its query. An override answers before any
// routing, so it also works for paths the table doesn't have, and the key and old-server checks
// don't apply to it.
void FakeServer::SetReply(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(state_->mu);
  state_->overrides[method + " " + path].push_back(State::Override{std::move(reply), 0});
}

// n counts from 1, starting with the next request: if two were already received, n = 1 stores 3
// and so meets the third. Since the last fitting entry wins, call this after SetReply for the same
// path, not before.
void FakeServer::SetNthReply(std::string method, std::string path, int n, FakeReply reply) {
  std::lock_guard lock(state_->mu);
  const std::string key = method + " " + path;
  state_->overrides[key].push_back(State::Override{std::move(reply), state_->counts[key] + n});
}

void FakeServer::SetOldServer(bool old) {
  std::lock_guard lock(state_->mu);
  state_->old_server = old;
}

// An empty key switches the check off for all routes.
void FakeServer::RequireAPIKey(std::string key) {
  std::lock_guard lock(state_->mu);
  state_->required_key = std::move(key);
}

// Resets the progress too, so the new flow starts with its full number of pending answers.
void FakeServer::SetSignIn(FakeSignIn sign_in) {
  std::lock_guard lock(state_->mu);
  state_->sign_in = std::move(sign_in);
  state_->polls = 0;
  state_->approved = false;
}

// Adding a code again replaces its config and makes it usable once more. A null config stands for
// the default one.
void FakeServer::AddExchangeCode(std::string code, json::Value config) {
  std::lock_guard lock(state_->mu);
  state_->exchange_codes[std::move(code)] = {std::move(config), false};
}

json::Value FakeServer::DefaultApprovedConfig() const { return defaultApprovedConfig(URL()); }

void FakeServer::SetMaxBatchBytes(size_t max_bytes) {
  std::lock_guard lock(state_->mu);
  state_->max_batch_bytes = max_bytes;
}

// from counts batch requests since the server was created, starting at 1, and 0 turns the delay
// off. With from = 3 the first two batches are answered at once and the later ones wait.
void FakeServer::SlowBatches(int from, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->slow_batches_from = from;
  state_->batch_delay = delay;
}

void FakeServer::AddSession(json::Value session) {
  std::lock_guard lock(state_->mu);
  state_->sessions.push_back(std::move(session));
}

void FakeServer::AddShare(json::Value share) {
  std::lock_guard lock(state_->mu);
  // A share without an id gets the next shr_ number, written into the share as well so that
  // listings show it. An id already in use replaces the stored share.
  std::string id = stringMember(share, "id");
  if (id.empty()) {
    id = fmt::format("shr_{}", state_->next_id++);
    if (share.IsObject()) share.AsObject().Set("id", json::Value(id));
  }
  state_->shares[id] = std::move(share);
}

void FakeServer::AddSessionEvent(const std::string& session_id, json::Value event) {
  std::lock_guard lock(state_->mu);
  state_->session_events[session_id].push_back(std::move(event));
}

void FakeServer::SetDownload(std::string path, std::string body) {
  std::lock_guard lock(state_->mu);
  state_->downloads[std::move(path)] = std::move(body);
}

void FakeServer::SetManifest(const json::Value& manifest) {
  SetDownload("/downloads/manifest.json", json::Write(manifest));
}

// Returns a copy taken under the lock, so a test can go through it while requests still arrive; it
// doesn't grow afterwards.
std::vector<json::Value> FakeServer::UploadedEvents() const {
  std::lock_guard lock(state_->mu);
  return state_->uploaded_events;
}

std::string FakeServer::ArtifactBody(const std::string& artifact_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->artifacts.find(artifact_id);
  return it == state_->artifacts.end() ? "" : it->second.body;
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

// Matches the path alone, whatever the method or query. Requests() has already made a private
// copy, so its entries can be moved out.
std::vector<RecordedRequest> FakeServer::RequestsTo(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : Requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void FakeServer::handle(const base::HttpServerRequest& request, base::ResponseWriter& writer) {
  RecordedRequest recorded{request.method, request.path, request.raw_query, request.headers, request.body};
  // Route on the target's own segments, so an escaped "/" inside an id stays one segment.
  std::string_view raw_path = request.target;
  // Without a "?" find returns npos and substr keeps the whole target. Segments are split first
  // and unescaped after: "/api/v1/shares/a%2Fb" gives the id "a/b" as one segment. A segment that
  // can't be unescaped is used as it stands.
  raw_path = raw_path.substr(0, raw_path.find('?'));
  std::vector<std::string> segments;
  for (std::string_view part : splitPath(raw_path)) {
    segments.push_back(base::PathUnescape(part).value_or(std::string(part)));
  }

  FakeReply reply;
  {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    // Recorded before any wait or check, so refused, unknown and still delayed requests show up in
    // Requests() too.
    s.requests.push_back(recorded);
    const std::string key = recorded.method + " " + recorded.path;
    const int64_t count = ++s.counts[key];
    if (key == "POST /api/v1/events/batch" && s.slow_batches_from > 0 && count >= s.slow_batches_from) {
      // Answered (and its events taken) only after the wait.
      s.wake.wait_for(lock, s.batch_delay, [&] { return s.stopping; });
    }
    const State::Override* chosen = nullptr;
    for (const State::Override& o : s.overrides[key]) {
      // No break here: a later fitting entry replaces an earlier one. An override for request 2
      // added after a general one wins for request 2, and the general one answers the rest.
      if (o.at_count == 0 || o.at_count == count) chosen = &o;
    }
    // The reply is copied out under the lock and sent after it is released, so a slow client or a
    // long stream doesn't block the other requests.
    reply = chosen != nullptr ? chosen->reply : dispatch(s, recorded, segments);
  }

  writer.SetStatus(reply.status);
  // JSON is the default type for a body; a reply that names its own Content-Type keeps it.
  if (!reply.body.empty() && base::FindHeader(reply.headers, "Content-Type") == nullptr) {
    writer.SetHeader("Content-Type", "application/json");
  }
  for (const auto& [name, value] : reply.headers) writer.SetHeader(name, value);
  // Simulates a broken transfer; 0 cuts before the first body byte. Unless cut_unannounced is set,
  // the full length is declared first: a 10-byte body with cut_after 4 announces 10 and delivers
  // 4. When it is set, the stream starts without a declared length. This case takes precedence
  // over trailing_zeros.
  if (reply.cut_after >= 0) {
    if (reply.cut_unannounced) {
      if (!writer.StartStream()) return;
    } else {
      writer.SetStreamLength(static_cast<int64_t>(reply.body.size()));
    }
    writer.StreamWrite(std::string_view(reply.body).substr(0, static_cast<size_t>(reply.cut_after)));
    writer.AbortStream();
    return;
  }
  if (reply.trailing_zeros > 0) {
    // The body goes out first, followed by the zeros in blocks of 64 KiB, so a very large reply
    // never has to be held in memory. For 100000 zeros that is one block of 65536 and one of
    // 34464.
    if (!writer.StartStream() || !writer.StreamWrite(reply.body)) return;
    const std::string zeros(64 * 1024, '\0');
    // Stops as soon as the client hangs up, since a test may ask for far more bytes than the
    // client is willing to read.
    for (int64_t left = reply.trailing_zeros; left > 0 && !writer.ClientGone();) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
      if (!writer.StreamWrite(std::string_view(zeros).substr(0, n))) return;
      left -= static_cast<int64_t>(n);
    }
    return;
  }
  writer.Write(reply.body);
}

FakeReply FakeServer::dispatch(State& s, const RecordedRequest& request, const std::vector<std::string>& segments) {
  for (const Route& route : routes()) {
    // A known path with another method is treated like an unknown one and ends in 404, not 405.
    if (route.method != request.method) continue;
    auto params = matchRoute(route.pattern, segments);
    if (!params) continue;
    // Ends the search instead of going on, because a later pattern could match: GET
    // /api/v1/shares/links would otherwise reach "/api/v1/shares/{}" on an old server, with
    // "links" taken for a share id.
    if (s.old_server && !route.on_old_server) break;
    // Checked only once a route has matched, so an unknown path gets 404 even without a key. The
    // header must equal "Bearer " and the key exactly.
    if (route.needs_key && !s.required_key.empty() && request.Header("Authorization") != "Bearer " + s.required_key) {
      return JSONReply(401, errorBody("unauthorized"));
    }
    return route.answer(s, request, *params);
  }
  return JSONReply(404, errorBody(fmt::format("unknown api route: {} {}", request.method, request.path)));
}

}  // namespace tavoro::testing
