/*
 * Connects a GTK application, its WebKit views, a tray indicator and desktop notifications to the
 * shell through the ShellEvents interface. Run stores the ShellEvents pointer, creates the
 * GtkApplication and blocks in GLib's main loop. Signal handlers there turn GTK and WebKit
 * callbacks into ShellEvents calls, and the shell answers through the GtkPlatform methods, naming
 * windows by their Window key. Both sides share one Native object, which the handlers reach
 * through small heap contexts owned by the widget, closure or notification they serve.
 * CreateWindow needs the application that Run creates, and Terminate saves window frames before it
 * makes the loop return.
 */
#include "appshell/gtk/gtk_platform.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "appshell/window_frames.h"
#include "internal/authcli/browser.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::appshell {

// State shared by the platform's methods and the signal handlers. Nothing in it is locked, so
// methods that touch it belong on the thread that runs the GLib main loop; other threads hand work
// over with PostToMain.
struct GtkPlatform::Native {
  struct View {
    GtkWidget* window = nullptr;
    WebKitWebView* web = nullptr;
  };

  GtkApplication* app = nullptr;
  // Set for the duration of Run and null before and after it. Handlers that can fire outside that
  // span, such as those of windows being destroyed, test it first.
  ShellEvents* events = nullptr;
  bool held = false;
  bool activated_once = false;
  // CreateWindow adds the entries and nothing erases them while the platform lives. A View pointer
  // from find therefore stays valid when other windows are added, because std::map does not move
  // its nodes.
  std::map<Window, View> views;
  std::map<int, guint> timers;  // our id -> GLib source
  int next_timer = 1;
  AppIndicator* indicator = nullptr;
  GtkWidget* status_menu = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  bool notifications_ready = false;
  GtkPlatform* platform = nullptr;
  std::map<Window, std::string> autosave;  // windows whose frame is kept, by their autosave name
  guint save_frames = 0;                   // a pending save of those frames

  // Keeps the frames of the windows that have been shown.
  void saveFrames() {
    // An immediate save, as in Terminate, replaces the pending one, so the frames are not written
    // a second time by the timer.
    if (save_frames != 0) g_source_remove(save_frames);
    save_frames = 0;
    const std::string path = WindowFramesPath([](const char* name) { return base::Getenv(name); });
    for (const auto& [window, name] : autosave) {
      View* view = find(window);
      // A window that was created but not yet shown has no GDK window and no real position. Saving
      // it would overwrite the remembered frame with a meaningless one.
      if (view == nullptr || !gtk_widget_get_realized(view->window)) continue;
      (void)SaveWindowFrame(path, name, platform->WindowFrame(window));
    }
  }

  View* find(Window window) {
    auto it = views.find(window);
    return it == views.end() ? nullptr : &it->second;
  }
};

