// The command line every hook entry runs ("<executable> hook --agent <target> --event <event>"),
// and reading such a line back to tell this program's entries from other programs'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavoro::installer {

// A drive letter and ":" or a leading "\\" (after trimming), at least two bytes.
bool isWindowsFilePath(std::string_view path);

// The hook command line for one target and event. A Unix executable path made only of
// [A-Za-z0-9/._+-] is written as it is; any other is quoted so that a shell runs exactly that file
// and splitLeadingToken reads it back unchanged.
std::string formatHookCommand(std::string_view path, std::string_view target, std::string_view event);

// The first token of a command line (unquoted) and the trimmed rest.
std::pair<std::string, std::string> splitLeadingToken(std::string_view line);

struct HookCommand {
  std::string Executable;
  std::string Agent;
  std::string Event;
};

// Reads "<executable> hook ... --agent A ... --event E ..." (also wrapped in a PowerShell call);
// nullopt when the line is not such a hook command.
std::optional<HookCommand> parseTavoroHookCommand(std::string_view line);

// The line is a hook command for exactly this target and event, whatever executable it names.
bool isTavoroCommand(std::string_view line, std::string_view target, std::string_view event);

}  // namespace tavoro::installer
