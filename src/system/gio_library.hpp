#pragma once
// GIO's D-Bus client, opened on first use: GLib itself is in the process anyway
// (the text shaper uses it), GIO and its chain only once the desktop is asked
// something over the session bus.

#include <gio/gio.h>

namespace corvane::app {

struct GioLibrary {
    decltype(&::g_dbus_address_get_for_bus_sync) address_get_for_bus_sync;
    decltype(&::g_dbus_connection_new_for_address_sync) connection_new_for_address_sync;
    decltype(&::g_dbus_connection_get_unique_name) connection_get_unique_name;
    decltype(&::g_dbus_connection_signal_subscribe) signal_subscribe;
    decltype(&::g_dbus_connection_signal_unsubscribe) signal_unsubscribe;
    decltype(&::g_dbus_connection_call_sync) call_sync;
    decltype(&::g_dbus_connection_is_closed) is_closed;
    decltype(&::g_dbus_connection_close_sync) close_sync;
    decltype(&::g_object_unref) object_unref;
};

// Null when GIO cannot be loaded.
const GioLibrary* gio_library();

// A new private connection to the session bus, for use on one thread; null
// without GIO or a session bus. Close it with close_session_bus.
GDBusConnection* open_session_bus(const GioLibrary& g);
void close_session_bus(const GioLibrary& g, GDBusConnection* bus);

}  // namespace corvane::app