namespace {

using Native = GtkPlatform::Native;

// Hands a heap object to GLib, which frees it with the source or signal.
template <typename T>
void deleteBoxed(gpointer data) {
  // T must be exactly the type that was allocated: the gpointer has lost it, and deleting through
  // another type is undefined behaviour.
  delete static_cast<T*>(data);
}

gboolean runTask(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes GLib call the destroy notifier given in PostToMain, which frees the
  // function after its single run.
  return G_SOURCE_REMOVE;
}

gboolean fireTimer(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Keeps the source and its boxed function alive for the next interval; CancelTimer is what ends
  // it.
  return G_SOURCE_CONTINUE;
}

// Paints the icon's commands (origin at the bottom left) into a PNG at twice its size, so the indicator
// host can load it by name from our own icon folder. The folder; "" when it cannot be written.
std::string writeTrayIcon(const TrayIcon& icon) {
  const std::string folder = base::Join({g_get_user_runtime_dir(), "tavoro-shell"});
  if (!base::MkdirAll(folder)) return "";
  constexpr double kScale = 2;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(icon.width * kScale),
                                                        static_cast<int>(icon.height * kScale));
  cairo_t* cr = cairo_create(surface);
  // Cairo applies the last transform first, so a point (x, y) lands at (2x, 2(height - y)). With a
  // height of 18, y = 0 maps to pixel row 36 at the bottom and y = 18 to row 0 at the top.
  // Changing the order of these three calls would shift the icon out of the surface.
  cairo_scale(cr, kScale, kScale);
  cairo_translate(cr, 0, icon.height);
  cairo_scale(cr, 1, -1);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  auto radians = [](double degrees) { return degrees * std::numbers::pi / 180; };
  for (const DrawCommand& command : icon.commands) {
    if (const auto* arc = std::get_if<StrokeArc>(&command)) {
      cairo_new_path(cr);
      // cairo_arc sweeps towards increasing angles and adds full turns to an end below the start:
      // 300 to 60 degrees becomes 300 to 420, a sweep of 120. Because the y axis is flipped, that
      // sweep looks counter-clockwise in the image.
      cairo_arc(cr, arc->cx, arc->cy, arc->radius, radians(arc->start_degrees), radians(arc->end_degrees));
      cairo_set_line_width(cr, arc->line_width);
      cairo_set_line_cap(cr, arc->round_caps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
      cairo_stroke(cr);
    } else if (const auto* ellipse = std::get_if<FillEllipse>(&command)) {
      cairo_save(cr);
      // The ellipse is a unit circle, moved to the centre of its box and stretched by half the
      // width and half the height.
      cairo_translate(cr, ellipse->x + ellipse->width / 2, ellipse->y + ellipse->height / 2);
      cairo_scale(cr, ellipse->width / 2, ellipse->height / 2);
      cairo_new_path(cr);
      cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
      // The path was already transformed when it was added, so restoring the matrix keeps the
      // ellipse's shape and stops its scale from affecting later commands.
      cairo_restore(cr);
      cairo_fill(cr);
    } else if (const auto* box = std::get_if<FillRoundedRect>(&command)) {
      // One radius serves both axes and is capped at half the shorter side so that opposite
      // corners cannot overlap. A 10 by 4 box with radii 3 and 5 gets min(3, 5, 5, 2) = 2.
      const double r = std::min({box->radius_x, box->radius_y, box->width / 2, box->height / 2});
      cairo_new_path(cr);
      // Four quarter circles are enough: cairo_arc draws a straight line from the current point to
      // the start of its arc, which gives the sides, and close_path adds the last one.
      cairo_arc(cr, box->x + box->width - r, box->y + r, r, radians(-90), 0);
      cairo_arc(cr, box->x + box->width - r, box->y + box->height - r, r, 0, radians(90));
      cairo_arc(cr, box->x + r, box->y + box->height - r, r, radians(90), radians(180));
      cairo_arc(cr, box->x + r, box->y + r, r, radians(180), radians(270));
      cairo_close_path(cr);
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  const cairo_status_t written =
      cairo_surface_write_to_png(surface, base::Join({folder, "tavoro-status.png"}).c_str());
  // Released only after the PNG has been written, since the surface holds the pixels; the status
  // is kept so that a failed write can still be reported as an empty folder.
  cairo_surface_destroy(surface);
  return written == CAIRO_STATUS_SUCCESS ? folder : "";
}

// "cmd+shift+Z" as a GTK accelerator: the command key is Control here.
std::optional<std::pair<guint, GdkModifierType>> parseKey(std::string_view key) {
  if (key.empty()) return std::nullopt;
  int modifiers = 0;
  std::string_view rest = key;
  // Each round takes one modifier off the front, so "cmd+shift+Z" yields "cmd", then "shift", and
  // leaves "Z" in rest. A plus sign in last place ends the loop and stays as the key itself. A
  // modifier that is not listed adds no bit and is otherwise ignored.
  for (size_t plus; (plus = rest.find('+')) != std::string_view::npos && plus + 1 < rest.size();) {
    const std::string part = base::ToLowerASCII(rest.substr(0, plus));
    if (part == "cmd" || part == "ctrl") modifiers |= GDK_CONTROL_MASK;
    if (part == "shift") modifiers |= GDK_SHIFT_MASK;
    if (part == "alt" || part == "option") modifiers |= GDK_MOD1_MASK;
    rest.remove_prefix(plus + 1);
  }
  // Lowering the key value makes "shift+Z" and "shift+z" the same accelerator; Shift counts only
  // when it is written as a modifier. A name GDK does not know gives no key, and the menu entry is
  // then left unbound.
  const guint keyval = gdk_keyval_to_lower(gdk_keyval_from_name(std::string(rest).c_str()));
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
  return std::pair{keyval, static_cast<GdkModifierType>(modifiers)};
}

// Handler data for one window. The GtkWindow owns it through its object data, and the handlers of
// the web view and its content manager borrow the same pointer.
struct ViewContext {
  Native* native;
  Window window;
};

Window windowOf(gpointer data) { return static_cast<ViewContext*>(data)->window; }
ShellEvents* eventsOf(gpointer data) { return static_cast<ViewContext*>(data)->native->events; }

std::string uriOf(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// Returning FALSE leaves the decision to WebKit's default handling; returning TRUE means that use
// or ignore has already settled it. Navigation actions are put to OnNavigation as main-frame
// requests, and subframe documents are put to it again when their response arrives, this time with
// main_frame false.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  ShellEvents* events = eventsOf(data);
  if (events == nullptr) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const std::string url = uriOf(webkit_navigation_policy_decision_get_navigation_action(navigation));
    // No second web view is opened here: the request is dropped in WebKit and its address goes to
    // the shell, which decides what to do with it.
    webkit_policy_decision_ignore(decision);
    events->OnNewWindowRequest(windowOf(data), url);
    return TRUE;
  }
  std::optional<NavigationRequest> request;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The action does not say which frame navigates: the frame is judged by its response below.
    request = NavigationRequest{
        .url = uriOf(action),
        .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .main_frame = true};
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The script-message handler is told no frame either, so a subframe's document is refused before
    // it runs unless the delegate lets it in (the console's own origin only).
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The main frame's document was already judged when its navigation action came by, so its
    // response is not put to the shell a second time.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* sent = webkit_response_policy_decision_get_request(response);
    const char* uri = sent != nullptr ? webkit_uri_request_get_uri(sent) : nullptr;
    request = NavigationRequest{.url = uri != nullptr ? uri : "", .link_click = false, .main_frame = false};
  }
  if (!request) return FALSE;
  if (events->OnNavigation(windowOf(data), *request)) {
    // A response decision left alone keeps WebKit's own handling (showing, or refusing what it cannot).
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  ShellEvents* events = eventsOf(data);
  if (events == nullptr) return FALSE;
  // The shell may answer long after this handler has returned. This reference keeps the request
  // alive until the reply releases it, so the reply must be called exactly once: without a call
  // the request is never released, and a second call would use it after its release.
  g_object_ref(request);
  FileChooserReply reply = [request](std::optional<std::vector<std::string>> files) {
    if (files) {
      // WebKit expects a null-terminated array of C strings. The pointers borrow from files, which
      // outlives the call.
      std::vector<const gchar*> paths;
      for (const std::string& f : *files) paths.push_back(f.c_str());
      paths.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, paths.data());
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
  };
  events->OnFileChooser(windowOf(data), webkit_file_chooser_request_get_select_multiple(request), std::move(reply));
  // Tells WebKit that the request is being handled, so it does not open its own chooser alongside
  // the shell's.
  return TRUE;
}

void onPageClose(WebKitWebView*, gpointer data) {
  if (ShellEvents* events = eventsOf(data)) events->OnPageClosed(windowOf(data));
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  if (load != WEBKIT_LOAD_FINISHED) return;
  if (ShellEvents* events = eventsOf(data)) events->OnPageLoaded(windowOf(data));
}

// Moves and resizes come in bursts: the frames are written once the window has settled.
constexpr guint kFrameSettleMillis = 500;

// The first event starts the timer, and events that arrive while it is pending change nothing.
// Moves at 0, 100 and 400 ms give one save at about 500 ms, holding the frame as it is then; a
// move at 600 ms starts the next wait. A long drag is thus saved about twice a second.
gboolean onConfigure(GtkWidget*, GdkEvent*, gpointer data) {
  Native* native = static_cast<ViewContext*>(data)->native;
  if (native->save_frames == 0) {
    native->save_frames = g_timeout_add(
        kFrameSettleMillis,
        [](gpointer n) {
          auto* settled = static_cast<Native*>(n);
          // Cleared before saving, because saveFrames would otherwise call g_source_remove on the
          // very source that is running.
          settled->save_frames = 0;
          settled->saveFrames();
          return G_SOURCE_REMOVE;
        },
        native);
  }
  return FALSE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  if (ShellEvents* events = eventsOf(data)) events->OnWindowCloseRequest(windowOf(data));
  return TRUE;  // hidden by the shell, never destroyed
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* context = static_cast<ViewContext*>(data);
  ShellEvents* events = context->native->events;
  Native::View* view = context->native->find(context->window);
  if (events == nullptr || view == nullptr) return;
  // A JavaScript value with no JSON form, such as undefined, gives a null pointer here and is
  // passed on as JSON null. Text that does not parse becomes a default Value, so the shell still
  // hears of the message.
  char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
  auto body = base::json::Parse(text != nullptr ? text : "null");
  g_free(text);
  // The handler reports no frame: subframes of another origin never load (onDecidePolicy), so the
  // message counts as the view's page's own.
  const char* uri = webkit_web_view_get_uri(view->web);
  events->OnScriptMessage(context->window, {.handler = "tavoro",
                                            .frame_url = uri != nullptr ? uri : "",
                                            .main_frame = true,
                                            .body = body.value_or(base::json::Value())});
}

// Carries a notification's user_info until the user clicks it. The notification's action owns it
// and frees it through deleteBoxed.
struct NotificationClick {
  Native* native;
  base::json::Value user_info;
};

void onNotificationAction(NotifyNotification*, char*, gpointer data) {
  auto* click = static_cast<NotificationClick*>(data);
  if (click->native->events != nullptr) click->native->events->OnNotificationClicked(click->user_info);
}

// Drops the reference that PostNotification kept for as long as the notification was on display.
void onNotificationClosed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

// Used by both the tray menu items and the accelerators. Each closure owns its own context and
// deletes it when the closure is finalized, so the id does not depend on the Menu it came from.
struct MenuItemContext {
  Native* native;
  std::string id;
};

void onMenuItem(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItemContext*>(data);
  if (item->native->events != nullptr) item->native->events->OnMenuAction(item->id);
}

// GTK passes the window that received the key as acceleratable. Returning TRUE consumes the key
// press, and FALSE lets it go on to the page.
gboolean onAccelerator(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer data) {
  auto* item = static_cast<MenuItemContext*>(data);
  ShellEvents* events = item->native->events;
  if (events == nullptr) return FALSE;
  // Closing acts on the window that has the key; the page handles the editing keys itself.
  if (item->id == "performClose:") {
    for (auto& [window, view] : item->native->views) {
      if (G_OBJECT(view.window) == acceleratable) events->OnWindowCloseRequest(window);
    }
    return TRUE;
  }
  events->OnMenuAction(item->id);
  return TRUE;
}

// GApplication emits startup in the primary instance alone, and from inside g_application_run, so
// events is already set. A later process that merely forwards its links never gets here.
void onStartup(GApplication* app, gpointer data) {
  auto* native = static_cast<Native*>(data);
  // Without the hold, GApplication would end the loop as soon as it had no window left. Terminate
  // gives the hold back, and the held flag makes sure that happens once.
  g_application_hold(app);  // the shell lives in the indicator, with or without a window
  native->held = true;
  native->notifications_ready = notify_init("Tavoro");
  native->events->OnLaunched();
}

void onActivate(GApplication*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  // The first activation is the launch itself; later ones are the user starting the shell again.
  if (!native->activated_once) {
    native->activated_once = true;
    return;
  }
  native->events->OnReopen();
}

void onOpen(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  // A launch with links emits open instead of activate. Marking it here means that the next
  // activation, when the user starts the shell again, is reported as a reopen rather than mistaken
  // for the launch.
  native->activated_once = true;
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri != nullptr) urls.emplace_back(uri);
    g_free(uri);
  }
  native->events->OnOpenURLs(urls);
}

}  // namespace

