// Connecting and disconnecting agents, finding them on the machine, setting an agent's location by
// hand and the native path picker for it.
#include <optional>

#include "internal/base/text.h"
#include "internal/gui/agent_connection.h"
#include "internal/gui/hook_healing.h"
#include "internal/gui/hook_targets.h"
#include "internal/gui/path_picker.h"
#include "internal/gui/reply.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/deep_scan.h"
#include "internal/installer/installer.h"
#include "internal/installer/policy_overrides.h"
#include "internal/installer/target_override.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

constexpr std::chrono::seconds kDeepScanDeadline{15};
constexpr std::chrono::seconds kPickerDeadline{120};

struct AgentsConfigRequest {
  std::string target;
  std::string app_path;
  std::string config_path;
  bool reset = false;
  bool connect = false;
};

// The request's target list joined with "," ("all" when empty) and parsed.
base::Result<std::vector<installer::Target>> parseTargetList(const std::vector<std::string>& targets) {
  return installer::ParseTargets(targets.empty() ? std::string("all") : base::Join(targets, ","));
}

json::Value hookReply(const std::vector<installer::ActionResult>& results, const std::vector<hookTargetDTO>& targets) {
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("results", hookResultsToJSON(actionResultsToDTOs(results)));
  reply.Set("hook_targets", hookTargetsToJSON(targets));
  return json::Value(std::move(reply));
}

// A location the user entered (not from a scan, with a path) is never replaced by a scan.
bool scanMayStore(const policy::Policy& policy, const std::string& agent) {
  auto stored = policy.AgentOverrides.find(agent);
  if (stored == policy.AgentOverrides.end()) return true;
  const policy::AgentOverride& o = stored->second;
  return o.AutoScan || (base::TrimSpace(o.AppPath).empty() && base::TrimSpace(o.ConfigPath).empty());
}

}  // namespace

void Server::handleHooksInstall(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::vector<std::string> targets;
  bool force = false;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "hooks install request").StringList("targets", targets).Bool("force", force).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  auto parsed = parseTargetList(targets);
  if (!parsed) {
    writeError(w, 400, parsed.error().message());
    return;
  }
  auto executable = resolveHookExecutable(user_home_, home_dir_);
  if (!executable) {
    writeError(w, 500, executable.error().message());
    return;
  }
  installer::InstallerOptions options = installer::installerOptions(user_home_, home_dir_, *parsed);
  options.BinaryPath = *executable;
  options.RequireDetected = !force;
  installer::ActionResults done = installer::Install(options);
  if (!done.status) {
    const bool not_detected = base::Is(done.status.error(), installer::ErrTargetNotDetected()) ||
                              (!done.results.empty() && done.results.back().Status == "not_detected");
    writeError(w, not_detected ? 400 : 500, done.status.error().message());
    return;
  }
  updateAgentDisabledState(home_dir_, *parsed, false);
  healAndSyncHooks(user_home_, home_dir_);
  notifyStateChanged();
  writeJSON(w, 200, hookReply(done.results, doctorDTOs(user_home_, home_dir_)));
}

void Server::handleHooksUninstall(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::vector<std::string> targets;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "hooks uninstall request").StringList("targets", targets).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  auto parsed = parseTargetList(targets);
  if (!parsed) {
    writeError(w, 400, parsed.error().message());
    return;
  }
  installer::ActionResults done = installer::Uninstall(installer::installerOptions(user_home_, home_dir_, *parsed));
  if (!done.status) {
    writeError(w, 500, done.status.error().message());
    return;
  }
  // Disconnected agents stay off: the automatic connection skips them until the user connects them.
  updateAgentDisabledState(home_dir_, *parsed, true);
  notifyStateChanged();
  writeJSON(w, 200, hookReply(done.results, doctorDTOs(user_home_, home_dir_)));
}

