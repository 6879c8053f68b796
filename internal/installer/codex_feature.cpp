#include "internal/installer/codex_feature.h"

#include <optional>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/installer/config_file.h"

namespace tavoro::installer {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kSwitchLine = "codex_hooks = true";

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// The name of a "[table]" header line; nullopt for other lines, "[[array]]" headers included.
std::optional<std::string> tableHeaderName(std::string_view line) {
  const std::string stripped = stripTomlComment(line);
  if (stripped.size() < 2 || stripped.front() != '[' || stripped.back() != ']' || stripped.starts_with("[[")) {
    return std::nullopt;
  }
  return std::string(base::TrimSpace(std::string_view(stripped).substr(1, stripped.size() - 2)));
}

// The lines with the switch on, or nullopt when it already is.
std::optional<std::vector<std::string>> switchedOn(std::vector<std::string> lines) {
  size_t header = lines.size();
  size_t section_end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = tableHeaderName(lines[i]);
    if (!name) continue;
    if (header == lines.size()) {
      if (*name == "features") header = i;
    } else {
      section_end = i;
      break;
    }
  }
  if (header == lines.size()) {
    if (!lines.empty() && base::TrimSpace(lines.back()).empty()) lines.pop_back();
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back("[features]");
    lines.emplace_back(kSwitchLine);
    lines.emplace_back();
    return lines;
  }
  std::optional<size_t> codex_hooks_line;
  std::optional<size_t> hooks_line;
  for (size_t i = header + 1; i < section_end; ++i) {
    const TomlBool entry = parseTomlKeyBool(lines[i]);
    if (!entry.is_bool || (entry.key != "codex_hooks" && entry.key != "hooks")) continue;
    if (entry.value) return std::nullopt;
    (entry.key == "codex_hooks" ? codex_hooks_line : hooks_line) = i;
  }
  if (codex_hooks_line) {
    lines[*codex_hooks_line] = kSwitchLine;
  } else if (hooks_line) {
    lines[*hooks_line] = "hooks = true";
  } else {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header + 1), std::string(kSwitchLine));
  }
  return lines;
}

}  // namespace

std::string stripTomlComment(std::string_view line) {
  return std::string(base::TrimSpace(line.substr(0, line.find('#'))));
}

TomlBool parseTomlKeyBool(std::string_view line) {
  const std::string stripped = stripTomlComment(line);
  const size_t eq = stripped.find('=');
  if (stripped.empty() || eq == std::string::npos) return {};
  TomlBool result;
  result.key = base::TrimSpace(std::string_view(stripped).substr(0, eq));
  const std::string value = base::ToLowerASCII(base::TrimSpace(std::string_view(stripped).substr(eq + 1)));
  result.is_bool = value == "true" || value == "false";
  result.value = value == "true";
  return result;
}

base::Result<bool> ensureCodexHooksFeatureEnabled(const std::string& raw_path, bool dry_run) {
  const std::string path(base::TrimSpace(raw_path));
  if (path.empty()) return false;
  std::string bytes;
  bool existed = true;
  if (auto read = base::ReadFile(path)) {
    bytes = std::move(*read);
  } else if (base::Is(read.error(), base::ErrNotExist())) {
    existed = false;
  } else {
    return base::Fail(base::Wrapf(read.error(), "read {}", path));
  }
  const std::string_view nl = bytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const mode_t mode = foreignFileMode(path, existed);

  if (base::TrimSpace(bytes).empty()) {
    if (dry_run) return true;
    if (auto st = base::MkdirAll(base::Dir(path), 0755); !st) return base::Fail(st.error());
    const std::string text = "[features]" + std::string(nl) + std::string(kSwitchLine) + std::string(nl);
    if (auto written = replaceForeignFile(path, text, mode, std::nullopt); !written) return base::Fail(written.error());
    return true;
  }

  std::string_view content = bytes;
  if (content.starts_with(kBOM)) content.remove_prefix(kBOM.size());
  const std::string unix_text = replaceAll(content, "\r\n", "\n");
  std::vector<std::string> lines;
  for (std::string_view line : base::Split(unix_text, "\n")) lines.emplace_back(line);
  auto changed = switchedOn(std::move(lines));
  if (!changed) return false;
  if (dry_run) return true;

  std::string text;
  for (size_t i = 0; i < changed->size(); ++i) {
    if (i > 0) text += nl;
    text += (*changed)[i];
  }
  if (!text.ends_with(nl)) text += nl;
  if (auto written = replaceForeignFile(path, text, mode, bytes); !written) return base::Fail(written.error());
  return true;
}

}  // namespace tavoro::installer
