// A desktop notification service (org.freedesktop.Notifications) for the GTK shell's process test, on
// the session bus that DBUS_SESSION_BUS_ADDRESS names. It prints JSON lines on stdout:
//   {"event":"ready"}                                   once it owns the name
//   {"event":"notify","id":N,"app_name":..,"summary":..,"body":..,"actions":[..]}   for every Notify
// and reads commands on stdin:
//   invoke ID ACTION   the user answered notification ID with ACTION (ActionInvoked, then closed)
// The end of input ends it.
#include <gio/gio.h>

#include <iostream>
#include <string>

#include "internal/base/json.h"

namespace {

namespace json = tavoro::base::json;

// GIO checks incoming calls against this description before onMethod sees them, so the argument
// types here must agree with the g_variant_get and g_variant_new formats used below.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// One instance lives on main's stack and reaches the callbacks as their user data. They run on the
// main loop's thread, so it needs no lock. Ids start at 1 because Notify takes 0 to mean "replaces
// nothing".
struct Service {
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  guint32 next_id = 1;
};

// The flush matters when stdout is a pipe: without it the reader could wait for an event that
// still sits in the buffer.
void emit(const json::Value& line) { std::cout << json::Write(line) << '\n' << std::flush; }

// The null destination broadcasts the signal to its subscribers on the bus; args is the tuple of
// the signal's arguments. Until onBus has stored a connection, the call does nothing.
void signal(Service& service, const char* name, GVariant* args) {
  if (service.connection == nullptr) return;
  g_dbus_connection_emit_signal(service.connection, nullptr, kPath, kInterface, name, args, nullptr);
}

void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
              GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tavoro-tests", "1", "1.2"));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    // The caller gets its reply before the signal goes out. Reason 3 is the protocol's code for a
    // close requested through CloseNotification. The id is not looked up, so one that was never
    // given out is announced as well.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    signal(*service, "NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // The "&s" strings are borrowed from params and live only as long as it does. The iterator for
    // "as" and the "@a{sv}" variant belong to this function, hence the free and unref below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    json::Array action_list;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) action_list.push_back(json::Value(std::string(action)));
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    // A replacement keeps its id and leaves the counter alone: after ids 1 and 2, a Notify
    // replacing 1 reports 1 again, and the next new one gets 3.
    const guint32 id = replaces != 0 ? replaces : service->next_id++;
    emit(json::ObjectWriter()
             .String("event", "notify")
             .Int64("id", id)
             .String("app_name", app)
             .String("summary", summary)
             .String("body", body)
             .Field("actions", json::Value(std::move(action_list)))
             .Build());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// GIO calls this before it requests the name, so the object is already registered when a client
// can first find the service by that name.
void onBus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* service = static_cast<Service*>(data);
  service->connection = connection;
  static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(connection, kPath, info->interfaces[0], &vtable, service, nullptr, nullptr);
  // The registration holds its own reference to the interface description, so the parsed node can
  // be dropped here.
  g_dbus_node_info_unref(info);
}

void onName(GDBusConnection*, const gchar*, gpointer) { emit(json::ObjectWriter().String("event", "ready").Build()); }

// Also runs when the bus can't be reached or another process already owns the name; the program
// then ends without having printed "ready".
void onNameLost(GDBusConnection*, const gchar*, gpointer data) { g_main_loop_quit(static_cast<Service*>(data)->loop); }

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* service = static_cast<Service*>(data);
  gchar* line = nullptr;
  // End of input and a read error both stop the loop, and removing the source keeps this callback
  // from running again.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(service->loop);
    return G_SOURCE_REMOVE;
  }
  guint32 id = 0;
  char action[128] = {};
  // "invoke 3 open" gives id 3 and action "open"; a line of another form is ignored. The width 127
  // leaves room for the terminating zero in action, and %s stops at white space, so an action key
  // can't contain any.
  if (std::sscanf(line, "invoke %u %127s", &id, action) == 2) {
    signal(*service, "ActionInvoked", g_variant_new("(us)", id, action));
    signal(*service, "NotificationClosed", g_variant_new("(uu)", id, 2u));
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  Service service;
  service.loop = g_main_loop_new(nullptr, FALSE);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName,
                                     onNameLost, &service, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // Hang-up and error are watched as well as input, so a closed pipe wakes onInput even when no
  // data is left.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &service);
  g_main_loop_run(service.loop);
  g_io_channel_unref(input);
  g_bus_unown_name(owner);
  g_main_loop_unref(service.loop);
  return 0;
}
