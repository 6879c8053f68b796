// The policy routes: read the consent policy, change the members a request carries, pause and
// resume, and add or remove project rules. Every change is one locked load-change-save, so answers
// the user gave meanwhile (through a consent dialog, a sync or another page) are never lost.
#include "internal/base/text.h"
#include "internal/gui/policy_merge.h"
#include "internal/gui/reply.h"
#include "internal/gui/server.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

json::Value policyReply(const policy::Policy& saved) {
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("policy", policy::PolicyToJSON(saved));
  return json::Value(std::move(reply));
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

void Server::handlePolicy(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  policy::LoadResult current = policy::LoadFrom(home_dir_);
  if (!current.status) {
    writeError(w, 500, current.status.error().message());
    return;
  }
  if (request.method == "GET") {
    writeJSON(w, 200, policy::PolicyToJSON(current.policy));
    return;
  }
  policyBody body;
  body.decoded.UploadMode.clear();  // a blank body sends no mode
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) { return decodePolicyBody(v, body); });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (auto valid = validatePolicyBody(body); !valid) {
    writeError(w, 400, valid.error().message());
    return;
  }
  auto saved = policy::Update(home_dir_, [&](policy::Policy& p) -> base::Status {
    mergePolicyBody(p, body);
    return {};
  });
  if (!saved) {
    writeError(w, 500, saved.error().message());
    return;
  }
  notifyStateChanged();
  writeJSON(w, 200, policyReply(*saved));
}

void Server::handlePolicyPause(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  int64_t minutes = 0;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "pause request").Int64("minutes", minutes).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  const std::string until = pauseDeadline(now_(), minutes);
  auto saved = policy::Update(home_dir_, [&](policy::Policy& p) -> base::Status {
    p.FrontendEnabled = true;
    p.PausedUntil = until;
    return {};
  });
  if (!saved) {
    writeError(w, 500, saved.error().message());
    return;
  }
  notifyStateChanged();
  writeJSON(w, 200, policyReply(*saved));
}

void Server::handlePolicyResume(const base::HttpServerRequest&, base::ResponseWriter& w) {
  auto saved = policy::Update(home_dir_, [](policy::Policy& p) -> base::Status {
    p.PausedUntil.clear();
    return {};
  });
  if (!saved) {
    writeError(w, 500, saved.error().message());
    return;
  }
  notifyStateChanged();
  writeJSON(w, 200, policyReply(*saved));
}

void Server::handleProjectRule(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  policy::ProjectRule rule;
  auto read_rule = [&](const json::Value& v) {
    return json::ObjectReader(v, "project rule request")
        .String("path", rule.Path)
        .String("project_key", rule.ProjectKey)
        .String("project_name", rule.ProjectName)
        .String("decision", rule.Decision)
        .status();
  };

  if (request.method == "DELETE") {
    // Whatever could be read counts; a body that is not JSON at all is an empty one.
    (void)decodeJSONBody(request, [&](const json::Value& v) -> base::Status {
      (void)read_rule(v);
      return {};
    });
    std::string identifier;
    for (const std::string& candidate : {trimmed(rule.Path), trimmed(rule.ProjectKey), trimmed(request.Query("path")),
                                         trimmed(request.Query("project_key"))}) {
      if (!candidate.empty()) {
        identifier = candidate;
        break;
      }
    }
    if (identifier.empty()) {
      writeError(w, 400, "path or project_key is required");
      return;
    }
    bool removed = false;
    auto saved = policy::Update(home_dir_, [&](policy::Policy& p) -> base::Status {
      removed = policy::RemoveProjectRule(p, identifier);
      if (!removed && !trimmed(rule.ProjectKey).empty()) removed = policy::RemoveProjectRule(p, rule.ProjectKey);
      return {};
    });
    if (!saved) {
      writeError(w, 500, saved.error().message());
      return;
    }
    notifyStateChanged();
    json::Object reply;
    reply.Set("ok", true);
    reply.Set("removed", removed);
    reply.Set("policy", policy::PolicyToJSON(*saved));
    writeJSON(w, 200, json::Value(std::move(reply)));
    return;
  }

  if (!decodeJSONBody(request, read_rule)) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (trimmed(rule.Path).empty() && trimmed(rule.ProjectKey).empty()) {
    writeError(w, 400, "path or project_key is required");
    return;
  }
  if (rule.Decision != "allow" && rule.Decision != "ask" && rule.Decision != "deny") {
    writeError(w, 400, "decision must be allow, ask, or deny");
    return;
  }
  rule.UpdatedAt = base::FormatRFC3339UTC(now_());
  auto saved = policy::Update(home_dir_, [&](policy::Policy& p) -> base::Status {
    p.FrontendEnabled = true;
    policy::UpsertProjectRule(p, rule);
    return {};
  });
  if (!saved) {
    writeError(w, 500, saved.error().message());
    return;
  }
  notifyStateChanged();
  writeJSON(w, 200, policyReply(*saved));
}

}  // namespace tavoro::gui
