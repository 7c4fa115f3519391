// The model popup in the headless harness: search, hidden models, choosing and
// comparing, "Set as default" (also against the loopback server), code mode's
// rows, and 300 models with 200-character names kept inside the popup.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/chat_view/model_picker.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/frame.hpp"
#include "gui/popup.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace corvane::ui::chat_view {
namespace {

using namespace std::chrono_literals;

// Draws the model popup under a plain button and checks it from outside, through the text and
// widgets the harness reports and the state left in the App. The popup tests fill app_->models,
// call open(), then type, hover or click and run frames before looking. page() picks the picker or
// code mode's rows by code_mode_, and search() reads the query back from the context's temporary
// data under the id page() hands to both. The live suite reuses that page with a shared server,
// which must exist before SetUp because settings() signs in only when there is one.
api::Model model(std::string id, std::string name, bool hidden = false, std::string description = {}) {
    api::Model m;
    m.id = std::move(id);
    m.name = std::move(name);
    json::Value meta = json::Value::object();
    // Keys are left out rather than stored as false or empty, so model("a", "Alpha") still has
    // info, holding an empty meta object.
    if (hidden) meta["hidden"] = true;
    if (!description.empty()) meta["description"] = description;
    m.info = json::Value{{"meta", meta}};
    return m;
}

// The first argument tells whether the row's model is already selected, the second how many are. A
// lone selected model gets no button, since pressing it would leave nothing selected.
TEST(ModelPickerRules, CompareButtonNeverRemovesTheLastModel) {
    EXPECT_TRUE(compare_offered(false, 0));
    EXPECT_TRUE(compare_offered(false, 1));
    EXPECT_FALSE(compare_offered(true, 1));
    EXPECT_TRUE(compare_offered(true, 2));

    std::vector<std::string> selected{"a", "b", "a"};
    // Removing takes out each occurrence, so a, b, a becomes just b.
    toggle_compare(selected, "a");
    EXPECT_EQ(selected, (std::vector<std::string>{"b"}));
    // A model not yet in the list goes to its end, which keeps the order in which models were
    // chosen.
    toggle_compare(selected, "c");
    EXPECT_EQ(selected, (std::vector<std::string>{"b", "c"}));
}

TEST(ModelPickerRules, LabelsAndDescriptions) {
    EXPECT_EQ(model_label(model("llama3", "")), "llama3");
    EXPECT_EQ(model_label(model("llama3", "Llama 3")), "Llama 3");
    EXPECT_EQ(model_description(model("m", "M", false, "Fast")), "Fast");
    api::Model odd = model("m", "M");
    // A description that is not a string counts as none, the same as a model with no info at all.
    odd.info = json::Value{{"meta", {{"description", 42}}}};
    EXPECT_EQ(model_description(odd), std::nullopt);
    odd.info.reset();
    EXPECT_EQ(model_description(odd), std::nullopt);
}

// Stands the popup up in a bare page. In this suite server_ is null and the App gets default
// settings; the live suite derived from it fills server_ and empties it again when it ends, so the
// order of the suites does not matter.
class ModelPicker : public test::StyledAppTest {
protected:
    app::Config settings() override { return server_ ? test::signed_in_settings(*server_) : app::Config{}; }
    gui::Vec2 screen_size() override { return {900, 700}; }
    gui::Frame page_frame(const Palette& pal) override {
        return StyledAppTest::page_frame(pal).set_inner_margin(gui::Margin::same(20));
    }
    // The composer's chip stands in as the popup's anchor.
    void page(gui::Ui& ui, const Palette& pal) override {
        gui::Response chip = ui.button("Pick a model");
        // Derived from the page's own id, so it is the same in each frame and the open state kept
        // in memory finds its popup again.
        const gui::Id popup = ui.id().with("model_popup");
        if (chip.clicked()) ui.ctx().memory().toggle_popup(popup);
        // A click inside does not close the popup by itself: adding a model to the comparison
        // leaves it open, and choosing a row has to close it explicitly.
        gui::popup_below_widget(
            ui, popup, chip,
            gui::PopupOptions{.width = MODEL_POPUP_WIDTH, .close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
            [&](gui::Ui& body) {
                if (code_mode_) code_mode::model_rows(body, app_->models, *app_, pal, app_->config.code_model, search_id());
                else model_picker(body, *app_, pal, search_id());
            });
    }
    // Made from a fixed string and not from the enclosing ui, so search() can look up the same
    // entry with no ui at hand.
    gui::Id search_id() const { return gui::Id::make("model_search"); }
    // The first two frames lay out the button so that the click can find it; the next two draw the
    // popup. Returns false when the button is missing or no popup shows afterwards. Fill
    // app_->models before calling it, as the code mode check reads the first one.
    bool open() {
        harness_->run_frames(2);
        if (!harness_->click("Pick a model", gui::WidgetRole::Button)) return false;
        harness_->run_frames(2);
        return popup_open();
    }
    bool popup_open() const { return harness_->find_text("Search a model").has_value() || code_mode_open(); }
    // Code mode is recognised by its first model's row. The flag is tested first, so front() is
    // not reached in the ordinary picker, but with the flag set app_->models must not be empty.
    bool code_mode_open() const {
        return code_mode_ && harness_->find(model_label(app_->models.front()), gui::WidgetRole::Button).has_value();
    }
    std::string search() { return harness_->ctx().data().get_temp<std::string>(search_id()).value_or("<none>"); }

    static inline std::unique_ptr<test::LoopbackServer> server_;
    bool code_mode_ = false;
};

TEST_F(ModelPicker, SearchMatchesIdsAndNamesInAnyCaseAndNeverShowsHiddenModels) {
    app_->models = {model("llama3", "Llama 3", false, "Meta's model"), model("gpt-4o", ""),
                    model("secret-llama", "Secret", true), model("qwen", "Qwen Coder")};
    app_->selected_models = {"qwen"};
    ASSERT_TRUE(open());
    EXPECT_TRUE(harness_->shows_text("gpt-4o"));  // no name: the id
    EXPECT_FALSE(harness_->shows_text("Secret"));
    // Typed without clicking the field first. "LLA" matches "Llama 3" despite its case; it also
    // matches the id "secret-llama", so only the hidden flag keeps that row out.
    harness_->type_text("LLA");
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Llama 3"));
    EXPECT_FALSE(harness_->shows_text("Qwen Coder"));
    EXPECT_FALSE(harness_->shows_text("Secret"));
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "model_picker_query.png").string()));
    // Typing adds to the query already there, giving "LLAzz", which no id or name contains.
    harness_->type_text("zz");
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("No results found"));
    EXPECT_EQ(search(), "LLAzz");
}

