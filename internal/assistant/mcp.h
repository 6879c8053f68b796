// Wiring the remote server's MCP endpoint into the engines: a temporary file per run for the
// "ephemeral" engines, the engines' own configuration files for the "managed" ones, and the
// connection test the console shows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/config.h"

namespace tavoro::assistant {

struct MCPConfig {
  std::string ServerURL;  // trimmed, without trailing "/"
  std::string Endpoint;   // ServerURL + "/mcp"
  std::string APIKey;     // memory only: no JSON member
  bool Configured = false;
};
// server_url, endpoint, configured: the key is never part of a reply.
base::json::Value MCPConfigJSON(const MCPConfig& mcp);
MCPConfig BuildMCPConfig(const config::Config& settings);

struct MCPCheckResult {
  bool Configured = false;
  std::string Endpoint;
  bool Connected = false;
  int64_t ToolCount = 0;
  std::vector<std::string> Tools;
  std::string Error;
};
base::json::Value MCPCheckResultJSON(const MCPCheckResult& check);

struct TempMCPFile {
  std::string Path;
  std::function<void()> Cleanup;  // removes the file
};
// A file holding the key: created exclusively, 0600, in the data home's tmp/ (0700).
base::Result<TempMCPFile> WriteTempMCPConfigFile(const MCPConfig& mcp, std::string_view data_home);
// Removes temporary MCP files a console that died mid-run left behind.
void SweepTempMCPFiles(std::string_view data_home);
// "<data home>/tmp"
std::string AssistantTmpDir(std::string_view data_home);

// Whether a managed engine's own configuration already names the "tavoro" server.
bool CheckManagedMCPConfigured(std::string_view engine, std::string_view user_home);
// Writes the endpoint into a managed engine's own configuration file ("cursor", "antigravity").
base::Status SyncManagedMCP(const base::Context& ctx, std::string_view engine, std::string_view binary,
                            std::string_view user_home, const MCPConfig& mcp);
// Merges the "tavoro" entry into an engine's MCP file: other members kept, ".bak" of the old bytes,
// atomic replacement; a file that is not a JSON object is left untouched and reported.
base::Status mergeMCPConfigFile(const std::string& path, const base::json::Value& entry);
// Cursor's entry: url and, with a key, headers.Authorization.
base::json::Value cursorMCPEntry(const MCPConfig& mcp);
// Antigravity's entry: serverUrl and, with a key, headers.Authorization.
base::json::Value antigravityMCPEntry(const MCPConfig& mcp);
std::vector<std::string> antigravityMCPFiles(std::string_view user_home);

// initialize + tools/list against the endpoint; never fails, the outcome is in the result.
MCPCheckResult TestMCPConnection(const base::Context& ctx, const MCPConfig& mcp);
// The JSON payload of an MCP reply, plain or in event-stream form.
std::string extractJSONFromMCPResponse(std::string_view content_type, std::string_view body);

}  // namespace tavoro::assistant
