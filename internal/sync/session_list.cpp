#include "internal/sync/session_list.h"

#include <algorithm>
#include <set>

#include "internal/base/text.h"
#include "internal/sync/scan.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

bool anyContains(std::string_view filter, std::initializer_list<const std::string*> fields) {
  const std::string needle = base::ToLower(base::TrimSpace(filter));
  if (needle.empty()) return true;
  return std::any_of(fields.begin(), fields.end(),
                     [&](const std::string* field) { return base::ToLower(*field).find(needle) != std::string::npos; });
}

std::string projectLabel(const LocalSessionItem& item) {
  std::string_view name = base::TrimSpace(item.ProjectName);
  return std::string(name.empty() ? base::TrimSpace(item.ProjectKey) : name);
}

}  // namespace

bool matchesProjectFilter(std::string_view filter, const LocalSessionItem& item) {
  return anyContains(filter, {&item.ProjectKey, &item.ProjectName, &item.WorkspacePath});
}

bool matchesQueryFilter(std::string_view query, const LocalSessionItem& item) {
  return anyContains(query, {&item.Title, &item.FirstPrompt, &item.LatestSummary, &item.ProjectName, &item.ProjectKey,
                             &item.WorkspacePath, &item.SessionID, &item.Model});
}

json::Value ScanResultToJSON(const ScanResult& result) {
  json::Object by_agent;
  for (const auto& [agent, count] : result.ByAgent) by_agent.Set(agent, count);
  json::Array sessions;
  sessions.reserve(result.Sessions.size());
  for (const LocalSessionItem& item : result.Sessions) sessions.push_back(LocalSessionItemToJSON(item));
  return json::ObjectWriter()
      .String("start_date", result.StartDate)
      .String("end_date", result.EndDate)
      .Int64("days", result.Days)
      .Int64("total", result.Total)
      .Field("by_agent", std::move(by_agent))
      .StringList("projects", result.Projects)
      .Field("sessions", std::move(sessions))
      .Build();
}

base::Result<ScanResult> ScanLocalSessions(const ScanOptions& options) {
  auto scanned = scanAllLocalSessionsFiltered({}, options, eventDetail::list);
  if (!scanned) return base::Fail(scanned.error());
  ScanResult result;
  result.StartDate = scanned->window.startDate;
  result.EndDate = scanned->window.endDate;
  result.Days = scanned->window.days;
  std::set<std::string> projects;
  for (scannedSession& session : scanned->sessions) {
    LocalSessionItem& item = session.Item;
    if (!matchesProjectFilter(options.Project, item) || !matchesQueryFilter(options.Query, item)) continue;
    ++result.ByAgent[item.AgentType];
    if (std::string label = projectLabel(item); !label.empty()) projects.insert(std::move(label));
    result.Sessions.push_back(std::move(item));
  }
  std::sort(result.Sessions.begin(), result.Sessions.end(), [](const LocalSessionItem& a, const LocalSessionItem& b) {
    if (a.LastActivityAt != b.LastActivityAt) return a.LastActivityAt > b.LastActivityAt;
    return a.SessionKey < b.SessionKey;
  });
  result.Total = static_cast<int64_t>(result.Sessions.size());
  result.Projects.assign(projects.begin(), projects.end());
  return result;
}

}  // namespace tavoro::sync
