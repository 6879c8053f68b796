#include "appshell/recording_platform.h"

#include <variant>

namespace tavoro::appshell {
namespace {

using base::json::Array;
using base::json::ObjectWriter;
using base::json::Value;

Value menuValue(const Menu& menu) {
  Array items;
  for (const MenuEntry& entry : menu.items) {
    if (entry.separator) {
      items.emplace_back(ObjectWriter().Bool("separator", true).Build());
    } else {
      items.emplace_back(ObjectWriter().String("id", entry.id).String("label", entry.label).String("key", entry.key).Build());
    }
  }
  return ObjectWriter().String("title", menu.title).Field("items", std::move(items)).Build();
}

Value iconValue(const TrayIcon& icon) {
  Array commands;
  for (const DrawCommand& command : icon.commands) {
    if (const auto* arc = std::get_if<StrokeArc>(&command)) {
      commands.push_back(ObjectWriter()
                             .String("draw", "stroke_arc")
                             .Field("center", Array{arc->cx, arc->cy})
                             .Field("radius", arc->radius)
                             .Field("degrees", Array{arc->start_degrees, arc->end_degrees})
                             .Field("line_width", arc->line_width)
                             .Bool("round_caps", arc->round_caps)
                             .Build());
    } else if (const auto* ellipse = std::get_if<FillEllipse>(&command)) {
      commands.push_back(ObjectWriter()
                             .String("draw", "fill_ellipse")
                             .Field("rect", Array{ellipse->x, ellipse->y, ellipse->width, ellipse->height})
                             .Build());
    } else if (const auto* rect = std::get_if<FillRoundedRect>(&command)) {
      commands.push_back(ObjectWriter()
                             .String("draw", "fill_rounded_rect")
                             .Field("rect", Array{rect->x, rect->y, rect->width, rect->height})
                             .Field("radius", Array{rect->radius_x, rect->radius_y})
                             .Build());
    }
  }
  return ObjectWriter()
      .Field("size", Array{icon.width, icon.height})
      .Bool("template", icon.is_template)
      .Field("commands", std::move(commands))
      .Build();
}

Value rectValue(const Rect& r) { return Array{r.x, r.y, r.width, r.height}; }

// Title bar height the recorded windows pretend to have.
constexpr double kTitleBar = 28;

}  // namespace

std::string_view WindowName(Window window) { return window == Window::kMain ? "main" : "consent"; }

void RecordingPlatform::call(std::string_view name, ObjectWriter fields) {
  Value value = fields.Build();
  base::json::Object object;
  object.Set("call", std::string(name));
  for (auto& member : value.AsObject().members) object.Set(std::move(member.first), std::move(member.second));
  record(Value(std::move(object)));
}

void RecordingPlatform::CreateStatusItem(const std::string& autosave_name, const TrayIcon& icon,
                                         const std::string& tooltip) {
  call("CreateStatusItem",
       ObjectWriter().String("autosave_name", autosave_name).Field("icon", iconValue(icon)).String("tooltip", tooltip));
}

void RecordingPlatform::SetStatusTitle(const std::string& title) {
  call("SetStatusTitle", ObjectWriter().String("title", title));
}

void RecordingPlatform::SetStatusTooltip(const std::string& tooltip) {
  call("SetStatusTooltip", ObjectWriter().String("tooltip", tooltip));
}

void RecordingPlatform::SetMainMenu(const std::vector<Menu>& menus) {
  Array list;
  for (const Menu& menu : menus) list.push_back(menuValue(menu));
  call("SetMainMenu", ObjectWriter().Field("menus", std::move(list)));
}

void RecordingPlatform::SetStatusMenu(const Menu& menu) {
  call("SetStatusMenu", ObjectWriter().Field("menu", menuValue(menu)));
}

void RecordingPlatform::CreateWindow(Window window, const WindowSpec& window_spec) {
  {
    std::lock_guard lock(mu_);
    frames_[window] = {0, 0, static_cast<double>(window_spec.width), window_spec.height + kTitleBar};
  }
  call("CreateWindow", ObjectWriter()
                           .String("window", std::string(WindowName(window)))
                           .Int64("width", window_spec.width)
                           .Int64("height", window_spec.height)
                           .Int64("min_width", window_spec.min_width)
                           .Int64("min_height", window_spec.min_height)
                           .String("title", window_spec.title)
                           .String("autosave_name", window_spec.autosave_name)
                           .Bool("panel", window_spec.panel)
                           .Int64("level", window_spec.level));
}

void RecordingPlatform::ShowWindow(Window window, bool activate) {
  {
    std::lock_guard lock(mu_);
    visible_[window] = true;
  }
  call("ShowWindow", ObjectWriter().String("window", std::string(WindowName(window))).Bool("activate", activate));
}

void RecordingPlatform::HideWindow(Window window) {
  {
    std::lock_guard lock(mu_);
    visible_[window] = false;
  }
  call("HideWindow", ObjectWriter().String("window", std::string(WindowName(window))));
}

bool RecordingPlatform::IsWindowVisible(Window window) {
  std::lock_guard lock(mu_);
  return visible_[window];
}

void RecordingPlatform::SetWindowTitle(Window window, const std::string& title) {
  call("SetWindowTitle", ObjectWriter().String("window", std::string(WindowName(window))).String("title", title));
}

Rect RecordingPlatform::WindowFrame(Window window) {
  std::lock_guard lock(mu_);
  return frames_[window];
}

void RecordingPlatform::SetWindowFrame(Window window, const Rect& frame) {
  {
    std::lock_guard lock(mu_);
    frames_[window] = frame;
  }
  call("SetWindowFrame", ObjectWriter().String("window", std::string(WindowName(window))).Field("frame", rectValue(frame)));
}

std::vector<Screen> RecordingPlatform::Screens() {
  std::lock_guard lock(mu_);
  return screens_;
}

std::pair<double, double> RecordingPlatform::PointerLocation() {
  std::lock_guard lock(mu_);
  return pointer_;
}

void RecordingPlatform::SetScreens(std::vector<Screen> screens, double pointer_x, double pointer_y) {
  std::lock_guard lock(mu_);
  screens_ = std::move(screens);
  pointer_ = {pointer_x, pointer_y};
}

void RecordingPlatform::LoadURL(Window window, const std::string& url) {
  {
    std::lock_guard lock(mu_);
    pages_[window] = url;
  }
  call("LoadURL", ObjectWriter().String("window", std::string(WindowName(window))).String("url", url));
}

void RecordingPlatform::EvaluateScript(Window window, const std::string& script) {
  call("EvaluateScript", ObjectWriter().String("window", std::string(WindowName(window))).String("script", script));
}

void RecordingPlatform::ChooseFiles(Window host, bool multiple, bool as_sheet, FileChooserReply reply) {
  {
    std::lock_guard lock(mu_);
    chooser_ = std::move(reply);
  }
  call("ChooseFiles", ObjectWriter()
                          .String("window", std::string(WindowName(host)))
                          .Bool("multiple", multiple)
                          .Bool("sheet", as_sheet));
}

void RecordingPlatform::RequestNotificationPermission() {
  call("RequestNotificationPermission", ObjectWriter());
}

void RecordingPlatform::PostNotification(const Notification& n) {
  call("PostNotification", ObjectWriter()
                               .String("id", n.id)
                               .String("title", n.title)
                               .String("subtitle", n.subtitle)
                               .String("body", n.body)
                               .Field("user_info", n.user_info));
}

void RecordingPlatform::OpenExternal(const std::string& url) { call("OpenExternal", ObjectWriter().String("url", url)); }

std::string RecordingPlatform::PageURL(Window window) {
  std::lock_guard lock(mu_);
  return pages_[window];
}

bool RecordingPlatform::AnswerFileChooser(std::optional<std::vector<std::string>> files) {
  FileChooserReply reply;
  {
    std::lock_guard lock(mu_);
    reply = std::move(chooser_);
    chooser_ = nullptr;
  }
  if (!reply) return false;
  reply(std::move(files));
  return true;
}

}  // namespace tavoro::appshell