TEST_F(ModelPicker, LeadingBlankInTheQueryIsKept) {
    app_->models = {model("a", "Big model"), model("b", "bigger")};
    ASSERT_TRUE(open());
    // The blank is part of the match: " mod" occurs in "Big model" between the two words, and
    // nowhere in "bigger".
    harness_->type_text(" mod");
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Big model"));
    EXPECT_FALSE(harness_->shows_text("bigger"));
}

TEST_F(ModelPicker, CompareButtonsFollowTheSelection) {
    app_->models = {model("a", "Alpha"), model("b", "Beta")};
    app_->selected_models = {"a"};
    ASSERT_TRUE(open());
    harness_->hover_over("Alpha");
    harness_->run_frames(2);
    EXPECT_FALSE(harness_->find("Remove from comparison", gui::WidgetRole::Button));  // the only one
    harness_->hover_over("Beta");
    harness_->run_frames(2);
    // With a selected and b not, Beta's row offers to add. The click appends b, and with two
    // selected Alpha's row may then offer removal.
    ASSERT_TRUE(harness_->click("Add to compare side by side", gui::WidgetRole::Button));
    harness_->run_frames(2);
    EXPECT_EQ(app_->selected_models, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(popup_open());  // comparing keeps the popup open
    harness_->hover_over("Alpha");
    harness_->run_frames(2);
    ASSERT_TRUE(harness_->click("Remove from comparison", gui::WidgetRole::Button));
    harness_->run_frames(2);
    EXPECT_EQ(app_->selected_models, (std::vector<std::string>{"b"}));
}

TEST_F(ModelPicker, RowClickReplacesTheSelectionClearsTheSearchAndCloses) {
    app_->models = {model("a", "Alpha", false, "First letter"), model("b", "Beta")};
    app_->selected_models = {"a", "b"};
    ASSERT_TRUE(open());
    harness_->type_text("alp");
    harness_->run_frames(2);
    harness_->hover_over("Alpha");
    harness_->run_frames(40);
    // The model's description is the tooltip of its row button, read after the pointer has rested
    // on the row.
    EXPECT_EQ(harness_->find("Alpha", gui::WidgetRole::Button)->tooltip, "First letter");
    ASSERT_TRUE(harness_->click("Alpha", gui::WidgetRole::Button));
    harness_->run_frames(2);
    EXPECT_EQ(app_->selected_models, (std::vector<std::string>{"a"}));
    // Choosing a row removes the stored query altogether, so the fallback comes back and not an
    // empty string.
    EXPECT_EQ(search(), "<none>");
    EXPECT_FALSE(popup_open());
}

TEST_F(ModelPicker, SearchSurvivesClosingWithoutAChoice) {
    app_->models = {model("a", "Alpha")};
    ASSERT_TRUE(open());
    harness_->type_text("al");
    harness_->run_frames(2);
    harness_->press_key(gui::Key::Escape);
    harness_->run_frames(2);
    EXPECT_FALSE(popup_open());
    // Escape closes the popup but leaves the query stored under its id, unlike choosing a row.
    EXPECT_EQ(search(), "al");
}

TEST_F(ModelPicker, SetAsDefaultWithoutASelectionDoesNothing) {
    app_->models = {model("a", "Alpha")};
    ASSERT_TRUE(open());
    // Emptied only after open(), so nothing the earlier frames selected is left when the button is
    // pressed.
    app_->selected_models.clear();
    ASSERT_TRUE(harness_->click("Set as default"));
    harness_->run_frames(2);
    EXPECT_TRUE(popup_open());
    EXPECT_FALSE(app_->user_settings_changed);
    EXPECT_FALSE(app_->user_settings["ui"].contains("models"));
}

TEST_F(ModelPicker, CodeModeRowSetsTheModelAndWritesTheSettingsFile) {
    // Must be set before open(), because both page() and popup_open() depend on it.
    code_mode_ = true;
    app_->models = {model("coder", "Coder"), model("other", "Other")};
    ASSERT_TRUE(open());
    ASSERT_TRUE(harness_->click("Other", gui::WidgetRole::Button));
    EXPECT_EQ(app_->config.code_model, std::optional<std::string>("other"));
    // Read with no further frames run, so the settings file has to be written by the time click()
    // returns.
    std::ifstream file(dir_.path() / "config.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("\"code_model\": \"other\""), std::string::npos);
}

