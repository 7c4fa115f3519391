// The file dialogs through the desktop portal: a private session bus with a
// stand-in portal that records what it was asked and answers as the real one
// does, on the request path it names after the caller and its token.

#include "src/app/desktop/file_dialogs.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace corvane::app {
namespace {

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)";

struct Asked {
    std::string method, title, token, current_name, filters;
    bool multiple = false;
};

// The stand-in portal: answers every call with `response` and `uris`.
class FakePortal {
public:
    FakePortal() {
        int out[2];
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
        thread_ = std::thread([this] { serve(); });
        for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FakePortal() {
        if (loop_) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    void answer(guint32 response, std::vector<std::string> uris) {
        std::lock_guard lock(mutex_);
        response_ = response;
        uris_ = std::move(uris);
    }
    std::vector<Asked> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (owned) g_variant_unref(owned);
            loop_ = g_main_loop_new(context, FALSE);
            ready_ = owned != nullptr;
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_dbus_node_info_unref(info);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_clear_error(&error);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
        auto* self = static_cast<FakePortal*>(user);
        const gchar* parent = nullptr;
        const gchar* title = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        Asked asked{method, title, "", "", "", false};
        const gchar* text = nullptr;
        if (g_variant_lookup(options, "handle_token", "&s", &text)) asked.token = text;
        if (g_variant_lookup(options, "current_name", "&s", &text)) asked.current_name = text;
        gboolean multiple = FALSE;
        if (g_variant_lookup(options, "multiple", "b", &multiple)) asked.multiple = multiple;
        if (GVariant* filters = g_variant_lookup_value(options, "filters", nullptr)) {
            gchar* printed = g_variant_print(filters, FALSE);
            asked.filters = printed;
            g_free(printed);
            g_variant_unref(filters);
        }
        g_variant_unref(options);
        std::string caller = sender + 1;
        for (char& c : caller) {
            if (c == '.') c = '_';
        }
        std::string handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + asked.token;
        guint32 response;
        std::vector<std::string> uris;
        {
            std::lock_guard lock(self->mutex_);
            self->asked_.push_back(asked);
            response = self->response_;
            uris = self->uris_;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        std::vector<const char*> list;
        for (const auto& u : uris) list.push_back(u.c_str());
        list.push_back(nullptr);
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(list.data(), -1));
        g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", response, &results), nullptr);
    }

    pid_t daemon_ = -1;
    std::string address_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> ready_{false};
    std::mutex mutex_;
    guint32 response_ = 0;
    std::vector<std::string> uris_;
    std::vector<Asked> asked_;
};

class PortalDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portal_.ready()) GTEST_SKIP() << "dbus-daemon did not start";
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", portal_.address().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    FakePortal portal_;
    std::optional<std::string> saved_;
};

TEST_F(PortalDialogsTest, OpenAndSaveAskThePortalAndReadItsAnswer) {
    auto dialogs = desktop_file_dialogs();
    portal_.answer(0, {"file:///home/ann/a%20b.txt", "file:///home/ann/c.png"});
    auto files = dialogs->open_files({.title = "Attach files", .multiple = true, .filters = {}});
    ASSERT_TRUE(files.ok()) << files.error().to_string();
    EXPECT_EQ(*files, (std::vector<std::filesystem::path>{"/home/ann/a b.txt", "/home/ann/c.png"}));

    portal_.answer(0, {"file:///tmp/chat-export-20250131.json"});
    auto saved = dialogs->save_file({.file_name = "chat-export-20250131.json", .title = "", .filters = {{"JSON", {"*.json"}}}});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, std::filesystem::path("/tmp/chat-export-20250131.json"));

    auto asked = portal_.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].method, "OpenFile");
    EXPECT_EQ(asked[0].title, "Attach files");
    EXPECT_TRUE(asked[0].multiple);
    EXPECT_FALSE(asked[0].token.empty());
    EXPECT_EQ(asked[1].method, "SaveFile");
    EXPECT_EQ(asked[1].current_name, "chat-export-20250131.json");
    EXPECT_EQ(asked[1].filters, "[('JSON', [(0, '*.json')])]");
}

TEST_F(PortalDialogsTest, CancelledPortalDialogIsNoChoice) {
    auto dialogs = desktop_file_dialogs();
    portal_.answer(1, {});
    auto files = dialogs->open_files({});
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files->empty());
    auto saved = dialogs->save_file({});
    ASSERT_TRUE(saved.ok());
    EXPECT_FALSE(*saved);
}

}  // namespace
}  // namespace corvane::app
