/*
 * Checks the JSON form of the remote server's records in both directions. Most tests push a
 * literal through parse, FromJSON and ToJSON and compare the written text, so key order and the
 * choice between a missing key, null and an empty value all count. Tests that expect a decoding
 * error call FromJSON directly, because the decode helper treats an error as a test failure. Each
 * test builds its own records, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/remote/server_records.h"
#include "internal/remote/session_replies.h"
#include "internal/remote/share_records.h"

namespace tavoro::remote {
namespace {

namespace json = base::json;

// A parse failure is reported but does not stop the test, so value_or supplies a default Value
// where dereferencing the empty result would be invalid.
json::Value parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(json::Value());
}

// Decodes text that must be accepted. The message after EXPECT_TRUE is evaluated only on failure,
// so error() is not called on a successful status.
template <class T>
T decode(std::string_view text) {
  T record{};
  auto st = FromJSON(parse(text), record);
  EXPECT_TRUE(st) << st.error().message();
  return record;
}

// Sends text through the decoder and then the encoder; a member that either side loses or alters
// shows up in the result.
template <class T>
std::string reencode(std::string_view text) {
  return json::Write(ToJSON(decode<T>(text)));
}

TEST(RecordsTest, EmptyRecordsWriteTheirKeysInOrderWithTheOmittedOnesLeftOut) {
  // An absent list such as agents_used is written as null here, not as [], because it is an
  // optional under the keep rule.
  EXPECT_EQ(json::Write(ToJSON(RemoteSession{})),
            R"({"session_id":"","enterprise_id":"","project_key":"","project_name":"","workspace_path":"",)"
            R"("git_repo":"","git_branch":"","agent_type":"","agents_used":null,"model":"","employee_id":"",)"
            R"("employee_name":"","department":"","title":"","latest_summary":"","total_events":0,)"
            R"("input_tokens":0,"output_tokens":0,"total_tokens":0,"estimated_cost_usd":0,)"
            R"("first_activity_at":"","last_activity_at":"","active_share_count":0,"active_link_count":0})");
  EXPECT_EQ(json::Write(ToJSON(ShareArtifact{})), R"({"id":"","file_name":"","mime_type":"","file_size":0})");
  EXPECT_EQ(
      json::Write(ToJSON(AuthMeResponse{})),
      R"({"authenticated":false,"login_required":false,"auth_method":"","admin_api_key_configured":false,"user":null})");
  EXPECT_EQ(json::Write(ToJSON(UploadShareArtifactResult{})), R"({"artifact":null})");
  EXPECT_EQ(json::Write(ToJSON(ListSessionsResponse{})),
            R"({"days":0,"start_date":"","end_date":"","total":0,"sessions":null})");
  // The stats also have a last_activity_at, which is left out while empty; the round trip test
  // below shows it written when set.
  EXPECT_EQ(json::Write(ToJSON(SessionShare{}.SessionStats)),
            R"({"total_events":0,"total_tokens":0,"agent_type":"","model":""})");
}

TEST(RecordsTest, RequestBodiesLeaveOutEveryEmptyMember) {
  CreateShareRequest share;
  share.SessionID = "s1";
  EXPECT_EQ(json::Write(ToJSON(share)), R"({"session_id":"s1"})");
  EXPECT_EQ(json::Write(ToJSON(AckShareRequest{})), "{}");

  CreateShareLinkRequest link;
  EXPECT_EQ(json::Write(ToJSON(link)), "{}");
  // Setting the optional to 0 makes it present, and a present optional is written even under the
  // omit rule. An expiry of 0 therefore reaches the server as a value, distinct from no expiry
  // given.
  link.ExpiresInHours = 0;
  EXPECT_EQ(json::Write(ToJSON(link)), R"({"expires_in_hours":0})");

  CreateShareRequest full;
  full.SessionIDs = {"a", "b"};
  full.UserIDs = {7, 9};
  full.DepartmentIDs = {"d1"};
  full.Title = "t";
  // Keys follow the record's description, not the order of the assignments above: title comes
  // between session_ids and user_ids although it was set last.
  EXPECT_EQ(json::Write(ToJSON(full)),
            R"({"session_ids":["a","b"],"title":"t","user_ids":[7,9],"department_ids":["d1"]})");
  EXPECT_EQ(json::Write(ToJSON(decode<CreateShareRequest>(json::Write(ToJSON(full))))), json::Write(ToJSON(full)));
}

TEST(RecordsTest, OptionalMembersKeepAbsentApartFromEmpty) {
  EXPECT_EQ(json::Write(ToJSON(decode<SessionShare>(R"({"id":"x"})"))).find("parent_share_id"), std::string::npos);
  EXPECT_NE(reencode<SessionShare>(R"({"id":"x","parent_share_id":""})").find(R"("parent_share_id":"")"),
            std::string::npos);
  // Zero behaves like the empty string above: once the key was read, the optional is present and
  // its 0 is written back.
  EXPECT_NE(reencode<SessionShare>(R"({"shared_by_user_id":0})").find(R"("shared_by_user_id":0)"), std::string::npos);
  // JSON null leaves an optional unset.
  EXPECT_EQ(reencode<SessionShare>(R"({"parent_share_id":null})").find("parent_share_id"), std::string::npos);
  EXPECT_EQ(reencode<ShareArtifact>(R"({"id":"a","file_name":"f"})").find("can_delete"), std::string::npos);
  EXPECT_NE(reencode<ShareArtifact>(R"({"id":"a","can_delete":true})").find(R"("can_delete":true)"), std::string::npos);
  EXPECT_EQ(reencode<AuthUser>(R"({"id":1})").find("department_id"), std::string::npos);
  EXPECT_NE(reencode<AuthUser>(R"({"id":1,"department_id":""})").find(R"("department_id":"")"), std::string::npos);
}

TEST(RecordsTest, ReadingIsTolerantAndAMismatchStillFillsTheRest) {
  RemoteSession session;
  // One input mixes the tolerated cases with one error. The unknown key and the null title pass,
  // while the text "many" for a number fails the status, yet model and the members after it are
  // still filled.
  auto st = FromJSON(parse(R"({"session_id":"s1","unknown":{"deep":[1]},"title":null,"total_events":"many",)"
                           R"("model":"m","estimated_cost_usd":1.25,"agents_used":["codex"]})"),
                     session);
  EXPECT_FALSE(st);
  EXPECT_EQ(session.SessionID, "s1");
  EXPECT_EQ(session.Title, "");
  EXPECT_EQ(session.TotalEvents, 0);
  EXPECT_EQ(session.Model, "m");
  EXPECT_EQ(session.EstimatedCostUSD, 1.25);
  EXPECT_EQ(session.AgentsUsed, std::vector<std::string>{"codex"});

  SessionDetailResponse detail;
  // The wrong type sits inside a list entry, so its error must travel from the event's FromJSON up
  // to the outer status. A top-level array is refused too, whereas a top-level null is accepted.
  EXPECT_FALSE(FromJSON(parse(R"({"events":[{"event_uid":5}]})"), detail));
  EXPECT_FALSE(FromJSON(parse("[]"), detail));
  EXPECT_TRUE(FromJSON(parse("null"), detail));
}

TEST(RecordsTest, FreeFormObjectsAreWrittenWithSortedKeys) {
  // Sorting reaches nested objects: z before a, and y before b inside a, both come out in key
  // order.
  const std::string event = reencode<RemoteEvent>(R"({"event_uid":"e1","raw_meta":{"z":1,"a":{"y":2,"b":3}}})");
  EXPECT_NE(event.find(R"("raw_meta":{"a":{"b":3,"y":2},"z":1})"), std::string::npos) << event;
  EXPECT_NE(reencode<RemoteEvent>("{}").find(R"("raw_meta":null)"), std::string::npos);

  // Only object keys are sorted. Array entries keep their places, including the null one, and a
  // list that was read as empty stays [] instead of turning into null.
  const std::string detail =
      reencode<ShareDetailResponse>(R"({"contributors":[{"n":"x","a":1},null],"relay_chain":[]})");
  EXPECT_NE(detail.find(R"("contributors":[{"a":1,"n":"x"},null],"relay_chain":[])"), std::string::npos) << detail;
  ShareDetailResponse not_objects;
  EXPECT_FALSE(FromJSON(parse(R"({"relay_chain":["text"]})"), not_objects));
}

TEST(RecordsTest, NestedRecordsRoundTrip) {
  // The text is compared whole, so it must list the keys in wire order and include each key the
  // encoder always writes. It holds lists both as [] and as null to prove that the difference
  // survives. The session part is spliced in from an empty record, so it follows changes to that
  // record's keys.
  const std::string text =
      R"({"share":{"id":"sh1","enterprise_id":"e","session_id":"s1","session_ids":["s1","s2"],"project_key":"p",)"
      R"("project_name":"P","title":"T","stage":"dev","stage_label":"Dev","handoff_note":"n","root_share_id":"sh1",)"
      R"("relay_depth":1,"shared_by_username":"u","shared_by_name":"U","shared_by_department":"D","status":"active",)"
      R"("created_at":"c","updated_at":"u","targets":[{"target_type":"user","target_id":"7","target_name":"Bo"}],)"
      R"("receipts":[],"acknowledged_count":0,"viewed_count":2,"my_receipt":{"user_id":7,"username":"bo",)"
      R"("display_name":"Bo","status":"viewed","memory_note":"","linked_session_id":"","view_count":2,)"
      R"("first_viewed_at":"f","last_viewed_at":"l","acknowledged_at":"a"},"my_status":"viewed","is_sharer":false,)"
      R"("is_recipient":true,"can_manage":false,"artifacts":[{"id":"a1","file_name":"f.txt","mime_type":"text/plain",)"
      R"("file_size":3}],"session_stats":{"total_events":4,"total_tokens":10,"agent_type":"codex","model":"m",)"
      R"("last_activity_at":"l"}},"session":)" +
      json::Write(ToJSON(RemoteSession{})) +
      R"(,"events":null,"total_events_in_session":0,"files_touched":[{"path":"a.go","touch_count":2,)"
      R"("last_touched_at":"t","contributors":["bo"]}],"contributors":null,"relay_chain":null,"receipts":null,)"
      R"("memory_brief":"","mcp_prompt":"p"})";
  EXPECT_EQ(reencode<ShareDetailResponse>(text), text);
}

TEST(RecordsTest, AFileTouchGivenAsItsPathReadsAsAnEntryWithThatPath) {
  // The same fragment is decoded by two record types, as both carry files_touched. Its middle
  // entry is a bare string, which becomes an entry with that path and a touch count of 0, in its
  // original position.
  const std::string files = R"("files_touched":[{"path":"/w/a.js","touch_count":2},"b.txt",{"path":"c.md"}])";
  const auto session = decode<SessionDetailResponse>(
      R"({"session":{"session_id":"s1"},"events":[{"event_uid":"e1"},{"event_uid":"e2"}],)" + files + "}");
  EXPECT_EQ(session.Session.SessionID, "s1");
  // ASSERT ends the test here on failure, since the lines after it dereference the optional and
  // index the list.
  ASSERT_TRUE(session.Events.has_value());
  EXPECT_EQ(session.Events->size(), 2u);
  ASSERT_TRUE(session.FilesTouched.has_value());
  ASSERT_EQ(session.FilesTouched->size(), 3u);
  EXPECT_EQ((*session.FilesTouched)[0].Path, "/w/a.js");
  EXPECT_EQ((*session.FilesTouched)[0].TouchCount, 2);
  EXPECT_EQ((*session.FilesTouched)[1].Path, "b.txt");
  EXPECT_EQ((*session.FilesTouched)[1].TouchCount, 0);
  EXPECT_EQ((*session.FilesTouched)[2].Path, "c.md");
  const auto share = decode<ShareDetailResponse>("{" + files + "}");
  ASSERT_TRUE(share.FilesTouched.has_value());
  EXPECT_EQ((*share.FilesTouched)[1].Path, "b.txt");
  // Other kinds of entry still fail the decode.
  SessionDetailResponse bad;
  EXPECT_FALSE(FromJSON(parse(R"({"files_touched":[7]})"), bad));
}

// The counts inside a result disappear when empty, but the two totals of the reply are written as
// 0 even though the input did not have them.
TEST(RecordsTest, BatchDeleteResultsOmitTheirEmptyCounts) {
  EXPECT_EQ(
      reencode<BatchDeleteSessionsResponse>(R"({"ok":true,"results":[{"session_id":"s","ok":false,"error":"gone"}]})"),
      R"({"ok":true,"deleted_sessions":0,"deleted_events":0,"results":[{"session_id":"s","ok":false,"error":"gone"}]})");
}

}  // namespace
}  // namespace tavoro::remote
