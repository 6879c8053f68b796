#include "appshell/recording_platform.h"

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

}  // namespace

std::string_view WindowName(Window window) { return window == Window::kMain ? "main" : "consent"; }

void RecordingPlatform::call(std::string_view name, ObjectWriter fields) {
  Value value = fields.Build();
  base::json::Object object;
  object.Set("call", std::string(name));
  for (auto& member : value.AsObject().members) object.Set(std::move(member.first), std::move(member.second));
  record(Value(std::move(object)));
}

void RecordingPlatform::CreateStatusItem(const std::string& autosave_name, const std::string& tooltip) {
  call("CreateStatusItem", ObjectWriter().String("autosave_name", autosave_name).String("tooltip", tooltip));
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

void RecordingPlatform::CreateWindow(Window window, const WindowSpec& spec) {
  call("CreateWindow", ObjectWriter()
                           .String("window", std::string(WindowName(window)))
                           .Int64("width", spec.width)
                           .Int64("height", spec.height)
                           .Int64("min_width", spec.min_width)
                           .Int64("min_height", spec.min_height)
                           .String("title", spec.title)
                           .String("autosave_name", spec.autosave_name)
                           .Bool("panel", spec.panel));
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
