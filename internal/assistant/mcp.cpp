/*
 * Turns the saved server address and key into an MCPConfig and writes it out for the engines.
 * WriteTempMCPConfigFile creates a private JSON file for one run, and SweepTempMCPFiles later
 * finds leftovers by the same directory and name pattern. SyncManagedMCP instead merges an entry
 * into the engine's own file under the user's home, and CheckManagedMCPConfigured looks for that
 * entry. The writers refuse an unconfigured MCPConfig, so BuildMCPConfig has to come first.
 */
#include "internal/assistant/mcp.h"

#include <fcntl.h>

#include "internal/assistant/engine_detect.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

constexpr std::string_view kServerName = "tavoro";
// Used both to name the files and to recognise them in the sweep. The directory also holds other
// files, so the prefix must stay specific to these.
constexpr std::string_view kTempPrefix = "tavoro-mcp-";

json::Value bearerHeaders(const MCPConfig& mcp) {
  json::Object headers;
  headers.Set("Authorization", json::Value("Bearer " + mcp.APIKey));
  return json::Value(std::move(headers));
}

// Whether the JSON object in the file has mcpServers.<name>.
bool fileHasMCPServer(const std::string& path, std::string_view name) {
  auto data = base::ReadFile(path);
  // A missing, unreadable, blank or malformed file counts as "not configured" and is not reported
  // as an error.
  if (!data || base::TrimSpace(*data).empty()) return false;
  auto parsed = json::Parse(*data);
  if (!parsed || !parsed->IsObject()) return false;
  const json::Value* servers = parsed->Get("mcpServers");
  // Only the presence of the member matters: {"mcpServers":{"tavoro":null}} gives true.
  return servers != nullptr && servers->IsObject() && servers->Get(name) != nullptr;
}

std::string randomDigits() {
  std::string digits;
  // Each of the ten random bytes becomes one digit, for example 137 % 10 = 7 gives '7'. The name
  // only has to make collisions rare; O_EXCL in the caller is what rules them out.
  for (unsigned char c : base::RandomBytes(10)) digits += static_cast<char>('0' + c % 10);
  return digits;
}

}  // namespace

json::Value MCPConfigJSON(const MCPConfig& mcp) {
  return json::ObjectWriter()
      .String("server_url", mcp.ServerURL)
      .String("endpoint", mcp.Endpoint)
      .Bool("configured", mcp.Configured)
      .Build();
}

MCPConfig BuildMCPConfig(const config::Config& settings) {
  std::string_view url = base::TrimSpace(settings.ServerURL);
  while (url.ends_with('/')) url.remove_suffix(1);
  // An address of only blanks and slashes ends up here too. The default MCPConfig has Configured
  // false and drops the key as well.
  if (url.empty()) return {};
  MCPConfig mcp;
  mcp.ServerURL = std::string(url);
  mcp.Endpoint = mcp.ServerURL + "/mcp";
  mcp.APIKey = std::string(base::TrimSpace(settings.APIKey));
  mcp.Configured = true;
  return mcp;
}

json::Value MCPCheckResultJSON(const MCPCheckResult& check) {
  json::ObjectWriter w;
  w.Bool("configured", check.Configured).String("endpoint", check.Endpoint).Bool("connected", check.Connected);
  w.Int64("tool_count", check.ToolCount);
  // The member is left out when there are no tools, so a reader must accept its absence;
  // tool_count is written either way.
  if (!check.Tools.empty()) w.Field("tools", json::Value(json::Array(check.Tools.begin(), check.Tools.end())));
  w.String("error", check.Error, true);
  return w.Build();
}

std::string AssistantTmpDir(std::string_view data_home) {
  return base::Join({base::Clean(base::TrimSpace(data_home)), "tmp"});
}

