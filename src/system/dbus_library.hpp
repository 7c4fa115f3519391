#pragma once
// libdbus, opened on first use: the window system library has usually loaded it for
// its own desktop calls already, so asking the desktop through it maps next to nothing
// new, where GIO would bring GObject and two threads of its own for the idle window.

#include <dbus/dbus.h>

#include <string>

namespace corvane::app {

struct DbusLibrary {
    decltype(&::dbus_threads_init_default) threads_init_default;
    decltype(&::dbus_error_init) error_init;
    decltype(&::dbus_error_free) error_free;
    decltype(&::dbus_connection_open_private) connection_open_private;
    decltype(&::dbus_bus_register) bus_register;
    decltype(&::dbus_connection_set_exit_on_disconnect) set_exit_on_disconnect;
    decltype(&::dbus_connection_close) connection_close;
    decltype(&::dbus_connection_unref) connection_unref;
    decltype(&::dbus_connection_get_is_connected) get_is_connected;
    decltype(&::dbus_connection_send_with_reply_and_block) send_with_reply_and_block;
    decltype(&::dbus_connection_read_write) read_write;
    decltype(&::dbus_connection_pop_message) pop_message;
    decltype(&::dbus_bus_add_match) add_match;
    decltype(&::dbus_bus_remove_match) remove_match;
    decltype(&::dbus_message_new_method_call) message_new_method_call;
    decltype(&::dbus_message_append_args) message_append_args;
    decltype(&::dbus_message_is_signal) message_is_signal;
    decltype(&::dbus_message_unref) message_unref;
    decltype(&::dbus_message_iter_init) iter_init;
    decltype(&::dbus_message_iter_get_arg_type) iter_get_arg_type;
    decltype(&::dbus_message_iter_recurse) iter_recurse;
    decltype(&::dbus_message_iter_get_basic) iter_get_basic;
};

// Null when libdbus cannot be loaded.
const DbusLibrary* dbus_library();

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in
// XDG_RUNTIME_DIR when there is one; empty without either (no bus is started for it).
std::string session_bus_address();

// A new private connection to the session bus, registered with it, for use on one
// thread; null without a session bus. Close it with close_session_bus.
DBusConnection* open_session_bus(const DbusLibrary& d);
void close_session_bus(const DbusLibrary& d, DBusConnection* bus);

}  // namespace corvane::app
