// The file dialogs through the desktop portal: a private session bus with a
// stand-in portal that records what it was asked and answers as the real one
// does, on the request path it names after the caller and its token.

#include "src/app/desktop/file_dialogs.hpp"
#include "tests/app/support/stand_in_bus.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <mutex>

namespace corvane::app {
namespace {

// Checks the portal side of the file dialogs by playing the portal on a bus of its own. A test
// sets the answer, calls the dialogs, and then compares both the returned paths and what the
// portal was asked. on_call handles OpenFile and SaveFile alike: it unpacks the options into an
// Asked, returns a request handle and sends the Response signal on that handle. The answer and the
// records are shared between the test and the bus callback, so both sides take mutex_.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)";

// An option the caller didn't send leaves its field empty or false. filters holds the printed form
// of the variant, which makes it easy to compare.
struct Asked {
    std::string method, title, token, current_name, current_folder, filters;
    bool multiple = false;
};

// The stand-in portal: answers every call with `response` and `uris`.
class FakePortal {
public:
    bool ready() const { return bus_.ready(); }

    // Set this before opening a dialog. It stays in force for every later call until replaced, so
    // one answer can serve several dialogs.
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
    static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
        auto* self = static_cast<FakePortal*>(user);
        const gchar* parent = nullptr;
        const gchar* title = nullptr;
        GVariant* options = nullptr;
        // &s borrows the strings from parameters, while @a{sv} hands over a reference to options
        // that is released below.
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        Asked asked{method, title, "", "", "", "", false};
        const gchar* text = nullptr;
        // text points into options, so it is copied into asked before options is released.
        if (g_variant_lookup(options, "handle_token", "&s", &text)) asked.token = text;
        if (g_variant_lookup(options, "current_name", "&s", &text)) asked.current_name = text;
        // The folder travels as a byte string, not as a D-Bus string, because paths need not be
        // UTF-8; with "&s" the lookup would fail.
        if (g_variant_lookup(options, "current_folder", "^&ay", &text)) asked.current_folder = text;
        // gboolean is an int, so GLib can't write straight into the bool field.
        gboolean multiple = FALSE;
        if (g_variant_lookup(options, "multiple", "b", &multiple)) asked.multiple = multiple;
        if (GVariant* filters = g_variant_lookup_value(options, "filters", nullptr)) {
            gchar* printed = g_variant_print(filters, FALSE);
            asked.filters = printed;
            g_free(printed);
            g_variant_unref(filters);
        }
        g_variant_unref(options);
        // Skips the leading colon of the unique bus name and turns dots into underscores: ":1.42"
        // with token "t" gives a path ending in "1_42/t". The caller listens on a path built the
        // same way, so a difference here would leave it waiting.
        std::string caller = sender + 1;
        for (char& c : caller) {
            if (c == '.') c = '_';
        }
        std::string handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + asked.token;
        guint32 response;
        std::vector<std::string> uris;
        {
            // Copies the answer out so that the lock isn't held during the D-Bus calls below.
            std::lock_guard lock(self->mutex_);
            self->asked_.push_back(asked);
            response = self->response_;
            uris = self->uris_;
        }
        // The handle is returned before the signal goes out, the order in which a portal caller
        // expects them.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        std::vector<const char*> list;
        for (const auto& u : uris) list.push_back(u.c_str());
        // g_variant_new_strv with length -1 counts up to this null, so it has to be there even for
        // an empty list.
        list.push_back(nullptr);
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(list.data(), -1));
        // Addressed to the caller alone. g_variant_new consumes the results builder, so it needs
        // no clearing.
        g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", response, &results), nullptr);
    }

    std::mutex mutex_;
    guint32 response_ = 0;
    std::vector<std::string> uris_;
    std::vector<Asked> asked_;
    static constexpr GDBusInterfaceVTable kVtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    // Declared last, so it is built after the members on_call uses and torn down before them.
    test::StandInBus bus_{kIntrospection, &kVtable, this};
};

class PortalDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running on machines without dbus-daemon.
        if (!portal_.ready()) GTEST_SKIP() << "dbus-daemon did not start";
    }
    FakePortal portal_;
};

TEST_F(PortalDialogsTest, OpenAndSaveAskThePortalAndReadItsAnswer) {
    auto dialogs = desktop_file_dialogs();
    // Response 0 means the user chose; %20 in the URI has to come back as a blank.
    portal_.answer(0, {"file:///home/ann/a%20b.txt", "file:///home/ann/c.png"});
    auto files = dialogs->open_files({.title = "Attach files", .multiple = true, .filters = {}});
    ASSERT_TRUE(files.ok()) << files.error().to_string();
    EXPECT_EQ(*files, (std::vector<std::filesystem::path>{"/home/ann/a b.txt", "/home/ann/c.png"}));

    portal_.answer(0, {"file:///tmp/chat-export-20250131.json"});
    auto saved = dialogs->save_file({.file_name = "chat-export-20250131.json", .title = "",
                                     .filters = {{"JSON", {"*.json"}}}, .folder = "/home/ann/Downloads"});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, std::filesystem::path("/tmp/chat-export-20250131.json"));

    auto asked = portal_.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].method, "OpenFile");
    EXPECT_EQ(asked[0].title, "Attach files");
    EXPECT_TRUE(asked[0].multiple);
    // The token forms the end of the request path, so an empty one would give no usable handle.
    EXPECT_FALSE(asked[0].token.empty());
    EXPECT_EQ(asked[1].method, "SaveFile");
    EXPECT_EQ(asked[1].current_name, "chat-export-20250131.json");
    EXPECT_EQ(asked[1].current_folder, "/home/ann/Downloads");
    // The 0 marks a glob pattern, as opposed to a MIME type.
    EXPECT_EQ(asked[1].filters, "[('JSON', [(0, '*.json')])]");
}

TEST_F(PortalDialogsTest, CancelledPortalDialogIsNoChoice) {
    auto dialogs = desktop_file_dialogs();
    // Response 1 is the user's cancel. It is no error: both results are ok, holding an empty list
    // and an empty optional.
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