base::Result<TempMCPFile> WriteTempMCPConfigFile(const MCPConfig& mcp, std::string_view data_home) {
  if (!mcp.Configured || mcp.Endpoint.empty()) {
    return base::Fail(base::Error(i18n::Pick("Tavoro 服务端地址未配置", "Tavoro server URL is not configured")));
  }
  if (base::TrimSpace(data_home).empty()) return base::Fail(base::Error("data home is not set"));
  json::Object entry;
  entry.Set("type", json::Value("http"));
  entry.Set("url", json::Value(mcp.Endpoint));
  if (!mcp.APIKey.empty()) entry.Set("headers", bearerHeaders(mcp));
  json::Object servers;
  servers.Set(std::string(kServerName), json::Value(std::move(entry)));
  json::Object doc;
  doc.Set("mcpServers", json::Value(std::move(servers)));
  json::Value value(std::move(doc));
  // Sorting makes the text independent of the order in which members were set.
  json::SortKeysDeep(value);
  const std::string text = json::Write(value, {.indent = true});

  const std::string dir = AssistantTmpDir(data_home);
  if (auto st = base::MkdirAll(dir, 0700); !st) return base::Fail(st.error());
  std::string path;
  base::UniqueFd fd;
  // Any open error leads to another try with a new name, not just a name already taken. Attempts 0
  // to 5 make six tries at most before the last error is returned.
  for (int attempt = 0;; ++attempt) {
    path = base::Join({dir, std::string(kTempPrefix) + randomDigits() + ".json"});
    // O_EXCL refuses an existing file or symbolic link at that name, and mode 0600 applies from
    // creation, so the key is never in a file others can read.
    auto opened = base::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (opened) {
      fd = std::move(*opened);
      break;
    }
    if (attempt >= 5) return base::Fail(opened.error());
  }
  if (auto st = base::WriteAll(fd.get(), text, path); !st) {
    // The descriptor is closed before the partly written file is removed, and the write error is
    // what the caller gets.
    fd.reset();
    (void)base::Remove(path);
    return base::Fail(st.error());
  }
  fd.reset();
  // The path is captured by value, so Cleanup works after this function has returned. Its outcome
  // is ignored, which makes a second call harmless. Nothing calls it automatically: the caller has
  // to.
  return TempMCPFile{path, [path] { (void)base::Remove(path); }};
}

void SweepTempMCPFiles(std::string_view data_home) {
  if (base::TrimSpace(data_home).empty()) return;
  const std::string dir = AssistantTmpDir(data_home);
  auto entries = base::ListDir(dir);
  if (!entries) return;
  for (const base::DirEntry& entry : *entries) {
    // Age is not looked at, so a file that a run is still using would be removed as well. Regular
    // files with both the prefix and the suffix qualify; sign-in scripts in the same directory
    // stay.
    if (entry.is_regular && entry.name.starts_with(kTempPrefix) && entry.name.ends_with(".json")) {
      (void)base::Remove(base::Join({dir, entry.name}));
    }
  }
}

std::vector<std::string> antigravityMCPFiles(std::string_view user_home) {
  return {base::Join({user_home, ".gemini/antigravity/mcp_config.json"}),
          base::Join({user_home, ".gemini/config/mcp_config.json"}), base::Join({user_home, ".gemini/mcp.json"})};
}

bool CheckManagedMCPConfigured(std::string_view engine, std::string_view user_home) {
  if (base::TrimSpace(user_home).empty()) return false;
  if (engine == "cursor") return fileHasMCPServer(base::Join({user_home, ".cursor/mcp.json"}), kServerName);
  if (engine == "antigravity") {
    // One hit in any of the files is enough, although SyncManagedMCP writes only the first.
    for (const std::string& path : antigravityMCPFiles(user_home)) {
      if (fileHasMCPServer(path, kServerName)) return true;
    }
  }
  return false;
}

json::Value cursorMCPEntry(const MCPConfig& mcp) {
  json::Object entry;
  entry.Set("url", json::Value(mcp.Endpoint));
  if (!mcp.APIKey.empty()) entry.Set("headers", bearerHeaders(mcp));
  return json::Value(std::move(entry));
}

json::Value antigravityMCPEntry(const MCPConfig& mcp) {
  json::Object entry;
  entry.Set("serverUrl", json::Value(mcp.Endpoint));
  if (!mcp.APIKey.empty()) entry.Set("headers", bearerHeaders(mcp));
  return json::Value(std::move(entry));
}