TEST_F(ModelPicker, ThreeHundredLongNamesStayInsideThePopup) {
    for (int i = 0; i < 300; ++i) {
        std::string name = "model-" + std::to_string(i) + "-";
        while (name.size() < 200) name += "verylongname";
        // Cuts the overshoot: "model-10-" has 9 characters, sixteen repeats of 12 bring it to 201,
        // and this leaves 200.
        name.resize(200);
        app_->models.push_back(model("id" + std::to_string(i), name));
    }
    app_->selected_models = {"id0"};
    ASSERT_TRUE(open());
    const auto search_row = harness_->find_text("Search a model");
    ASSERT_TRUE(search_row);
    // Reckons the popup's left edge from the search row's text, which starts further in; the right
    // limit below is this plus the popup's width.
    float left = search_row->rect.min.x - 40;
    size_t rows = 0;
    for (const auto& text : harness_->texts()) {
        // rfind from position 0 can match only at the start, so this skips all texts but the model
        // names.
        if (text.text.rfind("model-", 0) != 0) continue;
        ++rows;
        EXPECT_LE(text.rect.max.x, left + MODEL_POPUP_WIDTH) << text.text;
        EXPECT_NE(text.text.find("\u2026"), std::string::npos);  // cut with an ellipsis
    }
    // Without a lower bound the loop above would pass even if no row had been painted.
    EXPECT_GT(rows, 3u);
    EXPECT_LT(rows, 300u);  // rows far out of view are not laid out
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "model_picker_300.png").string()));
}

// Runs the same page against a loopback server built once for the suite. Each SetUp clears and
// seeds it before the base SetUp, so the App signs in to a server that already has its user and
// models.
class ModelPickerLive : public ModelPicker {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        server_->reset();
        server_->seed({{"users", {test::kAnn}},
                       {"models", {{{"id", "m1"}, {"name", "Model One"}}, {{"id", "m2"}, {"name", "Model Two"}}}}});
        app_frames_ = true;
        ModelPicker::SetUp();
    }
};

TEST_F(ModelPickerLive, SetAsDefaultStoresTheSelectionInTheServersUserSettings) {
    // Every sign-in task answered and applied: a late one picks the default model again.
    ASSERT_TRUE(pump([&] { return app_->user && app_->models.size() == 2 && app_->tasks_running() == 0; }));
    harness_->run();
    // The reverse of the seeded order, so the checks below show that the selection's order is
    // stored and not the model list's.
    app_->selected_models = {"m2", "m1"};
    ASSERT_TRUE(open());
    ASSERT_TRUE(harness_->click("Set as default"));
    harness_->run_frames(2);
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(app_->selected_models, (std::vector<std::string>{"m2", "m1"}));  // unchanged locally
    nlohmann::json stored;
    // The update reaches the server some frames after the click, so frames run until its log holds
    // the request; the body is kept for the check that follows.
    ASSERT_TRUE(pump([&] {
        for (const auto& entry : server_->log()) {
            if (entry.value("path", "") == "/api/v1/users/user/settings/update") {
                stored = entry["json"];
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(stored["ui"]["models"], nlohmann::json({"m2", "m1"}));
    EXPECT_EQ(app_->default_chat_models(), (std::vector<std::string>{"m2", "m1"}));
}

}  // namespace
}  // namespace corvane::ui::chat_view
