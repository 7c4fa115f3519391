/*
 * Loads GIO at run time into one table of function pointers and opens and closes private session
 * bus connections through it. Callers get the table first, test it for null and pass it to the
 * other functions. GLib's own helpers, such as g_free, are called directly and not through the
 * table.
 */
#include "src/system/gio_library.hpp"

#include "src/core/shared_library.hpp"

#include <mutex>
#include <string>

namespace corvane::app {

// The load is tried once per process; later calls return the same pointer, or null again after a
// failure.
const GioLibrary* gio_library() {
    static std::once_flag once;
    static GioLibrary library{};
    static const GioLibrary* ready = nullptr;
    std::call_once(once, [] {
        std::string error;
        void* h = core::open_library("libgio-2.0.so.0", error);
        if (h == nullptr) return;
        auto find = [&](const char* name, auto& out) { return core::find_symbol(h, "libgio", name, out, error); };
        GioLibrary& g = library;
        // The single & tries every lookup, and the table is published only if all succeed.
        bool ok = find("g_dbus_address_get_for_bus_sync", g.address_get_for_bus_sync) &
                  find("g_dbus_connection_new_for_address_sync", g.connection_new_for_address_sync) &
                  find("g_dbus_connection_get_unique_name", g.connection_get_unique_name) &
                  find("g_dbus_connection_signal_subscribe", g.signal_subscribe) &
                  find("g_dbus_connection_signal_unsubscribe", g.signal_unsubscribe) &
                  find("g_dbus_connection_call_sync", g.call_sync) & find("g_dbus_connection_is_closed", g.is_closed) &
                  find("g_dbus_connection_close_sync", g.close_sync) & find("g_object_unref", g.object_unref);
        if (ok) ready = &library;
    });
    return ready;
}

GDBusConnection* open_session_bus(const GioLibrary& g) {
    GError* error = nullptr;
    gchar* address = g.address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return nullptr;
    }
    // The message bus flag makes GIO do the Hello exchange as part of connecting. On failure the
    // result is null, which is returned after the clean-up.
    GDBusConnection* bus = g.connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    return bus;
}

void close_session_bus(const GioLibrary& g, GDBusConnection* bus) {
    if (bus == nullptr) return;
    // The close error is not wanted, and the reference is dropped whatever the outcome.
    g.close_sync(bus, nullptr, nullptr);
    g.object_unref(bus);
}

}  // namespace corvane::app