base::Status mergeMCPConfigFile(const std::string& path, const json::Value& entry) {
  json::Value doc{json::Object{}};
  auto data = base::ReadFile(path);
  // Only a missing file may start from an empty document. After any other read error, going on
  // would replace existing settings with just this entry.
  if (!data && !base::Is(data.error(), base::ErrNotExist())) return base::Fail(data.error());
  if (data && !base::TrimSpace(*data).empty()) {
    auto parsed = json::Parse(*data);
    if (!parsed || !parsed->IsObject()) {
      base::Error cause = parsed ? base::Error("not a JSON object") : parsed.error();
      return base::Fail(i18n::IsEnglish() ? base::Wrapf(cause, "failed to parse {}", path)
                                          : base::Wrapf(cause, "解析 {} 失败", path));
    }
    // Reached only after a successful parse, so a broken file does not overwrite an earlier
    // backup. The backup holds the original bytes, and a failure to write it does not stop the
    // merge.
    doc = std::move(*parsed);
    (void)base::WriteFileAtomic(path + ".bak", *data, {.mode = 0600});
  }
  json::Object& root = doc.AsObject();
  json::Value servers{json::Object{}};
  // A "mcpServers" that is not an object, such as [1], is replaced by an empty one; otherwise the
  // existing servers are copied and kept.
  if (const json::Value* old = root.Find("mcpServers"); old != nullptr && old->IsObject()) servers = *old;
  // The entry is replaced as a whole, not merged: an old "type":"sse" disappears with it.
  servers.AsObject().Set(std::string(kServerName), entry);
  root.Set("mcpServers", std::move(servers));
  json::SortKeysDeep(doc);
  if (auto st = base::MkdirAll(base::Dir(path), 0700); !st) return st;
  // The file carries the API key: private whatever mode it had before.
  return base::WriteFileAtomic(path, json::Write(doc, {.indent = true}) + "\n", {.mode = 0600});
}

base::Status SyncManagedMCP(const base::Context& ctx, std::string_view engine, std::string_view binary,
                            std::string_view user_home, const MCPConfig& mcp) {
  if (!mcp.Configured || mcp.Endpoint.empty()) {
    return base::Fail(base::Error(i18n::Pick("未配置 Tavoro 服务端地址，无法写入 MCP 配置",
                                             "Tavoro server URL is not configured; cannot write MCP config")));
  }
  if (engine == "cursor") {
    if (base::TrimSpace(user_home).empty()) {
      return base::Fail(base::Error(i18n::Pick("无法定位用户目录，不能写入 ~/.cursor/mcp.json",
                                               "unable to resolve home directory; cannot write ~/.cursor/mcp.json")));
    }
    // The file is written before the helper runs, so the server is already listed when Cursor is
    // told to enable it.
    if (auto st = mergeMCPConfigFile(base::Join({user_home, ".cursor/mcp.json"}), cursorMCPEntry(mcp)); !st) return st;
    std::string exe(base::TrimSpace(binary));
    if (exe.empty()) exe = FindEngineBinary("cursor", user_home);
    // Enabling is best effort: with no binary found, or if the command fails or exceeds ten
    // seconds, the sync still succeeds because the file is in place.
    if (!exe.empty()) {
      std::string ignored;
      (void)RunEngineHelper(ctx, {exe, "mcp", "enable", std::string(kServerName)}, user_home, 10s, ignored);
    }
    return {};
  }
  if (engine == "antigravity") {
    // The key goes into Antigravity's own file, never onto a command line.
    if (base::TrimSpace(user_home).empty()) {
      return base::Fail(base::Error(i18n::Pick("无法定位用户目录，不能写入 Antigravity MCP 配置",
                                               "unable to resolve home directory; cannot write Antigravity MCP config")));
    }
    std::string exe(base::TrimSpace(binary));
    if (exe.empty()) exe = FindEngineBinary("antigravity", user_home);
    // Unlike Cursor, a missing command is an error here, and it is raised before the file is
    // touched. The binary is only looked for, not run.
    if (exe.empty()) return base::Fail(base::Error(i18n::Pick("未检测到 agy 命令", "agy command not found")));
    return mergeMCPConfigFile(antigravityMCPFiles(user_home).front(), antigravityMCPEntry(mcp));
  }
  // Any other engine has no file to manage here, so the call succeeds without doing anything.
  return {};
}

}  // namespace tavoro::assistant
