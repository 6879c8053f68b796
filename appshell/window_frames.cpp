#include "appshell/window_frames.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::appshell {
namespace {

using Groups = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;

Groups parse(std::string_view text) {
  Groups groups;
  for (std::string_view raw : base::Split(text, "\n")) {
    const std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      groups.emplace_back(std::string(line.substr(1, line.size() - 2)), std::map<std::string, std::string>{});
      continue;
    }
    const size_t equals = line.find('=');
    if (groups.empty() || equals == std::string_view::npos) continue;
    groups.back().second[std::string(base::TrimSpace(line.substr(0, equals)))] =
        std::string(base::TrimSpace(line.substr(equals + 1)));
  }
  return groups;
}

std::optional<double> number(const std::map<std::string, std::string>& keys, const std::string& key) {
  auto it = keys.find(key);
  if (it == keys.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(it->second.c_str(), &end, 10);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<double>(value);
}

// How much of a remembered frame must lie on a screen, each way, to be worth putting back: enough to
// see it and take hold of it.
constexpr double kUsableStrip = 100;

Rect intersection(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

// The frame made to fit the area: no larger, and moved inside it.
Rect fitted(const Rect& frame, const Rect& area) {
  const double width = std::min(frame.width, area.width), height = std::min(frame.height, area.height);
  return {std::clamp(frame.x, area.x, area.x + area.width - width), std::clamp(frame.y, area.y, area.y + area.height - height),
          width, height};
}

}  // namespace

std::string WindowFramesPath(const std::function<std::string(const char*)>& getenv) {
  std::string config(base::TrimSpace(getenv("XDG_CONFIG_HOME")));
  if (config.empty()) {
    std::string home = getenv("HOME");
    if (home.empty()) home = base::UserHomeDir().value_or("");
    config = base::Join({home, ".config"});
  }
  return base::Join({config, "tavoro", "window-frames"});
}

std::optional<Rect> LoadWindowFrame(const std::string& path, std::string_view name) {
  auto text = base::ReadFile(path);
  if (!text) return std::nullopt;
  for (const auto& [group, keys] : parse(*text)) {
    if (group != name) continue;
    auto x = number(keys, "x"), y = number(keys, "y"), width = number(keys, "width"), height = number(keys, "height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return Rect{*x, *y, *width, *height};
  }
  return std::nullopt;
}

base::Status SaveWindowFrame(const std::string& path, std::string_view name, const Rect& frame) {
  Groups groups = parse(base::ReadFile(path).value_or(""));
  std::map<std::string, std::string> keys = {{"x", std::to_string(std::lround(frame.x))},
                                             {"y", std::to_string(std::lround(frame.y))},
                                             {"width", std::to_string(std::lround(frame.width))},
                                             {"height", std::to_string(std::lround(frame.height))}};
  bool replaced = false;
  for (auto& [group, old_keys] : groups) {
    if (group == name) {
      old_keys = keys;
      replaced = true;
    }
  }
  if (!replaced) groups.emplace_back(std::string(name), keys);
  std::string text;
  for (const auto& [group, group_keys] : groups) {
    if (!text.empty()) text += "\n";
    text += "[" + group + "]\n";
    for (const char* key : {"x", "y", "width", "height"}) {
      if (auto it = group_keys.find(key); it != group_keys.end()) text += std::string(key) + "=" + it->second + "\n";
    }
  }
  if (auto made = base::MkdirAll(base::Dir(path)); !made) return made;
  return base::WriteFileAtomic(path, text);
}

Rect FirstWindowFrame(const std::optional<Rect>& saved, const std::vector<Screen>& screens, double width,
                      double height) {
  if (saved) {
    // The screen that shows the most of it, when that is a usable strip.
    const Screen* holder = nullptr;
    double shown = 0;
    for (const Screen& screen : screens) {
      const Rect part = intersection(*saved, screen.visible_frame);
      if (part.width < std::min(kUsableStrip, saved->width) || part.height < std::min(kUsableStrip, saved->height)) continue;
      if (holder == nullptr || part.width * part.height > shown) {
        holder = &screen;
        shown = part.width * part.height;
      }
    }
    if (holder != nullptr) return fitted(*saved, holder->visible_frame);
  }
  const Screen* chosen = nullptr;
  for (const Screen& screen : screens) {
    if (chosen == nullptr && screen.main) chosen = &screen;
  }
  if (chosen == nullptr && !screens.empty()) chosen = &screens.front();
  if (chosen == nullptr) return Rect{0, 0, width, height};
  const Rect& usable = chosen->visible_frame;
  return Rect{std::round(usable.x + (usable.width - width) / 2), std::round(usable.y + (usable.height - height) / 2),
              width, height};
}

}  // namespace tavoro::appshell
