// Colleagues, shares and share links.
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/remote/client.h"
#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace json = base::json;

namespace {

void addTrimmed(Query& query, std::string key, std::string_view value) {
  if (std::string_view trimmed = base::TrimSpace(value); !trimmed.empty()) {
    query.emplace_back(std::move(key), std::string(trimmed));
  }
}

// A share or link must name a session, or be a whole project's.
bool namesWhatToShare(const std::string& session_id, const std::vector<std::string>& session_ids,
                      const std::string& share_scope, const std::string& project_key) {
  if (!base::TrimSpace(session_id).empty() || !session_ids.empty()) return true;
  return base::TrimSpace(share_scope) == "project" && !base::TrimSpace(project_key).empty();
}

const base::Error& nothingToShareError() {
  static const base::Error& err = *new base::Error("session_id, session_ids, or project_key is required");
  return err;
}

// The server answers a create either as {"<wrapper>": record} or as the bare record.
template <class T>
base::Result<T> decodeWrapped(std::string_view body, std::string_view wrapper) {
  auto parsed = json::Parse(body);
  if (!parsed) return base::Fail(parsed.error());
  if (const json::Value* inner = parsed->Get(wrapper); inner != nullptr && !inner->IsNull()) {
    T record{};
    if (FromJSON(*inner, record)) return record;
  }
  T record{};
  if (auto st = FromJSON(*parsed, record); !st) return base::Fail(st.error());
  return record;
}

}  // namespace

base::Result<ColleaguesResponse> Client::ListColleagues(const base::Context& ctx,
                                                        std::string_view enterprise_id) const {
  Query query;
  addTrimmed(query, "enterprise_id", enterprise_id);
  auto body = doJSON(ctx, "GET", "/api/v1/shares/colleagues", query, nullptr);
  if (!body) return base::Fail(body.error());
  return codec::decodeBody<ColleaguesResponse>(*body);
}

base::Result<ListSharesResponse> Client::ListShares(const base::Context& ctx, const ShareListQuery& q) const {
  Query query;
  addTrimmed(query, "box", q.Box);
  addTrimmed(query, "stage", q.Stage);
  addTrimmed(query, "project", q.Project);
  addTrimmed(query, "q", q.Search);
  if (q.UnacknowledgedOnly) query.emplace_back("unacknowledged_only", "true");
  if (q.IncludeRevoked) query.emplace_back("include_revoked", "true");
  addTrimmed(query, "enterprise_id", q.EnterpriseID);
  if (q.Limit > 0) query.emplace_back("limit", std::to_string(q.Limit));
  auto body = doJSON(ctx, "GET", "/api/v1/shares", query, nullptr);
  if (!body) return base::Fail(body.error());
  auto reply = codec::decodeBody<ListSharesResponse>(*body);
  if (reply && !reply->Shares) reply->Shares.emplace();
  return reply;
}

base::Result<ShareDetailResponse> Client::GetShareDetail(const base::Context& ctx, std::string_view share_id,
                                                         int64_t limit, std::optional<bool> include_events,
                                                         std::optional<bool> record_view) const {
  const std::string id(base::TrimSpace(share_id));
  if (id.empty()) return base::Fail(base::Error("share_id is required"));
  Query query;
  if (limit > 0) query.emplace_back("limit", std::to_string(limit));
  if (include_events) query.emplace_back("include_events", *include_events ? "true" : "false");
  if (record_view) query.emplace_back("record_view", *record_view ? "true" : "false");
  auto body = doJSON(ctx, "GET", "/api/v1/shares/" + base::PathEscape(id), query, nullptr);
  if (!body) return base::Fail(body.error());
  return codec::decodeBody<ShareDetailResponse>(*body);
}

base::Result<SessionShare> Client::CreateShare(const base::Context& ctx, const CreateShareRequest& request) const {
  if (!namesWhatToShare(request.SessionID, request.SessionIDs, request.ShareScope, request.ProjectKey)) {
    return base::Fail(nothingToShareError());
  }
  const json::Value payload = ToJSON(request);
  auto body = doJSON(ctx, "POST", "/api/v1/shares", {}, &payload);
  if (!body) return base::Fail(body.error());
  return decodeWrapped<SessionShare>(*body, "share");
}

base::Result<RevokeResponse> Client::RevokeShare(const base::Context& ctx, std::string_view share_id) const {
  const std::string id(base::TrimSpace(share_id));
  if (id.empty()) return base::Fail(base::Error("share_id is required"));
  auto body = doJSON(ctx, "DELETE", "/api/v1/shares/" + base::PathEscape(id), {}, nullptr);
  if (!body) return base::Fail(body.error());
  return codec::decodeBody<RevokeResponse>(*body);
}

base::Result<AckShareResponse> Client::AckShare(const base::Context& ctx, std::string_view share_id,
                                                std::string_view memory_note, std::string_view linked_session_id,
                                                std::string_view status) const {
  const std::string id(base::TrimSpace(share_id));
  if (id.empty()) return base::Fail(base::Error("share_id is required"));
  const json::Value payload =
      ToJSON(AckShareRequest{std::string(memory_note), std::string(linked_session_id), std::string(status)});
  auto body = doJSON(ctx, "POST", "/api/v1/shares/" + base::PathEscape(id) + "/ack", {}, &payload);
  if (!body) return base::Fail(body.error());
  return codec::decodeBody<AckShareResponse>(*body);
}

base::Result<ShareLink> Client::CreateShareLink(const base::Context& ctx, const CreateShareLinkRequest& request) const {
  if (!namesWhatToShare(request.SessionID, request.SessionIDs, request.ShareScope, request.ProjectKey)) {
    return base::Fail(nothingToShareError());
  }
  const json::Value payload = ToJSON(request);
  auto body = doJSON(ctx, "POST", "/api/v1/shares/links", {}, &payload);
  if (!body) return base::Fail(isUnknownRoute404(body.error()) ? serverUpgradeError() : body.error());
  return decodeWrapped<ShareLink>(*body, "link");
}

base::Result<ListShareLinksResponse> Client::ListShareLinks(const base::Context& ctx, std::string_view session_id,
                                                            bool include_revoked) const {
  Query query;
  addTrimmed(query, "session_id", session_id);
  if (include_revoked) query.emplace_back("include_revoked", "true");
  auto body = doJSON(ctx, "GET", "/api/v1/shares/links", query, nullptr);
  if (!body) {
    if (isUnknownRoute404(body.error())) {
      ListShareLinksResponse empty;
      empty.Links.emplace();
      return empty;
    }
    return base::Fail(body.error());
  }
  auto reply = codec::decodeBody<ListShareLinksResponse>(*body);
  if (!reply) return reply;
  if (!reply->Links && !reply->ShareLinks.empty()) reply->Links = reply->ShareLinks;
  if (!reply->Links) reply->Links.emplace();
  if (reply->Total == 0 && !reply->Links->empty()) reply->Total = static_cast<int64_t>(reply->Links->size());
  return reply;
}

base::Result<RevokeResponse> Client::RevokeShareLink(const base::Context& ctx, std::string_view link_id) const {
  const std::string id(base::TrimSpace(link_id));
  if (id.empty()) return base::Fail(base::Error("link_id is required"));
  auto body = doJSON(ctx, "DELETE", "/api/v1/shares/links/" + base::PathEscape(id), {}, nullptr);
  if (!body) return base::Fail(body.error());
  return codec::decodeBody<RevokeResponse>(*body);
}

}  // namespace tavoro::remote