GtkPlatform::GtkPlatform(std::string application_id, AppInfo info)
    : application_id_(std::move(application_id)), info_(std::move(info)), native_(std::make_unique<Native>()) {
  native_->platform = this;
}

// Defined here because the header only declares Native, and destroying the unique_ptr needs the
// complete type.
GtkPlatform::~GtkPlatform() {
  // The pending save holds a raw pointer to Native and must not fire once that is gone.
  if (native_->save_frames != 0) g_source_remove(native_->save_frames);
  // The windows go while Native still exists, because their handlers reach it through the
  // ViewContext each window owns.
  for (auto& [window, view] : native_->views) gtk_widget_destroy(view.window);
  if (native_->status_menu != nullptr) g_object_unref(native_->status_menu);
  if (native_->indicator != nullptr) g_object_unref(native_->indicator);
  if (native_->accelerators != nullptr) g_object_unref(native_->accelerators);
  if (native_->notifications_ready) notify_uninit();
  if (native_->app != nullptr) g_object_unref(native_->app);
}

int GtkPlatform::Run(ShellEvents& events, const std::vector<std::string>& links) {
  native_->events = &events;
  // HANDLES_OPEN makes GApplication treat the arguments after the program name as files to open
  // and emit open with them, or activate when there are none.
  native_->app = gtk_application_new(application_id_.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(native_->app, "startup", G_CALLBACK(onStartup), native_.get());
  g_signal_connect(native_->app, "activate", G_CALLBACK(onActivate), native_.get());
  g_signal_connect(native_->app, "open", G_CALLBACK(onOpen), native_.get());
  // The first entry stands for the program name, which GApplication does not treat as a link. One
  // link therefore gives an argument count of 2, and the link alone reaches onOpen.
  std::vector<std::string> args = {info_.arguments.empty() ? "Tavoro" : info_.arguments.front()};
  args.insert(args.end(), links.begin(), links.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must not change from here until
  // g_application_run returns. The closing null is not part of the count.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(native_->app), static_cast<int>(args.size()), argv.data());
  native_->events = nullptr;
  return status;
}

// May be called from any thread, since GLib locks the main context when a source is added. The
// default priority runs the task ahead of GTK's redraws, where the usual idle priority would make
// it wait behind them.
void GtkPlatform::PostToMain(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new std::function<void()>(std::move(task)),
                  deleteBoxed<std::function<void()>>);
}

std::chrono::steady_clock::time_point GtkPlatform::Now() { return std::chrono::steady_clock::now(); }

// Blocks the calling thread; on the main thread no window, timer or posted task moves until it
// returns.
void GtkPlatform::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Returns the platform's own id, counted up from 1 and not reused, so a stale id cannot hit a
// newer timer. The map translates it to the GLib source.
int GtkPlatform::StartRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire) {
  const int id = native_->next_timer++;
  native_->timers[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()), fireTimer,
                                           new std::function<void()>(std::move(fire)),
                                           deleteBoxed<std::function<void()>>);
  return id;
}