void Server::handleAgentsDetect(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  bool deep = false;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "agents detect request").Bool("deep", deep).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  const installer::InstallerOptions options = installer::installerOptions(user_home_, home_dir_, installer::AllTargets());
  std::vector<installer::DoctorItem> items;
  if (deep) {
    const base::Context scan_ctx = base::Context::WithTimeout(lifecycleContext(), kDeepScanDeadline);
    auto scanned = installer::DeepScanTargets(scan_ctx, options);
    if (!scanned) {
      writeError(w, 500, scanned.error().message());
      return;
    }
    items = std::move(scanned->items);
    if (!scanned->discovered.empty()) {
      bool stored = false;
      const std::string updated_at = base::FormatRFC3339UTC(now_());
      (void)policy::Update(home_dir_, [&](policy::Policy& policy) -> base::Status {
        for (const auto& [target, found] : scanned->discovered) {
          const std::string agent = base::ToLower(base::TrimSpace(target));
          if (!scanMayStore(policy, agent)) continue;
          policy::UpsertAgentOverride(policy, agent,
                                      policy::AgentOverride{found.AppPath, found.ConfigPath, true, updated_at});
          stored = true;
        }
        return {};
      });
      if (stored) healAndSyncHooks(user_home_, home_dir_);
    }
  } else {
    auto inspected = installer::Doctor(options);
    if (!inspected) {
      writeError(w, 500, inspected.error().message());
      return;
    }
    items = std::move(*inspected);
  }
  const std::vector<hookTargetDTO> dtos = doctorItemsToDTOs(items);
  int64_t detected = 0;
  for (const hookTargetDTO& dto : dtos) detected += dto.Detected ? 1 : 0;
  notifyStateChanged();
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("deep", deep);
  reply.Set("detected_count", detected);
  reply.Set("hook_targets", hookTargetsToJSON(dtos));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleAgentsConfig(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  AgentsConfigRequest body;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "agents config request")
        .String("target", body.target)
        .String("app_path", body.app_path)
        .String("config_path", body.config_path)
        .Bool("reset", body.reset)
        .Bool("connect", body.connect)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  auto parsed = installer::ParseTargets(body.target);
  if (!parsed || parsed->size() != 1 || base::ToLower(base::TrimSpace(body.target)) == "all") {
    writeError(w, 400, i18n::Pick("请指定单个有效的 AI 工具 target", "Please specify a single valid AI tool target."));
    return;
  }
  const installer::Target target = parsed->front();

  // The typed locations are checked before the policy is locked; a rejected one saves nothing.
  std::optional<installer::TargetOverride> resolved;
  if (!body.reset) {
    auto checked = installer::ResolveTargetOverride(target, user_home_, body.app_path, body.config_path);
    if (!checked) {
      writeError(w, 400, checked.error().message());
      return;
    }
    resolved = std::move(*checked);
  }
  const std::string updated_at = base::FormatRFC3339UTC(now_());
  auto saved = policy::Update(home_dir_, [&](policy::Policy& policy) -> base::Status {
    if (body.reset) {
      policy::RemoveAgentOverride(policy, target);
      return {};
    }
    policy::UpsertAgentOverride(policy, target,
                                policy::AgentOverride{resolved->AppPath, resolved->ConfigPath, false, updated_at});
    if (body.connect) policy::SetAgentDisabled(policy, target, false);
    return {};
  });
  if (!saved) {
    writeError(w, 500, saved.error().message());
    return;
  }

  if (body.connect && !body.reset) {
    auto executable = resolveHookExecutable(user_home_, home_dir_);
    if (!executable) {
      writeError(w, 500, executable.error().message());
      return;
    }
    installer::InstallerOptions options = installer::installerOptions(user_home_, home_dir_, {target});
    options.BinaryPath = *executable;
    options.RequireDetected = true;
    installer::ActionResults done = installer::Install(options);
    if (!done.status) {
      writeError(w, 400, done.status.error().message());
      return;
    }
    healAndSyncHooks(user_home_, home_dir_);
  }
  notifyStateChanged();
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("hook_targets", hookTargetsToJSON(doctorDTOs(user_home_, home_dir_)));
  reply.Set("policy", policy::PolicyToJSON(*saved));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleAgentsPickPath(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string kind;
  std::string title;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "pick path request").String("kind", kind).String("title", title).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  auto picked = pickLocalPath(base::Context::WithTimeout(lifecycleContext(), kPickerDeadline), kind, title);
  if (!picked) {
    writeError(w, 400, picked.error().message());
    return;
  }
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("cancelled", picked->cancelled);
  reply.Set("path", picked->path);
  writeJSON(w, 200, json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
