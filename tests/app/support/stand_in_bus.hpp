/*
 * Starts a dbus-daemon child, reads its address from a pipe and puts it in the environment, then
 * lets a worker thread own the connection that serves the object. The constructor waits for that
 * thread to report ready or failed, so callers check ready() before they rely on the bus. Atomics
 * hand the loop, context and connection from the worker to the threads that emit and destroy.
 * Destruction undoes the steps in turn: loop, thread, daemon, environment.
 */
#pragma once
// A private session bus (its own dbus-daemon) with one stand-in desktop service on
// it: an object described by introspection XML whose calls a vtable answers, served
// on a thread of its own under a well-known name. While it lives it is the process's
// session bus (DBUS_SESSION_BUS_ADDRESS), the earlier address coming back after.

#include "tests/support/eventually.hpp"

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace corvane::test {

class StandInBus {
public:
    // `serve` false gives a bus with nobody on it.
    StandInBus(const char* xml, const GDBusInterfaceVTable* vtable, void* user, bool serve = true,
               const char* name = "org.freedesktop.portal.Desktop",
               const char* path = "/org/freedesktop/portal/desktop")
        : xml_(xml), vtable_(vtable), user_(user), name_(name), path_(path) {
        int out[2];
        // Each early return on a failure leaves ready_ false and address_ empty, so the destructor
        // finds no thread to join and leaves the environment alone.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        int rc = posix_spawnp(&daemon_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            daemon_ = -1;
            return;
        }
        char buf[512];
        std::string line;
        // The address may come in pieces, so reading goes on up to a newline. The parent has
        // closed its own write end, so a daemon that exits early gives end of file here. The 5000
        // ms limit holds for each wait, not for the whole loop.
        while (line.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        address_ = line.substr(0, line.find('\n'));
        if (address_.empty()) return;
        // saved_ stays without a value if the variable was not set, which tells the destructor to
        // unset it instead of restoring an empty text.
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        if (!serve) {
            ready_ = true;
            return;
        }
        thread_ = std::thread([this] { run(); });
        // Either flag ends the wait, so a refused connection or name does not hold the test up
        // until the time limit.
        corvane::testing::eventually([&] { return ready_ || failed_; });
    }
    ~StandInBus() {
        if (GMainLoop* loop = loop_) {
            // Quit from inside the loop, so that a loop not yet running still ends.
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit, [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop, nullptr);
            // The callback runs on the worker, whose context this is. The context keeps its own
            // reference to the source, so ours is dropped at once.
            g_source_attach(quit, context_);
            g_source_unref(quit);
        }
        // Joined before the daemon is stopped, so that the worker closes its connection while the
        // other end still runs.
        if (thread_.joinable()) thread_.join();
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        if (!address_.empty()) {
            if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
            else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    StandInBus(const StandInBus&) = delete;
    StandInBus& operator=(const StandInBus&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // Sends a signal from the service's object to everyone listening.
    void emit(const char* interface, const char* signal, GVariant* parameters) {
        // Loaded once, so the null check and the calls below use the same pointer.
        GDBusConnection* bus = bus_;
        if (bus == nullptr) return;
        g_dbus_connection_emit_signal(bus, nullptr, path_, interface, signal, parameters, nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }

private:
    void run() {
        GMainContext* context = g_main_context_new();
        context_ = context;
        // GIO delivers method calls in the context that is the thread's default when the object is
        // registered. Pushing it first makes the vtable's functions run on this thread.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_, nullptr);
            for (GDBusInterfaceInfo** i = info->interfaces; *i != nullptr; ++i)
                g_dbus_connection_register_object(bus, path_, *i, vtable_, user_, nullptr, nullptr);
            // The name is requested after the objects are registered, so a client that finds the
            // name finds the object too.
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name_, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (owned) g_variant_unref(owned);
            // loop_ and bus_ are stored before ready_, so whoever sees ready_ can already emit and
            // stop the loop.
            loop_ = g_main_loop_new(context, FALSE);
            bus_ = bus;
            ready_ = owned != nullptr;
            failed_ = owned == nullptr;
            g_main_loop_run(loop_);
            bus_ = nullptr;
            g_main_loop_unref(loop_.exchange(nullptr));
            g_dbus_node_info_unref(info);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        } else {
            failed_ = true;
        }
        g_clear_error(&error);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // The constructor's pointers are kept, not copied: the XML, vtable, user data and names must
    // outlive this object.
    const char* xml_;
    const GDBusInterfaceVTable* vtable_;
    void* user_;
    const char* name_;
    const char* path_;
    pid_t daemon_ = -1;
    std::string address_;
    std::optional<std::string> saved_;
    std::thread thread_;
    std::atomic<GMainLoop*> loop_{nullptr};
    std::atomic<GMainContext*> context_{nullptr};
    std::atomic<GDBusConnection*> bus_{nullptr};
    std::atomic<bool> ready_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace corvane::test