// An unknown or already cancelled id does nothing. Removing the source also frees the boxed
// function.
void GtkPlatform::CancelTimer(int id) {
  auto it = native_->timers.find(id);
  if (it == native_->timers.end()) return;
  g_source_remove(it->second);
  native_->timers.erase(it);
}

// The order matters: frames are read while the windows still exist, then the shell is told, and
// the loop is ended last. g_application_quit lets Run return, after which events is null again.
void GtkPlatform::Terminate() {
  native_->saveFrames();
  if (native_->events != nullptr) native_->events->OnTerminate();
  if (native_->app == nullptr) return;
  if (native_->held) g_application_release(G_APPLICATION(native_->app));
  native_->held = false;
  g_application_quit(G_APPLICATION(native_->app));
}

void GtkPlatform::CreateStatusItem(const std::string& autosave_name, const TrayIcon& icon, const std::string& tooltip) {
  // A second call changes nothing; the first indicator, with its icon and tooltip, stays.
  if (native_->indicator != nullptr) return;
  native_->indicator = app_indicator_new(autosave_name.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (const std::string folder = writeTrayIcon(icon); !folder.empty()) {
    app_indicator_set_icon_theme_path(native_->indicator, folder.c_str());
    // The host looks for this name inside the theme folder, so it must match the PNG's file name
    // in writeTrayIcon without its extension. If the PNG could not be written, the indicator is
    // still created, but without this icon.
    app_indicator_set_icon_full(native_->indicator, "tavoro-status", "Tavoro");
  }
  // The indicator shows no menu-less item; an empty menu stands in until the shell sets its own.
  if (native_->status_menu == nullptr) native_->status_menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  app_indicator_set_menu(native_->indicator, GTK_MENU(native_->status_menu));
  SetStatusTooltip(tooltip);
  app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// A title set before CreateStatusItem is dropped, not remembered.
void GtkPlatform::SetStatusTitle(const std::string& title) {
  if (native_->indicator != nullptr) app_indicator_set_label(native_->indicator, title.c_str(), "");
}

void GtkPlatform::SetStatusTooltip(const std::string& tooltip) {
  // The indicator's title is what its hosts show on hovering.
  if (native_->indicator != nullptr) app_indicator_set_title(native_->indicator, tooltip.c_str());
}

void GtkPlatform::SetMainMenu(const std::vector<Menu>& menus) {
  // No menu bar on this desktop: the menus' key equivalents act on the shell's windows.
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const Menu& menu : menus) {
    for (const MenuEntry& entry : menu.items) {
      auto key = parseKey(entry.key);
      // Only closing and quitting are bound, and only with a key that parseKey understands.
      // Binding other entries would take their keys away from the page.
      if (entry.separator || !key || (entry.id != "performClose:" && entry.id != "quitApp")) continue;
      GClosure* closure = g_cclosure_new(G_CALLBACK(onAccelerator), new MenuItemContext{native_.get(), entry.id},
                                         [](gpointer data, GClosure*) { delete static_cast<MenuItemContext*>(data); });
      // The group takes over the new closure, so releasing the group later also frees the
      // MenuItemContext inside it.
      gtk_accel_group_connect(group, key->first, key->second, GTK_ACCEL_VISIBLE, closure);
    }
  }
  // Existing windows swap the old group for the new one, so a replaced menu leaves no old keys
  // behind. Windows created later pick up the stored group in CreateWindow.
  for (auto& [window, view] : native_->views) {
    if (native_->accelerators != nullptr) gtk_window_remove_accel_group(GTK_WINDOW(view.window), native_->accelerators);
    gtk_window_add_accel_group(GTK_WINDOW(view.window), group);
  }
  // Released once no window uses the old group any more; the new one then takes over its place and
  // our reference.
  if (native_->accelerators != nullptr) g_object_unref(native_->accelerators);
  native_->accelerators = group;
}

void GtkPlatform::SetStatusMenu(const Menu& menu) {
  GtkWidget* widget = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  for (const MenuEntry& entry : menu.items) {
    GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
    if (!entry.separator) {
      g_signal_connect_data(item, "activate", G_CALLBACK(onMenuItem), new MenuItemContext{native_.get(), entry.id},
                            [](gpointer data, GClosure*) { delete static_cast<MenuItemContext*>(data); },
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
  }
  // GTK 3 creates widgets hidden, so without this the items would be missing from the menu.
  gtk_widget_show_all(widget);
  // The indicator gets the new menu before our reference to the old one is dropped. With no
  // indicator yet, the menu is only stored, and CreateStatusItem attaches it later.
  if (native_->indicator != nullptr) app_indicator_set_menu(native_->indicator, GTK_MENU(widget));
  if (native_->status_menu != nullptr) g_object_unref(native_->status_menu);
  native_->status_menu = widget;
}

// Builds the window with its web view but does not show it; ShowWindow does that. Creating the
// same Window again is ignored and leaves the existing page and title alone.
void GtkPlatform::CreateWindow(Window window, const WindowSpec& window_spec) {
  if (native_->find(window) != nullptr) return;
  GtkWidget* widget = gtk_application_window_new(native_->app);
  gtk_window_set_title(GTK_WINDOW(widget), window_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(widget), window_spec.width, window_spec.height);
  if (window_spec.min_width > 0 || window_spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = window_spec.min_width;
    hints.min_height = window_spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (window_spec.panel) {
    // Floats over other windows on every workspace and never takes the keyboard from them.
    gtk_window_set_type_hint(GTK_WINDOW(widget), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    gtk_window_stick(GTK_WINDOW(widget));
    gtk_window_set_accept_focus(GTK_WINDOW(widget), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(widget), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(widget), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(widget), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
  }
  auto* context = new ViewContext{native_.get(), window};
  // Tied to the window, so the context is freed with it and needs no separate cleanup.
  g_object_set_data_full(G_OBJECT(widget), "tavoro-view", context, deleteBoxed<ViewContext>);
  if (!window_spec.autosave_name.empty()) {
    // Without a window manager that places it, a new window would sit in the corner: it comes up
    // where it last stood, else centred, and its later moves are kept.
    const std::string path = WindowFramesPath([](const char* name) { return base::Getenv(name); });
    const Rect frame = FirstWindowFrame(LoadWindowFrame(path, window_spec.autosave_name), Screens(),
                                        window_spec.width, window_spec.height);
    gtk_window_move(GTK_WINDOW(widget), static_cast<int>(frame.x), static_cast<int>(frame.y));
    // Replaces the default size set above: a remembered frame wins over the size in the spec.
    gtk_window_set_default_size(GTK_WINDOW(widget), static_cast<int>(frame.width), static_cast<int>(frame.height));
    native_->autosave[window] = window_spec.autosave_name;
    g_signal_connect(widget, "configure-event", G_CALLBACK(onConfigure), context);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive in between unheard. The
  // signal's detail must be the same name as the one registered on the next line.
  g_signal_connect(content, "script-message-received::tavoro", G_CALLBACK(onScriptMessage), context);
  webkit_user_content_manager_register_script_message_handler(content, "tavoro");
  auto* web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The web view holds its own reference to the content manager, so ours from the constructor can
  // go.
  g_object_unref(content);
  g_signal_connect(web, "decide-policy", G_CALLBACK(onDecidePolicy), context);
  g_signal_connect(web, "run-file-chooser", G_CALLBACK(onFileChooser), context);
  g_signal_connect(web, "close", G_CALLBACK(onPageClose), context);
  g_signal_connect(web, "load-changed", G_CALLBACK(onLoadChanged), context);
  g_signal_connect(widget, "delete-event", G_CALLBACK(onDelete), context);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(web));
  // ShowWindow shows the window alone, not its children, so the web view has to be made visible
  // here.
  gtk_widget_show(GTK_WIDGET(web));
  if (native_->accelerators != nullptr) gtk_window_add_accel_group(GTK_WINDOW(widget), native_->accelerators);
  native_->views[window] = {widget, web};
}

// With activate, the window is raised and asks for the focus; without it, the window is merely
// made visible.
void GtkPlatform::ShowWindow(Window window, bool activate) {
  Native::View* view = native_->find(window);
  if (view == nullptr) return;
  if (activate) {
    gtk_window_present(GTK_WINDOW(view->window));
  } else {
    gtk_widget_show(view->window);
  }
}

void GtkPlatform::HideWindow(Window window) {
  if (Native::View* view = native_->find(window)) gtk_widget_hide(view->window);
}

bool GtkPlatform::IsWindowVisible(Window window) {
  Native::View* view = native_->find(window);
  return view != nullptr && gtk_widget_get_visible(view->window);
}

void GtkPlatform::SetWindowTitle(Window window, const std::string& title) {
  if (Native::View* view = native_->find(window)) gtk_window_set_title(GTK_WINDOW(view->window), title.c_str());
}

// An unknown window gives a default Rect, which callers cannot tell apart from a real frame by any
// flag.
Rect GtkPlatform::WindowFrame(Window window) {
  Native::View* view = native_->find(window);
  if (view == nullptr) return {};
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(view->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(view->window), &width, &height);
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)};
}

void GtkPlatform::SetWindowFrame(Window window, const Rect& frame) {
  Native::View* view = native_->find(window);
  if (view == nullptr) return;
  // Coordinates are rounded to the nearest pixel, halves away from zero: 10.5 becomes 11 and -10.5
  // becomes -11.
  gtk_window_move(GTK_WINDOW(view->window), static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
  // GTK refuses a size below 1, so a width of 0.4, which rounds to 0, is raised to 1.
  gtk_window_resize(GTK_WINDOW(view->window), std::max(1, static_cast<int>(std::lround(frame.width))),
                    std::max(1, static_cast<int>(std::lround(frame.height))));
}

// Without a display the list is empty. The visible frame is the monitor's work area, which leaves
// out space reserved by desktop panels.
std::vector<Screen> GtkPlatform::Screens() {
  std::vector<Screen> screens;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return screens;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle frame, work;
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &work);
    auto rect = [](const GdkRectangle& r) {
      return Rect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                  static_cast<double>(r.height)};
    };
    screens.push_back({.frame = rect(frame), .visible_frame = rect(work), .main = gdk_monitor_is_primary(monitor) != 0});
  }
  return screens;
}

// Falls back to (0, 0) when there is no display, seat or pointer, which looks the same as a
// pointer in the top left corner.
std::pair<double, double> GtkPlatform::PointerLocation() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return {0, 0};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return {static_cast<double>(x), static_cast<double>(y)};
}

void GtkPlatform::LoadURL(Window window, const std::string& url) {
  if (Native::View* view = native_->find(window)) webkit_web_view_load_uri(view->web, url.c_str());
}

void GtkPlatform::EvaluateScript(Window window, const std::string& script) {
  if (Native::View* view = native_->find(window)) {
    // The length -1 means that the script is null-terminated. With no callback, its result and any
    // error are discarded; EvaluateForResult is the variant that reports them.
    webkit_web_view_evaluate_javascript(view->web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkPlatform::EvaluateForResult(Window window, const std::string& script,
                                    std::function<void(std::optional<std::string>)> done) {
  Native::View* view = native_->find(window);
  // Here done runs before the method returns; with a window it runs later, from the main loop.
  // Callers must cope with both.
  if (view == nullptr) return done(std::nullopt);
  using Done = std::function<void(std::optional<std::string>)>;
  auto finished = [](GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the function boxed for the asynchronous call, so it is freed on every path out of
    // this callback.
    std::unique_ptr<Done> reply(static_cast<Done*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
      g_clear_error(&error);
      return (*reply)(std::nullopt);
    }
    // The text is JSON, so a script yielding 2 gives 2, while one yielding the string a gives it
    // with quotes. A value with no JSON form, such as undefined, gives no pointer, and done then
    // receives nullopt just as it does for an error.
    char* json = jsc_value_to_json(value, 0);
    std::optional<std::string> text;
    if (json != nullptr) text = json;
    g_free(json);
    g_object_unref(value);
    (*reply)(text);
  };
  webkit_web_view_evaluate_javascript(view->web, script.c_str(), -1, nullptr, nullptr, nullptr, finished,
                                      new Done(std::move(done)));
}

void GtkPlatform::ChooseFiles(Window host, bool multiple, bool as_sheet, FileChooserReply reply) {
  Native::View* view = native_->find(host);
  // As a sheet, the dialog belongs to the host window and stays above it. Without that wish, or
  // with an unknown host, it has no parent.
  GtkWindow* parent = view != nullptr && as_sheet ? GTK_WINDOW(view->window) : nullptr;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto responded = [](GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileChooserReply> answer(static_cast<FileChooserReply*>(data));
    // Stays empty unless the user accepts, so the caller can tell a cancelled dialog from a
    // selection.
    std::optional<std::vector<std::string>> files;
    if (response == GTK_RESPONSE_ACCEPT) {
      files.emplace();
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* n = names; n != nullptr; n = n->next) {
        files->emplace_back(static_cast<char*>(n->data));
        // Both the names and the list are ours to free: each string here, the list nodes after the
        // loop.
        g_free(n->data);
      }
      g_slist_free(names);
    }
    (*answer)(std::move(files));
    // A native dialog is not owned by GTK the way a window is, so the reference from its creation
    // lasts until the response and is dropped here.
    g_object_unref(dialog);
  };
  // The plus sign turns the captureless lambda into a plain function pointer, which the G_CALLBACK
  // cast requires.
  g_signal_connect(chooser, "response", G_CALLBACK(+responded), new FileChooserReply(std::move(reply)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkPlatform::RequestNotificationPermission() {}  // the notification daemon asks nobody

// Does nothing unless notify_init succeeded at startup. The subtitle becomes the first line of the
// body: subtitle A with body x < y is sent as A, a line break, then x &lt; y.
void GtkPlatform::PostNotification(const Notification& notification) {
  if (!native_->notifications_ready) return;
  const std::string text =
      notification.subtitle.empty() ? notification.body : notification.subtitle + "\n" + notification.body;
  // Servers read the body as markup; a prompt's own tags must reach the user as typed.
  gchar* body = g_markup_escape_text(text.c_str(), -1);
  NotifyNotification* shown = notify_notification_new(notification.title.c_str(), body, nullptr);
  g_free(body);
  // An action named default is the one servers trigger when the notification itself is clicked.
  // The context is freed by libnotify along with the action.
  notify_notification_add_action(shown, "default", "Tavoro", onNotificationAction,
                                 new NotificationClick{native_.get(), notification.user_info},
                                 deleteBoxed<NotificationClick>);
  GError* error = nullptr;
  // Without a notification daemon there is nobody to show it to; that is no failure of the shell.
  if (!notify_notification_show(shown, &error)) {
    g_clear_error(&error);
    g_object_unref(shown);
    return;
  }
  // Our reference is kept while the notification is on display, because a click is delivered
  // through this object. The closed signal then releases it, whereas the failed path above
  // releases it at once.
  g_signal_connect(shown, "closed", G_CALLBACK(onNotificationClosed), nullptr);
}

// The delegate has vetted the address (http, https or mail).
void GtkPlatform::OpenExternal(const std::string& url) { (void)authcli::openWithSystem(url); }

}  // namespace tavoro::appshell
