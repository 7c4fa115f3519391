/*
 * Loads libdbus at run time into one table of function pointers, and through that table opens and
 * closes private session bus connections. The table comes first: opening and closing take it by
 * reference, so a caller must test the loader's pointer for null before using it. Opening finds
 * the address, connects and then registers, and a failure at any of these steps gives null with no
 * connection left behind.
 */
#include "src/system/dbus_library.hpp"

#include "src/core/shared_library.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace corvane::app {

// The first call does the loading and later calls return its answer, so a failed load is not tried
// again. Threads that arrive during the load wait in call_once until ready is settled.
const DbusLibrary* dbus_library() {
    static std::once_flag once;
    static DbusLibrary library{};
    static const DbusLibrary* ready = nullptr;
    std::call_once(once, [] {
        std::string error;
        // The handle is kept open on purpose of use: the pointers in the table are valid only
        // while the library stays mapped.
        void* h = core::open_library("libdbus-1.so.3", error);
        if (h == nullptr) return;
        auto find = [&](const char* name, auto& out) { return core::find_symbol(h, "libdbus", name, out, error); };
        DbusLibrary& d = library;
        // A single & looks up every name even after one has failed. A partly filled table is never
        // handed out, because ready is set only after all lookups and the thread set-up succeed.
        bool ok = find("dbus_threads_init_default", d.threads_init_default) &
                  find("dbus_error_init", d.error_init) & find("dbus_error_free", d.error_free) &
                  find("dbus_connection_open_private", d.connection_open_private) &
                  find("dbus_bus_register", d.bus_register) &
                  find("dbus_connection_set_exit_on_disconnect", d.set_exit_on_disconnect) &
                  find("dbus_connection_close", d.connection_close) &
                  find("dbus_connection_unref", d.connection_unref) &
                  find("dbus_connection_get_is_connected", d.get_is_connected) &
                  find("dbus_connection_send_with_reply_and_block", d.send_with_reply_and_block) &
                  find("dbus_connection_read_write", d.read_write) &
                  find("dbus_connection_pop_message", d.pop_message) & find("dbus_bus_add_match", d.add_match) &
                  find("dbus_bus_remove_match", d.remove_match) &
                  find("dbus_message_new_method_call", d.message_new_method_call) &
                  find("dbus_message_append_args", d.message_append_args) &
                  find("dbus_message_is_signal", d.message_is_signal) &
                  find("dbus_message_unref", d.message_unref) & find("dbus_message_iter_init", d.iter_init) &
                  find("dbus_message_iter_get_arg_type", d.iter_get_arg_type) &
                  find("dbus_message_iter_recurse", d.iter_recurse) &
                  find("dbus_message_iter_get_basic", d.iter_get_basic);
        // Connections are used from more than one thread in the process (the window
        // system library's and ours): libdbus must lock them.
        if (ok && d.threads_init_default()) ready = &library;
    });
    return ready;
}

std::string session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return {};
    // XDG_RUNTIME_DIR=/run/user/1000 gives the address unix:path=/run/user/1000/bus, but only if
    // that path is a socket now.
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return "unix:path=" + socket;
}

DBusConnection* open_session_bus(const DbusLibrary& d) {
    const std::string address = session_bus_address();
    if (address.empty()) return nullptr;
    DBusError error;
    d.error_init(&error);
    DBusConnection* bus = d.connection_open_private(address.c_str(), &error);
    d.error_free(&error);
    if (bus == nullptr) return nullptr;
    // A bus that goes away ends the watching, not the program.
    d.set_exit_on_disconnect(bus, FALSE);
    d.error_init(&error);
    // Registering is the Hello call that gets the connection its unique name; the bus requires it
    // before other messages.
    const bool registered = d.bus_register(bus, &error);
    d.error_free(&error);
    if (!registered) {
        close_session_bus(d, bus);
        return nullptr;
    }
    return bus;
}

// libdbus requires a private connection to be closed before its last reference goes, so keep this
// order. Null is accepted and ignored.
void close_session_bus(const DbusLibrary& d, DBusConnection* bus) {
    if (bus == nullptr) return;
    d.connection_close(bus);
    d.connection_unref(bus);
}

}  // namespace corvane::app
