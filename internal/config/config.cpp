#include "internal/config/config.h"

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::config {

namespace json = base::json;

namespace {

constexpr std::string_view kDefaultServer = TAVORO_DEFAULT_SERVER;

std::string trimServer(std::string_view server) {
  server = base::TrimSpace(server);
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server);
}

void normalizeServer(Config& config) {
  config.ServerURL = trimServer(config.ServerURL);
  if (config.ServerURL.empty()) config.ServerURL = kDefaultServer;
}

base::Result<std::string> dataPath(std::string_view home_override, std::string_view name) {
  if (!home_override.empty()) return base::Join({home_override, name});
  auto home = HomeDir();
  if (!home) return base::Fail(home.error());
  return base::Join({*home, name});
}

base::Status decode(const json::Value& value, Config& out) {
  return json::ObjectReader(value, "config")
      .String("server_url", out.ServerURL)
      .String("api_key", out.APIKey)
      .String("org", out.Org)
      .String("initial_sync_at", out.InitialSyncAt)
      .String("language", out.Language)
      .Nested("employee", [&](const json::Value& v) { return model::EmployeeFromJSON(v, out.Employee); })
      .status();
}

std::string encode(const Config& config) {
  json::Value value = json::ObjectWriter()
                          .String("server_url", config.ServerURL)
                          .String("api_key", config.APIKey, /*omit_empty=*/true)
                          .String("org", config.Org, /*omit_empty=*/true)
                          .String("initial_sync_at", config.InitialSyncAt, /*omit_empty=*/true)
                          .String("language", config.Language, /*omit_empty=*/true)
                          .Field("employee", model::EmployeeToJSON(config.Employee))
                          .Build();
  std::string text = json::Write(value, {.indent = true});
  text += '\n';
  return text;
}

// A non-blank variable replaces the field.
void overrideFrom(const char* name, std::string& field) {
  const std::string value = base::Getenv(name);
  if (std::string_view trimmed = base::TrimSpace(value); !trimmed.empty()) field = trimmed;
}

void applyEnvOverrides(Config& config) {
  overrideFrom("CORVANE_SERVER_URL", config.ServerURL);
  overrideFrom("CORVANE_API_KEY", config.APIKey);
  overrideFrom("CORVANE_ORG", config.Org);
  overrideFrom("CORVANE_EMPLOYEE_ID", config.Employee.ID);
  overrideFrom("CORVANE_EMPLOYEE_NAME", config.Employee.Name);
  overrideFrom("CORVANE_EMPLOYEE_EMAIL", config.Employee.Email);
  overrideFrom("CORVANE_DEPARTMENT", config.Employee.Department);
  if (std::string language = i18n::Normalize(base::Getenv("CORVANE_LANG")); !language.empty()) {
    config.Language = std::move(language);
  }
}

}  // namespace

std::string_view DefaultServerURL() { return kDefaultServer; }

base::Result<std::string> HomeDir() {
  const std::string from_env = base::Getenv("CORVANE_HOME");
  if (std::string_view trimmed = base::TrimSpace(from_env); !trimmed.empty()) return base::Clean(trimmed);
  auto user_home = base::UserHomeDir();
  if (!user_home) return base::Fail(user_home.error());
  return base::Join({*user_home, ".corvane"});
}

base::Result<std::string> ConfigPath(std::string_view home_override) { return dataPath(home_override, "config.json"); }
base::Result<std::string> QueueDir(std::string_view home_override) { return dataPath(home_override, "queue"); }
base::Result<std::string> StateDir(std::string_view home_override) { return dataPath(home_override, "state"); }
base::Result<std::string> LockFilePath(std::string_view home_override) { return dataPath(home_override, "flush.lock"); }

LoadResult LoadFileFrom(std::string_view home_override) {
  LoadResult result;
  auto path = ConfigPath(home_override);
  if (!path) {
    result.status = base::Fail(path.error());
    return result;
  }
  auto content = base::ReadFile(*path);
  if (!content && !base::Is(content.error(), base::ErrNotExist())) {
    result.status = base::Fail(content.error());
    return result;
  }
  Config& config = result.config;
  if (content && !base::TrimSpace(*content).empty()) {
    auto value = json::Parse(*content);
    if (!value) {
      result.status = base::Fail(base::Wrapf(value.error(), "parse {}", *path));
      return result;
    }
    if (auto st = decode(*value, config); !st) {
      result.status = base::Fail(base::Wrapf(st.error(), "parse {}", *path));
      return result;
    }
    // Older files name the key "token".
    if (config.APIKey.empty()) {
      if (const std::string* legacy = value->GetString("token"); legacy && !legacy->empty()) config.APIKey = *legacy;
    }
  }
  config.Language = i18n::ParsePreference(config.Language).language;
  normalizeServer(config);
  return result;
}

LoadResult LoadFrom(std::string_view home_override) { return WithEnvOverrides(LoadFileFrom(home_override)); }

LoadResult WithEnvOverrides(LoadResult result) {
  if (!result.status) return result;
  applyEnvOverrides(result.config);
  normalizeServer(result.config);
  return result;
}

base::Status Save(std::string_view home_override, const Config& config) {
  auto path = ConfigPath(home_override);
  if (!path) return base::Fail(path.error());
  if (auto st = base::MkdirAll(base::Dir(*path), 0700); !st) return st;

  Config normalized = config;
  normalized.ServerURL = trimServer(normalized.ServerURL);
  if (i18n::Preference language = i18n::ParsePreference(normalized.Language); language.accepted) {
    normalized.Language = std::move(language.language);
  }
  return base::WriteFileAtomic(*path, encode(normalized), {.mode = 0600, .sync = true});
}

}  // namespace tavoro::config
