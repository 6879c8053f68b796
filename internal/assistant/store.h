// The assistant's own files in the data home: its settings, its chats and the generated reports.
// One lock serialises every operation; nothing is kept in memory between them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/prompts.h"
#include "internal/assistant/stream_parser.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::assistant {

struct ReportSchedule {
  bool Enabled = false;
  std::string Time;
  bool WorkdaysOnly = false;
  int64_t Weekday = 0;  // Sunday 0
  std::string Engine, Prompt, LastRunPeriod, LastRunAt, LastStatus, LastError;
};

struct AssistantSettings {
  std::string DefaultEngine;
  std::string DefaultPermission;
  bool AutoSyncMCP = true;
  bool RelayAutoAnalyzeArtifacts = false;
  std::string RelayAutoAnalyzeEngine;
  ReportSchedule DailyReport;
  ReportSchedule WeeklyReport;
  std::vector<PromptTemplate> CustomTemplates;
};
base::json::Value SettingsJSON(const AssistantSettings& settings);

struct ChatMessage {
  std::string ID, Role, Content;
  std::vector<ToolEvent> ToolCalls;
  std::string Engine, Status, Error;
  bool AuthRequired = false;
  std::string CreatedAt;
  int64_t DurationMs = 0;
};

struct ChatSession {
  std::string ID, Title, Engine, ExternalSessionID, PermissionMode, WorkspacePath, CreatedAt, UpdatedAt;
  std::vector<ChatMessage> Messages;
};
base::json::Value ChatJSON(const ChatSession& chat);

struct ChatSummary {
  std::string ID, Title, Engine, PermissionMode;
  int64_t MessageCount = 0;
  std::string LastMessage, CreatedAt, UpdatedAt;
};
base::json::Value ChatSummaryJSON(const ChatSummary& summary);

struct ReportRecord {
  std::string ID, Kind, PeriodKey, Title, Role, ScopeLabel;
  bool IncludesTeamScope = false;
  std::string Engine, Prompt, Content, Status, Error;
  bool AuthRequired = false;
  std::string TriggeredBy, CreatedAt;
  int64_t DurationMs = 0;
};
base::json::Value ReportJSON(const ReportRecord& report);

AssistantSettings DefaultSettings();
// "<prefix>_" and 16 lower-case hex digits of random bytes.
std::string NewID(std::string_view prefix);
// The file-safe form of an id; "" when it is rejected.
std::string sanitizeID(std::string_view id);

class Store {
 public:
  // A blank path means the settings' data home.
  static base::Result<std::unique_ptr<Store>> New(std::string_view home);
  const std::string& HomeDir() const { return home_; }

  // The defaults with the file decoded over them; on a read error the defaults and the error. A file
  // that does not decode is renamed to "config-<unix nanoseconds>.corrupt" beside it and the
  // defaults apply (the error only when that rename fails).
  std::pair<AssistantSettings, base::Status> LoadSettings();
  // Whether a damaged settings file was set aside since the last call.
  bool TakeSettingsReset();
  // Fails without writing when LoadSettings fails; a damaged file is set aside as it does.
  base::Result<AssistantSettings> UpdateSettings(const std::function<void(AssistantSettings&)>& change);

  base::Result<std::vector<ChatSummary>> ListChats();
  base::Result<ChatSession> GetChat(std::string_view id);
  base::Status SaveChat(ChatSession chat);
  base::Status DeleteChat(std::string_view id);
  // Marks the messages a console that stopped mid-run left "streaming" as "aborted", as a cancelled
  // run ends; called at start, before this console runs anything.
  base::Status AbortStreamingMessages();

  // Turns the reports a console that stopped mid-run left "running" into errors with `message`;
  // called at start, before this console runs anything.
  base::Status EndRunningReports(const std::string& message);

  // Removes temporaries that killed writes left in the chat and report folders.
  void SweepStaleTemps();

  base::Result<std::vector<ReportRecord>> ListReports(std::string_view kind, int limit);
  base::Result<ReportRecord> GetReport(std::string_view id);
  base::Status SaveReport(ReportRecord report);
  base::Status DeleteReport(std::string_view id);

 private:
  explicit Store(std::string home) : home_(std::move(home)) {}
  std::pair<AssistantSettings, base::Status> loadSettingsLocked();

  std::string home_;
  std::mutex mu_;
  bool settingsReset_ = false;
};

}  // namespace tavoro::assistant
