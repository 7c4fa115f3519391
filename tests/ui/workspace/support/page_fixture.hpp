#pragma once
// The main frame showing the workspace, notes or admin page of an App signed
// in to the loopback server, as Ann (a plain user) or as Root (an admin).

#include "src/app/app.hpp"
#include "tests/app/support/fake_file_dialogs.hpp"
#include "tests/ui/modals/support/dialog_fixture.hpp"
#include "tests/ui/support/pictures.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

inline const nlohmann::json kRoot = {{"id", "a1"},      {"email", "root@example.com"}, {"password", "pw"},
                                     {"name", "Root"}, {"role", "admin"},              {"token", "A"}};

class PageTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        server_->seed({{"users", {kRoot}}});
        app_->file_dialogs = dialogs_;
    }

    // From now on the App is signed in as Root.
    void as_admin() {
        app_->client = api::Client::create(server_->base_url(), std::string("A"));
        app_->user = api::SessionUser{.id = "a1", .email = "root@example.com", .name = "Root", .role = "admin"};
    }
    // Reloads a list the way a change does, and waits for the answer.
    template <class Done>
    bool reload(app::ReloadKind kind, Done done) {
        app_->handle_message(app::AppMessage{app::AppMessage::Done{kind}});
        return pump(done);
    }
    void show(app::View view) {
        app_->view = view;
        harness_->run_frames(2);
    }

    bool shows(std::string_view text) const { return harness_->shows_text(text); }
    bool click(std::string_view text) {
        const bool found = harness_->click(text);
        harness_->run();
        return found;
    }
    // Text buttons carry their label padded with two spaces each side.
    std::optional<gui::WidgetInfo> button(std::string_view text) const {
        if (auto exact = harness_->find(text, gui::WidgetRole::Button)) return exact;
        return harness_->find(fmt::format("  {}  ", text), gui::WidgetRole::Button);
    }
    bool click_button(std::string_view text) {
        auto found = button(text);
        if (!found) return false;
        harness_->click_at(found->rect.center());
        harness_->run();
        return true;
    }
    // A painted text exactly this one (menu entries are painted, not recorded as widgets).
    bool click_painted(std::string_view text) {
        for (const auto& t : harness_->texts()) {
            if (t.text == text) {
                harness_->click_at(t.rect.center());
                harness_->run();
                return true;
            }
        }
        return false;
    }
    // A label of the page header (the first widget with that text).
    bool click_tab(std::string_view text) {
        auto all = harness_->find_all(text);
        if (all.empty()) return false;
        harness_->click_at(all.front().rect.center());
        harness_->run();
        return true;
    }
    // The text fields of the main layer (dialogs excluded), top to bottom.
    std::vector<gui::WidgetInfo> page_fields() const {
        std::vector<gui::WidgetInfo> out;
        for (const auto& w : harness_->find_by_role(gui::WidgetRole::TextEdit)) {
            // Right of the sidebar.
            if (w.layer.order == gui::Order::Background && w.rect.min.x > 300) out.push_back(w);
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
        return out;
    }
    // Clicks into the field and types, replacing what it held.
    void type_into(const gui::WidgetInfo& field, const std::string& text) {
        harness_->click_at(field.rect.center());
        harness_->press_key(gui::Key::A, gui::Modifiers::command_only());
        harness_->type_text(text);
        harness_->run();
    }
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> out;
        for (const auto& t : app_->toasts) out.push_back(t.text);
        return out;
    }
    // Writes the frame as build/test-output/<name>.png and returns it.
    kestrine::PixelImage picture(const std::string& name) {
        auto image = harness_->render();
        EXPECT_TRUE(gui::testing::write_png((picture_dir() / (name + ".png")).string(), image));
        return image;
    }

    std::shared_ptr<FakeFileDialogs> dialogs_ = std::make_shared<FakeFileDialogs>();
};

}  // namespace corvane::test
