#include "internal/autostart/autostart.h"

#include "internal/base/files.h"
#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::autostart {

namespace {

constexpr mode_t kPlistMode = 0644;
constexpr mode_t kLaunchAgentsMode = 0755;

// XML character data; quotes and white-space controls as references so any reader gets them back.
std::string escapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr mode_t kDesktopEntryMode = 0644;
constexpr mode_t kAutostartDirMode = 0700;

// One argument of an Exec line: quoted when it holds a reserved character, with the four characters
// that stay special inside quotes escaped; "%" doubled so it is never a field code.
std::string quoteExecArgument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
  std::string body;
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') body += '\\';
    body += c;
    if (c == '%') body += '%';
  }
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) return body;
  return "\"" + body + "\"";
}

// A desktop entry's string value: backslashes and line controls as escapes, so the value stays on
// its line.
std::string escapeEntryValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr bool kLaunchd = base::kHostSystem == base::HostSystem::kDarwin;

}  // namespace

base::Result<std::string> resolveUserHome(std::string_view user_home) {
  std::string_view trimmed = base::TrimSpace(user_home);
  if (!trimmed.empty()) return base::Clean(trimmed);
  auto home = base::UserHomeDir();
  if (!home) return base::Fail(home.error());
  return base::Clean(*home);
}

std::string LaunchAgentPath(std::string_view resolved_home) {
  return base::Join({resolved_home, "Library", "LaunchAgents", std::string(kBundleIdentifier) + ".plist"});
}

base::Result<std::string> RenderLaunchAgentPlist(std::string_view command, const std::vector<std::string>& args) {
  command = base::TrimSpace(command);
  if (command.empty()) return base::Fail(base::Error("launchCommand must not be empty"));
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n";
  out += "  <string>" + escapeXML(kBundleIdentifier) + "</string>\n";
  out += "  <key>ProgramArguments</key>\n  <array>\n";
  out += "    <string>" + escapeXML(command) + "</string>\n";
  for (const std::string& arg : args) out += "    <string>" + escapeXML(arg) + "</string>\n";
  out +=
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "  <key>KeepAlive</key>\n"
      "  <false/>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

std::string DesktopEntryPath(std::string_view resolved_home) {
  return base::Join({resolved_home, ".config", "autostart", "tavoro.desktop"});
}

base::Result<std::string> RenderDesktopEntry(std::string_view command, const std::vector<std::string>& args) {
  command = base::TrimSpace(command);
  if (command.empty()) return base::Fail(base::Error("launchCommand must not be empty"));
  std::string exec = quoteExecArgument(command);
  for (const std::string& arg : args) exec += " " + quoteExecArgument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavoro\n"
         "Exec=" + escapeEntryValue(exec) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string LoginItemPath(std::string_view resolved_home) {
  return kLaunchd ? LaunchAgentPath(resolved_home) : DesktopEntryPath(resolved_home);
}

bool IsEnabled(std::string_view user_home) {
  auto home = resolveUserHome(user_home);
  if (!home) return false;
  auto info = base::Stat(LoginItemPath(*home));
  return info && !info->is_dir;
}

base::Status SetEnabled(std::string_view user_home, std::string_view command, const std::vector<std::string>& args,
                        bool enabled) {
  auto home = resolveUserHome(user_home);
  if (!home) return base::Fail(home.error());
  const std::string path = LoginItemPath(*home);
  if (!enabled) {
    auto removed = base::Remove(path);
    if (!removed && !base::Is(removed.error(), base::ErrNotExist())) return removed;
    return {};
  }
  if (base::TrimSpace(command).empty()) {
    return base::Fail(base::Error("launchCommand must not be empty when enabling autostart"));
  }
  auto content = kLaunchd ? RenderLaunchAgentPlist(command, args) : RenderDesktopEntry(command, args);
  if (!content) return base::Fail(content.error());
  if (auto made = base::MkdirAll(base::Dir(path), kLaunchd ? kLaunchAgentsMode : kAutostartDirMode); !made) {
    return made;
  }
  // A unique temporary beside the file, removed when the rename fails.
  return base::WriteFileAtomic(path, *content, base::WriteOptions{.mode = kLaunchd ? kPlistMode : kDesktopEntryMode});
}

}  // namespace tavoro::autostart
